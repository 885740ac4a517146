/*
 * Tests a cleanup library loaded with dlopen through the IIEHelper object its factory makes. The
 * fixture creates a helper, points its progress sink at a TCollector and its browser data at a
 * TFakeBrowserData, and each test sets cleanup places and starts steps. Progress records arrive on
 * the library's threads; TCollector copies each under a mutex and wakes waiters, so tests block in
 * WaitEnd until a step reports finished or failed. TFakeBrowserData answers at once or holds the
 * answer callbacks until AnswerAll, which lets tests see busy refusals and release behaviour.
 */
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/IEHelper.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
// The library, loaded and unloaded as the main program does it.
class TLibrary
{
public:
    TLibrary()
    {
        // RTLD_NOW resolves every symbol at load, so a missing dependency fails here and Create()
        // stays null; SetUp then prints dlerror.
        m_handle = ::dlopen(ZENLA_TESSIK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (m_handle)
            m_create = reinterpret_cast<TTessikCreateHelper>(::dlsym(m_handle, kTessikCreateSymbol));
    }
    ~TLibrary()
    {
        // The library must stay loaded while any helper object lives, because the helper's code
        // and threads belong to it.
        if (m_handle)
            ::dlclose(m_handle);
    }
    // Copying is removed because two copies would dlclose the same handle twice.
    TLibrary(const TLibrary&) = delete;
    TLibrary& operator=(const TLibrary&) = delete;

    // Null when loading or the symbol lookup failed; callers pass the address of an IIEHelper*
    // slot for the factory to fill.
    TTessikCreateHelper Create() const { return m_create; }

private:
    void* m_handle = nullptr;
    TTessikCreateHelper m_create = nullptr;
};

// One progress record copied out of the library's memory; Bytes keeps the raw kCleanRecordSize
// bytes so layout tests compare bytes rather than fields.
struct TEvent
{
    std::uint32_t Kind = 0;
    std::int32_t State = 0;
    std::u16string Text;
    std::array<std::uint8_t, kCleanRecordSize> Bytes{};
};

// Collects the progress records the library sends.
class TCollector
{
public:
    // Runs on library threads, with context being the TCollector given to SetNotifySink; noexcept
    // because an exception must not cross back into the library.
    static void Sink(void* context, std::uint32_t kind, const TCleanupProgress* record) noexcept
    {
        auto* self = static_cast<TCollector*>(context);
        TEvent event;
        event.Kind = kind;
        event.State = record->State;
        event.Text = record->Text;
        std::memcpy(event.Bytes.data(), record, kCleanRecordSize);
        std::lock_guard lock(self->m_lock);
        self->m_events.push_back(std::move(event));
        self->m_changed.notify_all();
    }

    // Waits until kind has reported 3 or 4; its final state, or 0 on time-out.
    std::int32_t WaitEnd(std::uint32_t kind, std::chrono::milliseconds limit = 20s)
    {
        std::unique_lock lock(m_lock);
        std::int32_t end = 0;
        // The predicate rescans all events on each wake-up and keeps the last final state of that
        // kind; it is evaluated once more when the limit passes, so a time-out leaves end at 0.
        m_changed.wait_for(lock, limit,
                           [&]
                           {
                               for (const auto& e : m_events)
                                   if (e.Kind == kind && (e.State == kCleanFinished || e.State == kCleanFailed))
                                       end = e.State;
                               return end != 0;
                           });
        return end;
    }

    // Returns a copy taken under the lock, so callers can iterate while library threads keep
    // adding records.
    std::vector<TEvent> Events()
    {
        std::lock_guard lock(m_lock);
        return m_events;
    }

    // Order is kept, so front() and back() are the first and last record of that kind.
    std::vector<TEvent> Of(std::uint32_t kind)
    {
        std::vector<TEvent> result;
        for (auto& e : Events())
            if (e.Kind == kind)
                result.push_back(e);
        return result;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<TEvent> m_events;
};

// The program's browser data as the library sees it: answers at once, or holds the
// request until the test lets it go.
class TFakeBrowserData final : public IBrowserData
{
public:
    // Hold makes BeginClear keep the callback instead of answering; Done is the answer given when
    // not holding, and false adds a reason text.
    bool Hold = false;
    bool Done = true;

