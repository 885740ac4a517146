#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/QbCriticalSection.h"
#include "common/QbMultiNotifier.h"
#include "download/DownTaskOwner.h"
#include "download/FtpBandwidth.h"

class TDownTask;
class TQbThreadMgr;

// What the download list reads of one task.
struct TDownTaskInformation
{
    // Reported for a seed task that is still fetching its seed file.
    static constexpr std::uint8_t kStateFetchingSeed = 7;

    std::int32_t ID = -1;
    std::int64_t GameID = 0;
    std::string TaskName;
    std::int64_t TotalSize = 0;
    std::int64_t RecvSize = 0;
    std::uint8_t TaskType = 0;
    std::uint8_t State = 0;
    std::int64_t Speed = 0;      // bytes per second
    std::int64_t SpeedLimit = 0; // KiB/s, the share of the bandwidth division; 0: none yet
    bool Error = false;
};

// The transfer manager's events, each on a notifier of its own.
enum class TFtpEvent
{
    DiskProblem,   // data: the path, as text
    TaskAdded,     // data: the task's event block (EncodeEventBlock)
    TaskCompleted, // the task's block, with the files it downloaded
    TaskRemoved,
    TaskError,
    FileCompleted, // the file's block: task id, game id, task type and the file
    VerifyBegin,
    VerifyOk,
    VerifyFailed,
};
inline constexpr std::size_t kFtpEventCount = 9;

// Event blocks as flat bytes (they travel to other threads as copies): task id (int32),
// game id (int64), task type, game type (one byte each), file count, postpone reason
// (int32 each), little-endian; then the task name and each destination, each followed by
// a zero byte.
std::string EncodeEventBlock(const TDownEventBlock& block);
// nullopt for a block that is short, too long or inconsistent.
std::optional<TDownEventBlock> DecodeEventBlock(const void* data, std::size_t len);

// A file the share library holds: its path and whole size.
struct TLocatedFile
{
    std::filesystem::path Path;
    std::int64_t Size = 0;
};

struct TFtpManagerConfig
{
    std::filesystem::path ConfigFolder;           // where "_HttpOnly.txt" is looked for
    std::string ApiServerBase;                    // "http://host/", for the files of a seed
    const IFileSystemFacts* FileSystem = nullptr; // null: the machine's
    const IClock* Clock = nullptr;                // null: the system clock
};

// The download service: it owns the download tasks, runs them on its worker
// ("FtpManager.Worker"), shares the download bandwidth among them, keeps their rows
// current, deletes files that could not be deleted at once, and raises the task events.
//
// The worker sleeps until its next due moment: at most a second while tasks run (the
// bandwidth is shared out once a second), until woken when idle. Task changes and the
// ends of transfers and checks wake it at once.
//
// Locks: "DownObject" guards the task list; it is taken before a task's lock, which is
// taken before a file's. No event is raised while "DownObject" is held: events found
// under it are raised once it is released, on the thread that released it. Events found
// elsewhere (a file's check) are raised on the thread that found them.
class TFtpManager final : public IDownTaskOwner
{
public:
    static constexpr int kDefaultMaxSourceCount = 5;
    static constexpr int kDefaultMaxSeaFileCount = 5;
    static constexpr int kDefaultMaxUpFileCount = 3;
    static constexpr int kDefaultMaxDownFileCount = 3;
    static constexpr std::int64_t kSecondMs = 1000;
    static constexpr std::int64_t kPostponeMs = 60000; // a game task over the limit
    static constexpr std::uint8_t kPostponeOverLimit = 2;
    static constexpr int kSaveRowsEverySeconds = 30;
    static constexpr int kDeleteListEverySeconds = 20;
    static constexpr std::int64_t kIdleWaitMs = 3600000; // idle: until woken

    // Path for the backup rule; empty when there is none.
    using TGetDownPath = std::function<std::filesystem::path()>;
    // A finished file with that hash that the share library holds.
    using TLocateFile = std::function<std::optional<TLocatedFile>(const TFileHash& hash)>;
    // Delivers a relayed connect command to a peer; false when it could not be sent.
    using TSendByProxy = std::function<bool(std::uint32_t peerId, const std::string& command)>;

    TFtpManager(TQbDatabase& database, TInternetDownloader& downloader, TQbThreadMgr& threads,
                TQbMultiNotifierManager& notifiers, TFtpManagerConfig config);
    // Deactivates (the worker joined, tasks stopped, maps and rows written) and frees the tasks.
    ~TFtpManager() override;
    TFtpManager(const TFtpManager&) = delete;
    TFtpManager& operator=(const TFtpManager&) = delete;

