/*
 * Maps download tasks and their files to and from the DownTasks and DownFiles tables. Writes are
 * queued on the database by table and row ID through AddInsert, AddUpdate, AddDelete and AddSQL,
 * and LoadTasks reads the rows back. FileValues gives one column order shared by the insert (after
 * ID) and the update (before the trailing ID). The two SQL texts and that list must therefore
 * change together. Loading reads tasks and then each task's files, and values read back are
 * clamped or normalised before use.
 */
#include "download/DownRows.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "data/QbDatabase.h"

namespace DownRows
{
namespace
{
constexpr const char* kTasks = "DownTasks";
constexpr const char* kFiles = "DownFiles";

// Eleven values in the order FileOrder through InetSize. A column added here must be added at the
// same place in both the insert and the update SQL.
std::vector<TSqlValue> FileValues(const TDownItemEx& item)
{
    return {std::int64_t{item.FileOrder},
            std::int64_t{item.TaskID},
            item.FileName,
            item.DestFileName.string(),
            item.FileSize,
            HashToText(item.FileHash),
            item.Url,
            std::int64_t{item.Method},
            item.RecvSize,
            std::int64_t{item.Finish},
            item.InetSize};
}

// Each char goes through unsigned char, because std::tolower on a negative char value is
// undefined.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}
} // namespace

void InsertTask(TQbDatabase& db, const TDownTaskParams& task)
{
    db.AddInsert(kTasks, task.ID,
                 {"insert into DownTasks (ID, GameID, TaskName, TaskType, GameType) values(?, ?, ?, ?, ?)",
                  {std::int64_t{task.ID}, task.GameID, task.TaskName, std::int64_t{task.TaskType},
                   std::int64_t{task.GameType}}});
}

void InsertFile(TQbDatabase& db, const TDownItemEx& item)
{
    // ID comes first in the insert's column list, so it leads and the eleven shared values follow
    // it.
    std::vector<TSqlValue> values{std::int64_t{item.ID}};
    for (auto& value : FileValues(item))
        values.push_back(std::move(value));
    db.AddInsert(kFiles, item.ID,
                 {"insert into DownFiles (ID, FileOrder, TaskID, FileName, DestFileName, FileSize, FileHash, Url, "
                  "Method, RecvSize, Finish, InetSize) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  std::move(values)});
}

void UpdateFile(TQbDatabase& db, const TDownItemEx& item)
{
    std::vector<TSqlValue> values = FileValues(item);
    // The where ID=? placeholder is the last one, so the ID goes after the eleven set values.
    values.emplace_back(std::int64_t{item.ID});
    db.AddUpdate(kFiles, item.ID,
                 {"update DownFiles set FileOrder=?, TaskID=?, FileName=?, DestFileName=?, FileSize=?, FileHash=?, "
                  "Url=?, Method=?, RecvSize=?, Finish=?, InetSize=? where ID=?",
                  std::move(values)});
}

void DeleteTask(TQbDatabase& db, std::int32_t taskId, const std::vector<std::int32_t>& fileIds)
{
    // Queued writes of the rows are dropped first, so that a row still waiting for its
    // insert is not written after its deletion.
    for (const std::int32_t id : fileIds)
        if (id >= 1)
            db.AddDelete(kFiles, id);
    // Deleting by TaskID also removes file rows whose IDs were not in fileIds.
    db.AddSQL({"Delete From DownFiles where TaskID=?", {std::int64_t{taskId}}});
    db.AddDelete(kTasks, taskId);
}

bool ReadBoolean(const TQbQuery& query, const std::string& column)
{
    // FieldIndex is negative when the query has no such column; that case and a NULL both read as
    // false instead of failing.
    const int index = query.FieldIndex(column);
    if (index < 0 || query.IsNull(index))
        return false;
    // The text is compared first, so 'True', 'TRUE' or 'false' are caught before the numeric read;
    // anything else, such as '1' or '0', falls through to AsInteger.
    const std::string text = Lower(query.AsString(index));
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    return query.AsInteger(index) != 0;
}

std::vector<TDownTaskParams> LoadTasks(TQbDatabase& db)
{
    std::vector<TDownTaskParams> tasks;
    // The guard lives for the whole function, so the connection lock covers both passes, the tasks
    // and then their files.
    std::lock_guard guard(db.ConnectionLock());
    {
        // The inner braces end this query before the per-task file queries start.
        auto query = db.CreateQuery({"Select * from DownTasks order by ID", {}});
        for (; query && !query->Eof(); query->Next())
        {
            TDownTaskParams task;
            task.ID = static_cast<std::int32_t>(query->IntegerByName("ID"));
            // Rows with an ID below 1 count as not stored and are skipped.
            if (task.ID < 1)
                continue;
            task.GameID = query->IntegerByName("GameID");
            task.TaskName = query->StringByName("TaskName");
            task.TaskType = static_cast<std::uint8_t>(query->IntegerByName("TaskType"));
            task.GameType = static_cast<std::uint8_t>(query->IntegerByName("GameType"));
            tasks.push_back(std::move(task));
        }
    }
    for (auto& task : tasks)
    {
        auto query =
            db.CreateQuery({"Select * from DownFiles where TaskID=? order by FileOrder asc", {std::int64_t{task.ID}}});
        for (; query && !query->Eof(); query->Next())
        {
            TDownItemEx item;
            item.ID = static_cast<std::int32_t>(query->IntegerByName("ID"));
            item.FileOrder = static_cast<std::int32_t>(query->IntegerByName("FileOrder"));
            // TaskID is taken from the task being filled rather than from the column.
            item.TaskID = task.ID;
            item.FileName = query->StringByName("FileName");
            item.DestFileName = query->StringByName("DestFileName");
            // A negative stored size reads back as 0, which means the size is not yet known.
            item.FileSize = std::max<std::int64_t>(0, query->IntegerByName("FileSize"));
            item.FileHash = TextToHash(query->StringByName("FileHash"));
            item.Url = query->StringByName("Url");
            // Any Method other than HTTP, including unknown numbers, becomes the peer method.
            item.Method = query->IntegerByName("Method") == kMethodHttp ? kMethodHttp : kMethodPeer;
            item.RecvSize = std::max<std::int64_t>(0, query->IntegerByName("RecvSize"));
            item.Finish = ReadBoolean(*query, "Finish") ? 1 : 0;
            item.InetSize = std::max<std::int64_t>(0, query->IntegerByName("InetSize"));
            task.Items.push_back(std::move(item));
        }
    }
    // Tasks that got no file rows are dropped after loading. Their DownTasks rows stay in the
    // database but never reach the caller.
    std::erase_if(tasks, [](const TDownTaskParams& task) { return task.Items.empty(); });
    return tasks;
}
} // namespace DownRows
