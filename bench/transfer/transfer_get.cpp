// Drives the transfer manager for bench/transfer/run: a large game (a seed file and its
// parts) downloaded and verified as the box downloads it, three files at once.
//
//   transfer_get fetch API_BASE GAME_ID SEED_HASH DIR
//       downloads the game into DIR/games/Backup/GAME_ID (its database in DIR) and prints
//       the path of each finished file, the seed first (status 1 on failure)
//   transfer_get cap API_BASE GAME_ID SEED_HASH DIR
//       downloads it with the download cap at 2 MiB/s and prints the rate held over 10 s
//       and the processor time the process used meanwhile (status 1 when the rate is off
//       by more than 5 % or the process used 2 % of a core or more)

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "MainLoop.h"
#include "common/QbMultiNotifier.h"
#include "common/QbObject.h"
#include "common/QbThreadMgr.h"
#include "data/QbDatabase.h"
#include "download/DownTask.h"
#include "download/FtpManager.h"
#include "download/InternetDownloader.h"

namespace fs = std::filesystem;
using Clock = TBenchLoop::Clock;
using namespace std::chrono_literals;

namespace
{
constexpr double kMiB = 1024.0 * 1024.0;
constexpr std::int64_t kCapKiB = 2048;
constexpr auto kFetchLimit = 600s;

// What the manager's events told.
struct TOutcome
{
    std::mutex Lock;
    bool Completed = false;
    std::string Failure;
    std::vector<fs::path> Files;
};

struct TArgs
{
    std::string ApiBase;
    std::int64_t GameId = 0;
    TFileHash SeedHash{};
    fs::path Dir;
};

// The manager and everything it needs, with a fresh database in the run's folder.
class TBox
{
public:
    explicit TBox(const TArgs& args)
        : m_args(args),
          m_db("bench-transfer", args.Dir / "DbErr.txt"),
          m_opened(m_db.OpenDatabase(args.Dir / "ZNGame.db"))
    {
        TFtpManagerConfig config;
        config.ConfigFolder = args.Dir;
        config.ApiServerBase = args.ApiBase;
        m_manager.emplace(m_db, m_downloader, m_threads, m_notifiers, config);
        m_manager->SetOnGetDownPath([this] { return m_args.Dir / "games"; });
        Watch(TFtpEvent::TaskCompleted, "");
        Watch(TFtpEvent::TaskError, "the task went into error");
        Watch(TFtpEvent::DiskProblem, "the disk refused the data");
        Watch(TFtpEvent::VerifyFailed, "a part failed its check");
    }
    ~TBox()
    {
        // The subscriptions go before the manager that raises them.
        m_subscriber.reset();
        m_manager.reset();
    }
    TBox(const TBox&) = delete;
    TBox& operator=(const TBox&) = delete;

    bool Opened() const { return m_opened; }
    TFtpManager& Manager() { return *m_manager; }
    TOutcome& Outcome() { return m_outcome; }

    // Adds the game's task as the box does for a large game: its seed file first.
    void AddGame()
    {
        const std::string id = std::to_string(m_args.GameId);
        const std::string seedUrl =
            m_args.ApiBase + "api/game/DownBigGame.aspx?id=" + id + "&hash=&isseed=1&ClientVer=4000";
        m_manager->AddTask("bench game", id + HashToText(m_args.SeedHash) + ".qb", 2, kTaskSeed,
                           m_args.Dir / "games" / "Backup" / id, seedUrl, 0, m_args.SeedHash, m_args.GameId);
    }

    bool Ended()
    {
        std::lock_guard guard(m_outcome.Lock);
        return m_outcome.Completed || !m_outcome.Failure.empty();
    }

    TBenchLoop& Loop() { return m_loop; }

private:
    void Watch(TFtpEvent event, const char* failure)
    {
        static char keys[kFtpEventCount];
        m_manager->Notifier(event).Subscribe(
            m_subscriber.get(), -1, -1, kQbModelDirect,
            TQbMethod(m_subscriber.get(), &keys[static_cast<std::size_t>(event)],
                      [this, event, failure](TQbThread*, const void* data, std::size_t len)
                      {
                          {
                              std::lock_guard guard(m_outcome.Lock);
                              if (event != TFtpEvent::TaskCompleted)
                              {
                                  if (m_outcome.Failure.empty())
                                      m_outcome.Failure = failure;
                              }
                              else if (const auto block = DecodeEventBlock(data, len))
                              {
                                  m_outcome.Completed = true;
                                  m_outcome.Files = block->DestFileNames;
                              }
                          }
                          m_loop.Poke();
                      }));
    }