    // True when the task existed already (it is started again when waiting or stopped).
    // A task with an all-zero hash is refused (false, nothing happens). seed: 0 a package,
    // 1 a large game's seed file, 3 a client upgrade; it is the new task's TaskType, and
    // any but 0 fetches the first file over HTTP.
    bool AddTask(const std::string& taskName, const std::string& fileName, std::uint8_t gameType, std::uint8_t seed,
                 const std::filesystem::path& destDir, const std::string& url, std::int64_t inetSize,
                 const TFileHash& hash, std::int64_t gameId);
    void RemoveTask(std::int32_t id);
    // The task holding a file of that hash; with gameId > 0 only when it is that game's
    // task (one of another game is left alone). False when no task matched.
    bool RemoveTaskByHash(const TFileHash& hash, std::int64_t gameId = 0);
    void RemoveOtherUpgrades(const TFileHash& hash); // every client upgrade of another hash
    void StartTask(std::int32_t id);
    void StopTask(std::int32_t id);
    bool StopTaskByHash(const TFileHash& hash, std::int64_t gameId = 0);
    void StopTasksOfTypes(unsigned typeBits); // bit n: TaskType n

    int TaskCount();
    std::optional<TDownTaskInformation> TaskInfo(int index);
    std::optional<TDownTaskInformation> TaskInfoByGame(std::int64_t gameId);

    // Activation resets the counters and starts the worker; deactivation joins it, stops
    // the tasks, writes their maps and rows and flushes the database queue.
    void SetActive(bool active);
    bool Active() const { return m_active.load(); }
    void SetMaxDownBandwide(std::int64_t kiloBytesPerSecond);
    void SetMaxUpBandwide(std::int64_t kiloBytesPerSecond);
    void SetMaxDownFileCount(int count);
    void SetMaxUpFileCount(int count);
    std::int64_t MaxDownBandwide() const { return m_maxDown.load(); }
    std::int64_t MaxUpBandwide() const { return m_maxUp.load(); }
    int MaxDownFileCount() const { return m_maxDownFiles.load(); }
    int MaxUpFileCount() const { return m_maxUpFiles.load(); }
    int MaxSourceCount() const { return m_maxSources.load(); }
    void SetMaxSourceCount(int count) { m_maxSources = count; }
    int MaxSeaFileCount() const { return m_maxLookups.load(); }
    void SetMaxSeaFileCount(int count) { m_maxLookups = count; }
    std::uint16_t ClientVersion() const { return m_clientVersion.load(); }
    void SetClientVersion(std::uint16_t version) { m_clientVersion = version; }
    bool DeleteOnCompleted() const { return m_deleteOnCompleted.load(); }
    void SetDeleteOnCompleted(bool on) { m_deleteOnCompleted = on; }

    // Set before activation; called from the worker and other threads without any lock of
    // this manager's tasks held.
    void SetOnGetDownPath(TGetDownPath callback);
    void SetOnLocateFile(TLocateFile callback);
    void SetOnSendByProxy(TSendByProxy callback);

    // Deletes the file now (made writable first) or, when that fails, later.
    void DeleteFileLater(const std::filesystem::path& file);
    // The files waiting for deletion.
    std::vector<std::filesystem::path> DeleteList();

    // Subscribes to one event (see TFtpEvent for the data).
    TQbMultiNotifier& Notifier(TFtpEvent event) { return *m_notifiers[static_cast<std::size_t>(event)]; }

    // Bytes per second over the last second, the average since the last reset (KiB/s),
    // the highest seen, and the allowance of the bandwidth division (KiB/s).
    std::int64_t DownSpeed() const { return m_downSpeed.load(); }
    std::int64_t AverageDownKiB() const { return m_averageKiB.load(); }
    std::int64_t MaxDownSpeed() const { return m_maxDownSpeed.load(); }
    std::int64_t DownAllowance();
    int RunningTaskCount() const { return m_runningAll.load(); }
    int RunningGameTaskCount() const { return m_runningGame.load(); }
    // Passes the worker has made (for tests that wait for the worker on a manual clock).
    std::uint64_t PassCount() const { return m_passes.load(); }

