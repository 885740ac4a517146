/*
 * Tests the FTP download manager and its helpers. The bandwidth class is table-tested on plain
 * inputs: normalising the user's limit, stepping the allowance toward the measured average, and
 * splitting it between game and seed tasks. Event blocks are encoded and decoded to check their
 * layout and the refusal of cut-short input. The manager runs on a fixture that builds it on first
 * use over a real database, downloader, thread manager and notifier, with a manual clock and a
 * test main loop to wait on its worker. Tasks aimed at a loopback server that never answers stay
 * running, which exposes slot limits, stopping and removal. A local portal serves real files for
 * complete downloads, verification failures, event locking and unpacking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/FileOps.h"
#include "common/MainThread.h"
#include "common/QbCriticalSection.h"
#include "common/QbMultiNotifier.h"
#include "common/QbThreadMgr.h"
#include "data/QbDatabase.h"
#include "download/DownRows.h"
#include "download/DownTask.h"
#include "download/FtpBandwidth.h"
#include "download/FtpManager.h"
#include "download/InternetDownloader.h"
#include "download/Unrar.h"
#include "support/FakeFileSystemFacts.h"
#include "support/ManualClock.h"
#include "support/TempFolder.h"
#include "support/TestMainLoop.h"
#include "support/TestPortal.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------
// Bandwidth division

TEST(FtpBandwidth, TheDownloadLimitIsNormalisedAsTheUserSetsIt)
{
    struct TCase
    {
        std::int64_t Value;
        std::int64_t MaxUp;
        std::int64_t Expected;
    };
    // Zero and negative limits mean unlimited (-1), and positive limits under 15 are raised to 15.
    // With an upload limit the result is at most 5 times it (10 gives 50), yet still at least 15.
    // An unlimited download limit stays unlimited.
    const TCase cases[] = {
        {0, -1, -1},   // 0: unlimited
        {-1, -1, -1},  //
        {5, -1, 15},   // 1..14 become 15
        {1, -1, 15},   //
        {14, -1, 15},  //
        {15, -1, 15},  //
        {100, 10, 50}, // cut to 5 × the upload limit
        {40, 10, 40},  //
        {5, 10, 15},   //
        {-1, 10, -1},  // unlimited stays: the upload budget caps it
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormaliseMaxDownBandwide(c.Value, c.MaxUp), c.Expected) << c.Value << " with up " << c.MaxUp;
}

TEST(FtpBandwidth, TheAllowanceFollowsTheAverageInStepsAndStaysBetweenCapAndCapOver065)
{
    TFtpBandwidth bandwidth;
    TFtpBandwidth::TInput input;
    input.Running = 2;
    input.NonSeed = 2;
    input.MaxDown = 100;
    // The first division starts at the cap; two game tasks share it.
    auto shares = bandwidth.Divide(input, false);
    // The first, unadjusted division sets both cap and allowance to the limit of 100.
    EXPECT_EQ(bandwidth.Cap(), 100);
    EXPECT_EQ(bandwidth.Allowance(), 100);
    EXPECT_EQ(shares.NonSeed, 50);
    // This division restarted the allowance at the cap, which TakeAveragesReset reports.
    EXPECT_TRUE(bandwidth.TakeAveragesReset());

    struct TStep
    {
        std::int64_t Average;
        std::int64_t Allowance; // after the step (i = 2)
    };
    // With i = 2, the step depends on how far the average lies from the cap of 100. 50 below adds
    // 10 (100 to 110), 15 below adds 6 (to 116), 5 below adds 2 (to 118), and equal leaves it. 5
    // above takes 2 (to 116) and far above takes 10 (to 106). The next −10 would give 96, which is
    // clamped to 100.
    const TStep steps[] = {
        {50, 110},  // 50 below: + 5i
        {85, 116},  // 15 below: + 3i
        {95, 118},  // 5 below: + i
        {100, 118}, // at the cap: unchanged
        {105, 116}, // 5 above: - i
        {300, 106}, // far above: - 5i
        {300, 100}, // never below the cap
        {300, 100},
    };
    for (const auto& step : steps)
    {
        input.AverageKiB = step.Average;
        shares = bandwidth.Divide(input, true);
        EXPECT_EQ(bandwidth.Allowance(), step.Allowance) << "average " << step.Average;
        // Both non-seed tasks get half of the new allowance each time.
        EXPECT_EQ(shares.NonSeed, step.Allowance / 2);
    }
    input.AverageKiB = 0;
    // At an average of 0 each pass adds 10 until the ceiling of cap × 100 / 65 stops it: 10000 /
    // 65 = 153 in integer division.
    for (int k = 0; k < 20; ++k)
        bandwidth.Divide(input, true);
    EXPECT_EQ(bandwidth.Allowance(), 153); // 100 × 100 / 65
    EXPECT_FALSE(bandwidth.TakeAveragesReset());

    // Without adjusting (a task has just started) the allowance stays.
    input.Running = 3;
    // Three tasks now share the same 153: 153 / 3 = 51, and the false argument leaves the
    // allowance as it was.
    input.NonSeed = 3;
    EXPECT_EQ(bandwidth.Divide(input, false).NonSeed, 51);
    EXPECT_EQ(bandwidth.Allowance(), 153);

    // A new cap, or no running task, starts the allowance again at the cap.
    bandwidth.FlagCapChange();
    // After FlagCapChange, even an unadjusted division puts the allowance back at the cap and
    // reports the averages reset.
    bandwidth.Divide(input, false);
    EXPECT_EQ(bandwidth.Allowance(), 100);
    EXPECT_TRUE(bandwidth.TakeAveragesReset());
    input.AverageKiB = 0;
    bandwidth.Divide(input, true);
    EXPECT_GT(bandwidth.Allowance(), 100);
    // With nothing running the shares are 0, and an adjusting pass also returns the allowance to
    // the cap.
    input.Running = input.NonSeed = 0;
    const auto idle = bandwidth.Divide(input, true);
    EXPECT_EQ(idle.NonSeed, 0);
    EXPECT_EQ(bandwidth.Allowance(), 100);
}

TEST(FtpBandwidth, SharesByKindOfTaskWithTheirMinima)
{
    struct TCase
    {
        const char* Name;
        std::int64_t MaxUp;
        std::int64_t MaxDown;
        int Running;
        int NonSeed;
        std::int64_t Cap;
        std::int64_t NonSeedShare;
        std::int64_t SeedShare;
    };
    const std::int64_t unlimitedAllowance = TFtpBandwidth::kMaxAllowance;
    // The cap is the download limit, or 8 times the upload limit when that is lower or the
    // download is unlimited, and -1 when neither is set. With no cap, shares come from
    // kMaxAllowance and seed tasks share a fixed 25. With both kinds under a cap the split is
    // 80/20. In the small cases a game task gets at least 10 and a seed task at least 5: a cap of
    // 15 gives 12 and 3, raised to 5.
    const TCase cases[] = {
        {"unlimited, one kind", -1, -1, 2, 2, -1, unlimitedAllowance / 2, unlimitedAllowance / 2},
        {"unlimited, both kinds: seeds keep 25", -1, -1, 3, 2, -1, (unlimitedAllowance - 25) / 2, 25},
        {"unlimited, seeds share 25", -1, -1, 4, 1, -1, unlimitedAllowance - 25, 8},
        {"limited, both kinds: 80 / 20", -1, 100, 2, 1, 100, 80, 20},
        {"limited, both kinds, small: the minima", -1, 15, 2, 1, 15, 12, 5},
        {"limited, one kind, small: 10 each", -1, 15, 3, 3, 15, 10, 5},
        {"seed tasks alone", -1, 20, 2, 0, 20, 10, 10},
        {"seed tasks alone, small: 5 each", -1, 15, 4, 0, 15, 10, 5},
        {"8 × the upload budget", 10, -1, 2, 2, 80, 40, 40},
        {"the download limit below 8 × up", 10, 50, 1, 1, 50, 50, 50},
    };
    for (const auto& c : cases)
    {
        TFtpBandwidth bandwidth;
        TFtpBandwidth::TInput input;
        input.MaxUp = c.MaxUp;
        input.MaxDown = c.MaxDown;
        input.Running = c.Running;
        input.NonSeed = c.NonSeed;
        const auto shares = bandwidth.Divide(input, false);
        EXPECT_EQ(bandwidth.Cap(), c.Cap) << c.Name;
        EXPECT_EQ(shares.NonSeed, c.NonSeedShare) << c.Name;
        EXPECT_EQ(shares.Seed, c.SeedShare) << c.Name;
    }
}

// ---------------------------------------------------------------------------------------
// Event blocks

TEST(FtpEventBlock, ComesBackWholeAndRefusesBrokenBlocks)
{
    // A game ID above 32 bits and a non-ASCII name exercise the wide and text fields.
    TDownEventBlock block;
    block.TaskID = 7;
    block.GameID = 0x1'0000'0002;
    block.TaskType = 1;
    block.GameType = 3;
    block.FileCount = 2;
    block.PostponeReason = 2;
    block.TaskName = "大游戏";
    block.DestFileNames = {"/g/Backup/9/a.qb", "/g/Backup/9/b.qb"};
    const std::string bytes = EncodeEventBlock(block);
    // Header: task id 7, game id 0x100000002, types 1 and 3, count 2, reason 2.
    const std::string header("\x07\0\0\0\x02\0\0\0\x01\0\0\0\x01\x03\x02\0\0\0\x02\0\0\0", 22);
    // The first 22 bytes are the fixed header in the order the comment above lists. The task name
    // and file names follow it, each terminated, as the refusal of a block one byte short shows.
    EXPECT_EQ(bytes.substr(0, 22), header);

    const auto back = DecodeEventBlock(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->TaskID, 7);
    EXPECT_EQ(back->GameID, 0x1'0000'0002);
    EXPECT_EQ(back->TaskType, 1);
    EXPECT_EQ(back->GameType, 3);
    EXPECT_EQ(back->FileCount, 2);
    EXPECT_EQ(back->PostponeReason, 2);
    EXPECT_EQ(back->TaskName, block.TaskName);
    EXPECT_EQ(back->DestFileNames, block.DestFileNames);

    // 10 bytes is shorter than the header, so decoding fails; a null pointer with length 0 fails
    // as well.
    EXPECT_FALSE(DecodeEventBlock(bytes.data(), 10));
    EXPECT_FALSE(DecodeEventBlock(bytes.data(), bytes.size() - 1)); // last text unterminated
    EXPECT_FALSE(DecodeEventBlock(nullptr, 0));
}

// ---------------------------------------------------------------------------------------
// The manager

namespace
{
constexpr auto kWait = 20s; // reached only when something is broken

// A loopback listener that never accepts: a request to it gets no answer, so a task that
// fetches from it keeps running.
class TSilentServer final
{
public:
    // Binding to loopback with port 0 lets the system choose a free port, which getsockname reads
    // back. On any failure m_port stays 0, and the tests check for that before using Url. The
    // kernel completes connections into the 128-deep backlog, but nothing accepts or answers them.
    TSilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 128) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~TSilentServer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    TSilentServer(const TSilentServer&) = delete;
    TSilentServer& operator=(const TSilentServer&) = delete;

    std::string Url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(m_port) + "/" + name; }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Byte 0 carries n and byte 15 is fixed, so each n from 0 to 255 gives its own hash.
TFileHash HashOf(int n)
{
    TFileHash hash{};
    hash[0] = static_cast<std::uint8_t>(n);
    hash[15] = 0x5A;
    return hash;
}

// Each byte depends on its offset, its 1024-byte block index and the seed, so blocks differ from
// one another and seeds give different content.
std::string Data(std::size_t size, int seed)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + (i >> 10) * 7 + static_cast<std::size_t>(seed)) & 0xFF);
    return data;
}

// The locks of transfers that the calling thread holds, from the lock registry.
std::vector<std::string> TransferLocksHeldHere()
{
    std::vector<std::string> held;
    std::istringstream text(QbCriticalSections().GetText());
    // A registry line is this thread's when it ends with exactly "ThreadID <id>", with trailing
    // carriage returns ignored. Matching the end stops this id from matching a longer id that
    // starts with the same digits.
    const std::string self = "ThreadID " + std::to_string(CurrentOsThreadId());
    for (std::string line; std::getline(text, line);)
    {
        if (line.rfind("Name ", 0) != 0)
            continue;
        // The lock's name is the text between "Name " and the first ':'.
        const std::string name = line.substr(5, line.find(':') - 5);
        const auto at = line.find(self);
        const bool mine = at != std::string::npos && at + self.size() == line.find_last_not_of("\r") + 1;
        // Only the four transfer lock names are kept; any other lock this thread holds is ignored.
        if (mine && (name == "DownObject" || name == "UpObject" || name == "TDownTask" || name == "TDownFile"))
            held.push_back(name);
    }
    return held;
}

class FtpManagerFixture : public ::testing::Test
{
protected:
    // The members the manager needs are built before this body runs: m_db after m_folder, and
    // m_downloader after m_facts, in declaration order.
    FtpManagerFixture() { m_db.OpenDatabase(m_folder.Path() / "ZNGame.db"); }
    // The manager is released before any other member, while the objects it was handed still
    // exist.
    ~FtpManagerFixture() override { m_manager.reset(); }

    // The manager is built on the first call only, so apiBase counts only then. Its download path
    // is set to games under the temporary folder.
    TFtpManager& Manager(const std::string& apiBase = {})
    {
        if (!m_manager)
        {
            TFtpManagerConfig config;
            config.ConfigFolder = m_folder.Path();
            config.ApiServerBase = apiBase;
            config.FileSystem = &m_facts;
            config.Clock = &m_clock;
            m_manager = std::make_unique<TFtpManager>(m_db, m_downloader, m_threads, m_notifierMgr, config);
            m_manager->SetOnGetDownPath([this] { return m_folder.Path() / "games"; });
        }
        return *m_manager;
    }

    // Waits (the main thread's calls running meanwhile) for what the worker does.
    bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait)
    {
        return m_loop.RunUntil(done, timeout);
    }
    // Moves the manual clock one second and waits for the worker's pass at that moment.
    void NextSecond()
    {
        // The pass count is taken before the clock moves, so only a pass that completes after this
        // point ends the wait.
        const auto before = Manager().PassCount();
        m_clock.Advance(1s);
        ASSERT_TRUE(WaitFor([&] { return Manager().PassCount() > before; }));
    }

    bool Add(int n, const std::string& url, std::uint8_t seed = 0, std::int64_t gameId = 0)
    {
        // Task n is named from n, its file is "<n>.qb" in games/Backup, its size is 1000 and its
        // hash is HashOf(n). Its game ID is n unless gameId is given. seed fills AddTask's
        // task-type position, where tests pass values such as kTaskUpgrade. The result is
        // AddTask's: true when an existing task was found and reused.
        return Manager().AddTask("game " + std::to_string(n), std::to_string(n) + ".qb", 2, seed,
                                 m_folder.Path() / "games" / "Backup", url, 1000, HashOf(n), gameId > 0 ? gameId : n);
    }
    std::uint8_t StateOf(std::int64_t gameId)
    {
        // 0xFF stands for "no task for this game", outside the states compared against.
        const auto info = Manager().TaskInfoByGame(gameId);
        return info ? info->State : 0xFF;
    }

    TTestMainLoop m_loop;
    TManualClock m_clock;
    TTempFolder m_folder;
    TQbDatabase m_db{"ftp-test-key", m_folder.Path() / "DbErr.txt"};
    TFakeFileSystemFacts m_facts;
    TInternetDownloader m_downloader{TDownloaderSeams{&m_facts, {}}};
    TQbThreadMgr m_threads;
    TQbMultiNotifierManager m_notifierMgr;
    std::unique_ptr<TFtpManager> m_manager;
};
} // namespace

TEST_F(FtpManagerFixture, GameTasksRunWithinTheLimitBackgroundTasksBeyondIt)
{
    TSilentServer silent;
    ASSERT_GT(silent.Port(), 0);
    TFtpManager& manager = Manager();
    // With three game tasks running, this limit of 90 splits into shares of 30.
    manager.SetMaxDownBandwide(90);
    for (int n = 1; n <= 4; ++n)
        EXPECT_FALSE(Add(n, silent.Url(std::to_string(n))));

    // Three run, the fourth waits; each running task has its share at once.
    ASSERT_TRUE(WaitFor([&] { return manager.RunningGameTaskCount() == 3 && StateOf(3) == kTaskRunning; }));
    EXPECT_EQ(StateOf(1), kTaskRunning);
    EXPECT_EQ(StateOf(2), kTaskRunning);
    EXPECT_EQ(StateOf(4), kTaskWaiting);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(manager.TaskInfoByGame(n)->SpeedLimit, 30) << n;

    // While the clock stands still the worker sleeps: no pass of its own.
    const auto passes = manager.PassCount();
    // Across 300 ms of real time, at most two further passes are allowed.
    m_loop.RunFor(300ms);
    EXPECT_LE(manager.PassCount(), passes + 2);

    // A slot that frees starts the waiting task in the next pass.
    manager.StopTask(manager.TaskInfoByGame(2)->ID);
    ASSERT_TRUE(WaitFor([&] { return StateOf(4) == kTaskRunning; }));
    EXPECT_EQ(StateOf(2), kTaskStopped);
    EXPECT_EQ(manager.RunningGameTaskCount(), 3);

    // The limit lowered: the last running task goes back to waiting, and stays so while
    // the others run, also after its minute.
    manager.SetMaxDownFileCount(2);
    ASSERT_TRUE(WaitFor([&] { return StateOf(4) == kTaskWaiting; }));
    EXPECT_EQ(StateOf(1), kTaskRunning);
    EXPECT_EQ(StateOf(3), kTaskRunning);
    // Sixty-one one-second steps take the clock past task 4's minute while tasks 1 and 3 still
    // fill both slots.
    for (int s = 0; s < 61; ++s)
        NextSecond();
    EXPECT_EQ(StateOf(4), kTaskWaiting);
    EXPECT_EQ(manager.RunningGameTaskCount(), 2);
    // Raised again: it resumes at once.
    manager.SetMaxDownFileCount(3);
    ASSERT_TRUE(WaitFor([&] { return StateOf(4) == kTaskRunning; }));

    // A client upgrade is a background task: it runs beside three game tasks.
    EXPECT_FALSE(Add(5, silent.Url("5"), kTaskUpgrade));
    ASSERT_TRUE(WaitFor([&] { return StateOf(5) == kTaskRunning; }));
    EXPECT_EQ(manager.RunningGameTaskCount(), 3);
    EXPECT_EQ(manager.RunningTaskCount(), 4);

    // Stopping by type: the game tasks stop, the upgrade runs on.
    manager.StopTasksOfTypes(1u << kTaskGame);
    ASSERT_TRUE(WaitFor([&] { return manager.RunningGameTaskCount() == 0; }));
    EXPECT_EQ(StateOf(5), kTaskRunning);
}

TEST_F(FtpManagerFixture, AddTaskFindsAnExistingTaskByHashOrGameAndRefusesAZeroHash)
{
    TSilentServer silent;
    TFtpManager& manager = Manager();
    std::atomic<int> added{0};
    TQbObject subscriber;
    // A direct subscription counts every TaskAdded event, so reused tasks can be told apart from
    // new ones.
    manager.Notifier(TFtpEvent::TaskAdded)
        .Subscribe(&subscriber, -1, -1, kQbModelDirect,
                   TQbMethod(&subscriber, &added, [&](TQbThread*, const void*, std::size_t) { ++added; }));

    EXPECT_FALSE(manager.AddTask("none", "x.qb", 2, 0, m_folder.Path(), silent.Url("x"), 10, TFileHash{}, 9));
    EXPECT_FALSE(manager.Active()); // refused before anything happened
    EXPECT_EQ(manager.TaskCount(), 0);

    EXPECT_FALSE(Add(1, silent.Url("1"), 0, 100));
    EXPECT_TRUE(manager.Active());
    ASSERT_EQ(manager.TaskCount(), 1);
    const auto first = *manager.TaskInfo(0);
    EXPECT_EQ(first.GameID, 100);
    EXPECT_EQ(first.TaskType, kTaskGame);
    EXPECT_EQ(first.TotalSize, 1000);

    // The same hash, or the same game with another hash: the task that exists, started again.
    ASSERT_TRUE(WaitFor([&] { return StateOf(100) == kTaskRunning; }));
    // The task is stopped first, so the true from the next Add shows it was found and restarted
    // rather than added again.
    manager.StopTask(first.ID);
    EXPECT_TRUE(Add(1, silent.Url("1"), 0, 100));
    ASSERT_TRUE(WaitFor([&] { return StateOf(100) == kTaskRunning; }));
    // The same game with another hash is also matched to the existing task: still one task, and
    // only one TaskAdded event.
    EXPECT_TRUE(Add(2, silent.Url("2"), 0, 100));
    EXPECT_EQ(manager.TaskCount(), 1);
    EXPECT_EQ(added.load(), 1);

    // A client upgrade asked for again by hand, without address: game id 1 marks it.
    EXPECT_FALSE(manager.AddTask("up", "up.qb", 0, kTaskUpgrade, m_folder.Path(), silent.Url("u"), 10, HashOf(7), 0));
    // The second call reuses the first upgrade's hash without an address, so it returns true. The
    // task is then found under game ID 1.
    EXPECT_TRUE(manager.AddTask("up", "up.qb", 0, kTaskUpgrade, m_folder.Path(), "", 10, HashOf(7), 0));
    ASSERT_TRUE(manager.TaskInfoByGame(1));
    EXPECT_EQ(manager.TaskInfoByGame(1)->TaskType, kTaskUpgrade);

    // Other upgrades go; the game task stays.
    EXPECT_FALSE(manager.AddTask("up2", "up2.qb", 0, kTaskUpgrade, m_folder.Path(), silent.Url("v"), 10, HashOf(8), 0));
    // RemoveOtherUpgrades keeps the upgrade with the given hash and drops the HashOf(7) one, which
    // was game 1. The game task is untouched, leaving two tasks.
    manager.RemoveOtherUpgrades(HashOf(8));
    EXPECT_EQ(manager.TaskCount(), 2);
    EXPECT_FALSE(manager.TaskInfoByGame(1));
    manager.RemoveTaskByHash(HashOf(8));
    manager.RemoveTask(first.ID);
    EXPECT_EQ(manager.TaskCount(), 0);
    // Removing tasks also removes their stored rows.
    EXPECT_TRUE(DownRows::LoadTasks(m_db).empty());
}

TEST_F(FtpManagerFixture, StopAndRemoveByHashLeaveAnotherGamesTaskAlone)
{
    TSilentServer silent;
    TFtpManager& manager = Manager();
    EXPECT_FALSE(Add(1, silent.Url("1"), 0, 100));
    ASSERT_TRUE(WaitFor([&] { return StateOf(100) == kTaskRunning; }));

    // Asked for by another game: nothing is touched and nothing is reported found.
    EXPECT_FALSE(manager.StopTaskByHash(HashOf(1), 200));
    EXPECT_FALSE(manager.RemoveTaskByHash(HashOf(1), 200));
    EXPECT_FALSE(manager.StopTaskByHash(HashOf(2), 100)) << "no task holds that hash";
    EXPECT_FALSE(manager.RemoveTaskByHash(HashOf(2)));
    // The loop runs for 100 ms so a wrongly accepted stop would have time to take effect before
    // the state is read.
    m_loop.RunFor(100ms);
    EXPECT_EQ(StateOf(100), kTaskRunning);
    ASSERT_EQ(manager.TaskCount(), 1);

    // With both hash and game matching, the call reports found, and the stop happens on the
    // worker, hence the wait.
    EXPECT_TRUE(manager.StopTaskByHash(HashOf(1), 100));
    ASSERT_TRUE(WaitFor([&] { return StateOf(100) == kTaskStopped; }));
    EXPECT_TRUE(manager.RemoveTaskByHash(HashOf(1), 100));
    EXPECT_EQ(manager.TaskCount(), 0);
    EXPECT_TRUE(DownRows::LoadTasks(m_db).empty());
}

TEST_F(FtpManagerFixture, StoredTasksAreReadByColumnNameInAnyOrder)
{
    {
        // Both tables are recreated with their columns in a new order before the manager exists,
        // so loading must find columns by name.
        std::lock_guard connection(m_db.ConnectionLock());
        m_db.ExecSQL({"drop table DownTasks", {}});
        m_db.ExecSQL({"drop table DownFiles", {}});
        m_db.ExecSQL({"create table DownTasks (GameType smallint not null default 0, TaskName nvarchar(260) not null "
                      "default '', TaskType smallint not null default 0, GameID integer not null default -1, ID "
                      "integer primary key autoincrement not null)",
                      {}});
        m_db.ExecSQL({"create table DownFiles (Finish boolean not null default 0, Url nvarchar(300) not null default "
                      "'', InetSize int not null default 0, DestFileName nvarchar(260) not null default '', FileHash "
                      "char(32) not null default '', RecvSize integer not null default 0, TaskID integer not null "
                      "default -1, FileSize int not null default 0, Method smallint not null default 0, FileName "
                      "nvarchar(260) not null default '', FileOrder integer not null default -1, ID integer primary "
                      "key autoincrement not null)",
                      {}});
        // Tasks 5 (no file rows) and 0 (no usable ID) must not load. The file rows carry sizes
        // above 32 bits in columns declared int.
        m_db.ExecSQL({"insert into DownTasks (ID, GameID, TaskName, TaskType, GameType) values (3, 55, 'game', 0, 2), "
                      "(4, 1, 'upgrade', 3, 0), (5, 66, 'no files', 0, 2), (0, 77, 'no id', 0, 2)",
                      {}});
        // Finish is left at its default.
        m_db.ExecSQL({"insert into DownFiles (ID, FileOrder, TaskID, FileName, DestFileName, FileSize, FileHash, Url, "
                      "Method, RecvSize, InetSize) values (10, 0, 3, 'g.qb', '/nowhere/g.qb', 5000000000, "
                      "'0102030405060708090a0b0c0d0e0f10', 'http://127.0.0.1:9/g', 0, 4000000000, 5000000000), "
                      "(11, 0, 4, 'u.qb', '/nowhere/u.qb', 0, '1102030405060708090a0b0c0d0e0f10', "
                      "'http://127.0.0.1:9/u', 1, 0, 700)",
                      {}});
    }
    // The manager is created only now, so it reads the prepared rows as it starts.
    TFtpManager& manager = Manager();
    ASSERT_EQ(manager.TaskCount(), 2); // rows without files or id are no tasks
    const auto game = manager.TaskInfoByGame(55);
    ASSERT_TRUE(game);
    EXPECT_EQ(game->ID, 3);
    EXPECT_EQ(game->TaskName, "game");
    EXPECT_EQ(game->State, kTaskStopped); // the user starts it again
    // TotalSize keeps the full 5000000000. For the upgrade, whose FileSize is 0, it is the
    // InetSize of 700.
    EXPECT_EQ(game->TotalSize, 5000000000);
    const auto upgrade = manager.TaskInfoByGame(1);
    ASSERT_TRUE(upgrade);
    EXPECT_EQ(upgrade->TaskType, kTaskUpgrade);
    EXPECT_EQ(upgrade->State, kTaskWaiting); // resumes by itself
    EXPECT_EQ(upgrade->TotalSize, 700);
}

namespace
{
// Against the local portal: real downloads through the manager's worker.
class FtpManagerPortal : public FtpManagerFixture
{
protected:
    // m_files is declared before m_portal, so the folder exists when the portal is given its path.
    FtpManagerPortal() : m_portal(m_files.Path()) {}

    // Writes the file into the portal's folder and returns its address under /files.
    std::string Put(const std::string& name, const std::string& data)
    {
        m_files.Write(name, data);
        return m_portal.Url("/files/" + name);
    }
    // Tells the portal to misbehave on one path. The ASSERT aborts only this helper, not the
    // calling test.
    void Fault(const nlohmann::json& fault) { ASSERT_EQ(m_portal.Control("fault", fault.dump()), 200); }
    // Unpacks the volumes into dest with the program's extractor: true when it succeeded.
    bool Unpack(TQbObject& owner, std::int64_t gameId, std::vector<fs::path> volumes, const fs::path& dest)
    {
        std::atomic<int> done{0}; // outlives the extractor, whose threads set it
        TUnrar unrar(TUnrarSettings{});
        TUnrarRec job;
        job.ID = gameId;
        job.Volumes = std::move(volumes);
        job.DestFolder = dest;
        job.Owner = &owner;
        job.OnDone = [&](TUnrar&, const TUnrarNotification&) { done = 1; };
        job.OnFail = [&](TUnrar&, const TUnrarNotification&) { done = 2; };
        unrar.Extract(job);
        // True only when OnDone fired; OnFail or a timeout give false.
        return WaitFor([&] { return done.load() != 0; }) && done.load() == 1;
    }

    TTempFolder m_files;
    TTestPortal m_portal;
};

struct TSeen
{
    std::mutex Lock;
    std::map<TFtpEvent, int> Counts;
    std::vector<std::string> HeldLocks; // "event: lock" for every lock held while raising
    std::vector<TDownEventBlock> Completed;
};

// Records, for each event, its count, the transfer locks the raising thread held, and for
// TaskCompleted the decoded block.
void Watch(TFtpManager& manager, TQbObject& subscriber, TSeen& seen, TFtpEvent event)
{
    // One byte per event gives each subscription a distinct address for TQbMethod's second
    // argument.
    static char keys[kFtpEventCount];
    manager.Notifier(event).Subscribe(&subscriber, -1, -1, kQbModelDirect,
                                      TQbMethod(&subscriber, &keys[static_cast<std::size_t>(event)],
                                                [&seen, event](TQbThread*, const void* data, std::size_t len)
                                                {
                                                    // The locks are read before seen.Lock is taken. With
                                                    // a direct subscription they are the locks of the
                                                    // thread running the handler.
                                                    const auto held = TransferLocksHeldHere();
                                                    std::lock_guard guard(seen.Lock);
                                                    ++seen.Counts[event];
                                                    for (const auto& name : held)
                                                        seen.HeldLocks.push_back(
                                                            std::to_string(static_cast<int>(event)) + ": " + name);
                                                    if (event == TFtpEvent::TaskCompleted)
                                                        if (auto block = DecodeEventBlock(data, len))
                                                            seen.Completed.push_back(*block);
                                                }));
}

int Count(TSeen& seen, TFtpEvent event)
{
    std::lock_guard guard(seen.Lock);
    return seen.Counts[event];
}
} // namespace

TEST_F(FtpManagerPortal, ADownloadCompletesAndTheDeletionListSparesWhatItWrote)
{
    ASSERT_TRUE(m_portal.Running());
    TFtpManager& manager = Manager();
    // 300 × 1024 + 5 bytes, so the last block is a short one.
    const std::string data = Data(300 * 1024 + 5, 1);
    const TFileHash hash = MD5Buffer(data.data(), data.size());
    const fs::path folder = m_folder.Path() / "games" / "Backup";
    const fs::path package = folder / "9game.qb";
    // An earlier removal could not delete the package at this path, and a stray file.
    const fs::path stray = m_folder.Write("stray.qb", "old");
    manager.AddToDeleteList(package);
    manager.AddToDeleteList(stray);
    ASSERT_EQ(manager.DeleteList().size(), 2u);

    TSeen seen;
    TQbObject subscriber; // unsubscribed before seen goes
    for (const auto event : {TFtpEvent::TaskCompleted, TFtpEvent::VerifyOk, TFtpEvent::FileCompleted})
        Watch(manager, subscriber, seen, event);
    // false: a new task was added.
    EXPECT_FALSE(manager.AddTask("游戏", "9game.qb", 2, 0, folder, Put("9game.qb", data),
                                 static_cast<std::int64_t>(data.size()), hash, 9));
    // The download owns its path from now on.
    EXPECT_EQ(manager.DeleteList(), std::vector<fs::path>{stray});

    ASSERT_TRUE(WaitFor([&] { return Count(seen, TFtpEvent::TaskCompleted) == 1; }));
    EXPECT_EQ(Count(seen, TFtpEvent::VerifyOk), 1);
    EXPECT_EQ(Count(seen, TFtpEvent::FileCompleted), 1);
    {
        std::lock_guard guard(seen.Lock);
        ASSERT_EQ(seen.Completed.size(), 1u);
        EXPECT_EQ(seen.Completed[0].GameID, 9);
        EXPECT_EQ(seen.Completed[0].DestFileNames, std::vector<fs::path>{package});
    }
    // A completed task leaves the manager, and its rows leave the database.
    EXPECT_EQ(manager.TaskCount(), 0);
    EXPECT_TRUE(DownRows::LoadTasks(m_db).empty());

    // Twenty seconds on, the deletion list is worked through: the stray file goes, the
    // new package stays.
    for (int s = 0; s < 2 * TFtpManager::kDeleteListEverySeconds && !manager.DeleteList().empty(); ++s)
        NextSecond();
    // Within at most 2 × kDeleteListEverySeconds seconds, the list must be empty.
    EXPECT_TRUE(manager.DeleteList().empty());
    EXPECT_FALSE(fs::exists(stray));
    std::string back;
    ASSERT_TRUE(ReadFileBytes(package, back, 1 << 20));
    EXPECT_EQ(back, data);
    // Flushing first makes pending writes visible, so the stored DeleteFile rows can be counted
    // and must be none.
    m_db.Flush();
    std::lock_guard connection(m_db.ConnectionLock());
    auto rows = m_db.CreateQuery({"select count(*) from DeleteFile", {}});
    ASSERT_TRUE(rows && !rows->Eof());
    EXPECT_EQ(rows->AsInteger(0), 0);
}

TEST_F(FtpManagerPortal, EventsAreRaisedWithNoTransferLockHeld)
{
    ASSERT_TRUE(m_portal.Running());
    TFtpManager& manager = Manager();
    TSeen seen;
    TQbObject subscriber; // unsubscribed before seen goes
    for (const auto event :
         {TFtpEvent::DiskProblem, TFtpEvent::TaskAdded, TFtpEvent::TaskCompleted, TFtpEvent::TaskError,
          TFtpEvent::FileCompleted, TFtpEvent::VerifyBegin, TFtpEvent::VerifyOk, TFtpEvent::VerifyFailed})
        Watch(manager, subscriber, seen, event);

    // A package that fails its check once, one the server refuses, one the disk cannot hold.
    const std::string data = Data(100 * 1024, 2);
    const std::string corrupt = Put("corrupt.qb", data);
    // Faults are set per path on the portal: corrupt.qb is served corrupted, and refused.qb is
    // answered with status 500.
    Fault({{"path", "/files/corrupt.qb"}, {"corrupt", 5000}});
    const std::string refused = Put("refused.qb", data);
    Fault({{"path", "/files/refused.qb"}, {"status", 500}});
    // Neither the destination nor the backup folder has room.
    const fs::path full = m_folder.Path() / "full";
    const fs::path backup = m_folder.Path() / "games";
    // 0 bytes free under the full folder and under games, and 2^40 elsewhere, so the a and b
    // destinations have room.
    m_facts.Free = [full, backup](const fs::path& path) -> std::optional<std::uint64_t>
    {
        if (path.string().rfind(full.string(), 0) == 0 || path.string().rfind(backup.string(), 0) == 0)
            return 0;
        return std::uint64_t{1} << 40;
    };
    const TFileHash hash = MD5Buffer(data.data(), data.size());
    // Each task needs its own hash, or AddTask would find the first task again. other and third
    // each differ from the true hash by one bit, so only task a can pass its check.
    TFileHash other = hash;
    other[0] ^= 1;
    TFileHash third = hash;
    third[1] ^= 1;
    const auto size = static_cast<std::int64_t>(data.size());
    manager.AddTask("a", "corrupt.qb", 2, 0, m_folder.Path() / "a", corrupt, size, hash, 1);
    manager.AddTask("b", "refused.qb", 2, 0, m_folder.Path() / "b", refused, size, other, 2);
    manager.AddTask("c", "full.qb", 2, 0, full, Put("full.qb", data), size, third, 3);

    ASSERT_TRUE(WaitFor(
        [&]
        {
            // The wait needs one completion, at least two TaskError events and at least one
            // DiskProblem.
            return Count(seen, TFtpEvent::TaskCompleted) == 1 && Count(seen, TFtpEvent::TaskError) >= 2 &&
                   Count(seen, TFtpEvent::DiskProblem) >= 1;
        }));
    // Exactly one failed check, from the corrupted download of task a.
    EXPECT_EQ(Count(seen, TFtpEvent::VerifyFailed), 1);
    EXPECT_EQ(Count(seen, TFtpEvent::TaskAdded), 3);
    std::lock_guard guard(seen.Lock);
    // No handler found a transfer lock held by the thread that raised its event.
    EXPECT_TRUE(seen.HeldLocks.empty()) << ::testing::PrintToString(seen.HeldLocks);
}

TEST_F(FtpManagerPortal, AClientGamePackageFromThePortalDownloadsAndUnpacksWithoutExecuteBits)
{
    ASSERT_TRUE(m_portal.Running());
    const std::string path = m_portal.ServerPath(TServerKind::Api, "api/game/DownGame.aspx?id=3001&ClientVer=4000");
    std::string package;
    // The package is fetched directly first so its MD5 can be given as the task's hash.
    ASSERT_EQ(m_portal.Ask("GET", path, "", &package), 200);
    const TFileHash hash = MD5Buffer(package.data(), package.size());
    const fs::path root = m_folder.Path() / "games";
    TFtpManager& manager = Manager();
    TSeen seen;
    TQbObject subscriber;
    Watch(manager, subscriber, seen, TFtpEvent::TaskCompleted);
    // The file name is the game ID followed by the hash text, stored in games/Backup.
    manager.AddTask("小游戏", "3001" + HashToText(hash) + ".qb", 2, 0, root / "Backup", m_portal.Url(path), 0, hash,
                    3001);
    ASSERT_TRUE(WaitFor([&] { return Count(seen, TFtpEvent::TaskCompleted) == 1; }));
    const fs::path file = root / "Backup" / ("3001" + HashToText(hash) + ".qb");

    // The package is a RAR archive as a Windows host packs it: it unpacks whole, and its
    // script comes out without an execute bit.
    const fs::path game = root / "Games" / "3001";
    // The single downloaded file is unpacked as the only volume into Games/3001.
    ASSERT_TRUE(Unpack(subscriber, 3001, {file}, game));
    std::string cfg;
    ASSERT_TRUE(ReadFileBytes(game / "cfg.ini", cfg, 4096));
    EXPECT_NE(cfg.find("main=bin/run.sh"), std::string::npos);
    const fs::path script = game / "bin" / "run.sh";
    std::string text;
    ASSERT_TRUE(ReadFileBytes(script, text, 4096));
    EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u);
    EXPECT_EQ(fs::status(script).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(FtpManagerPortal, ALargeGameComesAsSeedAndPartsAndItsPartsUnpackAsVolumesInSeedOrder)
{
    ASSERT_TRUE(m_portal.Running());
    const std::string seedPath =
        m_portal.ServerPath(TServerKind::Api, "api/game/DownBigGame.aspx?id=3003&hash=&isseed=1&ClientVer=4000");
    std::string seed;
    ASSERT_EQ(m_portal.Ask("GET", seedPath, "", &seed), 200);
    const TFileHash hash = MD5Buffer(seed.data(), seed.size());
    const fs::path root = m_folder.Path() / "games";
    // This manager is built with the portal's API base, which the other portal tests leave empty.
    TFtpManager& manager = Manager(m_portal.ServerBase(TServerKind::Api));
    TSeen seen;
    TQbObject subscriber;
    Watch(manager, subscriber, seen, TFtpEvent::TaskCompleted);
    // kTaskSeed goes in the task-type position, and the files go to a folder of their own under
    // Backup.
    manager.AddTask("大游戏", "3003" + HashToText(hash) + ".qb", 2, kTaskSeed, root / "Backup" / "3003",
                    m_portal.Url(seedPath), 0, hash, 3003);
    ASSERT_TRUE(WaitFor([&] { return Count(seen, TFtpEvent::TaskCompleted) == 1; }, 60s));
    std::vector<fs::path> files;
    {
        std::lock_guard guard(seen.Lock);
        files = seen.Completed[0].DestFileNames;
    }
    // The completion block lists every file of the task. Index 0 is the seed itself, named like
    // the single-package case.
    ASSERT_EQ(files.size(), 4u); // the seed, then its three parts in order
    EXPECT_EQ(files[0].filename(), "3003" + HashToText(hash) + ".qb");

    const fs::path game = root / "Games" / "3003";
    // Only the parts are unpacked, skipping the seed at index 0, in the order the completion block
    // gave them.
    ASSERT_TRUE(Unpack(subscriber, 3003, {files.begin() + 1, files.end()}, game));
    std::string big;
    ASSERT_TRUE(ReadFileBytes(game / "data" / "big.bin", big, 1 << 20));
    ASSERT_EQ(big.size(), 200u * 1024);
    bool whole = true;
    // Byte i must equal i % 251 across all 200 KiB, which can only hold if the volumes were joined
    // in the right order.
    for (std::size_t i = 0; i < big.size() && whole; ++i)
        whole = static_cast<unsigned char>(big[i]) == i % 251;
    EXPECT_TRUE(whole) << "the file split over the volumes comes back whole";
    EXPECT_TRUE(fs::exists(game / "bin" / "run.sh"));
}
