/*
 * Tests a download task and the per-file object that receives its blocks, both run against a
 * TDownTestOwner that supplies a real database and downloader in a temporary folder. A task is
 * built from TDownTaskParams holding one file, and its constructor stores the task and item rows
 * straight away. State changes run on a manual clock, so postponement and error restarts can be
 * checked to the millisecond. The file tests hand blocks in directly through OnBlockData and
 * OnBlocks, after LearnSize and SetRunning. They check which blocks are refused, taken or seen
 * twice, what reaches the disk, and whether the check run by Execute catches one changed byte.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/UniqueFd.h"
#include "download/DownFile.h"
#include "download/DownRows.h"
#include "download/DownTask.h"
#include "download/DownTestOwner.h"
#include "support/ManualClock.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
// A source that only names itself: the blocks are handed in by the test.
class TTestSource final : public IDownSource
{
public:
    void Start() override {}
    void Stop() override {}
    void SetSpeedLimit(std::int64_t) override {}
    // This source reports only the Peer kind, and its byte and speed counts stay 0 whatever the
    // file is given, so every count the tests check comes from the file and the owner.
    TDownSourceKind Kind() const override { return TDownSourceKind::Peer; }
    std::int64_t ReceivedBytes() const override { return 0; }
    std::int64_t Speed() const override { return 0; }
};

// Builds a task with one item named after the destination's last component. The size defaults to
// 0, so tests that need a size give it to the file later through LearnSize. GameID 42 is the value
// the error event's block is checked against below.
TDownTaskParams OneFileTask(const fs::path& dest, std::int64_t size = 0)
{
    TDownTaskParams params;
    params.GameID = 42;
    params.TaskName = "game";
    TDownItemEx item;
    item.FileName = dest.filename().string();
    item.DestFileName = dest;
    item.FileHash = TextToHash("00112233445566778899aabbccddeeff");
    item.Url = "http://127.0.0.1:9/none";
    item.FileSize = size;
    params.Items.push_back(item);
    return params;
}

// Answers every free-space query with 1 << 50 bytes (1 PiB), far above the 4 GiB + 1025 bytes the
// sparse-file test asks for.
std::uint64_t Plenty(const fs::path&)
{
    return std::uint64_t{1} << 50;
}
} // namespace

// The constructor must assign an ID of at least 1 and write both rows immediately, so nothing is
// left waiting in the database's pending set.
TEST(DownTask, CreationStoresTheTaskAndItsFilesAtOnce)
{
    TDownTestOwner owner;
    TDownTask task(owner, OneFileTask(owner.Folder() / "g/setup.rar"));
    EXPECT_GE(task.ID(), 1);
    EXPECT_TRUE(owner.Database().PendingSnapshot().empty()); // flushed, not waiting for the timer
    // Reading back through DownRows shows the item row carries the task's ID as its TaskID, which
    // links the two tables.
    const auto stored = DownRows::LoadTasks(owner.Database());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].ID, task.ID());
    ASSERT_EQ(stored[0].Items.size(), 1u);
    EXPECT_EQ(stored[0].Items[0].TaskID, task.ID());
}

// Every time-dependent step here is crossed exactly, by advancing the manual clock rather than
// sleeping.
TEST(DownTask, StateChangesOnAnInjectedClock)
{
    TManualClock clock;
    TDownTestOwner owner(clock);
    TDownTask task(owner, OneFileTask(owner.Folder() / "g/setup.rar"));
    EXPECT_EQ(task.State(), kTaskWaiting);

    task.Start();
    EXPECT_EQ(task.State(), kTaskRunning);
    task.Stop();
    EXPECT_EQ(task.State(), kTaskStopped);
    // A second Stop on a stopped task leaves it stopped and does not fail.
    task.Stop();
    EXPECT_EQ(task.State(), kTaskStopped);
    task.Start();
    EXPECT_EQ(task.State(), kTaskRunning);

    // Postponed for a minute: not before, then at once.
    task.Postpone(1, 60000);
    EXPECT_EQ(task.State(), kTaskWaiting);
    // 59 s into a 60000 ms postponement is still early, so an unforced Resume refuses. One more
    // second reaches exactly 60 s, and it resumes, so the boundary counts as due.
    clock.Advance(59s);
    EXPECT_FALSE(task.Resume(false));
    clock.Advance(1s);
    EXPECT_TRUE(task.Resume(false));
    EXPECT_EQ(task.State(), kTaskRunning);
    // Forced, or reason 2: at once.
    task.Postpone(1, 60000);
    EXPECT_TRUE(task.Resume(true));
    // With the kPostponeKeepWaiting reason, an unforced Resume succeeds at once with no time
    // passed.
    task.Postpone(TDownTask::kPostponeKeepWaiting, 60000);
    EXPECT_TRUE(task.Resume(false));
    EXPECT_FALSE(task.Resume(true)); // running already

    // An error is raised once, restarts after 15 minutes, and is cleared by Start.
    task.SetError(true);
    // Setting the error twice raises one TaskError event and one statistics reset, as the counts
    // of 1 show.
    task.SetError(true);
    EXPECT_EQ(owner.EventsOf(TDownEventKind::TaskError).size(), 1u);
    EXPECT_EQ(owner.StatisticsResets.load(), 1);
    // While in error, Execute returns false and the task reads as stopped.
    EXPECT_FALSE(task.Execute());
    EXPECT_EQ(task.State(), kTaskStopped);
    // One millisecond short of kErrorRestartMs the restart is not due; the next millisecond makes
    // it due, so the limit is inclusive.
    clock.Advance(std::chrono::milliseconds(TDownTask::kErrorRestartMs - 1));
    EXPECT_FALSE(task.RestartDue());
    clock.Advance(1ms);
    EXPECT_TRUE(task.RestartDue());
    // Start clears the error flag as well as setting the task running again.
    task.Start();
    EXPECT_FALSE(task.Error());
    EXPECT_EQ(task.State(), kTaskRunning);
    // The recorded event carries a block naming this task, game 42 from OneFileTask, and its
    // single destination file.
    const auto block = owner.EventsOf(TDownEventKind::TaskError)[0].Block;
    EXPECT_EQ(block.TaskID, task.ID());
    EXPECT_EQ(block.GameID, 42);
    ASSERT_EQ(block.DestFileNames.size(), 1u);
}

// With the item's address emptied, the first Execute after Start fails. That puts the task into
// error and raises exactly one TaskError event.
TEST(DownTask, AFileWithoutAddressPutsTheTaskIntoError)
{
    TDownTestOwner owner;
    auto params = OneFileTask(owner.Folder() / "g/setup.rar");
    params.Items[0].Url.clear();
    TDownTask task(owner, params);
    task.Start();
    EXPECT_FALSE(task.Execute());
    EXPECT_TRUE(task.Error());
    EXPECT_EQ(owner.EventsOf(TDownEventKind::TaskError).size(), 1u);
}

// Blocks are 1024 bytes here. A 2053-byte file (2 × 1024 + 5) therefore has blocks 0 to 2, and the
// last holds 5 bytes.
TEST(DownFile, BlocksAreCheckedBeforeTheyAreWritten)
{
    TDownTestOwner owner;
    TDownTask task(owner, OneFileTask(owner.Folder() / "g/setup.rar"));
    TDownItemEx item = task.Items()[0];
    TDownFile file(task, owner, item);
    TTestSource source;
    const std::string block(1024, 'b');

    EXPECT_EQ(file.OnBlockData(source, 0, block), TBlockResult::Ignored); // not open
    const std::int64_t size = 2 * 1024 + 5;
    ASSERT_TRUE(file.LearnSize(size));
    EXPECT_EQ(file.OnBlockData(source, 0, block), TBlockResult::Ignored); // waiting, not transferring
    // Only once the file is running are blocks checked against the size and written.
    file.SetRunning();

    struct TCase
    {
        std::int64_t Index;
        std::size_t Length;
        TBlockResult Expected;
    };
    // Indexes -1 and 3 lie outside the three blocks. Every block but the last must be exactly 1024
    // bytes, and the last exactly 5. A second copy of block 0 is reported Duplicate and not
    // counted again.
    const TCase cases[] = {
        {-1, 1024, TBlockResult::Refused}, {3, 1024, TBlockResult::Refused}, // only 3 blocks
        {0, 1023, TBlockResult::Refused},  {2, 1024, TBlockResult::Refused}, // the last block has 5 bytes
        {2, 5, TBlockResult::Accepted},    {0, 1024, TBlockResult::Accepted}, {0, 1024, TBlockResult::Duplicate},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Index);
        EXPECT_EQ(file.OnBlockData(source, c.Index, std::string(c.Length, 'b')), c.Expected);
    }
    // Only the accepted blocks count: 5 + 1024 = 1029 bytes, both in the item's RecvSize and in
    // the owner's Received total. Block 1 is left as the only missing run.
    EXPECT_EQ(file.Item().RecvSize, 1024 + 5);
    EXPECT_EQ(owner.Received.load(), 1024 + 5);
    EXPECT_EQ(file.MissingRuns(), (std::vector<TBlockRun>{{1, 1}}));
    file.Stop();
    // After Stop, blocks are ignored again, whatever their index.
    EXPECT_EQ(file.OnBlockData(source, 1, block), TBlockResult::Ignored);

    // Stopping saved the map: a new file object takes the blocks from it.
    TDownFile again(task, owner, file.Item());
    EXPECT_EQ(again.MissingRuns(), std::vector<TBlockRun>{});
    ASSERT_TRUE(again.LearnSize(size));
    EXPECT_EQ(again.MissingRuns(), (std::vector<TBlockRun>{{1, 1}}));
}

// OnBlocks takes a run of consecutive blocks in one string. The file is 5127 bytes (5 × 1024 + 7),
// so it has six blocks.
TEST(DownFile, ARunOfBlocksIsWrittenInOneGoAndSkipsTheBlocksPresentAlready)
{
    TDownTestOwner owner;
    TDownTask task(owner, OneFileTask(owner.Folder() / "g/setup.rar"));
    TDownFile file(task, owner, task.Items()[0]);
    TTestSource source;
    const std::int64_t size = 5 * 1024 + 7; // six blocks, the last of 7 bytes
    ASSERT_TRUE(file.LearnSize(size));
    file.SetRunning();

    struct TCase
    {
        std::int64_t First;
        std::size_t Length;
        char Fill;
        TBlockResult Expected;
        std::int64_t Received; // by the owner's count, after the call
    };
    // Trace of Received: blocks 0 and 1 give 2048. The 3072-byte run at 1 keeps block 1 and adds
    // 2048 for blocks 2 and 3, reaching 4096. A run already held in full is Duplicate, and runs
    // that overrun the end or stop short before the last block are refused whole. Finally blocks 4
    // and 5 add 1024 + 7 = 1031, reaching the size.
    const TCase cases[] = {
        {0, 2048, 'a', TBlockResult::Accepted, 2048},
        {1, 3072, 'b', TBlockResult::Accepted, 4096}, // block 1 is kept, 2 and 3 written
        {1, 2048, 'c', TBlockResult::Duplicate, 4096},
        {4, 2048, 'e', TBlockResult::Refused, 4096}, // past the end
        {3, 1500, 'e', TBlockResult::Refused, 4096}, // a short block that is not the last
        {4, 1031, 'd', TBlockResult::Accepted, size},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.First);
        EXPECT_EQ(file.OnBlocks(source, c.First, std::string(c.Length, c.Fill)), c.Expected);
        EXPECT_EQ(owner.Received.load(), c.Received);
    }
    EXPECT_EQ(file.Item().RecvSize, size);
    EXPECT_EQ(file.MissingRuns(), std::vector<TBlockRun>{});

    // Reading the data file back shows block 1 still holds 'a' from the first run, not the 'b' of
    // the overlapping one. No 'e' or 'c' bytes appear, so refused and duplicate runs wrote
    // nothing.
    std::string data(static_cast<std::size_t>(size), '\0');
    TUniqueFd fd(::open(file.DataFile().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.Get(), 0);
    ASSERT_EQ(::pread(fd.Get(), data.data(), data.size(), 0), size);
    EXPECT_EQ(data, std::string(2048, 'a') + std::string(2048, 'b') + std::string(1031, 'd'));
    file.Stop();
}

// Each case gets a fresh owner and task whose item hash is the MD5 of the data, delivers blocks in
// its own order, and then polls Execute.
TEST(DownFile, TheCheckHoldsWhicheverOrderTheBlocksCameInAndCatchesAChangedByte)
{
    // The data is 3 × 1024 + 100 = 3172 bytes: four blocks, the last of 100 bytes. Each byte
    // depends on its offset and on its block index, so one block's bytes cannot stand in for
    // another's.
    std::string data(3 * 1024 + 100, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 1024);
    // Calls of (first block, block count).
    using TCalls = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct TCase
    {
        const char* Name;
        TCalls Calls;
        bool Flipped; // one byte of block 2 arrives changed
    };
    const TCase cases[] = {
        {"one run", {{0, 4}}, false},
        {"block by block", {{0, 1}, {1, 1}, {2, 1}, {3, 1}}, false},
        {"last first", {{3, 1}, {0, 3}}, false},
        {"a block twice", {{0, 2}, {1, 1}, {2, 2}}, false},
        {"one run, changed", {{0, 4}}, true},
        {"last first, changed", {{3, 1}, {0, 3}}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TDownTestOwner owner;
        TDownTaskParams params = OneFileTask(owner.Folder() / "g/game.rar");
        params.Items[0].FileHash = MD5Buffer(data.data(), data.size());
        TDownTask task(owner, params);
        TDownFile file(task, owner, task.Items()[0]);
        TTestSource source;
        ASSERT_TRUE(file.LearnSize(static_cast<std::int64_t>(data.size())));
        file.SetRunning();
        for (const auto& [first, count] : c.Calls)
        {
            // Calls count whole 1024-byte blocks, so substr on the last block is cut short at the
            // end of the data. For example {0, 4} yields 3172 bytes, and {3, 1} yields 100.
            const auto at = static_cast<std::size_t>(first * 1024);
            std::string bytes = data.substr(at, static_cast<std::size_t>(count * 1024));
            // The flip hits byte 5 of block 2 at its place within this call's string. For a call
            // starting at block 0 that is index 2053; for one starting at block 2 it is index 5.
            if (c.Flipped && first <= 2 && first + count > 2)
                bytes[2 * 1024 - at + 5] ^= 0x20;
            file.OnBlocks(source, first, bytes);
        }
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // The loop ends when Execute reports the file finished, when a verification failure is
        // counted, or after 20 s.
        while (!file.Execute() && file.VerifyFailures() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(file.VerifyFailures(), c.Flipped ? 1 : 0);
        // A failed check must leave Finish at 0; only a passed one sets it to 1.
        EXPECT_EQ(file.Item().Finish, c.Flipped ? 0 : 1);
        if (!c.Flipped)
        {
            // On success the whole data, in order, must sit at the destination name, whatever
            // order the blocks came in.
            EXPECT_EQ(ReadFileText(owner.Folder() / "g/game.rar"), data);
        }
    }
}

// The size is 4 GiB + 1025 bytes: 4 × 2^20 full blocks cover 4 GiB, then one 1024-byte block and a
// 1-byte last block follow. The last index is therefore 4 × 2^20 + 1.
TEST(DownFile, TheLastBlockOfAFileOver4GiBLandsAtItsOffsetInASparseFile)
{
    TDownTestOwner owner;
    owner.Facts.Free = Plenty;
    // Preallocation is off here, so the test can expect a sparse data file after writing only the
    // last byte.
    owner.Preallocate = false;
    TDownTask task(owner, OneFileTask(owner.Folder() / "g/huge.bin"));
    TDownFile file(task, owner, task.Items()[0]);
    TTestSource source;
    const std::int64_t size = (std::int64_t{4} << 30) + 1025;
    ASSERT_TRUE(file.LearnSize(size));
    file.SetRunning();
    const std::int64_t last = BlockCount(size) - 1;
    EXPECT_EQ(last, (std::int64_t{4} << 20) + 1);
    // A one-byte string is the whole last block, so it is accepted and RecvSize becomes 1.
    ASSERT_EQ(file.OnBlockData(source, last, "Z"), TBlockResult::Accepted);
    EXPECT_EQ(file.Item().RecvSize, 1);
    file.Stop();

    TUniqueFd fd(::open(file.DataFile().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.Get(), 0);
    struct stat info
    {
    };
    ASSERT_EQ(::fstat(fd.Get(), &info), 0);
    EXPECT_EQ(info.st_size, size);
    // st_blocks counts 512-byte units. Less than 1 MiB allocated for a file over 4 GiB means the
    // gap before the last byte was never filled.
    EXPECT_LT(info.st_blocks * 512, std::int64_t{1} << 20); // sparse
    char byte = 0;
    // The byte must be found at offset size − 1, beyond the 4 GiB mark, so the write offset was
    // not cut to 32 bits.
    ASSERT_EQ(::pread(fd.Get(), &byte, 1, static_cast<off_t>(size - 1)), 1);
    EXPECT_EQ(byte, 'Z');
}

TEST(DownTask, AnUnfinishedFileWhoseDestinationIsWholeCountsAsFinished)
{
    // Killed between the move to the destination and the row's write: the destination is
    // checked, not fetched again (the address leads nowhere).
    TDownTestOwner owner;
    const fs::path dest = owner.Folder() / "g/setup.rar";
    fs::create_directories(dest.parent_path());
    const std::string content(10000, 'q');
    {
        std::ofstream(dest, std::ios::binary) << content;
    }
    auto params = OneFileTask(dest);
    // The item's hash is the MD5 of what is already at the destination, so the check can succeed
    // with no transfer at all.
    params.Items[0].FileHash = MD5Buffer(content.data(), content.size());
    TDownTask task(owner, params);
    task.Start();
    bool completed = false;
    // Polls Execute up to 1000 times, 5 ms apart, stopping early on completion or on an error.
    for (int pass = 0; pass < 1000 && !completed && !task.Error(); ++pass)
    {
        completed = task.Execute();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(completed);
    EXPECT_EQ(owner.EventsOf(TDownEventKind::FileCompleted).size(), 1u);
    const auto stored = DownRows::LoadTasks(owner.Database());
    ASSERT_EQ(stored.size(), 1u);
    // The stored row must now read Finish = 1, and exactly one FileCompleted event must have been
    // raised.
    EXPECT_EQ(stored[0].Items[0].Finish, 1);
}
