/*
 * Tests TInternetDownloader_Qb against a local test portal that serves files from a temporary
 * folder, with a manual clock deciding when retries fall due and a test main loop delivering the
 * fetcher's work and callbacks. The portal and its folder are shared by the whole suite, so each
 * test resets the portal's faults and counts only log lines written after it began. Request builds
 * a download record whose callbacks append to m_results, and MoveClockTo steps the clock and waits
 * for an exact number of file requests. The tests cover retry timing, giving up, where retries go
 * after a redirect, cancelling on destruction and rejecting cut-off bodies.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/MainThread.h"
#include "download/InternetDownloader_Qb.h"
#include "support/ManualClock.h"
#include "support/TempFolder.h"
#include "support/TestMainLoop.h"
#include "support/TestPortal.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
// One minute in milliseconds, the unit of the clock offsets passed to MoveClockTo.
constexpr std::int64_t kMinute = 60'000;

// One callback outcome. A "done" result has no record to copy, so it keeps Url empty and
// RetriesLeft at -1.
struct TResult
{
    std::string Kind; // done, fail
    fs::path SavePath;
    std::string Url;
    int RetriesLeft = -1;
    bool OnMainThread = false;
};

class InternetDownloaderQbTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_files = new TTempFolder;
        s_files->Write("doc.xml", "<logout ok=\"1\"/>\n");
        s_portal = new TTestPortal(s_files->Path());
    }

    static void TearDownTestSuite()
    {
        delete s_portal;
        delete s_files;
    }

    // Resetting clears faults set by an earlier test. m_logStart lets Requests skip traffic from
    // earlier tests.
    void SetUp() override
    {
        ASSERT_TRUE(s_portal->Running());
        ASSERT_EQ(s_portal->Control("reset"), 200);
        m_logStart = s_portal->LogLines().size();
    }

    // The downloads asked for since the test began (not the test's own control requests).
    std::vector<nlohmann::json> Requests() const
    {
        std::vector<nlohmann::json> found;
        const auto lines = s_portal->LogLines();
        for (std::size_t i = m_logStart; i < lines.size(); ++i)
        {
            auto entry = nlohmann::json::parse(lines[i]);
            // rfind from position 0 is a prefix test: only /files/ paths count as downloads.
            if (entry["path"].get<std::string>().rfind("/files/", 0) == 0)
                found.push_back(std::move(entry));
        }
        return found;
    }

    std::vector<std::string> RequestPaths() const
    {
        std::vector<std::string> paths;
        for (const auto& entry : Requests())
            paths.push_back(entry["path"]);
        return paths;
    }

    // Both retry counters start equal, cast to uint8_t. Each callback checks that the sender is
    // this fixture's fetcher and notes whether it ran on the main thread.
    TDownRec_Qb Request(const std::string& target, int retries)
    {
        TDownRec_Qb r;
        r.Url = s_portal->Url(target);
        r.MaxRetries = static_cast<std::uint8_t>(retries);
        r.RetriesLeft = static_cast<std::uint8_t>(retries);
        r.OnDone = [this](TInternetDownloader_Qb& sender, const fs::path& savePath)
        {
            EXPECT_EQ(&sender, m_fetcher.get());
            m_results.push_back({"done", savePath, {}, -1, IsMainThread()});
        };
        r.OnFail = [this](TInternetDownloader_Qb& sender, const TDownRec_Qb& failed)
        {
            EXPECT_EQ(&sender, m_fetcher.get());
            m_results.push_back({"fail", failed.SavePath, failed.Url, failed.RetriesLeft, IsMainThread()});
        };
        return r;
    }

    // Moves the clock to at (milliseconds after the fixture started) and waits until the fetcher has made `requests`
    // requests in all and, if one is still owed, has put it back in its queue.
    void MoveClockTo(std::int64_t at, std::size_t requests, bool waiting = true)
    {
        // at is measured from m_clockStart, so calling again with the same at does not move the
        // clock.
        m_clock.Advance(std::chrono::milliseconds(m_clockStart + at - m_clock.NowMs()));
        // With waiting true, exactly one task must be back in the queue, meaning a retry is still
        // owed. Pass false when the last request is expected.
        ASSERT_TRUE(m_loop.RunUntil(
            [&] { return Requests().size() >= requests && (!waiting || m_fetcher->QueuedCount() == 1); }, 30s))
            << "at " << at;
        // Any request made too early would land in these 200 ms and break the count below.
        m_loop.RunFor(200ms); // a premature request would show here
        EXPECT_EQ(Requests().size(), requests) << "at " << at;
    }

    static TTempFolder* s_files;
    static TTestPortal* s_portal;

    std::size_t m_logStart = 0;
    TTestMainLoop m_loop;
    TTempFolder m_target;
    TManualClock m_clock;
    // Declared after m_clock, so the clock already exists when its start time is read and when
    // m_fetcher is built on it.
    const std::int64_t m_clockStart = m_clock.NowMs();
    std::unique_ptr<TInternetDownloader_Qb> m_fetcher = std::make_unique<TInternetDownloader_Qb>(m_clock);
    std::vector<TResult> m_results;
};

TTempFolder* InternetDownloaderQbTest::s_files = nullptr;
TTestPortal* InternetDownloaderQbTest::s_portal = nullptr;
} // namespace

TEST_F(InternetDownloaderQbTest, RetriesAfterTwoFourAndEightMinutes)
{
    // Three 503 answers against three retries: the fourth try is the first that can succeed.
    ASSERT_EQ(s_portal->Control("fault", R"({"path": "/files/doc.xml", "status": 503, "times": 3})"), 200);
    auto request = Request("/files/doc.xml", 3);
    // The trailing slash makes this a folder, and the file name comes from the URL.
    request.SavePath = m_target.Path() / "saved/"; // a folder: the name comes from the URL
    m_fetcher->AddTask(request);
    MoveClockTo(0, 1);
    // Each retry is due 2^k minutes after the failed try started, not a moment earlier.
    MoveClockTo(2 * kMinute - 1, 1);
    // Tries start at 0, 2, 6 and 14 minutes, which is 0+2, 2+4 and 6+8.
    MoveClockTo(2 * kMinute, 2);
    MoveClockTo(6 * kMinute - 1, 2);
    MoveClockTo(6 * kMinute, 3);
    MoveClockTo(14 * kMinute - 1, 3);
    EXPECT_TRUE(m_results.empty());
    // After the fourth try succeeds, no retry stays queued, so the call does not wait for one.
    MoveClockTo(14 * kMinute, 4, false);
    ASSERT_TRUE(m_loop.RunUntil([&] { return !m_results.empty(); }));
    EXPECT_EQ(m_results[0].Kind, "done");
    EXPECT_TRUE(m_results[0].OnMainThread);
    EXPECT_EQ(m_results[0].SavePath, m_target.Path() / "saved" / "doc.xml");
    EXPECT_EQ(ReadFileText(m_target.Path() / "saved" / "doc.xml"), "<logout ok=\"1\"/>\n");
    const auto requests = Requests();
    for (std::size_t i = 0; i < requests.size(); ++i)
    {
        // The first three logged answers are the faults and the fourth is the real file.
        EXPECT_EQ(requests[i]["status"], i < 3 ? 503 : 200);
        EXPECT_EQ(requests[i]["headers"]["User-Agent"], "Norvi*JFI*");
    }
}

TEST_F(InternetDownloaderQbTest, GivesUpAfterItsRetries)
{
    ASSERT_EQ(s_portal->Control("fault", R"({"path": "/files/doc.xml", "status": 500, "times": -1})"), 200);
    m_fetcher->AddTask(Request("/files/doc.xml", 1));
    MoveClockTo(0, 1);
    // One retry at 2 minutes, then the fail callback with RetriesLeft at 0.
    MoveClockTo(2 * kMinute, 2, false);
    ASSERT_TRUE(m_loop.RunUntil([&] { return !m_results.empty(); }));
    EXPECT_EQ(m_results[0].Kind, "fail");
    EXPECT_TRUE(m_results[0].OnMainThread);
    EXPECT_EQ(m_results[0].RetriesLeft, 0);
    EXPECT_EQ(m_fetcher->QueuedCount(), 0u);

    // A plain request is tried once; nothing is saved or reported.
    m_fetcher->AddTask(s_portal->Url("/files/doc.xml"));
    // The clock stays at 2 minutes, so the third request is made without any clock step.
    MoveClockTo(2 * kMinute, 3, false);
    // An hour on, there is still no second try and no callback for the plain request.
    MoveClockTo(60 * kMinute, 3, false);
    EXPECT_EQ(m_results.size(), 1u);
    EXPECT_EQ(m_fetcher->QueuedCount(), 0u);
}

TEST_F(InternetDownloaderQbTest, KeepUrlDecidesWhereRetriesGo)
{
    // (KeepUrl, paths asked in order)
    const std::pair<std::uint8_t, std::vector<std::string>> cases[] = {
        {1, {"/files/moved", "/files/doc.xml", "/files/moved", "/files/doc.xml"}},
        {0, {"/files/moved", "/files/doc.xml", "/files/doc.xml"}},
    };
    // The clock is never reset, so the second case starts at 2 minutes.
    std::int64_t now = 0;
    for (const auto& [keepUrl, paths] : cases)
    {
        SCOPED_TRACE(keepUrl);
        m_logStart = s_portal->LogLines().size();
        m_results.clear();
        ASSERT_EQ(s_portal->Control("fault", R"({"path": "/files/doc.xml", "status": 500})"), 200);
        auto request = Request("/files/moved?location=/files/doc.xml", 1);
        request.KeepUrl = keepUrl;
        m_fetcher->AddTask(request);
        // The first try is two requests: the redirect and its target.
        MoveClockTo(now, 2);
        now += 2 * kMinute;
        MoveClockTo(now, paths.size(), false);
        ASSERT_TRUE(m_loop.RunUntil([&] { return !m_results.empty(); }));
        EXPECT_EQ(m_results[0].Kind, "done");
        EXPECT_EQ(RequestPaths(), paths);
    }
}

TEST_F(InternetDownloaderQbTest, NothingAfterTheFetcherIsGone)
{
    // The 20 s delay keeps the first download running while the fetcher is destroyed.
    ASSERT_EQ(s_portal->Control("fault", R"({"path": "/files/doc.xml", "delay_ms": 20000})"), 200);
    m_fetcher->AddTask(Request("/files/doc.xml", 0));
    auto waiting = Request("/files/doc.xml", 0);
    // The clock is never moved, so this task stays queued, and QueuedCount reaches 1 once the
    // first task has started.
    waiting.NextTry = 5 * kMinute;
    m_fetcher->AddTask(waiting);
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_fetcher->QueuedCount() == 1; }));
    m_loop.RunFor(100ms);
    const auto started = std::chrono::steady_clock::now();
    m_fetcher.reset();
    // Destruction must stop the delayed request instead of waiting out its 20 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s); // the running request was stopped
    m_loop.RunFor(100ms);
    EXPECT_TRUE(m_results.empty());
}

TEST_F(InternetDownloaderQbTest, SavesOnlyWholeBodies)
{
    // Bodies whose end only their framing or their coding can tell.
    const std::pair<std::string, const char*> cases[] = {
        {"/files/doc.xml?coding=gzip&framing=close&cut=10", "fail"},
        {"/files/doc.xml?framing=chunked&cut=5", "fail"},
        {"/files/doc.xml?coding=gzip&framing=close", "done"},
    };
    const fs::path save = m_target.Path() / "saved.xml";
    // The log start is not reset between cases, so the expected request count keeps growing.
    std::size_t asked = 0;
    for (const auto& [target, kind] : cases)
    {
        SCOPED_TRACE(target);
        m_results.clear();
        // Removing the file first means a file left by an earlier case cannot pass the exists
        // check.
        fs::remove(save);
        auto request = Request(target, 0);
        request.SavePath = save;
        m_fetcher->AddTask(request);
        MoveClockTo(0, ++asked, false);
        ASSERT_TRUE(m_loop.RunUntil([&] { return !m_results.empty(); }));
        EXPECT_EQ(m_results[0].Kind, kind);
        EXPECT_EQ(fs::exists(save), std::string(kind) == "done");
        if (fs::exists(save))
        {
            EXPECT_EQ(ReadFileText(save), "<logout ok=\"1\"/>\n");
        }
    }
}
