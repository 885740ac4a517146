#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/QbCriticalSection.h"
#include "common/UniqueFd.h"
#include "download/DownBlockMap.h"
#include "download/DownRows.h"
#include "download/DownSource.h"
#include "download/DownTaskOwner.h"

class TDownTask;

// File states.
inline constexpr std::uint8_t kFileWaiting = 1;
inline constexpr std::uint8_t kFileReady = 2;
inline constexpr std::uint8_t kFileTransferring = 3;
inline constexpr std::uint8_t kFileVerifying = 4;
inline constexpr std::uint8_t kFileStopped = 5;
inline constexpr std::uint8_t kFileDone = 6;

// File reasons.
inline constexpr std::uint8_t kReasonNoSource = 1;
inline constexpr std::uint8_t kReasonHashFailed = 4;
inline constexpr std::uint8_t kReasonHttpFailed = 5;
inline constexpr std::uint8_t kReasonDiskFull = 8;

// What OnBlockData did with a block.
enum class TBlockResult
{
    Accepted,
    Duplicate,   // present already; not written again
    Ignored,     // the file is not open or not in state 2 or 3
    Refused,     // index or length wrong: the source is dropped
    WriteFailed, // the disk refused it: the block stays missing, the file stops
};

// One file of a task: its data file Dest/Temp/<Name><hash>.qb! pre-sized on disk, the map
// of the blocks present (saved beside it every 2 s while blocks arrive and at every state
// change, after the data it marks is on disk), its source, the check of its MD5 on a
// thread of its own and the move to its destination. The map stays until the file is at
// its destination, so a crash during the check checks again instead of fetching again.
//
// Locks: the task's lock is taken before the file's and never while the file's is held.
// No event is raised, no manager or downloader call and no database flush is made while
// the file's lock is held: what is to be done is collected and done after.
class TDownFile final
{
public:
    static constexpr std::int64_t kMapSaveIntervalMs = 2000;
    static constexpr std::size_t kMaxLogLines = 200;

    TDownFile(TDownTask& task, IDownTaskOwner& owner, const TDownItemEx& item);
    // Stops the source and the check (joined) before anything goes.
    ~TDownFile();
    TDownFile(const TDownFile&) = delete;
    TDownFile& operator=(const TDownFile&) = delete;

    // One pass of the task's worker; returns Finish.
    bool Execute();
    void Reset();      // a waiting or stopped file waits again
    void SetRunning(); // the task takes the file into its transfer (states 1, 2, 5 → 3)
    void Stop();       // states 1..3 → 5; the map is saved
    void Remove();     // deletes the data file and the map (after the check, when checking)
    void SetSpeedLimit(std::int64_t kiloBytesPerSecond);
    void SaveMap(); // writes the map now (after the data it marks reached the disk)

    // Every block enters here, from any source's thread.
    TBlockResult OnBlockData(IDownSource& source, std::int64_t index, std::string_view bytes);
    // Consecutive whole blocks from block first on (only the file's last block may be
    // short), written in one go. Blocks present already are skipped; the result is
    // Duplicate only when all were.
    TBlockResult OnBlocks(IDownSource& source, std::int64_t first, std::string_view bytes);

    // For sources (their own threads; no lock held by the caller).
    std::int64_t FileSize() const;
    std::vector<TBlockRun> MissingRuns() const;
    // The first answer of a file whose size is not known tells it: the data file is
    // opened and pre-sized, a saved map applied, the row stored at once. False when the
    // size disagrees with a known one or the disk refuses.
    bool LearnSize(std::int64_t size);
    // A file whose size nobody announces is written as it comes and mapped at its end.
    bool WriteUnsized(std::int64_t offset, const char* data, std::size_t length);
    bool FinishUnsized(std::int64_t size);
    // The source has ended (all it could fetch is in) or failed (the task goes into error;
    // disk: the disk refused, else the transfer failed).
    void OnSourceEnded(IDownSource& source, bool failed, bool disk, const std::string& why);

    TDownItemEx Item() const;
    std::uint8_t State() const;
    std::uint8_t Reason() const;
    int VerifyFailures() const;
    std::filesystem::path DataFile() const;
    std::vector<std::string> EventLog() const; // newest first

private:
    struct TAfter;

    void Perform(TAfter& after);
    void EventLine(const std::string& line);
    bool OpenData(TAfter& after);
    bool DiskCheck(const std::filesystem::path& file, std::int64_t bytes) const;
    bool ApplyBackupRule();
    void CompletionCheck(TAfter& after);
    // streamed: the digest of the data as it came, when every block came in order; the
    // file is then not read again.
    void StartCheck(const std::filesystem::path& file, bool destination, std::optional<TFileHash> streamed);
    void RunCheck(std::filesystem::path file, bool destination, std::optional<TFileHash> streamed);
    // The end of a check, under the file's lock; false when nothing is left to do.
    bool FinishCheck(const std::filesystem::path& file, bool destination, const TFileHash& hash, TAfter& after);
    bool SaveToDestination(TAfter& after);
    void CloseData();
    void RemoveDataFile(); // with its Temp folder when that is empty then
    std::shared_ptr<IDownSource> MakeSource();

    TDownTask& m_task;
    IDownTaskOwner& m_owner;
    const std::uint8_t m_taskType;
    const std::int64_t m_gameId;

    mutable TQbCriticalSection m_lock{"TDownFile"};
    std::mutex m_saveLock; // taken before m_lock, never while holding it
    TDownItemEx m_item;
    std::uint8_t m_state = kFileWaiting;
    std::uint8_t m_reason = 0;
    std::optional<TBlockMap> m_map; // once FileSize is known
    std::shared_ptr<TUniqueFd> m_data;
    std::filesystem::path m_dataPath;
    bool m_unsized = false;
    bool m_mapDirty = false;
    std::int64_t m_lastMapSaveMs = 0;
    int m_verifyFailures = 0;
    bool m_deleted = false;
    bool m_checkDestination = false; // an unfinished item whose destination may be whole
    bool m_fallbackLogged = false;
    std::int64_t m_speedLimitKiB = 0;
    std::shared_ptr<IDownSource> m_source; // shared with calls made on it outside the lock
    bool m_sourceEnded = false;
    // Stopped by a failed write: stays stopped until the task is started again (Reset), so
    // the task's next pass cannot revive it before it has heard of the disk problem.
    bool m_held = false;
    std::int64_t m_duplicates = 0;
    // The digest of the blocks that came in order from the first (m_streamNext of them);
    // none once a block came out of order or was present before.
    std::unique_ptr<TMD5Stream> m_stream;
    std::int64_t m_streamNext = 0;

    std::thread m_checkThread;
    std::atomic<bool> m_checkAbort{false};
    std::atomic<bool> m_checkDone{false}; // the check's thread has nothing left to do

    mutable std::mutex m_logLock;
    std::deque<std::string> m_eventLog;
};