    // Every request's flags go into m_asked in order, held or not.
    void BeginClear(std::uint32_t what, TBrowserDataAnswer answer, void* context) noexcept override
    {
        std::lock_guard lock(m_lock);
        m_asked.push_back(what);
        if (Hold)
        {
            m_pending.push_back({answer, context});
            m_changed.notify_all();
            return;
        }
        // The answer is called on the library's calling thread while m_lock is held.
        answer(context, Done, Done ? nullptr : "portal profile refused");
    }

    // Drops held requests whose context matches and counts each call, even when nothing matched.
    void Abandon(void* context) noexcept override
    {
        std::lock_guard lock(m_lock);
        std::erase_if(m_pending, [&](const auto& p) { return p.second == context; });
        ++m_abandoned;
    }

    // Answers every held request, under the lock, as the program delivers answers.
    void AnswerAll(bool done)
    {
        std::lock_guard lock(m_lock);
        for (auto& [answer, context] : m_pending)
            answer(context, done, done ? nullptr : "no answer from a game");
        // Cleared after answering, so a second AnswerAll calls nothing.
        m_pending.clear();
    }

    bool WaitPending(std::size_t count)
    {
        std::unique_lock lock(m_lock);
        // False when fewer than count requests are held after 10 s.
        return m_changed.wait_for(lock, 10s, [&] { return m_pending.size() >= count; });
    }

