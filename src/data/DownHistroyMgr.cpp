/*
 * Keeps this run's copy of the DownHistory table and queues an insert for each game id not yet in
 * it. The table is read under m_lock on the first AddHistory call. Items and Loaded return
 * snapshots taken under the same lock. If the read fails or a column is missing, m_usable turns
 * false for the manager's whole life, and every later AddHistory does nothing.
 */
#include "data/DownHistroyMgr.h"

#include <algorithm>
#include <mutex>

#include "common/QbLog.h"
#include "data/QbDatabase.h"

namespace
{
constexpr const char* kTable = "DownHistory";
constexpr const char* kColumns[] = {"ID", "GameID", "TaskName"};
} // namespace

TDownHistroyMgr::TDownHistroyMgr(TQbDatabase& database) : m_database(database)
{
}

bool TDownHistroyMgr::Loaded() const
{
    std::lock_guard lock(m_lock);
    return m_loaded;
}

std::vector<TDownHistoryItem> TDownHistroyMgr::Items() const
{
    std::lock_guard lock(m_lock);
    return m_items;
}

void TDownHistroyMgr::LoadLocked()
{
    // Set before reading, so a failed read is not tried again; m_usable keeps the failure.
    m_loaded = true;
    // A row queued by an earlier manager of this run is read back, not added twice.
    m_database.Flush();
    std::lock_guard connection(m_database.ConnectionLock());
    TQbQuery query;
    if (!m_database.OpenQuery({"Select * From DownHistory order by id", {}}, query))
    {
        m_usable = false;
        return;
    }
    // Positions are filled in kColumns order, so at[1] is GameID whatever order "Select *" gives
    // the columns.
    int at[std::size(kColumns)];
    for (std::size_t i = 0; i < std::size(kColumns); ++i)
    {
        at[i] = query.FieldIndex(kColumns[i]);
        if (at[i] < 0)
        {
            QbLog().Log(
                std::string("Assertion failure: DownHistory has no column ") + kColumns[i] + " (DownHistoryMgr)", 1);
            m_usable = false;
            return;
        }
    }
    for (; !query.Eof(); query.Next())
        m_items.push_back({query.AsInteger(at[0]), query.AsInteger(at[1]), query.AsString(at[2])});
}

void TDownHistroyMgr::AddHistory(const std::string& taskName, std::int64_t gameId)
{
    // Ids of zero or below return before the lock is taken and never cause the load.
    if (gameId <= 0)
        return;
    std::lock_guard lock(m_lock);
    if (!m_loaded)
        LoadLocked();
    // The duplicate check covers the rows read at load and the rows added earlier in this run.
    if (!m_usable || std::any_of(m_items.begin(), m_items.end(),
                                 [gameId](const TDownHistoryItem& item) { return item.GameID == gameId; }))
        return;
    try
    {
        const TDownHistoryItem item{m_database.GetTableNewId(kTable), gameId, taskName};
        m_database.AddInsert(
            kTable, item.ID,
            {"Insert Into DownHistory (ID, GameID, TaskName) Values (?, ?, ?)", {item.ID, item.GameID, item.TaskName}});
        // Appended only after AddInsert returns. If GetTableNewId or AddInsert throws, the item
        // stays out of m_items, so a later call for the same game tries again.
        m_items.push_back(item);
    }
    catch (const std::exception& e)
    {
        QbLog().Log(std::string("DownHistoryMgr: cannot queue the row: ") + e.what(), 1);
    }
}
