#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "download/QbMD5.h"

class IClock;
class IFileSystemFacts;
class TInternetDownloader;
class TQbDatabase;

// What a task tells its manager about.
enum class TDownEventKind
{
    TaskError,     // the error flag went on
    VerifyBegin,   // a file of a game task is being checked (TaskType 0 only)
    VerifyOk,      // its check held (TaskType 0 only)
    VerifyFailed,  // its check failed (TaskType 0 only)
    FileCompleted, // a file is verified and at its destination
    DiskProblem,   // Path cannot be written: the drive is full or unusable
};

// The event block handed with every event. For a file event, DestFileNames holds that
// file's destination alone.
struct TDownEventBlock
{
    static constexpr std::size_t kMaxTaskNameChars = 51;

    std::int32_t TaskID = -1;
    std::int64_t GameID = 0;
    std::uint8_t TaskType = 0;
    std::uint8_t GameType = 0;
    std::int32_t FileCount = 0;
    std::int32_t PostponeReason = 0;
    std::string TaskName; // at most kMaxTaskNameChars characters
    std::vector<std::filesystem::path> DestFileNames;
};

struct TDownTaskEvent
{
    TDownEventKind Kind = TDownEventKind::TaskError;
    TDownEventBlock Block;
    std::filesystem::path Path; // DiskProblem: the path that failed
};

// What a download task needs of the transfer manager that owns it. The task calls these
// without holding any task or file lock, except Database() for queueing statements and
// taking new ids, Clock() and FileSystem(), which never call back into a task. Calls may
// come from the manager's worker, the main thread, transfer threads and verification
// threads; an implementation is thread-safe.
class IDownTaskOwner
{
public:
    virtual ~IDownTaskOwner() = default;

    virtual TQbDatabase& Database() = 0;
    virtual TInternetDownloader& Downloader() = 0;
    virtual const IClock& Clock() const = 0;
    virtual const IFileSystemFacts& FileSystem() const = 0;

    // The download folder (the game folder); its "Backup/" sub-folder takes files whose
    // own destination cannot be written. Empty when there is none.
    virtual std::filesystem::path DownPath() = 0;
    // Where "_HttpOnly.txt" is looked for (the config folder).
    virtual std::filesystem::path ConfigFolder() = 0;
    // The API server's base address ("http://host/"), for the files of a seed; empty when
    // there is none (such files then cannot be fetched).
    virtual std::string ApiServerBase() = 0;
    // A finished file with this hash that the share library holds already.
    virtual std::optional<std::filesystem::path> LocateFile(const TFileHash& hash) = 0;
    // A file that cannot be deleted now, to be deleted later.
    virtual void AddToDeleteList(const std::filesystem::path& file) = 0;
    // Bytes received by any file (the manager's download counters).
    virtual void AddReceivedBytes(std::int64_t bytes) = 0;
    // The manager's download statistics start again (a task went into error).
    virtual void ResetDownStatistics() = 0;
    virtual void OnTaskEvent(const TDownTaskEvent& event) = 0;
    // Pre-allocates data files on disk (posix_fallocate); false leaves them sparse.
    virtual bool PreallocateFiles() const { return true; }
    // Something the owner's next pass must see happened (a transfer or a check ended).
    virtual void Wake() {}
};