    std::vector<std::uint32_t> Asked()
    {
        std::lock_guard lock(m_lock);
        return m_asked;
    }
    int Abandoned()
    {
        std::lock_guard lock(m_lock);
        return m_abandoned;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::uint32_t> m_asked;
    std::vector<std::pair<TBrowserDataAnswer, void*>> m_pending;
    int m_abandoned = 0;
};

// Releases the object at the end of a test, whatever happened.
struct THelperRef
{
    // The factory writes into this slot through &Ptr.
    IIEHelper* Ptr = nullptr;
    ~THelperRef()
    {
        if (Ptr)
            Ptr->Release();
    }
    IIEHelper* operator->() const { return Ptr; }
};

// The shebang is prepended; owner_all replaces the file's permissions with read, write and execute
// for the owner only.
fs::path WriteScript(const TTempFolder& folder, const std::string& name, const std::string& body)
{
    const fs::path file = folder.Write(name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(file, fs::perms::owner_all);
    return file;
}

// Sets access and modification times to the given seconds since the epoch; AT_SYMLINK_NOFOLLOW
// changes a link itself, not its target.
void SetAge(const fs::path& file, std::int64_t seconds)
{
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // An ASSERT in a void helper only returns from the helper; the calling test keeps running.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

class TessikTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order: m_helper is released before the browser fake and the
    // collector go and before m_library unloads the code.
    void SetUp() override
    {
        ASSERT_NE(m_library.Create(), nullptr) << ::dlerror();
        // The helper lands in m_helper.Ptr, so THelperRef releases it at teardown even when the
        // test fails.
        ASSERT_EQ(m_library.Create()(&m_helper.Ptr), kTessikOk);
        ASSERT_TRUE(m_helper->SetNotifySink(&TCollector::Sink, &m_events));
        m_helper->SetBrowserData(&m_browser);
    }

    void UseDnsProgram(const fs::path& program)
    {
        // The path is kept in the fixture so the c_str pointer given in places stays valid for the
        // whole test.
        m_dnsProgram = program.string();
        TCleanupPlaces places;
        places.DnsProgram = m_dnsProgram.c_str();
        m_helper->SetCleanupPlaces(&places);
    }

    TLibrary m_library;
    TCollector m_events;
    TFakeBrowserData m_browser;
    THelperRef m_helper;
    TTempFolder m_folder;
    std::string m_dnsProgram;
};
} // namespace

TEST(TessikCreate, RefusesANullSlotAndCountsReferences)
{
    TLibrary library;
    ASSERT_NE(library.Create(), nullptr);
    // A null slot gives kTessikEPointer instead of a crash.
    EXPECT_EQ(library.Create()(nullptr), kTessikEPointer);

    IIEHelper* helper = nullptr;
    ASSERT_EQ(library.Create()(&helper), kTessikOk);
    ASSERT_NE(helper, nullptr);
    // The factory hands out one reference; AddRef makes it 2.
    EXPECT_EQ(helper->AddRef(), 2u);

    struct TCase
    {
        TInterfaceId Iid;
        std::int32_t Result;
    };
    // Both known interface ids return the same object and add a reference; the made-up id must be
    // refused.
    const TCase cases[] = {
        {kIID_IUnknown, kTessikOk},
        {kIID_IIEHelper, kTessikOk},
        {TInterfaceId{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}}, kTessikENoInterface},
    };
    for (const auto& c : cases)
    {
        // out starts non-null so the failure case proves the call writes null.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(helper->QueryInterface(c.Iid, &out), c.Result);
        if (c.Result == kTessikOk)
        {
            EXPECT_EQ(out, helper);
            // Undoes the reference QueryInterface added, back to 2.
            EXPECT_EQ(helper->Release(), 2u);
        }
        else
            EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(helper->QueryInterface(kIID_IIEHelper, nullptr), kTessikEPointer);
    EXPECT_FALSE(helper->SetNotifySink(nullptr, nullptr));
    // Two references remain (factory plus AddRef), so the count goes 1, then 0.
    EXPECT_EQ(helper->Release(), 1u);
    EXPECT_EQ(helper->Release(), 0u);
}

// The record's bytes, written from its table: state at 0, 260 UTF-16LE units at 4, -1 at 524.
TEST_F(TessikTest, ProgressRecordsHaveTheirLayout)
{
    const fs::path fake = WriteScript(m_folder, "flush", "exit 0");
    UseDnsProgram(fake);
    EXPECT_TRUE(m_helper->FlushDnsCache());
    ASSERT_EQ(m_events.WaitEnd(kCleanDns), kCleanFinished);

    // Expected started record: state 1 as a little-endian int32 at offset 0, empty text, and 0xFF
    // in bytes 524 to 527, that is -1; finished differs only in state 3.
    std::array<std::uint8_t, kCleanRecordSize> started{};
    started[0] = 0x01;
    started[524] = started[525] = started[526] = started[527] = 0xFF;
    std::array<std::uint8_t, kCleanRecordSize> finished = started;
    finished[0] = 0x03;
    const auto dns = m_events.Of(kCleanDns);
    ASSERT_GE(dns.size(), 3u);
    EXPECT_EQ(dns.front().Bytes, started);
    EXPECT_EQ(dns.back().Bytes, finished);

    // A failure carries its reason; the places are unset, so the temp step fails.
    m_helper->SetCleanupPlaces(nullptr);
    m_helper->CleanTempFiles();
    ASSERT_EQ(m_events.WaitEnd(kCleanTempFiles), kCleanFailed);
    const auto failed = m_events.Of(kCleanTempFiles).back();
    // First eight bytes: state 4 little-endian, then the reason's first two UTF-16LE units.
    EXPECT_EQ(std::vector<std::uint8_t>(failed.Bytes.begin(), failed.Bytes.begin() + 8),
              (std::vector<std::uint8_t>{0x04, 0x00, 0x00, 0x00, 't', 0x00, 'h', 0x00}));
    EXPECT_FALSE(failed.Text.empty());
}

TEST_F(TessikTest, LongTextIsCutTo259UnitsAndEndsWithNul)
{
    const std::string longName = "/" + std::string(300, 'a');
    fs::create_directories(m_folder / "tmp");
    // The file's path is the temp folder plus more than 400 characters, longer than a record's
    // text can hold, so its announcement is cut.
    const fs::path file = m_folder.Write("tmp/" + std::string(200, 'b') + "/" + std::string(200, 'c'), "x");
    // Times of 1000 lie before StartTime 2000, so the file and its folder count as old leftovers.
    SetAge(file, 1000);
    SetAge(file.parent_path(), 1000);
    const std::string temp = (m_folder / "tmp").string();
    TCleanupPlaces places;
    places.TempFolder = temp.c_str();
    places.StartTime = 2000;
    m_helper->SetCleanupPlaces(&places);
    m_helper->CleanTempFiles();
    ASSERT_EQ(m_events.WaitEnd(kCleanTempFiles), kCleanFinished);
    const auto events = m_events.Of(kCleanTempFiles);
    // Only the long path's announcement exceeds 200 units.
    const auto it = std::find_if(events.begin(), events.end(), [](const TEvent& e) { return e.Text.size() > 200; });
    ASSERT_NE(it, events.end());
    EXPECT_EQ(it->Text.size(), 259u);
    // 259 units fill bytes 4 to 521 and the NUL unit sits at 522 and 523; byte 520 holds the last
    // kept unit, so the cut keeps the path's start, which reaches into the c's.
    EXPECT_EQ(it->Bytes[4 + 259 * 2], 0);
    EXPECT_EQ(it->Bytes[4 + 259 * 2 + 1], 0);
    EXPECT_EQ(it->Bytes[4 + 258 * 2], 'c');
}

// Worker requests made in quick succession: the first starts the worker, the others are
// carried out by it, DNS first, then temporary files, then history.
TEST_F(TessikTest, WorkerStepsRunInOrderOnOneThread)
{
    // The 0.3 s sleep keeps the DNS step busy, so the next two requests arrive while the worker
    // runs.
    UseDnsProgram(WriteScript(m_folder, "flush", "sleep 0.3; exit 0"));
    const std::string temp = (m_folder / "own-tmp").string();
    TCleanupPlaces places;
    places.TempFolder = temp.c_str();
    places.DnsProgram = m_dnsProgram.c_str();
    m_helper->SetCleanupPlaces(&places);

    EXPECT_TRUE(m_helper->FlushDnsCache());
    EXPECT_FALSE(m_helper->CleanTempFiles());
    EXPECT_FALSE(m_helper->CleanHistory());
    ASSERT_EQ(m_events.WaitEnd(kCleanHistory), kCleanFinished);

    // Runs of one kind are collapsed, so D,D,D,T,T,H,H gives D,T,H; interleaved steps would give a
    // longer list and fail the check.
    std::vector<std::uint32_t> order;
    for (const auto& e : m_events.Events())
    {
        if (order.empty() || order.back() != e.Kind)
            order.push_back(e.Kind);
    }
    EXPECT_EQ(order, (std::vector<std::uint32_t>{kCleanDns, kCleanTempFiles, kCleanHistory}));
    for (const std::uint32_t kind : {kCleanDns, kCleanTempFiles, kCleanHistory})
    {
        const auto events = m_events.Of(kind);
        ASSERT_GE(events.size(), 3u) << kind;
        EXPECT_EQ(events.front().State, kCleanStarted);
        EXPECT_EQ(events[1].State, kCleanWorking);
        EXPECT_EQ(events.back().State, kCleanFinished);
    }
    // Only the history step asks the browser data, once, for kBrowserHistory.
    EXPECT_EQ(m_browser.Asked(), (std::vector<std::uint32_t>{kBrowserHistory}));
}

TEST_F(TessikTest, CacheThreadsRefuseWhileBusyAndAskForTheirData)
{
    // Holding keeps the first cache run waiting, so the second call finds the slot busy.
    m_browser.Hold = true;
    EXPECT_TRUE(m_helper->CleanInternetCache(0));
    ASSERT_TRUE(m_browser.WaitPending(1));
    EXPECT_FALSE(m_helper->CleanInternetCache(0));
    m_browser.AnswerAll(true);
    ASSERT_EQ(m_events.WaitEnd(kCleanInternetCache), kCleanFinished);

    // Once its thread has ended the slot takes a new run.
    m_browser.Hold = false;
    m_browser.Done = false;
    bool again = false;
    // Retries for up to 2 s, because the finished record can come before the thread has ended.
    for (int i = 0; i < 200 && !again; ++i, std::this_thread::sleep_for(10ms))
        again = m_helper->CleanCacheAndCookies(0);
    ASSERT_TRUE(again);
    ASSERT_EQ(m_events.WaitEnd(kCleanCacheAndCookies), kCleanFailed);
    EXPECT_EQ(m_events.Of(kCleanCacheAndCookies).back().Text, u"portal profile refused");
    // The cache step asks for the HTTP cache; cache-and-cookies asks for both flags at once.
    EXPECT_EQ(m_browser.Asked(), (std::vector<std::uint32_t>{kBrowserHttpCache, kBrowserHttpCache | kBrowserCookies}));
}

TEST_F(TessikTest, WithoutBrowserDataTheCacheStepFails)
{
    // With no browser data the step reports failure rather than waiting.
    m_helper->SetBrowserData(nullptr);
    EXPECT_TRUE(m_helper->CleanInternetCache(0));
    EXPECT_EQ(m_events.WaitEnd(kCleanInternetCache), kCleanFailed);
}

// The resolver flush counts only when the tool ends with status 0 within the limit.
TEST_F(TessikTest, DnsFlushReportsTheToolsOutcome)
{
    struct TCase
    {
        const char* Name;
        const char* Script; // nullptr: no program at that path
        std::int32_t State;
        const char16_t* Reason; // part of the reason, for failures
    };
    // One case per outcome: success, an error exit with a message on stderr, a hang, and a path
    // with no program.
    const TCase cases[] = {
        {"ok", "exit 0", kCleanFinished, nullptr},
        {"refused", "echo 'Failed to flush caches: resolver not running' >&2; exit 1", kCleanFailed,
         u"resolver not running"},
        {"hangs", "exec sleep 60", kCleanFailed, u"within 10 s"},
        {"missing", nullptr, kCleanFailed, u"not installed"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A fresh collector per case, so WaitEnd sees only this case's records.
        TCollector events;
        ASSERT_TRUE(m_helper->SetNotifySink(&TCollector::Sink, &events));
        const fs::path program = c.Script ? WriteScript(m_folder, c.Name, c.Script) : m_folder / c.Name;
        UseDnsProgram(program);
        const auto start = std::chrono::steady_clock::now();
        m_helper->Stop(); // the worker takes the new sink when it starts again
        m_helper->FlushDnsCache();
        EXPECT_EQ(events.WaitEnd(kCleanDns, 20s), c.State);
        // The hanging tool sleeps 60 s; finishing within 12 s proves the step's own limit cut it
        // off.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
        if (c.Reason)
        {
            const std::u16string reason = events.Of(kCleanDns).back().Text;
            // The reason is narrowed to std::string only for the failure message.
            EXPECT_NE(reason.find(c.Reason), std::u16string::npos) << std::string(reason.begin(), reason.end());
        }
        m_helper->Stop();
    }
}

// Only the program's own leftovers go: old ones, owned by the user, by their names, and
// nothing behind a link.
TEST_F(TessikTest, TempStepRemovesOnlyTheProgramsOldLeftovers)
{
    // Entries are stamped 100 s before or after StartTime to fall on either side of it.
    const std::int64_t start = 1'000'000'000;
    const std::int64_t before = start - 100;
    const std::int64_t after = start + 100;
    struct TEntry
    {
        const char* Path;
        std::int64_t Time;
        bool Goes;
    };
    // Goes marks the entries the step must remove.
    const TEntry entries[] = {
        {"tmp/old.bin", before, true},
        {"tmp/zenla-rar-abc/volume1.rar.part", before, true},
        {"tmp/new.bin", after, false},
        {"config/Zenla.xml", before, false},
        {"config/.Zenla.xml.tmp-0123456789abcdef", before, true},
        {"config/.Zenla.xml.tmp-fedcba9876543210", after, false},
        {"data/ZNGame.db.tmp", before, true},
        {"data/jpgs/.12.jpg.tmp-0000000000000000", before, true},
        {"data/ZNGame.db", before, false},
        {"data/notes.txt", before, false},
        {"games/Games/Foo/.zenla-unrar.tmp-1111222233334444", before, true},
        {"games/Games/Foo/game.tmp", before, false},
        {"games/Games/Foo/.zenla-unrar.tmp-5555666677778888", after, false},
        {"outside/keep.tmp", before, false},
        {"outside/target.bin", before, false},
    };
    for (const auto& e : entries)
        SetAge(m_folder.Write(e.Path, "x"), e.Time);
    // Links to the outside: one in the temporary folder (the link goes, its target stays),
    // one with a leftover's name in the data folder and a linked folder there (untouched).
    fs::create_symlink(m_folder / "outside/target.bin", m_folder / "tmp/link.bin");
    fs::create_symlink(m_folder / "outside/keep.tmp", m_folder / "data/link.tmp");
    fs::create_directory_symlink(m_folder / "outside", m_folder / "data/linked");
    // The links are aged themselves, thanks to AT_SYMLINK_NOFOLLOW in SetAge.
    for (const char* link : {"tmp/link.bin", "data/link.tmp", "data/linked"})
        SetAge(m_folder / link, before);
    // Folders are aged last because writing files into them updated their modification times.
    for (const char* folder : {"tmp/zenla-rar-abc", "tmp", "data/jpgs", "games/Games/Foo"})
        SetAge(m_folder / folder, before);

    const std::string temp = (m_folder / "tmp").string();
    const std::string config = (m_folder / "config").string();
    const std::string data = (m_folder / "data").string();
    const std::string games = (m_folder / "games/Games").string();
    TCleanupPlaces places;
    places.TempFolder = temp.c_str();
    places.ConfigFolder = config.c_str();
    places.DataFolder = data.c_str();
    places.GamesFolder = games.c_str();
    places.StartTime = start;
    m_helper->SetCleanupPlaces(&places);
    EXPECT_TRUE(m_helper->CleanTempFiles());
    ASSERT_EQ(m_events.WaitEnd(kCleanTempFiles), kCleanFinished);

    for (const auto& e : entries)
        EXPECT_EQ(fs::exists(fs::symlink_status(m_folder / e.Path)), !e.Goes) << e.Path;
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_folder / "tmp/link.bin")));
    // The old folder goes with its content, while tmp itself stays.
    EXPECT_FALSE(fs::exists(m_folder / "tmp/zenla-rar-abc"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(m_folder / "data/link.tmp")));
    EXPECT_TRUE(fs::is_symlink(m_folder / "data/linked"));
    EXPECT_TRUE(fs::exists(m_folder / "tmp"));

