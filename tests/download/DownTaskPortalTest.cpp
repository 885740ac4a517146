/*
 * Runs TDownTask end to end against a local TTestPortal that serves files from a temporary folder,
 * using the owner's database and folders. The fixture puts payloads or seed XML in place, builds
 * single-item or seed task parameters, and drives passes through Run on the main loop. Tests then
 * check the destination bytes, the owner's recorded events and counters, the rows DownRows loads,
 * and the portal's JSON request log, which Requests counts by path and query field. Fault arms a
 * misbehaviour on the portal before a task is built.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/ClientVersion.h"
#include "download/DownFile.h"
#include "download/DownRows.h"
#include "download/DownTask.h"
#include "download/DownTestOwner.h"
#include "support/TempFolder.h"
#include "support/TestMainLoop.h"
#include "support/TestPortal.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
// Each byte is the low 8 bits of i*131 + (i>>10)*7 + seed. Because 1024*131 is a multiple of 256,
// every 1 KiB block would be identical without the middle term; with it, byte 1024 for seed 1 is 8
// rather than 1, so a block written at the wrong offset changes the hash.
std::string Data(std::size_t size, int seed)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + (i >> 10) * 7 + static_cast<std::size_t>(seed)) & 0xFF);
    return data;
}

// MD5 of the bytes as hash text: the form used for names under big/, for the seed's Hash
// attributes and as TextToHash's input.
std::string Hash(const std::string& data)
{
    return HashToText(MD5Buffer(data.data(), data.size()));
}

// Against the local portal with a real database and downloader; the test thread is the
// main thread and runs the task's passes between the downloader's calls.
class DownTaskPortal : public ::testing::Test
{
protected:
    // m_portal is built from m_files.Path() in the initialiser list, which works because m_files
    // is declared before it. The owner is then pointed at the portal's API and keeps backups under
    // Folder()/games, the parent of GameFolder.
    DownTaskPortal() : m_portal(m_files.Path())
    {
        m_owner.ApiBase = m_portal.ServerBase(TServerKind::Api);
        m_owner.BackupBase = m_owner.Folder() / "games";
        // PutPart writes into this folder.
        fs::create_directories(m_files / "big");
    }

    // Stores a package payload, served at /files/<name>, and returns that address.
    std::string Put(const std::string& name, const std::string& data)
    {
        m_files.Write(name, data);
        return m_portal.Url("/files/" + name);
    }
    // A content file of a large game, served by DownBigGame.aspx.
    std::string PutPart(const std::string& data)
    {
        // The part is stored under its own hash, so the seed's Hash attribute alone is enough to
        // find it; the hash is returned for the seed entry.
        const std::string hash = Hash(data);
        m_files.Write("big/" + hash, data);
        return hash;
    }
    std::string BigGamePath() const { return m_portal.ServerPath(TServerKind::Api, "api/game/DownBigGame.aspx"); }

    // Seed({{"h", 3}}) gives <Seed Count="1"><File1 Hash="h" FileSize="3"/></Seed>: elements are
    // numbered from 1, Count is the number of entries, and an empty hash yields Hash="".
    static std::string Seed(const std::vector<std::pair<std::string, std::size_t>>& entries)
    {
        std::string xml = "<Seed Count=\"" + std::to_string(entries.size()) + "\">";
        for (std::size_t k = 0; k < entries.size(); ++k)
            xml += "<File" + std::to_string(k + 1) + " Hash=\"" + entries[k].first + "\" FileSize=\"" +
                   std::to_string(entries[k].second) + "\"/>";
        return xml + "</Seed>";
    }

    // One item covers the whole payload, with its MD5 and InetSize taken from data. A seed task
    // names it 42.seed, any other type game.rar, both under GameFolder. FileSize is left for the
    // task to fill in.
    TDownTaskParams Package(const std::string& url, const std::string& data, std::uint8_t type = kTaskGame)
    {
        TDownTaskParams params;
        params.GameID = 42;
        params.TaskType = type;
        params.TaskName = "测试游戏";
        TDownItemEx item;
        item.FileName = type == kTaskSeed ? "42.seed" : "game.rar";
        item.DestFileName = GameFolder() / item.FileName;
        item.FileHash = TextToHash(Hash(data));
        item.Url = url;
        item.InetSize = static_cast<std::int64_t>(data.size());
        params.Items.push_back(item);
        return params;
    }
    TDownTaskParams SeedTask(const std::string& seedXml)
    {
        // The XML is served as 42.seed.xml but stored as 42.seed; its own MD5 becomes the item's
        // hash.
        return Package(Put("42.seed.xml", seedXml), seedXml, kTaskSeed);
    }

    fs::path GameFolder() const { return m_owner.Folder() / "games" / "g42"; }

    // Runs passes until the task completes or goes into error; true when it completed.
    bool Run(TDownTask& task, std::chrono::milliseconds timeout = 60s)
    {
        task.Start();
        bool completed = false;
        m_loop.RunUntil(
            [&]
            {
                completed = task.Execute();
                // On a timeout completed stays false, so a hang and an error both return false;
                // callers check Error() to tell them apart.
                return completed || task.Error();
            },
            timeout);
        return completed;
    }

    // Requests in the portal's log to path, by the value of the query field (or "").
    std::map<std::string, int> Requests(const std::string& path, const std::string& field = "")
    {
        // Each log line is one JSON object, and query values are arrays, so the first value is
        // used. Requests to the path that lack the field, or all of them when no field is given,
        // count under "", so Requests(p)[""] is the total for p.
        std::map<std::string, int> counts;
        for (const auto& line : m_portal.LogLines())
        {
            const auto entry = nlohmann::json::parse(line);
            if (entry["path"] != path)
                continue;
            std::string key;
            if (!field.empty() && entry["query"].contains(field))
                key = entry["query"][field][0].get<std::string>();
            ++counts[key];
        }
        return counts;
    }

    // Posts the fault as JSON to the portal's control endpoint, which must answer 200. Each test
    // arms it before building the task, so the first request already meets it.
    void Fault(const nlohmann::json& fault) { ASSERT_EQ(m_portal.Control("fault", fault.dump()), 200); }

    TTestMainLoop m_loop;
    TTempFolder m_files;
    TTestPortal m_portal;
    TDownTestOwner m_owner;
};
} // namespace

TEST_F(DownTaskPortal, APackageIsFetchedCheckedAndMovedToItsDestination)
{
    const std::string data = Data(200 * 1024 + 7, 1);
    TDownTask task(m_owner, Package(Put("game.rar", data), data));
    ASSERT_TRUE(Run(task));

    // The test expects the bytes at the destination, no Temp folder left holding the data file and
    // its map, one begin/ok pair of checks, and one completion that names dest.
    const fs::path dest = GameFolder() / "game.rar";
    EXPECT_EQ(ReadFileText(dest), data);
    EXPECT_FALSE(fs::exists(GameFolder() / "Temp")); // data file and map gone
    EXPECT_EQ(m_owner.EventsOf(TDownEventKind::VerifyBegin).size(), 1u);
    EXPECT_EQ(m_owner.EventsOf(TDownEventKind::VerifyOk).size(), 1u);
    const auto completed = m_owner.EventsOf(TDownEventKind::FileCompleted);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].Block.DestFileNames, std::vector<fs::path>{dest});
    // Received counts payload bytes: 204807 here, exactly the file's size.
    EXPECT_EQ(m_owner.Received.load(), static_cast<std::int64_t>(data.size()));

    // Package sets only InetSize, so the FileSize in this row was filled in by the task from what
    // arrived.
    const auto stored = DownRows::LoadTasks(m_owner.Database());
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored[0].Items.size(), 1u);
    EXPECT_EQ(stored[0].Items[0].Finish, 1);
    EXPECT_EQ(stored[0].Items[0].FileSize, static_cast<std::int64_t>(data.size()));
}

TEST_F(DownTaskPortal, UnderASpeedLimitEachRequestAsksForAboutOneSecondOfTheFile)
{
    // A server writes ahead as far as the sockets take; asked for a second's worth at a
    // time, it is never more than that ahead of what the file took.
    const std::string data = Data(48 * 1024 + 100, 3);
    TDownTask task(m_owner, Package(Put("game.rar", data), data));
    // At 16 KiB/s, 49252 bytes take at least four requests of at most 16384 bytes each: three full
    // ones and one of 100.
    task.SetSpeedLimit(16); // KiB/s
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(Run(task));
    // Each short request is capped from its first byte: 48 KiB take about 3 s, not less
    // than 2 s even with the limiter's start-up credit.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(ReadFileText(GameFolder() / "game.rar"), data);

    // Walks the requests in log order: each must start where the previous one ended, span at most
    // 16384 bytes, and the last must reach the end of the file.
    std::int64_t next = 0;
    for (const auto& line : m_portal.LogLines())
    {
        const auto entry = nlohmann::json::parse(line);
        if (entry["path"] != "/files/game.rar")
            continue;
        ASSERT_TRUE(entry["headers"].contains("Range")) << line;
        const std::string range = entry["headers"]["Range"].get<std::string>();
        long long first = -1;
        long long last = -1;
        // An open range such as bytes=49152- matches only the first number and leaves last at -1,
        // so its end is the file size: 49252 - 49152 = 100.
        ASSERT_GE(std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &last), 1) << range;
        EXPECT_EQ(first, next) << range;
        const std::int64_t end = last >= 0 ? last + 1 : static_cast<std::int64_t>(data.size());
        EXPECT_LE(end - first, 16 * 1024) << range;
        next = end;
    }
    EXPECT_EQ(next, static_cast<std::int64_t>(data.size()));
}

TEST_F(DownTaskPortal, TheTaskCompletesOnlyAfterItsLastFileHasRaisedItsEvents)
{
    // The check's events take their time to be heard: the task must not complete meanwhile.
    std::atomic<bool> completed{false};
    std::atomic<bool> late{false};
    // Sleeping on VerifyOk holds back the completion event that follows it; a FileCompleted heard
    // after Run returned true shows the task completed too early.
    m_owner.OnEvent = [&](const TDownTaskEvent& event)
    {
        if (event.Kind == TDownEventKind::VerifyOk)
            std::this_thread::sleep_for(300ms);
        if (event.Kind == TDownEventKind::FileCompleted && completed)
            late = true;
    };
    const std::string data = Data(10 * 1024, 3);
    TDownTask task(m_owner, Package(Put("game.rar", data), data));
    ASSERT_TRUE(Run(task));
    // Set only after Run returns, so a FileCompleted heard during the run does not count as late.
    completed = true;
    EXPECT_TRUE(m_loop.RunUntil([&] { return m_owner.EventsOf(TDownEventKind::FileCompleted).size() == 1; }, 5s));
    EXPECT_FALSE(late) << "the file's completion was told after the task's";
    // The handler captures locals by reference; clearing it stops the owner from calling it after
    // they are gone.
    m_owner.OnEvent = nullptr;
}

TEST_F(DownTaskPortal, AFlippedByteFailsTheCheckOnceAndTheFileIsFetchedAgain)
{
    const std::string data = Data(50 * 1024, 2);
    const std::string url = Put("game.rar", data);
    // The portal damages one answer for this path; the test expects one failed check, then a
    // second fetch that passes.
    Fault({{"path", "/files/game.rar"}, {"corrupt", 5000}});
    TDownTask task(m_owner, Package(url, data));
    ASSERT_TRUE(Run(task));
    EXPECT_EQ(ReadFileText(GameFolder() / "game.rar"), data);
    EXPECT_EQ(m_owner.EventsOf(TDownEventKind::VerifyFailed).size(), 1u);
    EXPECT_EQ(m_owner.EventsOf(TDownEventKind::VerifyOk).size(), 1u);
    // No field is given, so "" counts every request to the path: two, the damaged one and the
    // refetch.
    EXPECT_EQ(Requests("/files/game.rar")[""], 2);
}

TEST_F(DownTaskPortal, ACheckThatFailsTwicePutsTheTaskIntoError)
{
    const std::string data = Data(50 * 1024, 3);
    const std::string url = Put("game.rar", data);
    // With times 2, both the first fetch and the refetch are damaged, so the second failed check
    // ends the task with kReasonHashFailed and nothing reaches the destination.
    Fault({{"path", "/files/game.rar"}, {"corrupt", 100}, {"times", 2}});
    TDownTask task(m_owner, Package(url, data));
    EXPECT_FALSE(Run(task));
    EXPECT_TRUE(task.Error());
    EXPECT_EQ(task.FileReason(0), kReasonHashFailed);
    // The check's thread raises the event just after the task shows its error.
    m_loop.RunUntil([&] { return !m_owner.EventsOf(TDownEventKind::TaskError).empty(); }, 5s);
    EXPECT_EQ(m_owner.EventsOf(TDownEventKind::VerifyFailed).size(), 2u);
    EXPECT_EQ(m_owner.EventsOf(TDownEventKind::TaskError).size(), 1u);
    EXPECT_FALSE(fs::exists(GameFolder() / "game.rar"));
}

TEST_F(DownTaskPortal, AFailedAnswerIsReason5AndATaskError)
{
    const std::string data = Data(5000, 4);
    const std::string url = Put("game.rar", data);
    // Every answer for this path is a 500, and the file's reason is expected to be
    // kReasonHttpFailed.
    Fault({{"path", "/files/game.rar"}, {"status", 500}});
    TDownTask task(m_owner, Package(url, data));
    EXPECT_FALSE(Run(task));
    EXPECT_EQ(task.FileReason(0), kReasonHttpFailed);
}

TEST_F(DownTaskPortal, ASeedTaskStoresItsPartsAndChecksEachAtItsDestination)
{
    const std::vector<std::string> parts = {Data(3000, 5), Data(70000, 6), Data(1025, 7)};
    std::vector<std::pair<std::string, std::size_t>> entries;
    for (const auto& part : parts)
        entries.emplace_back(PutPart(part), part.size());
    // One of the parts is answered with a flipped byte once: it alone is fetched again.
    Fault({{"path", BigGamePath()}, {"corrupt", 1000}});
    TDownTask task(m_owner, SeedTask(Seed(entries)));
    ASSERT_TRUE(Run(task));

    // Items holds the seed at index 0 and the seed's entries after it in order, each named
    // <hash>.qb under GameFolder.
    const auto items = task.Items();
    ASSERT_EQ(items.size(), 4u);
    for (std::size_t k = 0; k < parts.size(); ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(items[k + 1].FileName, entries[k].first + ".qb");
        EXPECT_EQ(items[k + 1].DestFileName, GameFolder() / (entries[k].first + ".qb"));
        EXPECT_EQ(ReadFileText(items[k + 1].DestFileName), parts[k]);
        EXPECT_EQ(items[k + 1].Finish, 1);
    }
    const auto stored = DownRows::LoadTasks(m_owner.Database());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Items.size(), 4u);
    // For each hash there are at most two requests, and exactly one hash has two: the part whose
    // answer was damaged.
    int again = 0;
    for (const auto& [hash, count] : Requests(BigGamePath(), "hash"))
    {
        EXPECT_LE(count, 2) << hash;
        again += count == 2 ? 1 : 0;
    }
    EXPECT_EQ(again, 1);
}

TEST_F(DownTaskPortal, FilesThatEndInOnePassLeaveTheTaskRunningUntilItsLaterFilesAreIn)
{
    // Four parts, three of which run at once: the first three end together, before the
    // pass that looks at them (large enough that their checks outlast the pass that
    // starts them).
    const std::vector<std::string> parts = {Data(1 << 20, 11), Data(1 << 20, 12), Data(1 << 20, 13), Data(3000, 14)};
    std::vector<std::pair<std::string, std::size_t>> entries;
    for (const auto& part : parts)
        entries.emplace_back(PutPart(part), part.size());
    const std::string seed = Seed(entries);
    TDownTask task(m_owner, SeedTask(seed));
    task.Start();
    // Passes run until the seed has been read and expanded into five items: the seed and the four
    // parts.
    ASSERT_TRUE(m_loop.RunUntil(
        [&]
        {
            task.Execute();
            return task.Items().size() == 5 || task.Error();
        }));
    ASSERT_FALSE(task.Execute()); // the first three parts start
    // Received must reach exactly the seed's bytes plus 3 MiB, so the fourth part has taken
    // nothing yet.
    const auto firstThree =
        static_cast<std::int64_t>(seed.size() + parts[0].size() + parts[1].size() + parts[2].size());
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_owner.Received.load() == firstThree; }));
    ASSERT_FALSE(task.Execute()); // their checks start
    // Four completions: the seed and the first three parts.
    ASSERT_TRUE(m_loop.RunUntil([&] { return m_owner.EventsOf(TDownEventKind::FileCompleted).size() == 4; }));

    // Wakes counts the owner's requests for another pass; the next Execute must raise it at once
    // rather than wait for data.
    const int wakes = m_owner.Wakes.load();
    EXPECT_FALSE(task.Execute()) << "the fourth part has not even started";
    EXPECT_GT(m_owner.Wakes.load(), wakes) << "the next pass is asked for at once, to start the fourth part";
    // Run calls Start on the already started task and runs passes until the fourth part is in.
    ASSERT_TRUE(Run(task));
    const auto items = task.Items();
    ASSERT_EQ(items.size(), 5u);
    for (std::size_t k = 0; k < parts.size(); ++k)
        EXPECT_EQ(ReadFileText(items[k + 1].DestFileName), parts[k]) << k;
}

TEST_F(DownTaskPortal, ABadSeedIsAnErrorAfterOneReading)
{
    const std::string part = Data(2000, 8);
    const std::string hash = PutPart(part);
    // WithApi false clears the API base, so an entry with neither hash nor address has no source
    // at all.
    struct TCase
    {
        const char* Name;
        std::string Xml;
        bool WithApi;
    };
    const TCase cases[] = {
        {"no files", "<Seed Count=\"0\"/>", true},
        {"empty document", "", true},
        {"File2 missing", "<Seed Count=\"2\"><File1 Hash=\"" + hash + "\" FileSize=\"2000\"/></Seed>", true},
        {"no hash and no address", Seed({{"", 2000}}), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        m_owner.ApiBase = c.WithApi ? m_portal.ServerBase(TServerKind::Api) : "";
        TDownTask task(m_owner, SeedTask(c.Xml));
        EXPECT_FALSE(Run(task));
        EXPECT_TRUE(task.Error());
        EXPECT_EQ(task.Items().size(), 1u);
        // A good seed in its place now is not read: the seed was read once.
        m_files.Write("42.seed.xml", Seed({{hash, 2000}}));
        // The good seed also replaces the task's own seed file at its destination, so only a
        // second reading could pick it up.
        fs::copy_file(m_files / "42.seed.xml", task.Items()[0].DestFileName, fs::copy_options::overwrite_existing);
        EXPECT_FALSE(Run(task));
        EXPECT_TRUE(task.Error());
        EXPECT_EQ(task.Items().size(), 1u);
        // Each case builds a task with the same GameID and seed destination, so the previous one
        // is removed first.
        task.Remove();
    }
}

TEST_F(DownTaskPortal, AFileWithoutHashIsFetchedOnceByItsAddressAndRepeatedHashesAreOneFile)
{
    const std::string plain = Data(4000, 9);
    // The hashless entry is served from big/ under this name; the request log is expected to show
    // that name asked for once.
    m_files.Write("big/00000000000000000000000000000000", plain);
    const std::string part = Data(3000, 10);
    const std::string hash = PutPart(part);
    // The hash appears twice in the seed; the task is expected to keep one item for it.
    TDownTask task(m_owner, SeedTask(Seed({{"", plain.size()}, {hash, part.size()}, {hash, part.size()}})));
    ASSERT_TRUE(Run(task));
    const auto items = task.Items();
    ASSERT_EQ(items.size(), 3u); // the seed, the file without hash, one copy of the repeated one
    EXPECT_EQ(ReadFileText(items[1].DestFileName), plain);
    EXPECT_EQ(items[1].Method, kMethodHttp);
    EXPECT_EQ(ReadFileText(items[2].DestFileName), part);
    const auto requests = Requests(BigGamePath(), "hash");
    // at() throws when a key was never requested, so each name must appear, with exactly one
    // request.
    EXPECT_EQ(requests.at("00000000000000000000000000000000"), 1);
    EXPECT_EQ(requests.at(hash), 1);
}

TEST_F(DownTaskPortal, RemoveDeletesWhatTheTaskWroteAndKeepsAnAdoptedFile)
{
    const std::string shared = Data(2500, 11);
    const std::string part = Data(6000, 12);
    const std::string sharedHash = PutPart(shared);
    const std::string partHash = PutPart(part);
    const fs::path adopted = m_owner.Folder() / "library" / "kept.bin";
    fs::create_directories(adopted.parent_path());
    m_files.Write("kept.bin", shared);
    fs::copy_file(m_files / "kept.bin", adopted);
    // Shared tells the owner about an existing file with this hash; the task is expected to use it
    // where it lies and not fetch it.
    m_owner.Shared[sharedHash] = adopted;

    TDownTask task(m_owner, SeedTask(Seed({{sharedHash, shared.size()}, {partHash, part.size()}})));
    ASSERT_TRUE(Run(task));
    EXPECT_EQ(Requests(BigGamePath(), "hash").count(sharedHash), 0u); // adopted, not fetched
    const auto items = task.Items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].DestFileName, adopted);

    // Remove must delete the seed, the fetched part, the rows and any pending deletions, yet leave
    // the adopted file outside GameFolder.
    task.Remove();
    EXPECT_TRUE(fs::exists(adopted));
    EXPECT_FALSE(fs::exists(items[0].DestFileName)); // the seed
    EXPECT_FALSE(fs::exists(items[2].DestFileName));
    EXPECT_TRUE(fs::is_empty(GameFolder()));
    EXPECT_TRUE(DownRows::LoadTasks(m_owner.Database()).empty());
    EXPECT_TRUE(m_owner.DeleteList.empty());
}

// The manager's worker runs the passes while the main thread starts, stops, caps and at
// last removes the task, with data arriving and checks running. Under the thread
// sanitizer this shows races and lock-order inversions; here, that nothing is left.
TEST_F(DownTaskPortal, StartStopAndRemoveFromTheMainThreadWhileDataArrivesAndChecksRun)
{
    // Package supplies GameID, type and name; its single placeholder item is dropped and replaced
    // by three parts.
    TDownTaskParams params = Package("", "");
    params.Items.clear();
    const std::size_t sizes[] = {300 * 1024, 900 * 1024, 2 * 1024 * 1024};
    for (int i = 0; i < 3; ++i)
    {
        const std::string data = Data(sizes[i], 20 + i);
        const std::string name = "part" + std::to_string(i) + ".bin";
        TDownItemEx item;
        item.FileOrder = i;
        item.FileName = name;
        item.DestFileName = GameFolder() / name;
        item.FileHash = TextToHash(Hash(data));
        // The rate values 1500000, 2000000 and 2500000 for parts 0 to 2 keep transfers in flight
        // while the main thread acts.
        item.Url = Put(name, data) + "?rate=" + std::to_string(1500000 + 500000 * i);
        params.Items.push_back(item);
    }
    auto task = std::make_unique<TDownTask>(m_owner, params);
    task->Start();
    std::atomic<bool> stop{false};
    // A second thread calls Execute every 2 ms, while the main loop below serves the portal and
    // the downloader.
    std::thread worker(
        [&]
        {
            while (!stop)
            {
                task->Execute();
                std::this_thread::sleep_for(2ms);
            }
        });
    // 24 rounds of 40 ms: Stop on rounds 2, 8, 14 and 20, Start on 3, 9, 15 and 21, and a speed
    // limit that alternates between 1500 and 4000 every round.
    for (int round = 0; round < 24; ++round)
    {
        m_loop.RunFor(40ms);
        if (round % 6 == 2)
            task->Stop();
        if (round % 6 == 3)
            task->Start();
        task->SetSpeedLimit(round % 2 == 0 ? 1500 : 4000);
    }
    task->Remove();
    m_loop.RunFor(100ms);
    // The worker is stopped and joined before the task is destroyed, because it dereferences task
    // on every turn.
    stop = true;
    worker.join();
    task.reset();
    m_loop.RunPending();

    std::vector<fs::path> left;
    std::error_code ec;
    // Anything still under GameFolder after Remove is reported one path at a time.
    if (fs::exists(GameFolder()))
        for (const auto& entry : fs::recursive_directory_iterator(GameFolder()))
            left.push_back(entry.path());
    for (const auto& path : left)
        ADD_FAILURE() << "left behind: " << path;
    EXPECT_TRUE(DownRows::LoadTasks(m_owner.Database()).empty());
}

TEST_F(DownTaskPortal, AnAnswerWithoutSizeIsFetchedWholeAndMappedAtItsEnd)
{
    const std::string data = Data(30000, 13);
    // The portal sends this answer without a length; the test expects the whole file and a
    // FileSize taken from what arrived.
    TDownTask task(m_owner, Package(Put("game.rar", data) + "?framing=chunked", data));
    ASSERT_TRUE(Run(task));
    EXPECT_EQ(ReadFileText(GameFolder() / "game.rar"), data);
    EXPECT_EQ(task.Items()[0].FileSize, static_cast<std::int64_t>(data.size()));
}

TEST_F(DownTaskPortal, AnAnswerThatDisagreesWithTheFileFailsTheSource)
{
    const std::string data = Data(30000, 14);
    const std::string url = Put("game.rar", data);
    struct TCase
    {
        const char* Name;
        std::string Query;
        std::int64_t KnownSize;
    };
    // Each case is an answer the task must reject with kReasonHttpFailed: a known FileSize of
    // 20000 for a file of 30000, a range starting somewhere other than asked, or the whole file
    // marked 206.
    const TCase cases[] = {
        {"another size than the file's", "", 20000},
        {"another range than asked for", "?range_start=1024", 0},
        {"the whole file as a 206", "?ignore_range=1&partial=1", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        auto params = Package(url + c.Query, data);
        params.Items[0].FileSize = c.KnownSize;
        // The range cases first run a task whose answer is cut at 15000 bytes, then reuse its ID
        // and items with only the Url changed, so the second task resumes and asks for the rest.
        if (c.KnownSize == 0)
        {
            // Half of it is there already, so the next request asks for a range.
            TDownTask first(m_owner, Package(url + "?cut=15000", data));
            EXPECT_FALSE(Run(first));
            params.ID = first.ID();
            params.Items = first.Items();
            params.Items[0].Url = url + c.Query;
        }
        TDownTask task(m_owner, params);
        EXPECT_FALSE(Run(task));
        EXPECT_EQ(task.FileReason(0), kReasonHttpFailed);
        // Removing the task clears its rows and files before the next case reuses the same
        // destination.
        task.Remove();
    }
}
