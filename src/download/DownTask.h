#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/QbCriticalSection.h"
#include "download/DownRows.h"
#include "download/DownTaskOwner.h"

class TDownFile;

// Task states.
inline constexpr std::uint8_t kTaskNew = 0;
inline constexpr std::uint8_t kTaskWaiting = 1;
inline constexpr std::uint8_t kTaskRunning = 3;
inline constexpr std::uint8_t kTaskStopped = 5;
inline constexpr std::uint8_t kTaskCompleted = 6;

struct TDownTaskStats
{
    std::int64_t TotalSize = 0;
    std::int64_t RecvSize = 0;
    std::int64_t Speed = 0;            // bytes per second
    std::int64_t RemainingSeconds = 0; // 0 while the speed is 0
};

// One thing the user asked to download: a package, a game described by a seed file, or
// a client upgrade, with its files. Its rows are stored when it is created; a file that
// learns its size, the files of an expanded seed and a finished file are stored at once,
// so a crash never forgets a task or a finished file.
//
// The manager that owns the task calls Execute from its worker and the other operations
// from any thread. Lock order: the task's lock, then a file's; no owner call is made while
// either is held. Data never takes the task's lock.
class TDownTask final
{
public:
    static constexpr int kFilesAtOnce = 3;
    static constexpr std::int64_t kErrorRestartMs = 900000; // 15 minutes
    static constexpr std::uint8_t kPostponeKeepWaiting = 2; // Resume starts it at once

    // Stores a new task (ID below 1) and its new items at once.
    TDownTask(IDownTaskOwner& owner, TDownTaskParams params);
    // Stops every file (sources and checks joined).
    ~TDownTask();
    TDownTask(const TDownTask&) = delete;
    TDownTask& operator=(const TDownTask&) = delete;

    // One scheduling pass while the task runs; true when it has just completed.
    bool Execute();
    void Start();
    void Stop();
    void Postpone(std::uint8_t reason, std::int64_t delayMs);
    // A waiting task runs again when forced, postponed with reason 2, or its time came.
    bool Resume(bool force);
    void SetError(bool on);
    // Stops and deletes the files, the working files, the rows and the destinations this
    // task wrote; what cannot be deleted goes to the owner's deletion list.
    void Remove();
    void SetSpeedLimit(std::int64_t kiloBytesPerSecond);
    int FindFile(const TFileHash& hash) const; // -1 when none (also for the all-zero hash)
    void ReportDiskProblem(const std::filesystem::path& path);
    void SaveFiles(); // rewrites the rows of the running files

    std::int32_t ID() const { return m_id; }
    std::int64_t GameID() const { return m_gameId.load(); }
    // A client upgrade asked for again by hand carries game id 1 (the manual-check mark).
    void SetGameID(std::int64_t gameId) { m_gameId = gameId; }
    std::uint8_t GameType() const { return m_gameType; }
    std::string TaskName() const { return m_taskName; }
    // The speed limit last given (KiB/s; 0: none).
    std::int64_t SpeedLimit() const;
    std::uint8_t TaskType() const { return m_taskType; }
    std::uint8_t State() const;
    bool Error() const { return m_error.load(); }
    // The error's 15 minutes are over: the manager may start the task again.
    bool RestartDue() const;
    std::vector<TDownItemEx> Items() const;
    // Of a file that is running (empty / 0 for one that is not).
    std::vector<std::string> FileEventLog(std::size_t index) const;
    std::uint8_t FileReason(std::size_t index) const;
    TDownTaskStats Stats() const;
    TDownEventBlock EventBlock() const;

    // For the task's files.
    void RaiseFileEvent(TDownEventKind kind, const std::filesystem::path& destFileName);
    IDownTaskOwner& Owner() { return m_owner; }

private:
    struct TEntry
    {
        TDownItemEx Item;
        std::shared_ptr<TDownFile> File;
    };

    void ExpandSeed();
    // The files made so far (only those not finished); call with m_lock held.
    std::vector<std::shared_ptr<TDownFile>> FilesLocked(bool unfinishedOnly) const;
    bool WroteDestination(const TDownItemEx& item) const;
    void UpdateStats();

    IDownTaskOwner& m_owner;
    std::int32_t m_id;
    std::atomic<std::int64_t> m_gameId;
    const std::uint8_t m_taskType;
    const std::string m_taskName;
    const std::uint8_t m_gameType;
    const bool m_httpOnly;

    mutable TQbCriticalSection m_lock{"TDownTask"};
    std::vector<TEntry> m_entries;
    std::uint8_t m_state = kTaskWaiting;
    std::atomic<bool> m_error{false};
    std::int64_t m_tickMs = 0; // start, or the earliest restart while waiting or in error
    std::uint8_t m_postponeReason = 0;
    bool m_seedParsed = false;
    std::int64_t m_speedLimitKiB = 0; // 0: none
    TDownTaskStats m_stats;
    std::int64_t m_statsTickMs = 0;
    std::int64_t m_statsBytes = 0;
};