    // Each removed file was announced with its path before it went.
    std::vector<std::u16string> announced;
    for (const auto& e : m_events.Of(kCleanTempFiles))
        if (e.State == kCleanWorking && !e.Text.empty())
            announced.push_back(e.Text);
    // Paths are compared as UTF-16, the form the records carry.
    const auto u16 = [](const fs::path& p) { return p.u16string(); };
    EXPECT_NE(std::find(announced.begin(), announced.end(), u16(m_folder / "data/ZNGame.db.tmp")), announced.end());
    EXPECT_EQ(std::find(announced.begin(), announced.end(), u16(m_folder / "data/ZNGame.db")), announced.end());
}

// The last Release while steps hang: the resolver tool is ended, the pending browser-data
// request is given up, every thread is joined, and the library unloads afterwards.
TEST(TessikRelease, DuringARunningCleanupReturnsPromptly)
{
    // No fixture here, so the test controls when the library unloads.
    TTempFolder folder;
    const fs::path pidFile = folder / "pid";
    // The shell writes its pid, then exec replaces it with sleep, so the file holds the sleeping
    // tool's pid.
    const fs::path hang = WriteScript(folder, "flush", "echo $$ > '" + pidFile.string() + "'; exec sleep 60");
    TCollector events;
    TFakeBrowserData browser;
    // Holding keeps the cache step's browser-data request open during the release.
    browser.Hold = true;
    {
        TLibrary library;
        ASSERT_NE(library.Create(), nullptr);
        IIEHelper* helper = nullptr;
        ASSERT_EQ(library.Create()(&helper), kTessikOk);
        helper->SetNotifySink(&TCollector::Sink, &events);
        helper->SetBrowserData(&browser);
        const std::string program = hang.string();
        TCleanupPlaces places;
        places.DnsProgram = program.c_str();
        helper->SetCleanupPlaces(&places);
        helper->FlushDnsCache();
        helper->CleanHistory();
        helper->CleanInternetCache(0);
        ASSERT_TRUE(browser.WaitPending(1));
        // Waits up to 5 s for the tool to start.
        for (int i = 0; i < 500 && !fs::exists(pidFile); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(fs::exists(pidFile));

        const auto start = std::chrono::steady_clock::now();
        // With DNS, history and cache all hung, the last Release must still return within 2 s.
        EXPECT_EQ(helper->Release(), 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
    // At this point the library has been unloaded; at least one held request was given up through
    // Abandon.
    EXPECT_GE(browser.Abandoned(), 1);
    // The tool was ended and reaped, not left running.
    const pid_t pid = std::stoi(ReadFileText(pidFile));
    // Signal 0 only tests existence, and an unreaped child would still exist, so failure here
    // means the tool was ended and reaped.
    EXPECT_NE(::kill(pid, 0), 0);
    // Answers after the release reach nobody.
    browser.AnswerAll(true);
    // The cache step's last record is a failure, since its request was given up.
    EXPECT_EQ(events.Of(kCleanInternetCache).back().State, kCleanFailed);
}