    const TArgs& m_args;
    TBenchLoop m_loop;
    TQbDatabase m_db;
    bool m_opened;
    TInternetDownloader m_downloader;
    TQbThreadMgr m_threads;
    TQbMultiNotifierManager m_notifiers;
    std::optional<TFtpManager> m_manager;
    std::unique_ptr<TQbObject> m_subscriber = std::make_unique<TQbObject>();
    TOutcome m_outcome;
};

int Fetch(const TArgs& args)
{
    TBox box(args);
    if (!box.Opened())
    {
        std::fprintf(stderr, "transfer_get: the database in %s cannot be opened\n", args.Dir.c_str());
        return 1;
    }
    box.AddGame();
    box.Loop().RunUntil([&] { return box.Ended(); }, Clock::now() + kFetchLimit);
    std::lock_guard guard(box.Outcome().Lock);
    if (!box.Outcome().Completed)
    {
        std::fprintf(stderr, "transfer_get: the game did not arrive: %s\n",
                     box.Outcome().Failure.empty() ? "time-out" : box.Outcome().Failure.c_str());
        return 1;
    }
    for (const auto& file : box.Outcome().Files)
        std::printf("%s\n", file.c_str());
    return 0;
}

double CpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A moment at which the task's received bytes changed (the worker counts them once a
// second), with the processor time used until then.
struct TStep
{
    Clock::time_point At;
    std::int64_t Received = 0;
    double Cpu = 0;
};

int Cap(const TArgs& args)
{
    TBox box(args);
    if (!box.Opened())
    {
        std::fprintf(stderr, "transfer_get: the database in %s cannot be opened\n", args.Dir.c_str());
        return 1;
    }
    TFtpManager& manager = box.Manager();
    manager.SetMaxDownBandwide(kCapKiB);
    box.AddGame();

    // The steps of the received bytes, looked at every 40 ms (a step is seen at most that
    // late at either end of 10 s; looking more often would add to the processor time being
    // measured), from the first step while the task runs on.
    std::vector<TStep> steps;
    std::int64_t last = -1;
    const auto end = Clock::now() + 30s;
    while (Clock::now() < end && !box.Ended())
    {
        box.Loop().RunUntil([] { return false; }, Clock::now() + 40ms);
        const auto info = manager.TaskInfoByGame(args.GameId);
        if (!info || info->State != kTaskRunning || info->RecvSize == last)
            continue;
        last = info->RecvSize;
        steps.push_back({Clock::now(), info->RecvSize, CpuSeconds()});
        // Enough once the steps span the settling second and ten more.
        if (steps.back().At - steps.front().At >= 12s)
            break;
    }
    // The first second is left out: the parts' connections open and settle there.
    const TStep* first = nullptr;
    const TStep* second = nullptr;
    for (const auto& step : steps)
    {
        if (first == nullptr && step.At - steps.front().At >= 1s)
            first = &step;
        else if (first != nullptr && step.At - first->At >= 10s)
        {
            second = &step;
            break;
        }
    }
    if (first == nullptr || second == nullptr)
    {
        std::lock_guard guard(box.Outcome().Lock);
        std::fprintf(stderr, "transfer_get: the capped download did not run 11 s (%s)\n",
                     box.Outcome().Failure.empty() ? "too few steps" : box.Outcome().Failure.c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(second->At - first->At).count();
    const double rate = static_cast<double>(second->Received - first->Received) / seconds;
    const double error = (rate - kCapKiB * 1024.0) / (kCapKiB * 1024.0) * 100;
    const double core = (second->Cpu - first->Cpu) / seconds * 100;
    std::printf("transfer: cap 2 MiB/s over %.1f s: %.3f MiB/s (%+.1f %%), processor %.2f %% of a core\n", seconds,
                rate / kMiB, error, core);
    return std::fabs(error) <= 5 && core < 2 ? 0 : 1;
}

bool ParseArgs(const std::vector<std::string>& args, TArgs& out)
{
    if (args.size() != 5)
        return false;
    out.ApiBase = args[1];
    if (out.ApiBase.empty() || out.ApiBase.back() != '/')
        out.ApiBase += '/';
    try
    {
        out.GameId = std::stoll(args[2]);
    }
    catch (const std::exception&)
    {
        return false;
    }
    out.SeedHash = TextToHash(args[3]);
    out.Dir = args[4];
    return out.GameId > 0 && !IsZeroHash(out.SeedHash) && fs::is_directory(out.Dir);
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    TArgs parsed;
    if (!args.empty() && ParseArgs(args, parsed))
    {
        if (args[0] == "fetch")
            return Fetch(parsed);
        if (args[0] == "cap")
            return Cap(parsed);
    }
    std::fprintf(stderr, "usage: transfer_get fetch|cap API_BASE GAME_ID SEED_HASH DIR (an existing folder)\n");
    return 2;
}
