/*
 * Exercises TUnrar, a service that unpacks RAR archives on worker threads and reports back on the
 * main loop, using fixture archives from the checkout and archives built in memory by RarBuilder.
 * Each test submits jobs with Extract, pumps TTestMainLoop until Done or Fail arrives, and
 * compares the destination against expected files with Tree and ExpectFiles. The callbacks built
 * in Job append every notification to m_events with its kind and thread. Some tests inject a clock
 * that holds or paces the worker threads, or fake free-space facts, through TUnrarSettings. Such
 * objects are held in m_testClock, which is declared before m_unrar and so is destroyed after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RarBuilder.h"
#include "common/MainThread.h"
#include "common/QbLog.h"
#include "download/Unrar.h"
#include "support/FakeFileSystemFacts.h"
#include "support/TempFolder.h"
#include "support/TestMainLoop.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
// The path comes from a build-time macro; SetUp stops every test when it is not a directory.
const fs::path kFixtures = ZENLA_RAR_FIXTURES;
const char* kPassword = "password"; // the fixtures' password

// Everything below root that is not a folder, by path relative to root; links as "-> target".
std::map<std::string, std::string> Tree(const fs::path& root)
{
    // A missing root yields an empty map, so a test can check that nothing was written without
    // first creating the folder.
    std::map<std::string, std::string> files;
    if (!fs::exists(root))
        return files;
    // Directories are skipped, so empty folders never appear in the map; tests that expect one
    // check it with is_directory.
    for (const auto& entry : fs::recursive_directory_iterator(root))
    {
        // Keys use the platform separator, which on POSIX matches the '/' in the expected paths.
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_symlink())
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (!entry.is_directory())
            files[name] = ReadFileText(entry.path());
    }
    return files;
}

// An extracted file matches when both its byte count and its CRC-32 (as computed by
// RarBuilder::Crc32) match.
struct TExpectedFile
{
    std::string Path;
    std::size_t Size;
    std::uint32_t Crc; // from the fixture's listing
};

struct TEvent
{
    char What; // 'D'one, 'F'ail, 'P'rogress
    TUnrarNotification Notification;
    // Taken from IsMainThread when the callback runs, so it shows which thread delivered the
    // notification.
    bool OnMainThread;
};

// A clock for the worker threads whose readings wait until the test opens it: it holds an
// extraction in the middle of its data.
// A clock whose reading holds the reading thread until the test opens the gate.
struct TGateClock final : IClock
{
    // Now is const in IClock but Read changes the counters, hence the const_cast; every reading
    // blocks until the gate opens.
    TimePoint Now() const override { return const_cast<TGateClock*>(this)->Read(); }
    WallTimePoint WallNow() const override { return std::chrono::system_clock::now(); }
    // Waiting is not gated; only readings are held.
    void WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline) const override
    {
        changed.wait_until(lock, deadline);
    }

    // Counting and notifying before the wait lets WaitEntered see that a thread has arrived. After
    // 20 s the reading returns even if the gate is still shut, so a broken test cannot hang
    // forever.
    TimePoint Read()
    {
        std::unique_lock lock(Lock);
        ++Calls;
        Changed.notify_all();
        Changed.wait_for(lock, 20s, [&] { return Opened; });
        return std::chrono::steady_clock::now();
    }
    // False when no thread has taken a reading within 20 s.
    bool WaitEntered()
    {
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, 20s, [&] { return Calls > 0; });
    }
    // Once open the gate stays open, and every later reading passes at once.
    void Open()
    {
        const std::lock_guard lock(Lock);
        Opened = true;
        Changed.notify_all();
    }
    int CallCount()
    {
        const std::lock_guard lock(Lock);
        return Calls;
    }

    std::mutex Lock;
    std::condition_variable Changed;
    bool Opened = false;
    int Calls = 0;
};

bool LogHas(const std::string& text)
{
    for (const auto& entry : QbLog().Entries())
        if (entry.Text.find(text) != std::string::npos)
            return true;
    return false;
}

// An archive of many small stored files: one block of data per file.
std::string ManyFiles(int count)
{
    // Each file is 2048 bytes of one letter cycling through a..z; f27 is filled with 'b'.
    std::vector<RarBuilder::TEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({"many/f" + std::to_string(i) + ".bin", std::string(2048, static_cast<char>('a' + i % 26))});
    return RarBuilder::Build(entries);
}

class UnrarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The archives live beside the checkout; without them these tests prove nothing.
        ASSERT_TRUE(fs::is_directory(kFixtures)) << "RAR fixtures missing: " << kFixtures;
    }

    TUnrarSettings Settings(const std::string& password = kPassword)
    {
        TUnrarSettings settings;
        settings.Password = password;
        return settings;
    }

    // Every job gets all three callbacks, each tagging its event with a letter. The sender is
    // checked against the current m_unrar, so a notification from a replaced service would fail
    // the test.
    TUnrarRec Job(std::int64_t id, std::vector<fs::path> volumes, const fs::path& dest)
    {
        TUnrarRec job;
        job.ID = id;
        job.Volumes = std::move(volumes);
        job.DestFolder = dest;
        job.Owner = this;
        auto record = [this](char what)
        {
            return [this, what](TUnrar& sender, const TUnrarNotification& n)
            {
                EXPECT_EQ(&sender, m_unrar.get());
                m_events.push_back({what, n, IsMainThread()});
            };
        };
        job.OnDone = record('D');
        job.OnFail = record('F');
        job.OnProgress = record('P');
        return job;
    }

    // A true comparison adds 1 to the count.
    int Count(char what, std::int64_t id) const
    {
        int count = 0;
        for (const auto& e : m_events)
            count += e.What == what && e.Notification.ID == id;
        return count;
    }

    bool Ended(std::int64_t id) const { return Count('D', id) + Count('F', id) > 0; }

    // Notifications are delivered while the main loop runs, so the loop must be pumped here; gives
    // up after 30 s.
    bool WaitEnded(std::int64_t id)
    {
        return m_loop.RunUntil([&] { return Ended(id); }, 30s);
    }

    // Runs one job to its end; 'D' or 'F'.
    char RunJob(std::int64_t id, std::vector<fs::path> volumes, const fs::path& dest)
    {
        // A job that times out has no Done event and so returns 'F', after the EXPECT below has
        // already reported it.
        m_unrar->Extract(Job(id, std::move(volumes), dest));
        EXPECT_TRUE(WaitEnded(id)) << "job " << id << " did not end";
        return Count('D', id) ? 'D' : 'F';
    }

    // The temporary ofstream is closed, and its data flushed, at the end of the statement, before
    // the path is handed to a job.
    fs::path Crafted(const std::string& name, const std::string& bytes)
    {
        const fs::path file = m_temp / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    TTestMainLoop m_loop;
    TTempFolder m_temp;
    std::shared_ptr<IClock> m_testClock; // a test's own clock, which must outlive m_unrar
    // Built with the fixture password when the fixture is constructed; tests needing other
    // settings replace it.
    std::unique_ptr<TUnrar> m_unrar = std::make_unique<TUnrar>(Settings());
    std::vector<TEvent> m_events;
};

void ExpectFiles(const fs::path& dest, const std::vector<TExpectedFile>& expected, const std::string& what)
{
    const auto tree = Tree(dest);
    // Equal counts rule out any extra entry, such as a leftover temporary file.
    EXPECT_EQ(tree.size(), expected.size()) << what; // nothing else, no temporary files
    for (const auto& file : expected)
    {
        const auto found = tree.find(file.Path);
        // ASSERT inside a helper returns only from ExpectFiles; the calling test goes on.
        ASSERT_NE(found, tree.end()) << what << ": " << file.Path;
        EXPECT_EQ(found->second.size(), file.Size) << what << ": " << file.Path;
        EXPECT_EQ(RarBuilder::Crc32(found->second), file.Crc) << what << ": " << file.Path;
    }
}
} // namespace

TEST_F(UnrarTest, ExtractsFixturesOverExistingFiles)
{
    const std::vector<TExpectedFile> subdirs = {
        {"sub/dir1/file1.txt", 6, 0xe229f704},
        {"sub/dir2/file2.txt", 6, 0xc904a4c7},
        {"sub/with space/long fn.txt", 8, 0x71b7247d},
        {"sub/üȵĩöḋè/file.txt", 5, 0x2fec89c1},
    };
    const std::vector<TExpectedFile> unicode = {
        {"уииоотивл.txt", 2, 0x6751fc53},
        {"𝐀𝐁𝐁𝐂.txt", 2, 0x6751fc53},
    };
    struct TCase
    {
        std::string archive;
        std::vector<TExpectedFile> files;
    };
    const TCase cases[] = {
        {"rar3-comment-psw.rar", {{"file1.txt", 0, 0}, {"file2.txt", 0, 0}}},
        {"rar3-comment-hpsw.rar", {{"file1.txt", 0, 0}, {"file2.txt", 0, 0}}}, // encrypted headers
        // (The listing of rar5-psw shows checksums mixed with the key; the text is that of the others.)
        {"rar5-psw.rar", {{"stest1.txt", 2048, 0xc5b7e6a2}, {"stest2.txt", 2048, 0xc5b7e6a2}}},
        {"rar5-hpsw.rar", {{"stest1.txt", 2048, 0xc5b7e6a2}, {"stest2.txt", 2048, 0xc5b7e6a2}}},
        {"rar3-solid.rar", {{"stest1.txt", 2048, 0xc5b7e6a2}, {"stest2.txt", 2048, 0xc5b7e6a2}}},
        {"rar3-subdirs.rar", subdirs},
        {"rar5-subdirs.rar", subdirs},
        {"unicode.rar", unicode},
        {"unicode2.rar", unicode},
    };
    std::int64_t id = 100;
    for (const auto& c : cases)
    {
        // Each archive gets its own folder, and every expected file is first written there with
        // other content, so a pass proves extraction overwrote it.
        const fs::path dest = m_temp / c.archive;
        for (const auto& file : c.files)
            m_temp.Write(fs::relative(dest / file.Path, m_temp.Path()).string(), "stale content");

        // IDs run from 101 upwards, one per archive.
        ASSERT_EQ(RunJob(++id, {kFixtures / c.archive}, dest), 'D') << c.archive;
        ExpectFiles(dest, c.files, c.archive);
        // The final event must be Done at 100 percent, delivered on the main thread and naming the
        // job's destination.
        const TEvent& last = m_events.back();
        EXPECT_EQ(last.What, 'D');
        EXPECT_EQ(last.Notification.Percent, 100);
        EXPECT_EQ(last.Notification.DestFolder, dest);
        EXPECT_EQ(last.Notification.Kind, 0);
        EXPECT_TRUE(last.OnMainThread);
    }
    EXPECT_TRUE(fs::is_directory(m_temp / "rar3-subdirs.rar/sub/empty"));
    EXPECT_TRUE(fs::is_directory(m_temp / "rar5-subdirs.rar/sub/empty"));
}

TEST_F(UnrarTest, WrongPasswordFailsCleanly)
{
    // Every job from this service carries the wrong password.
    m_unrar = std::make_unique<TUnrar>(Settings("not the password"));
    // (rar3-comment-psw holds only empty files, so no reader can tell its password is wrong.)
    const char* archives[] = {"rar3-comment-hpsw.rar", "rar5-psw.rar", "rar5-hpsw.rar"};
    std::int64_t id = 200;
    for (const char* archive : archives)
    {
        const fs::path dest = m_temp / archive;
        ASSERT_EQ(RunJob(++id, {kFixtures / archive}, dest), 'F') << archive;
        EXPECT_EQ(m_events.back().Notification.Percent, 0);
        EXPECT_TRUE(Tree(dest).empty()) << archive; // not even a partly written file
        // The failure log names the archive in parentheses, for example "(<fixtures>/rar5-psw.rar)
        // failed".
        EXPECT_TRUE(LogHas(std::string("(") + (kFixtures / archive).string() + ") failed")) << archive;
    }
    EXPECT_TRUE(LogHas("wrong password"));
}

TEST_F(UnrarTest, VolumesNamedLikeDownloadsComeThroughTheNextVolumeCallback)
{
    const std::vector<TExpectedFile> files = {
        {"vols/bigfile.txt", 205000, 0x509ad74c},
        {"vols/smallfile.txt", 2050, 0xd08a1f86},
    };
    // The copies are named "<game id + part><hash>.qb", e.g. 7001 followed by the first hash for
    // rar3 part 1, so names carry no part number and order comes only from the job's list.
    const char* hashes[] = {"9e107d9d372bb6826bd81d3542a419d6", "e4d909c290d0fb1ca068ffaddf22cbd0",
                            "d41d8cd98f00b204e9800998ecf8427e"};
    std::int64_t id = 300;
    for (const std::string format : {"rar3", "rar5"})
    {
        std::vector<fs::path> volumes;
        for (int part = 1; part <= 3; ++part)
        {
            const int gameId = format == "rar3" ? 7000 : 8000;
            volumes.push_back(m_temp / (std::to_string(gameId + part) + hashes[part - 1] + ".qb"));
            fs::copy_file(kFixtures / (format + "-vols.part" + std::to_string(part) + ".rar"), volumes.back());
        }
        const fs::path dest = m_temp / (format + "-all");
        // All three volumes present: both files must come out whole.
        ASSERT_EQ(RunJob(++id, volumes, dest), 'D') << format;
        ExpectFiles(dest, files, format);

        // Without the last volume the archive fails, and nothing is written.
        const fs::path partial = m_temp / (format + "-two");
        // With only two volumes the job fails and leaves no partial file.
        EXPECT_EQ(RunJob(++id, {volumes[0], volumes[1]}, partial), 'F') << format;
        EXPECT_TRUE(Tree(partial).empty()) << format;
        EXPECT_TRUE(LogHas("volume 3 of the archive is missing"));

        // So does a listed volume that is not there (the library would ask for it forever).
        const fs::path gap = m_temp / (format + "-gap");
        // A missing middle volume must fail the job instead of waiting for it.
        EXPECT_EQ(RunJob(++id, {volumes[0], m_temp / "never-downloaded.qb", volumes[2]}, gap), 'F') << format;
        EXPECT_TRUE(Tree(gap).empty()) << format;
        EXPECT_TRUE(LogHas("cannot open volume '" + (m_temp / "never-downloaded.qb").string() + "'"));

        // A job that starts with a later volume fails as well.
        const fs::path shifted = m_temp / (format + "-shifted");
        // Volumes 2 and 3 alone lack the archive's first volume.
        EXPECT_EQ(RunJob(++id, {volumes[1], volumes[2]}, shifted), 'F') << format;
        EXPECT_TRUE(Tree(shifted).empty()) << format;
    }
}

TEST_F(UnrarTest, LegacyNamesAreConvertedFromGbk)
{
    // Names are given as GBK bytes with backslash separators; they must land as UTF-8 names in
    // nested folders.
    const auto archive = Crafted("gbk.rar", RarBuilder::Build({
                                                {"\xd6\xd0\xce\xc4.txt", "zh"},                     // 中文.txt
                                                {"\xd3\xce\xcf\xb7\\\xca\xfd\xbe\xdd\\a.txt", "a"}, // 游戏\数据\a.txt
                                                {"plain\\b.txt", "b"},
                                            }));
    const fs::path dest = m_temp / "gbk";
    ASSERT_EQ(RunJob(1, {archive}, dest), 'D');
    const auto tree = Tree(dest);
    const std::map<std::string, std::string> expected = {
        {"中文.txt", "zh"}, {"游戏/数据/a.txt", "a"}, {"plain/b.txt", "b"}};
    // Comparing whole maps checks names, nesting and contents, and that nothing else was written.
    EXPECT_EQ(tree, expected);
}

TEST_F(UnrarTest, EntriesLeavingTheFolderFailTheArchiveAndWriteNothingOutside)
{
    // The destination sits two levels below root, so a single or double '..' would land inside
    // root where Tree can see it.
    const fs::path root = m_temp / "outer";
    const fs::path absolute = root / "absolute-evil.txt";
    struct TCase
    {
        std::string name;
        fs::path archive;
    };
    // A harmless entry comes first, followed by the escaping one.
    auto crafted = [&](const std::string& file, const std::string& evilName) {
        return Crafted(file, RarBuilder::Build({{"ok.txt", "harmless"}, {evilName, "evil"}}));
    };
    const TCase cases[] = {
        {"symlink to ..", kFixtures / "rar5-evil-symlink-traversal.rar"},
        {"rar5 link out", kFixtures / "rar5-symlink-unix.rar"},
        {"rar3 link", kFixtures / "rar3-symlink-unix.rar"},
        {"../", crafted("dotdot.rar", "../evil.txt")},
        {"..\\", crafted("backslash.rar", "..\\evil.txt")},
        {"deep ..", crafted("deep.rar", "a/../../evil.txt")},
        {"absolute", crafted("absolute.rar", absolute.string())},
        {"drive", crafted("drive.rar", "C:\\evil.txt")},
    };
    std::int64_t id = 400;
    for (const auto& c : cases)
    {
        // Each case starts from an empty root.
        fs::remove_all(root);
        const fs::path dest = root / "game" / "dest";
        EXPECT_EQ(RunJob(++id, {c.archive}, dest), 'F') << c.name;
        for (const auto& [path, content] : Tree(root))
        {
            // rfind at position 0 is a prefix test: everything found must lie under game/dest.
            EXPECT_EQ(path.rfind("game/dest/", 0), 0u) << c.name << ": " << path << " written outside";
            EXPECT_NE(content, "evil") << c.name << ": " << path;
            EXPECT_EQ(path.find("pwned"), std::string::npos) << c.name;
        }
        // The absolute-path case targets a file directly under root, outside dest, so it is
        // checked by name.
        EXPECT_FALSE(fs::exists(absolute)) << c.name;
    }
    EXPECT_TRUE(LogHas("refused link 'up': link target '..' points outside the destination folder"));
    EXPECT_TRUE(LogHas("refused link 'random_link'"));
    EXPECT_TRUE(LogHas("refused entry '../evil.txt': '..' component"));
}

TEST_F(UnrarTest, SecondJobWithTheSameIdWhileOneRunsIsDropped)
{
    // The settings keep a plain pointer to the clock; m_testClock keeps it alive until m_unrar has
    // been destroyed.
    auto gate = std::make_shared<TGateClock>();
    m_testClock = gate;
    auto settings = Settings();
    settings.Clock = gate.get();
    m_unrar = std::make_unique<TUnrar>(settings);
    const auto archive = Crafted("many.rar", ManyFiles(5));

    // Job 7 blocks in its first clock reading, so it is surely still running when the next two
    // arrive.
    m_unrar->Extract(Job(7, {archive}, m_temp / "first"));
    ASSERT_TRUE(gate->WaitEntered());
    // Same ID while job 7 runs: this one is dropped. Job 8 starts and reaches the same shut gate,
    // which gives a running count of 2.
    m_unrar->Extract(Job(7, {archive}, m_temp / "second"));
    m_unrar->Extract(Job(8, {archive}, m_temp / "other")); // another ID runs beside it
    EXPECT_EQ(m_unrar->RunningCount(), 2u);
    EXPECT_TRUE(m_unrar->IsExtracting(7));
    gate->Open();

    ASSERT_TRUE(m_loop.RunUntil([&] { return Ended(7) && Ended(8); }, 30s));
    // Extra pumping gives any late notification from the dropped job a chance to show up before
    // counting.
    m_loop.RunFor(100ms);
    EXPECT_EQ(Count('D', 7), 1);
    // The dropped job never even created its folder.
    EXPECT_FALSE(fs::exists(m_temp / "second"));
    EXPECT_EQ(Tree(m_temp / "first").size(), 5u);

    // Once the job has ended, the same ID may run again, even from its own notification.
    int restarts = 0;
    auto again = Job(7, {archive}, m_temp / "third");
    // again is copied into the lambda before OnDone is replaced, so the copy still has the
    // recording Done callback. The restart therefore adds the second 'D' for ID 7 and does not
    // restart again, which leaves restarts at 1.
    again.OnDone = [&, again](TUnrar&, const TUnrarNotification&) mutable
    {
        ++restarts;
        again.DestFolder = m_temp / "fourth";
        // Extract is called from within job 7's own Done notification, so by then the ID must no
        // longer count as running.
        m_unrar->Extract(again);
    };
    m_unrar->Extract(again);
    ASSERT_TRUE(m_loop.RunUntil([&] { return restarts == 1 && Count('D', 7) == 2; }, 30s));
    EXPECT_EQ(Tree(m_temp / "fourth").size(), 5u);
}

TEST_F(UnrarTest, DestroyAbortsRunningExtractionsAndWaitsForThem)
{
    auto gate = std::make_shared<TGateClock>();
    m_testClock = gate;
    auto settings = Settings();
    settings.Clock = gate.get();
    m_unrar = std::make_unique<TUnrar>(settings);
    const fs::path dest = m_temp / "dest";
    // 40 files keep the job well short of finishing while it is held in the first.
    m_unrar->Extract(Job(9, {Crafted("many.rar", ManyFiles(40))}, dest));
    ASSERT_TRUE(gate->WaitEntered()); // the thread is inside the first file's data

    // The gate opens 300 ms later, while the main thread is inside the destructor.
    std::thread opener(
        [gate]
        {
            std::this_thread::sleep_for(300ms);
            gate->Open();
        });
    const auto start = std::chrono::steady_clock::now();
    // Destroying the service must abort the job and join its thread, which cannot finish before
    // the gate opens.
    m_unrar.reset();
    const auto waited = std::chrono::steady_clock::now() - start;
    opener.join();

    EXPECT_GE(waited, 250ms); // it waited for the held thread instead of leaving it running
    const int calls = gate->CallCount();
    std::this_thread::sleep_for(200ms);
    // An unchanged count 200 ms later shows no thread is still taking readings.
    EXPECT_EQ(gate->CallCount(), calls); // the thread is gone
    EXPECT_TRUE(Tree(dest).empty());     // aborted in the first file: nothing finished, nothing left
    // Anything the worker queued for the main loop runs now and must not reach the callbacks.
    m_loop.RunPending();
    EXPECT_TRUE(m_events.empty()); // no notification after the service is gone
}

TEST_F(UnrarTest, ProgressComesAtMostOnceASecondAndEndsWithDone)
{
    // Every reading moves the clock on by 100 ms.
    struct TSteppingClock final : IClock
    {
        // Now is const and read from worker threads, hence the mutable atomics; readings give 100
        // ms, 200 ms and so on.
        TimePoint Now() const override
        {
            ++Reads;
            return TimePoint(std::chrono::milliseconds(Ms += 100));
        }
        WallTimePoint WallNow() const override { return std::chrono::system_clock::now(); }
        void WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                       TimePoint deadline) const override
        {
            changed.wait_until(lock, deadline);
        }
        mutable std::atomic<std::int64_t> Ms{0};
        mutable std::atomic<int> Reads{0};
    };
    auto clock = std::make_shared<TSteppingClock>();
    m_testClock = clock;
    // Stays valid because m_testClock keeps the clock alive.
    std::atomic<int>& reads = clock->Reads;
    auto settings = Settings();
    settings.Clock = clock.get();
    m_unrar = std::make_unique<TUnrar>(settings);
    ASSERT_EQ(RunJob(11, {Crafted("many.rar", ManyFiles(100))}, m_temp / "dest"), 'D');

    std::vector<int> percents;
    for (const auto& e : m_events)
        if (e.What == 'P')
        {
            EXPECT_TRUE(e.OnMainThread);
            percents.push_back(e.Notification.Percent);
        }
    // 100 files of one block each need at least 100 readings.
    ASSERT_GE(reads, 100); // one reading per block of data
    EXPECT_GE(percents.size(), 2u);
    // Readings are 100 ms apart, so reports at least 1000 ms apart allow one per ten readings plus
    // the first: 100 readings allow at most 11.
    EXPECT_LE(static_cast<int>(percents.size()), reads / 10 + 1); // > 1000 ms apart
    for (std::size_t i = 1; i < percents.size(); ++i)
        EXPECT_LE(percents[i - 1], percents[i]);
    EXPECT_LE(percents.back(), 100);
    EXPECT_EQ(m_events.back().What, 'D');
    EXPECT_EQ(m_events.back().Notification.Percent, 100);
}

TEST_F(UnrarTest, JobWithoutOwnerUnpacksSilently)
{
    auto job = Job(12, {kFixtures / "rar5-psw.rar"}, m_temp / "dest");
    job.Owner = nullptr;
    m_unrar->Extract(job);
    // Without an owner no event arrives, so the wait is on the running count instead.
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_unrar->RunningCount() == 0; }, 30s));
    m_loop.RunFor(100ms);
    EXPECT_TRUE(m_events.empty());
    EXPECT_EQ(Tree(m_temp / "dest").size(), 2u);
}

TEST_F(UnrarTest, RoomIsCheckedForHardLinksAndFileCopiesToo)
{
    // Both are written as full copies of the file they name, whatever size they declare.
    using namespace RarBuilder::Rar5;
    const std::string data(4096, 'x');
    struct TCase
    {
        std::string name;
        std::uint32_t redir;
        std::uint64_t declared;
    };
    // A file copy declares the full size and a hard link declares 0; both need 2 × 4096 = 8192
    // bytes.
    const TCase cases[] = {{"file copy", kRedirFileCopy, data.size()}, {"hard link", kRedirHardLink, 0}};
    std::int64_t id = 450;
    TFakeFileSystemFacts fileSystem;
    for (const auto& c : cases)
    {
        const fs::path archive = Crafted(
            c.name + ".rar", Build({{"a.bin", data, kRedirNone, "", 0}, {"b.bin", "", c.redir, "a.bin", c.declared}}));
        // 8191 free is one byte short and must fail; 8192 is exactly enough.
        for (const std::uint64_t free : {2 * data.size() - 1, 2 * data.size()})
        {
            auto settings = Settings();
            fileSystem.Free = [free](const fs::path&) { return std::optional<std::uint64_t>(free); };
            settings.FileSystem = &fileSystem;
            m_unrar = std::make_unique<TUnrar>(settings);
            const fs::path dest = m_temp / (c.name + std::to_string(free));
            const bool room = free == 2 * data.size();
            EXPECT_EQ(RunJob(++id, {archive}, dest), room ? 'D' : 'F') << c.name << " " << free;
            const std::map<std::string, std::string> both = {{"a.bin", data}, {"b.bin", data}};
            // The expected map is picked by a ternary, so it is compared with == inside
            // EXPECT_TRUE.
            EXPECT_TRUE(Tree(dest) == (room ? both : decltype(both){})) << c.name << " " << free;
        }
    }
    EXPECT_TRUE(LogHas("8192 bytes needed, 8191 available"));
}

TEST_F(UnrarTest, FailsBeforeWritingWithoutLibraryRoomOrInput)
{
    const fs::path archive = kFixtures / "rar5-psw.rar";
    struct TCase
    {
        std::string name;
        TUnrarSettings settings;
        std::string log;
    };
    auto missing = Settings();
    // No library with this name is expected to exist, so loading fails.
    missing.LibraryName = "libzenla-no-such-unrar.so.5";
    auto partial = Settings();
    // The macro names a build-provided library; the log check below requires that RARProcessFileW
    // be missing from it.
    partial.LibraryName = ZENLA_UNRAR_PARTIAL;
    auto full = Settings();
    // The two 2048-byte files of rar5-psw need 4096 bytes, one more than reported free.
    const TFakeFileSystemFacts fullDisk([](const fs::path&) { return std::optional<std::uint64_t>(4095); });
    full.FileSystem = &fullDisk; // 4096 needed
    const TCase cases[] = {
        {"missing library", missing, "cannot load the UnRAR library 'libzenla-no-such-unrar.so.5'"},
        {"partial library", partial, "function RARProcessFileW is missing"},
        {"disk full", full, "not enough free space"},
    };
    std::int64_t id = 500;
    for (const auto& c : cases)
    {
        m_unrar = std::make_unique<TUnrar>(c.settings);
        // Every job fails on its own, each with its log line.
        for (int job = 0; job < 2; ++job)
        {
            const fs::path dest = m_temp / (c.name + std::to_string(job));
            EXPECT_EQ(RunJob(++id, {archive}, dest), 'F') << c.name;
            EXPECT_TRUE(Tree(dest).empty()) << c.name;
        }
        EXPECT_TRUE(LogHas(c.log)) << c.name;
    }

    // A job without volumes or destination is refused at once.
    EXPECT_EQ(RunJob(++id, {}, m_temp / "none"), 'F');
    // Empty destination path.
    EXPECT_EQ(RunJob(++id, {archive}, fs::path()), 'F');
}
