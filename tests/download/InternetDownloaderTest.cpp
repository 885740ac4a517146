/*
 * Tests TInternetDownloader against a local TTestPortal HTTP server that serves files from one
 * temporary folder and logs each request as a JSON line with its path, headers and time. Suite
 * setup writes a patterned package, a 2,000-entry XML document and a sparse file past 4 GiB with
 * real bytes only at its end. Each test resets the portal and remembers the log length so Requests
 * sees only its own traffic. The fixture builds TDownRec requests whose callbacks record events
 * and progress; progress can arrive on transfer threads, so it is kept under a mutex, while end
 * callbacks are expected on the main thread. Free space is injected through TFakeFileSystemFacts,
 * and the tests cover queued and threaded mode, memory targets, resume, cancelling and teardown.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/MainThread.h"
#include "common/Mounts.h"
#include "download/InternetDownloader.h"
#include "support/FakeFileSystemFacts.h"
#include "support/LogProbe.h"
#include "support/TempFolder.h"
#include "support/TestMainLoop.h"
#include "support/TestPortal.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
// 300 × 1024 + 17 = 307,217 bytes.
constexpr std::size_t kPkgSize = 300 * 1024 + 17;
// Past 4 GiB, so that 32-bit positions would wrap.
constexpr std::uint64_t kBigSize = (5ull << 30) + 5000;
constexpr std::size_t kBigTail = 5000; // real bytes at the end of the otherwise sparse file
// Thirty-two hex digits each; kId1 is lower case and kId2 upper case, and CancelTask is later
// shown to match either case.
constexpr const char* kId1 = "0123456789abcdef0123456789abcdef";
constexpr const char* kId2 = "FEDCBA9876543210FEDCBA9876543210";

// Byte i is (i × 131 + (i / 512) × 7 + seed) mod 256. The i × 131 term alone repeats every 256
// bytes; the second term shifts each 512-byte block, so data written at a wrong offset no longer
// matches. For seed 1, byte 0 is 1 and byte 512 is 8.
std::string Pattern(std::size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + (i >> 9) * 7 + seed) & 0xFF);
    return data;
}

void WriteFile(const fs::path& file, const std::string& data)
{
    // Truncates any earlier content and writes in binary so patterned bytes stay exact.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
}

struct TEvent
{
    std::string Kind; // done, fail, error
    TDownNotification Notification;
    bool OnMainThread = false;
};

struct TProgress
{
    std::int64_t Position = 0;
    std::int64_t Size = 0;
    bool OnMainThread = false;
};

class InternetDownloaderTest : public ::testing::Test
{
protected:
    // The files and portal are shared by every test in the suite and held through raw pointers;
    // the portal is created last, once its files exist, and deleted first.
    static void SetUpTestSuite()
    {
        s_files = new TTempFolder;
        s_pkg = new std::string(Pattern(kPkgSize, 1));
        WriteFile(s_files->Path() / "pkg.bin", *s_pkg);
        std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<list>\n";
        for (int i = 0; i < 2000; ++i)
            doc += "  <game id=\"" + std::to_string(i) + "\" name=\"游戏\"/>\n";
        doc += "</list>\n";
        s_doc = new std::string(doc);
        WriteFile(s_files->Path() / "doc.xml", *s_doc);
        s_bigTail = new std::string(Pattern(kBigTail, 9));
        const fs::path big = s_files->Path() / "big.bin";
        WriteFile(big, "");
        fs::resize_file(big, kBigSize);
        // Opening for both input and output keeps the file's size; the tail lands at
        // 5,368,709,120, leaving everything before it as zeros.
        std::fstream(big, std::ios::binary | std::ios::in | std::ios::out)
            .seekp(kBigSize - kBigTail)
            .write(s_bigTail->data(), static_cast<std::streamsize>(kBigTail));
        s_portal = new TTestPortal(s_files->Path());
    }

    static void TearDownTestSuite()
    {
        delete s_portal;
        delete s_files;
        delete s_pkg;
        delete s_doc;
        delete s_bigTail;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_portal->Running());
        // Reset is expected to answer 200 and clear state a previous test set on the portal.
        ASSERT_EQ(s_portal->Control("reset"), 200);
        m_logStart = s_portal->LogLines().size();
    }

    // Requests to path (decoded, without query) since the test began.
    std::vector<nlohmann::json> Requests(const std::string& path) const
    {
        std::vector<nlohmann::json> found;
        const auto lines = s_portal->LogLines();
        // Log lines before m_logStart belong to earlier tests.
        for (std::size_t i = m_logStart; i < lines.size(); ++i)
        {
            auto entry = nlohmann::json::parse(lines[i]);
            if (entry["path"] == path)
                found.push_back(std::move(entry));
        }
        return found;
    }

    static std::string RangeOf(const nlohmann::json& entry)
    {
        // An empty string means the request had no Range header, which the resume tests read as
        // asking from byte 0.
        const auto& headers = entry["headers"];
        return headers.contains("Range") ? headers["Range"].get<std::string>() : "";
    }

    TDownEvent Record(const std::string& kind)
    {
        // Copies kind into the lambda so each of the three end callbacks records its own label,
        // and checks the sender is the current downloader.
        return [this, kind](TInternetDownloader& sender, const TDownNotification& n)
        {
            EXPECT_EQ(&sender, m_downloader.get());
            m_events.push_back({kind, n, IsMainThread()});
        };
    }

    // Tag and Tag2 get recognisable values so tests can check they come back unchanged; an empty
    // fileName leaves the name to the URL, and clearing Dir afterwards targets memory instead of a
    // file.
    TDownRec Request(const std::string& target, std::uint8_t mode, const std::string& fileName = {})
    {
        TDownRec r;
        r.Url = s_portal->Url(target);
        r.Mode = mode;
        r.Dir = m_target.Path();
        r.FileName = fileName;
        r.Owner = this;
        r.Tag = &m_events;
        r.Tag2 = 77;
        r.OnDone = Record("done");
        r.OnFail = Record("fail");
        r.OnError = Record("error");
        r.OnProgress = [this](TInternetDownloader&, const TDownNotification& n)
        {
            // Threaded transfers call this on their own thread, so the lock is needed against the
            // main thread's readers.
            std::lock_guard guard(m_progressLock);
            m_progress.push_back({n.Position, n.Size, IsMainThread()});
        };
        return r;
    }

    bool WaitForEvents(std::size_t count, std::chrono::milliseconds timeout = 60s)
    {
        return m_loop.RunUntil([&] { return m_events.size() >= count; }, timeout);
    }

    bool WaitForProgress()
    {
        return m_loop.RunUntil(
            [&]
            {
                std::lock_guard guard(m_progressLock);
                return !m_progress.empty();
            },
            30s);
    }

    // Returns a copy taken under the lock, so callers can iterate while transfers keep appending.
    std::vector<TProgress> Progress()
    {
        std::lock_guard guard(m_progressLock);
        return m_progress;
    }

    // Runs one request to its single callback and returns it.
    TEvent RunOne(TDownRec request)
    {
        // Counts from the current size so RunOne works in tests that have already recorded events.
        const std::size_t before = m_events.size();
        m_downloader->AddTask(std::move(request));
        EXPECT_TRUE(WaitForEvents(before + 1));
        // Waiting for the thread count to reach 0 makes sure a threaded transfer has fully ended
        // before the extra pause checks for a second callback.
        EXPECT_TRUE(m_loop.RunUntil([&] { return m_downloader->ThreadCount() == 0; }));
        m_loop.RunFor(50ms); // a second callback would show here
        EXPECT_EQ(m_events.size(), before + 1);
        // On timeout an empty TEvent, with Kind "", comes back so the caller's checks fail instead
        // of reading past the vector.
        return m_events.size() > before ? m_events[before] : TEvent{};
    }

    static TTempFolder* s_files;
    static TTestPortal* s_portal;
    static std::string* s_pkg;
    static std::string* s_doc;
    static std::string* s_bigTail;

    std::size_t m_logStart = 0;
    TTestMainLoop m_loop;
    TTempFolder m_target;
    // Set by the disk-space tests and by the resume test that announces a 5 GiB length.
    std::optional<std::uint64_t> m_freeBytes; // injected free space; empty: the real figure
    // Reads m_freeBytes on each call, so a test can change the figure between requests.
    const TFakeFileSystemFacts m_fileSystem{[this](const fs::path& path)
                                            { return m_freeBytes ? m_freeBytes : FreeBytesAt(path); }};
    // Declared after m_fileSystem, which it points to, so it is built after it and destroyed
    // before it.
    std::unique_ptr<TInternetDownloader> m_downloader =
        std::make_unique<TInternetDownloader>(TDownloaderSeams{&m_fileSystem, {}});
    std::vector<TEvent> m_events;
    std::mutex m_progressLock;
    std::vector<TProgress> m_progress;
};

TTempFolder* InternetDownloaderTest::s_files = nullptr;
TTestPortal* InternetDownloaderTest::s_portal = nullptr;
std::string* InternetDownloaderTest::s_pkg = nullptr;
std::string* InternetDownloaderTest::s_doc = nullptr;
std::string* InternetDownloaderTest::s_bigTail = nullptr;
} // namespace

TEST_F(InternetDownloaderTest, QueuedToFileNamedByTheUrlReplacesTheOldCopy)
{
    // The old copy must be replaced completely, not appended to or left in place.
    WriteFile(m_target / "pkg.bin", "the previous copy");
    const TEvent done = RunOne(Request("/files/pkg.bin", kDownQueued));
    EXPECT_EQ(done.Kind, "done") << done.Notification.Error;
    EXPECT_TRUE(done.OnMainThread);
    // The name comes from the last path segment of the URL because the request gave none.
    EXPECT_EQ(done.Notification.FileName, "pkg.bin");
    EXPECT_EQ(done.Notification.Tag, &m_events);
    EXPECT_EQ(done.Notification.Tag2, 77);
    EXPECT_EQ(done.Notification.Status, 200);
    EXPECT_TRUE(ReadFileText(m_target / "pkg.bin") == *s_pkg);
    // No sibling file with the .qb! suffix may remain once the request is done.
    EXPECT_FALSE(fs::exists(m_target / "pkg.bin.qb!"));
    EXPECT_TRUE(Progress().empty()); // queued requests report no progress
}

TEST_F(InternetDownloaderTest, QueuedRunsOneAtATimeInOrder)
{
    // The first drips for a while; the others wait for it.
    m_downloader->AddTask(Request("/files/doc.xml?rate=100000", kDownQueued, "a.xml"));
    m_downloader->AddTask(Request("/files/pkg.bin", kDownQueued, "b.bin"));
    auto third = Request("/files/doc.xml", kDownQueued);
    third.Dir.clear(); // into memory
    m_downloader->AddTask(third);
    EXPECT_GE(m_downloader->QueuedCount(), 2u); // the first may have started
    ASSERT_TRUE(WaitForEvents(3));
    std::vector<std::string> order;
    for (const auto& event : m_events)
        order.push_back(event.Kind + ":" + event.Notification.FileName.string());
    // The memory request has no file name, hence "done:".
    EXPECT_EQ(order, (std::vector<std::string>{"done:a.xml", "done:b.bin", "done:"}));
    EXPECT_EQ(m_downloader->QueuedCount(), 0u);
    // One at a time: each request began after the one before it ended.
    const auto a = Requests("/files/doc.xml");
    const auto b = Requests("/files/pkg.bin");
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 1u);
    // Compares the log's time strings as text; a[0] is the first doc.xml request, the one for
    // a.xml.
    EXPECT_LT(a[0]["time"].get<std::string>(), b[0]["time"].get<std::string>());
}

TEST_F(InternetDownloaderTest, MemoryTargetsDecodeDocumentsAndHaveACap)
{
    // The portal gzips documents for clients that accept it; the stream holds the text.
    std::shared_ptr<std::string> stream = std::make_shared<std::string>("old content");
    // The stream already holds text; the check below needs it to end up holding exactly the
    // document, so the old content must not survive.
    m_downloader->DownloadToStream(s_portal->Url("/files/doc.xml"), this, Record("done"), Record("fail"), stream);
    ASSERT_TRUE(WaitForEvents(1));
    EXPECT_EQ(m_events[0].Kind, "done");
    EXPECT_TRUE(m_events[0].OnMainThread);
    EXPECT_EQ(m_events[0].Notification.Stream, stream);
    EXPECT_EQ(*stream, *s_doc);

    // Over the cap: announced by Content-Length, and found only while decoding.
    for (const auto mode : {kDownQueued, kDownThreaded})
        for (const std::string target : {"/files/pkg.bin", "/files/doc.xml"})
        {
            SCOPED_TRACE(target + " mode " + std::to_string(mode));
            auto request = Request(target, mode);
            request.Dir.clear();
            // pkg.bin is 307,217 bytes and announced as such, so it is refused from its length;
            // doc.xml only passes the cap after decoding begins.
            request.MaxStreamBytes = 20000; // doc.xml is larger, but not once gzipped
            const TEvent failed = RunOne(request);
            EXPECT_EQ(failed.Kind, "fail");
            EXPECT_NE(failed.Notification.Error.find("larger than 20000"), std::string::npos)
                << failed.Notification.Error;
        }
}

TEST_F(InternetDownloaderTest, QueuedFailuresNeverReplaceTheGoodFile)
{
    // Each case fails with the target already holding a good copy, which must stay as it was.
    const std::string cases[] = {
        "/files/missing.xml",                                // 404
        "/files/doc.xml?cut=1000",                           // the connection drops mid-body
        "/files/pkg.bin?length=400000",                      // shorter than its Content-Length
        "/files/pkg.bin?partial=1&length=50",                // a 206 shorter than its Content-Range
        "/files/doc.xml?coding=gzip&framing=close&cut=2000", // coded streams cut short, without length
        "/files/doc.xml?coding=rawdeflate&framing=close&cut=2000",
        "/files/doc.xml?framing=chunked&cut=1000",      // the last chunk never comes
        "/files/doc.xml?redirect=11",                   // more redirects than allowed
        "/files/doc.xml?location=file:///etc/hostname", // only http and https
        "/files/doc.xml?location=ftp://127.0.0.1/doc.xml",
    };
    for (const auto& target : cases)
    {
        SCOPED_TRACE(target);
        // Restores the good copy each round, so every case starts from the same file.
        WriteFile(m_target / "doc.xml", "good copy");
        const TEvent failed = RunOne(Request(target, kDownQueued, "doc.xml"));
        EXPECT_EQ(failed.Kind, "fail");
        EXPECT_TRUE(failed.OnMainThread);
        EXPECT_FALSE(failed.Notification.Error.empty());
        EXPECT_EQ(ReadFileText(m_target / "doc.xml"), "good copy");
        EXPECT_FALSE(fs::exists(m_target / "doc.xml.qb!"));
        // Into memory, in either mode, the same answer fails too.
        for (const auto mode : {kDownQueued, kDownThreaded})
        {
            auto request = Request(target, mode);
            request.Dir.clear();
            EXPECT_EQ(RunOne(request).Kind, "fail") << "mode " << int(mode);
        }
    }
    // Whole answers, however framed and coded: ten redirects, a body that ends where the
    // connection closes, a chunked one, a 206 for the whole file, coded streams that ended.
    const std::string whole[] = {"/files/doc.xml?redirect=10",
                                 "/files/doc.xml?framing=close",
                                 "/files/doc.xml?framing=chunked",
                                 "/files/doc.xml?partial=1",
                                 "/files/doc.xml?coding=gzip&framing=close",
                                 "/files/doc.xml?coding=deflate",
                                 "/files/doc.xml?coding=rawdeflate&framing=chunked"};
    for (const auto& target : whole)
    {
        SCOPED_TRACE(target);
        auto toMemory = Request(target, kDownQueued);
        toMemory.Dir.clear();
        const TEvent read = RunOne(toMemory);
        EXPECT_EQ(read.Kind, "done") << read.Notification.Error;
        // Memory targets receive decoded text whatever coding the server used.
        EXPECT_TRUE(read.Notification.Stream && *read.Notification.Stream == *s_doc);
        const TEvent done = RunOne(Request(target, kDownQueued, "doc.xml"));
        EXPECT_EQ(done.Kind, "done") << done.Notification.Error;
        // A coded answer is saved as it came, so only uncoded ones can be compared with the
        // document byte for byte.
        if (target.find("coding") == std::string::npos) // a file keeps the coding the server gave it
        {
            EXPECT_TRUE(ReadFileText(m_target / "doc.xml") == *s_doc);
        }
    }
}

TEST_F(InternetDownloaderTest, RefusesFileNamesThatNameNoFile)
{
    for (const auto mode : {kDownQueued, kDownThreaded})
        for (const std::string target : {"/files/", "/files/.", "/files/..", "/files/doc.xml?"})
        {
            SCOPED_TRACE(target + " mode " + std::to_string(mode));
            const TEvent refused = RunOne(Request(target, mode));
            // Queued mode reports the refusal through OnFail and threaded mode through OnError,
            // with the same message.
            EXPECT_EQ(refused.Kind, mode == kDownQueued ? "fail" : "error");
            EXPECT_NE(refused.Notification.Error.find("names no usable file"), std::string::npos);
        }
    EXPECT_TRUE(fs::is_empty(m_target.Path()));
    // No line was added to the portal's log, so none of these reached the network.
    EXPECT_EQ(s_portal->LogLines().size(), m_logStart); // refused before asking

    // A request without URL is dropped without a word.
    const std::size_t before = m_events.size();
    // Request needs a target for the portal URL, so the URL is cleared afterwards.
    auto empty = Request("", kDownQueued);
    empty.Url.clear();
    m_downloader->AddTask(empty);
    m_loop.RunFor(100ms);
    EXPECT_EQ(m_events.size(), before);
}

TEST_F(InternetDownloaderTest, ThreadedWritesInPlaceAndReportsProgressOnItsThread)
{
    auto request = Request("/files/pkg.bin", kDownThreaded);
    request.Id = kId1;
    const TEvent done = RunOne(request);
    EXPECT_EQ(done.Kind, "done") << done.Notification.Error;
    EXPECT_TRUE(done.OnMainThread);
    EXPECT_EQ(done.Notification.Id, kId1);
    EXPECT_TRUE(ReadFileText(m_target / "pkg.bin") == *s_pkg);
    const auto progress = Progress();
    ASSERT_FALSE(progress.empty());
    std::int64_t last = 0;
    for (const auto& p : progress)
    {
        // Threaded progress comes from the transfer thread, never the main loop, and each position
        // is larger than the one before.
        EXPECT_FALSE(p.OnMainThread);
        EXPECT_EQ(p.Size, static_cast<std::int64_t>(kPkgSize));
        EXPECT_GT(p.Position, last);
        last = p.Position;
    }
    EXPECT_EQ(last, static_cast<std::int64_t>(kPkgSize));
    // Without Resume the first request carries no Range header.
    EXPECT_EQ(RangeOf(Requests("/files/pkg.bin").at(0)), "");
}

TEST_F(InternetDownloaderTest, ResumesWithARangeAndJudgesTheAnswer)
{
    struct TCase
    {
        const char* Name;
        std::string Target;
        std::string Local; // the partial file before
        const char* Outcome;
        std::vector<std::string> Ranges; // of the requests made, in order
        std::string After;               // the file after
    };
    const std::string& pkg = *s_pkg;
    // The first 100,000 bytes of the package, so a resume asks for bytes=100000-.
    const std::string partial = pkg.substr(0, 100000);
    const TCase cases[] = {
        {"206 from the offset", "/files/pkg.bin", partial, "done", {"bytes=100000-"}, pkg},
        {"redirects keep the range",
         "/files/pkg.bin?redirect=2",
         partial,
         "done",
         {"bytes=100000-", "bytes=100000-", "bytes=100000-"},
         pkg},
        {"416 restarts once from byte 0",
         "/files/pkg.bin",
         pkg + "extra",
         "done",
         {"bytes=" + std::to_string(kPkgSize + 5) + "-", ""},
         pkg},
        {"200 to a range starts afresh",
         "/files/pkg.bin?ignore_range=1",
         std::string(5000, 'x'),
         "done",
         {"bytes=5000-"},
         pkg},
        {"206 from another offset is refused",
         "/files/pkg.bin?range_start=0",
         partial,
         "fail",
         {"bytes=100000-"},
         partial},
        {"a dropped connection fails and keeps what came",
         "/files/pkg.bin?cut=50000",
         partial,
         "fail",
         {"bytes=100000-"},
         pkg.substr(0, 150000)},
        {"an empty file asks for everything", "/files/pkg.bin", "", "done", {""}, pkg},
        {"206 without a length is whole only at its range's end",
         "/files/pkg.bin?framing=close&cut=50",
         partial,
         "fail",
         {"bytes=100000-"},
         pkg.substr(0, 100050)},
        {"206 whose length disagrees with its range is refused",
         "/files/pkg.bin?length=50",
         partial,
         "fail",
         {"bytes=100000-"},
         partial},
        {"206 chunked and cut short",
         "/files/pkg.bin?framing=chunked&cut=50000",
         partial,
         "fail",
         {"bytes=100000-"},
         pkg.substr(0, 150000)},
        {"206 without a length, whole", "/files/pkg.bin?framing=close", partial, "done", {"bytes=100000-"}, pkg},
        {"206 chunked, whole", "/files/pkg.bin?framing=chunked", partial, "done", {"bytes=100000-"}, pkg},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Drains anything the previous case left on the loop before this case's log position is
        // taken.
        m_loop.RunPending();
        // Kept per case, since m_logStart covers the whole test and all its cases.
        const std::size_t logStart = s_portal->LogLines().size();
        WriteFile(m_target / "pkg.bin", c.Local);
        {
            std::lock_guard guard(m_progressLock);
            m_progress.clear();
        }
        auto request = Request(c.Target, kDownThreaded, "pkg.bin");
        request.Resume = 1;
        const TEvent event = RunOne(request);
        EXPECT_EQ(event.Kind, c.Outcome) << event.Notification.Error;
        EXPECT_TRUE(ReadFileText(m_target / "pkg.bin") == c.After);
        std::vector<std::string> ranges;
        const auto lines = s_portal->LogLines();
        for (std::size_t i = logStart; i < lines.size(); ++i)
            ranges.push_back(RangeOf(nlohmann::json::parse(lines[i])));
        EXPECT_EQ(ranges, c.Ranges);
        const auto progress = Progress();
        // Only the plain "206 from the offset" case meets all four conditions: one request with a
        // Range and the unmodified URL.
        if (std::string(c.Outcome) == "done" && c.Ranges.size() == 1 && !c.Ranges[0].empty() &&
            c.Target == "/files/pkg.bin")
        {
            // Progress counts the part that was there: it starts above the offset.
            ASSERT_FALSE(progress.empty());
            EXPECT_GT(progress.front().Position, 100000);
            EXPECT_EQ(progress.front().Size, static_cast<std::int64_t>(kPkgSize));
        }
    }
}

TEST_F(InternetDownloaderTest, PositionsPast4GiB)
{
    // Resume a sparse local file just below the end of a 5 GiB file.
    const fs::path local = m_target / "big.bin";
    WriteFile(local, "");
    // 5,368,714,120 − 3,000 = 5,368,711,120, past 4 GiB, so the Range header and positions only
    // come out right with 64-bit arithmetic.
    const std::uint64_t have = kBigSize - 3000;
    fs::resize_file(local, have);
    auto request = Request("/files/big.bin", kDownThreaded);
    request.Resume = 1;
    const TEvent done = RunOne(request);
    ASSERT_EQ(done.Kind, "done") << done.Notification.Error;
    EXPECT_EQ(RangeOf(Requests("/files/big.bin").at(0)), "bytes=" + std::to_string(have) + "-");
    EXPECT_EQ(fs::file_size(local), kBigSize);
    std::string tail(3000, '\0');
    std::ifstream(local, std::ios::binary).seekg(static_cast<std::streamoff>(have)).read(tail.data(), 3000);
    // The last 3,000 bytes of the served file are the last 3,000 of the tail pattern.
    EXPECT_TRUE(tail == s_bigTail->substr(kBigTail - 3000));
    const auto progress = Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_GT(progress.front().Position, static_cast<std::int64_t>(have));
    EXPECT_EQ(progress.back().Position, static_cast<std::int64_t>(kBigSize));
    EXPECT_EQ(progress.back().Size, static_cast<std::int64_t>(kBigSize));

    // An announced length over 4 GiB that never arrives: the size is right, the end a failure.
    {
        std::lock_guard guard(m_progressLock);
        m_progress.clear();
    }
    // 2^42 bytes easily covers more than twice the announced 5,368,714,120, so the free-space
    // check passes and the transfer really starts.
    m_freeBytes = 1ull << 42;
    const TEvent failed = RunOne(Request("/files/pkg.bin?length=" + std::to_string(kBigSize), kDownThreaded));
    EXPECT_EQ(failed.Kind, "fail");
    ASSERT_FALSE(Progress().empty());
    EXPECT_EQ(Progress().back().Size, static_cast<std::int64_t>(kBigSize));
    // Size reports the announced length, while the position stops at the 307,217 bytes the package
    // actually holds.
    EXPECT_EQ(Progress().back().Position, static_cast<std::int64_t>(kPkgSize));
}

TEST_F(InternetDownloaderTest, RefusesWhenTheDiskIsTooSmall)
{
    // More than twice the length must be free: 2 x kPkgSize is not enough.
    m_freeBytes = 2 * kPkgSize;
    const TEvent refused = RunOne(Request("/files/pkg.bin", kDownThreaded));
    EXPECT_EQ(refused.Kind, "error");
    EXPECT_TRUE(refused.OnMainThread);
    EXPECT_EQ(refused.Notification.Size, static_cast<std::int64_t>(kPkgSize));
    EXPECT_TRUE(Progress().empty());
    // The target file exists but stays empty, and no progress was reported.
    EXPECT_EQ(fs::file_size(m_target / "pkg.bin"), 0u);

    m_freeBytes = 2 * kPkgSize + 1;
    EXPECT_EQ(RunOne(Request("/files/pkg.bin", kDownThreaded)).Kind, "done");

    // A target that cannot be opened is a local error too.
    fs::create_directories(m_target / "taken.bin");
    const TEvent blocked = RunOne(Request("/files/pkg.bin", kDownThreaded, "taken.bin"));
    EXPECT_EQ(blocked.Kind, "error");
}

TEST_F(InternetDownloaderTest, CancelsByIdSilently)
{
    for (const bool deleteFile : {false, true})
    {
        SCOPED_TRACE(deleteFile);
        {
            std::lock_guard guard(m_progressLock);
            m_progress.clear();
        }
        // The rate parameter slows both transfers so the cancels land while they run.
        auto slow = Request("/files/pkg.bin?rate=30000", kDownThreaded, "slow.bin");
        slow.Id = kId1;
        auto other = Request("/files/pkg.bin?rate=30000", kDownThreaded, "other.bin");
        other.Id = kId2;
        // other is added first and gets index 0, slow gets index 1, which the CancelTask results
        // below rely on.
        m_downloader->AddTask(other);
        m_downloader->AddTask(slow);
        ASSERT_TRUE(WaitForProgress());
        // -1 for an id that matches no request and for text that is not an id.
        EXPECT_EQ(m_downloader->CancelTask("00000000000000000000000000000000", deleteFile), -1);
        EXPECT_EQ(m_downloader->CancelTask("not an id", deleteFile), -1);
        EXPECT_EQ(m_downloader->CancelTask("0123456789ABCDEF0123456789ABCDEF", deleteFile), 1); // either case
        EXPECT_EQ(m_downloader->CancelTask(kId2, deleteFile), 0);
        // Still finds kId1 at index 1 after its cancel, while an unknown id gives -1.
        EXPECT_EQ(m_downloader->SetTaskSpeedLimit(kId1, 100), 1);
        EXPECT_EQ(m_downloader->SetTaskSpeedLimit("00000000000000000000000000000001", 100), -1);
        ASSERT_TRUE(m_loop.RunUntil([&] { return m_downloader->ThreadCount() == 0; }));
        m_loop.RunFor(50ms);
        // Cancelling is silent: neither request calls back.
        EXPECT_TRUE(m_events.empty());
        EXPECT_EQ(fs::exists(m_target / "slow.bin"), !deleteFile);
        EXPECT_EQ(fs::exists(m_target / "other.bin"), !deleteFile);
        if (!deleteFile)
        {
            // The partial file kept without DeleteFile must be shorter than the full package.
            EXPECT_LT(fs::file_size(m_target / "slow.bin"), kPkgSize);
        }
    }
}

TEST_F(InternetDownloaderTest, CancelFromAnotherThreadWaitsForARunningCallback)
{
    // The transfer has ended and its OnDone runs when another thread cancels it: the
    // cancel comes too late, so it must leave the finished file alone, and it must not
    // return while the callback still runs.
    std::atomic<bool> inCallback{false};
    std::atomic<bool> cancelReturned{false};
    std::atomic<int> cancelIndex{-2};
    bool returnedDuringCallback = true;
    auto request = Request("/files/pkg.bin", kDownThreaded);
    request.Id = kId1;
    request.OnDone = [&](TInternetDownloader&, const TDownNotification& n)
    {
        inCallback = true;
        // Long enough for a cancel that does not wait to return.
        const auto until = std::chrono::steady_clock::now() + 300ms;
        // Waits up to 300 ms for the cancel to return; if it returns here the cancel did not wait
        // for the callback.
        while (!cancelReturned && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        returnedDuringCallback = cancelReturned;
        m_events.push_back({"done", n, IsMainThread()});
    };
    std::thread canceller(
        [&]
        {
            while (!inCallback)
                std::this_thread::sleep_for(1ms);
            cancelIndex = m_downloader->CancelTask(kId1, true);
            cancelReturned = true;
        });
    m_downloader->AddTask(request);
    const bool ended = m_loop.RunUntil([&] { return cancelReturned && m_downloader->ThreadCount() == 0; }, 30s);
    inCallback = true; // frees the canceller should the transfer never have ended
    canceller.join();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(returnedDuringCallback);
    // -1: the request had already finished, so the cancel found nothing and deleted nothing.
    EXPECT_EQ(cancelIndex, -1);
    ASSERT_EQ(m_events.size(), 1u);
    // The finished file must survive the late cancel with DeleteFile.
    EXPECT_TRUE(ReadFileText(m_target / "pkg.bin") == *s_pkg);
}

TEST_F(InternetDownloaderTest, CancelFromAnotherThreadIsAllOrNothing)
{
    // A cancel with DeleteFile from another thread, at any moment of a short transfer:
    // either it finds the request (no callback at all, the file gone once the thread has
    // ended) or the request had already reported its end (one callback, before the cancel
    // returned, and the file whole).
    for (int round = 0; round < 30; ++round)
    {
        SCOPED_TRACE(round);
        m_events.clear();
        const std::string name = "r" + std::to_string(round) + ".bin";
        std::atomic<bool> cancelReturned{false};
        std::atomic<bool> callbackAfterReturn{false};
        auto request = Request("/files/pkg.bin", kDownThreaded, name);
        request.Id = kId1;
        request.OnDone = [&](TInternetDownloader&, const TDownNotification& n)
        {
            callbackAfterReturn = callbackAfterReturn || cancelReturned;
            m_events.push_back({"done", n, IsMainThread()});
        };
        // Both end callbacks record, so a failure also counts as the one allowed callback.
        request.OnFail = request.OnDone;
        m_downloader->AddTask(request);
        int index = -2;
        std::thread canceller(
            [&]
            {
                // Rounds 0 to 29 delay the cancel from 0 to 8.7 ms, spreading it over the short
                // transfer.
                std::this_thread::sleep_for(std::chrono::microseconds(round * 300));
                index = m_downloader->CancelTask(kId1, true);
                cancelReturned = true;
            });
        const bool ended = m_loop.RunUntil([&] { return cancelReturned && m_downloader->ThreadCount() == 0; }, 30s);
        canceller.join();
        ASSERT_TRUE(ended);
        m_loop.RunFor(20ms);
        EXPECT_FALSE(callbackAfterReturn);
        if (index >= 0)
        {
            EXPECT_TRUE(m_events.empty());
            EXPECT_FALSE(fs::exists(m_target / name));
        }
        else
        {
            ASSERT_EQ(m_events.size(), 1u);
            EXPECT_TRUE(ReadFileText(m_target / name) == *s_pkg);
        }
    }
}

TEST_F(InternetDownloaderTest, AThreadThatCannotStartFailsItsRequest)
{
    TDownloaderSeams seams;
    // The seam replaces thread creation with one that always throws, as when the system has no
    // thread left.
    seams.StartThread = [](std::function<void()>) -> std::thread
    { throw std::system_error(EAGAIN, std::generic_category(), "no thread left"); };
    m_downloader = std::make_unique<TInternetDownloader>(seams);
    auto request = Request("/files/pkg.bin", kDownThreaded);
    request.Id = kId1;
    const TEvent failed = RunOne(request);
    EXPECT_EQ(failed.Kind, "fail");
    EXPECT_TRUE(failed.OnMainThread);
    // The exception's message is passed on in the failure's Error text.
    EXPECT_NE(failed.Notification.Error.find("no thread left"), std::string::npos) << failed.Notification.Error;
    EXPECT_EQ(m_downloader->ThreadCount(), 0u);
    // A request whose thread never started cannot be cancelled afterwards.
    EXPECT_EQ(m_downloader->CancelTask(kId1, false), -1);
    // The portal saw no request, so nothing was sent.
    EXPECT_TRUE(Requests("/files/pkg.bin").empty());
}

TEST_F(InternetDownloaderTest, LogsTheErrorCodeOfEveryFinishedRequest)
{
    // The error code is the transfer's, not the server's status: a 404 arrived whole (0),
    // a body cut short did not (18, a partial body).
    FreshLog();
    struct TCase
    {
        std::string Target;
        std::uint8_t Mode;
        const char* Line;
    };
    const TCase cases[] = {
        {"/files/missing.xml", kDownQueued, "DownloadRequestDone:Faild ErrorCode = 0"},
        {"/files/pkg.bin", kDownQueued, "DownloadRequestDone:Finish ErrorCode = 0"},
        {"/files/missing.xml", kDownThreaded, "DownloadRequestDone:Faild ErrorCode = 0"},
        {"/files/pkg.bin", kDownThreaded, "DownloadRequestDone:Finish ErrorCode = 0"},
        {"/files/pkg.bin?cut=1000", kDownThreaded, "DownloadRequestDone:Faild ErrorCode = 18"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Target + " mode " + std::to_string(c.Mode));
        // Counting before and after shows that each run adds exactly one line of the expected kind
        // and no other DownloadRequestDone line.
        const int before = LogCount({c.Line});
        const int allBefore = LogCount({"DownloadRequestDone:"});
        RunOne(Request(c.Target, c.Mode, "x.bin"));
        EXPECT_EQ(LogCount({c.Line}), before + 1);
        EXPECT_EQ(LogCount({"DownloadRequestDone:"}), allBefore + 1);
    }
    // The 404 status never shows up as an error code.
    EXPECT_EQ(LogCount({"ErrorCode = 404"}), 0);
}

TEST_F(InternetDownloaderTest, NoCallbackAfterTheOwnerIsGone)
{
    auto threaded = Request("/files/pkg.bin?rate=400000", kDownThreaded, "t.bin");
    auto queued = Request("/files/pkg.bin?rate=200000", kDownQueued, "q.bin");
    m_downloader->AddTask(threaded);
    m_downloader->AddTask(queued);
    ASSERT_TRUE(WaitForProgress());
    // Detaches every request whose Owner is this fixture; from here on they must neither report
    // progress nor call back.
    m_downloader->RemoveOwner(this);
    // Taken after detaching, so any later growth would be progress delivered after RemoveOwner.
    const std::size_t progressSeen = Progress().size();
    // Another owner's request, queued behind the detached one, still reports.
    int otherOwner = 0;
    auto later = Request("/files/doc.xml", kDownQueued, "later.xml");
    later.Owner = &otherOwner;
    m_downloader->AddTask(later);
    ASSERT_TRUE(WaitForEvents(1));
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_downloader->ThreadCount() == 0; }));
    m_loop.RunFor(50ms);
    // The only event must be the other owner's request.
    ASSERT_EQ(m_events.size(), 1u) << m_events[0].Notification.FileName;
    EXPECT_EQ(m_events[0].Notification.FileName, "later.xml");
    EXPECT_EQ(Progress().size(), progressSeen);
    // The detached transfers went on to their end.
    EXPECT_TRUE(ReadFileText(m_target / "t.bin") == *s_pkg);
    EXPECT_TRUE(ReadFileText(m_target / "q.bin") == *s_pkg);
}

TEST_F(InternetDownloaderTest, NoCallbackAfterTheDownloaderIsGone)
{
    // The slow rates keep all transfers running when the downloader is destroyed.
    m_downloader->AddTask(Request("/files/pkg.bin?rate=10000", kDownThreaded, "t.bin"));
    m_downloader->AddTask(Request("/files/doc.xml?rate=10000", kDownQueued, "q.xml"));
    m_downloader->AddTask(Request("/files/doc.xml", kDownQueued, "waiting.xml"));
    ASSERT_TRUE(WaitForProgress());
    const auto started = std::chrono::steady_clock::now();
    m_downloader.reset();
    // Destruction must stop the transfers rather than wait for the slow ones to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s); // the transfers were stopped, not finished
    m_loop.RunFor(100ms);
    EXPECT_TRUE(m_events.empty());
    EXPECT_TRUE(fs::exists(m_target / "t.bin")); // kept for a later resume
    // An unfinished queued file leaves neither the target nor its .qb! sibling behind.
    EXPECT_FALSE(fs::exists(m_target / "q.xml"));
    EXPECT_FALSE(fs::exists(m_target / "q.xml.qb!"));
    // At most the q.xml request: waiting.xml was still queued and never sent.
    EXPECT_TRUE(Requests("/files/doc.xml").size() <= 1u);
}

TEST_F(InternetDownloaderTest, RequestsFromOtherThreadsReachTheMainThread)
{
    // Both requests are made from other threads, and the threads are joined before the main loop
    // runs again.
    std::thread([&] { m_downloader->PostTask(Request("/files/doc.xml", kDownQueued)); }).join();
    std::thread([&] { m_downloader->AddTask(Request("/files/pkg.bin", kDownThreaded)); }).join();
    ASSERT_TRUE(WaitForEvents(2));
    for (const auto& event : m_events)
    {
        EXPECT_EQ(event.Kind, "done") << event.Notification.Error;
        EXPECT_TRUE(event.OnMainThread);
    }
    EXPECT_TRUE(ReadFileText(m_target / "doc.xml") == *s_doc);
    EXPECT_TRUE(ReadFileText(m_target / "pkg.bin") == *s_pkg);
}
