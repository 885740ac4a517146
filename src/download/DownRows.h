#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "download/QbMD5.h"

class TQbDatabase;
class TQbQuery;

// How a file is fetched.
inline constexpr std::uint8_t kMethodPeer = 0;
inline constexpr std::uint8_t kMethodHttp = 1;

// Task types.
inline constexpr std::uint8_t kTaskGame = 0;
inline constexpr std::uint8_t kTaskSeed = 1;
inline constexpr std::uint8_t kTaskUpgrade = 3;

// One file of a task: the in-memory form of a DownFiles row. Sizes are 64-bit.
struct TDownItemEx
{
    std::int32_t ID = -1;       // below 1: not stored yet
    std::int32_t FileOrder = 0; // 0 for the first file, 1..N for the files of a seed
    std::int32_t TaskID = -1;
    std::string FileName;
    std::int64_t FileSize = 0; // 0: not yet known
    std::int64_t InetSize = 0; // announced size, for progress while FileSize is 0
    TFileHash FileHash{};      // all-zero: none
    std::filesystem::path DestFileName;
    std::uint8_t Method = kMethodPeer;
    std::string Url;
    std::int64_t RecvSize = 0;
    std::uint8_t Finish = 0; // 1: complete and at its destination
};

// What creates a task.
struct TDownTaskParams
{
    std::int32_t ID = -1; // -1: a new task
    std::int64_t GameID = 0;
    std::uint8_t TaskType = kTaskGame;
    std::string TaskName;
    std::uint8_t GameType = 0;
    std::vector<TDownItemEx> Items;
};

// The rows of tasks and their files. Values are bound, never spliced into the SQL text.
namespace DownRows
{
// Queues the task's row.
void InsertTask(TQbDatabase& db, const TDownTaskParams& task);
// Queues a file's row / its rewrite.
void InsertFile(TQbDatabase& db, const TDownItemEx& item);
void UpdateFile(TQbDatabase& db, const TDownItemEx& item);
// Queues the deletion of a task's rows.
void DeleteTask(TQbDatabase& db, std::int32_t taskId, const std::vector<std::int32_t>& fileIds);

// The stored tasks with their files in FileOrder; tasks without files are left out.
// Columns are read by name.
std::vector<TDownTaskParams> LoadTasks(TQbDatabase& db);
// A Boolean column as stored: a number, or (in files older than numeric defaults) the
// text 'True' or 'False'.
bool ReadBoolean(const TQbQuery& query, const std::string& column);
} // namespace DownRows