    // IDownTaskOwner
    TQbDatabase& Database() override { return m_database; }
    TInternetDownloader& Downloader() override { return m_downloader; }
    const IClock& Clock() const override { return m_clock; }
    const IFileSystemFacts& FileSystem() const override { return m_fileSystem; }
    std::filesystem::path DownPath() override;
    std::filesystem::path ConfigFolder() override { return m_configFolder; }
    std::string ApiServerBase() override { return m_apiServerBase; }
    std::optional<std::filesystem::path> LocateFile(const TFileHash& hash) override;
    void AddToDeleteList(const std::filesystem::path& file) override;
    void AddReceivedBytes(std::int64_t bytes) override;
    void ResetDownStatistics() override;
    void OnTaskEvent(const TDownTaskEvent& event) override;
    void Wake() override;

private:
    class TListLock;
    struct TPendingEvent
    {
        TFtpEvent Event;
        std::string Data;
    };
    struct TPass; // what one scheduling pass found

    void EnsureLoadedLocked();
    void LoadDeleteList();
    std::shared_ptr<TDownTask> FindLocked(std::int32_t id) const;
    // gameId > 0: only that game's task.
    std::shared_ptr<TDownTask> FindByHashLocked(const TFileHash& hash, std::int64_t gameId = 0) const;
    void RemoveTaskObject(const std::shared_ptr<TDownTask>& task);
    void WorkerLoop();
    void RunPass();
    void SchedulingPassLocked(TPass& pass);
    void SpeedPassLocked(std::int64_t nowMs);
    void ApplySharesLocked(bool adjust);
    void DeletionPassLocked();
    void SpareWrittenPathsLocked(const TDownTask& task);
    void ForgetDeleteEntry(const std::string& file);
    std::int64_t NextDueMsLocked(std::int64_t nowMs);
    void StopWorker();
    void Raise(TFtpEvent event, std::string data);
    void RaisePending();
    bool HoldsListLock() const;

    TQbDatabase& m_database;
    TInternetDownloader& m_downloader;
    const IClock& m_clock;
    const IFileSystemFacts& m_fileSystem;
    const std::filesystem::path m_configFolder;
    const std::string m_apiServerBase;

    std::array<std::unique_ptr<TQbMultiNotifier>, kFtpEventCount> m_notifiers;

    // "DownObject": the task list and everything the passes keep.
    mutable TQbCriticalSection m_downLock{"DownObject"};
    // "UpObject": the upload lists; it guards the upload budget until uploads exist.
    mutable TQbCriticalSection m_upLock{"UpObject"};
    std::vector<std::shared_ptr<TDownTask>> m_tasks;
    bool m_loaded = false;
    TFtpBandwidth m_bandwidth;
    std::int64_t m_lastSecondMs = 0;
    std::uint64_t m_seconds = 0;
    bool m_sharesDue = false; // a task started: it gets its share at once
    bool m_passAgain = false; // the next pass is due at once
    std::int64_t m_averageStartMs = 0;
    std::int64_t m_averageBytes = 0;

    // Taken under "DownObject" (never the other way), before the database's connection lock.
    mutable std::mutex m_deleteLock;
    bool m_deleteLoaded = false;
    std::set<std::string> m_deleteList;

    std::mutex m_callbackLock;
    TGetDownPath m_onGetDownPath;
    TLocateFile m_onLocateFile;
    TSendByProxy m_onSendByProxy;

    std::mutex m_eventLock;
    std::vector<TPendingEvent> m_pendingEvents;

    std::atomic<bool> m_active{false};
    std::atomic<int> m_maxSources{kDefaultMaxSourceCount};
    std::atomic<int> m_maxLookups{kDefaultMaxSeaFileCount};
    std::atomic<int> m_maxUpFiles{kDefaultMaxUpFileCount};
    std::atomic<int> m_maxDownFiles{kDefaultMaxDownFileCount};
    std::atomic<std::int64_t> m_maxUp{TFtpBandwidth::kUnlimited};
    std::atomic<std::int64_t> m_maxDown{TFtpBandwidth::kUnlimited};
    std::atomic<std::uint16_t> m_clientVersion{0};
    std::atomic<bool> m_deleteOnCompleted{true};

    std::atomic<std::int64_t> m_secondBytes{0}; // received since the last speed pass
    std::atomic<std::int64_t> m_downSpeed{0};
    std::atomic<std::int64_t> m_averageKiB{0};
    std::atomic<std::int64_t> m_maxDownSpeed{0};
    std::atomic<bool> m_statisticsReset{false};
    std::atomic<int> m_runningAll{0};
    std::atomic<int> m_runningGame{0};
    std::atomic<std::uint64_t> m_passes{0};

    std::mutex m_wakeLock;
    std::condition_variable m_wakeChanged;
    bool m_wakeRequested = false;
    bool m_stop = false;
    std::thread m_worker;
    std::mutex m_activeLock; // serialises SetActive
};
