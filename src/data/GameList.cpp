/*
 * Holds the local user's game lists in memory, reads them once from GameLists and GameListItems,
 * and queues every row change through the database's insert, update and delete queue.
 * TGameListManager owns the lists and m_lock, and TGameList methods take that lock too. Loading
 * merges lists of the same type into one and hides games the catalogue lacks. It then orders each
 * list by last play time, renumbers SortID and makes sure a my-games list exists. A list may
 * change only between BeginListUpdate and EndListUpdate for that list. Each phase is reported to
 * the SetOnUpdate handler, which is called with m_lock released. AddItem and RemoveItem queue rows
 * only for the my-games type.
 */
#include "data/GameList.h"

#include <algorithm>
#include <map>
#include <optional>

#include "common/QbExceptionLog.h"
#include "common/QbLog.h"
#include "data/GameManager.h"
#include "data/QbDatabase.h"

namespace
{
constexpr const char* kListsTable = "GameLists";
constexpr const char* kItemsTable = "GameListItems";
constexpr const char* kListColumns[] = {"ListID", "UserID", "ListName", "ListType", "SortID"};
constexpr const char* kItemColumns[] = {"ItemID", "GameID", "ListID", "SortID", "AddTime"};
// Lists of other users are not kept on this machine any more: every list is user 0's.
constexpr std::int64_t kLocalUserId = 0;

// The positions of the named columns; nullopt (logged) when one is missing.
template <std::size_t N>
std::optional<std::array<int, N>> ColumnsOf(const TQbQuery& query, const char* const (&names)[N], const char* table)
{
    // Filled in names order, so callers index by position in the name array: for kListColumns,
    // (*at)[3] is ListType.
    std::array<int, N> at{};
    for (std::size_t i = 0; i < N; ++i)
    {
        at[i] = query.FieldIndex(names[i]);
        if (at[i] < 0)
        {
            QbLog().Log(std::string("Assertion failure: ") + table + " has no column " + names[i] + " (GameList)", 1);
            return std::nullopt;
        }
    }
    return at;
}

// Runs the end of an update also when the change in between throws.
class TUpdateBracket final
{
public:
    // Copying is deleted so that each Begin gets exactly one End.
    TUpdateBracket(TGameListManager& manager, std::int64_t listId) : m_manager(manager), m_listId(listId)
    {
        m_manager.BeginListUpdate(m_listId);
    }
    ~TUpdateBracket() { m_manager.EndListUpdate(m_listId); }
    TUpdateBracket(const TUpdateBracket&) = delete;
    TUpdateBracket& operator=(const TUpdateBracket&) = delete;

private:
    TGameListManager& m_manager;
    const std::int64_t m_listId;
};
} // namespace

// Where a loaded item's row stands in the file, to update only rows that change.
struct TGameListManager::TStoredRow
{
    std::int64_t ItemID = 0;
    std::int64_t ListID = 0;
    std::int64_t SortID = 0;
};

TGameList::TGameList(TGameListManager& owner, std::int64_t listId, int listType, std::string listName,
                     std::int64_t sortId)
    : m_owner(owner), m_listId(listId), m_listType(listType), m_listName(std::move(listName)), m_sortId(sortId)
{
}

// The caller must be inside an update of this list. A new game gets a fresh ItemID and is
// appended. A game already in the list moves to the end and keeps its ItemID and AddTime. The
// result is always the last index: with [A, B, C], AddItem(A) gives [B, C, A] and returns 2.
int TGameList::AddItem(std::int64_t gameId)
{
    std::lock_guard lock(m_owner.m_lock);
    m_owner.CheckUpdating(*this);
    const auto found = std::find_if(m_items.begin(), m_items.end(),
                                    [gameId](const TGameListItem& item) { return item.GameID == gameId; });
    if (found == m_items.end())
    {
        TGameListItem item;
        item.ItemID = m_owner.m_database.GetTableNewId(kItemsTable);
        // GetListItems returns the in-memory order reversed, so the item appended here comes out
        // first whatever SortID holds.
        item.SortID = -1;
        item.GameID = gameId;
        item.AddTime = ToDateTime(m_owner.m_clock.WallNow());
        m_items.push_back(item);
        if (m_listType == kMyGamesType)
            m_owner.QueueInsert(*this, item);
    }
    else
    {
        TGameListItem item = *found;
        m_items.erase(found);
        item.SortID = -1;
        m_items.push_back(item);
        if (m_listType == kMyGamesType)
            m_owner.QueueUpdate(m_listId, item);
    }
    return static_cast<int>(m_items.size()) - 1;
}

void TGameList::RemoveItem(int index)
{
    std::lock_guard lock(m_owner.m_lock);
    m_owner.CheckUpdating(*this);
    // An index out of range is ignored, but only after CheckUpdating has run.
    if (index < 0 || static_cast<std::size_t>(index) >= m_items.size())
        return;
    const TGameListItem item = m_items[static_cast<std::size_t>(index)];
    m_items.erase(m_items.begin() + index);
    if (m_listType == kMyGamesType)
        m_owner.QueueDelete(kItemsTable, item.ItemID);
}

TGameListManager::TGameListManager(TQbDatabase& database, TGameManager& catalogue, const IClock& clock)
    : m_database(database), m_catalogue(catalogue), m_clock(clock)
{
    // LoadLists sets m_loaded, so any later call returns at once.
    LoadLists();
}

TGameListManager::~TGameListManager() = default;

void TGameListManager::SetOnUpdate(UpdateHandler handler)
{
    std::lock_guard lock(m_lock);
    // Held as a shared_ptr to const, so Notify can copy it under the lock and call it afterwards.
    // A handler replaced during a call stays alive until that call returns.
    m_onUpdate = handler ? std::make_shared<const UpdateHandler>(std::move(handler)) : nullptr;
}

bool TGameListManager::Loaded() const
{
    std::lock_guard lock(m_lock);
    return m_loaded;
}

void TGameListManager::LoadLists()
{
    // Ids are gathered under the lock and notified after this block ends, so the handler never
    // runs with m_lock held.
    std::vector<std::int64_t> loadedIds;
    {
        std::lock_guard lock(m_lock);
        if (m_loaded)
            return;
        // Set before reading, so a failed load is not tried again. m_usable false then makes
        // EnsureMyGamesLocked and GamePlayed do nothing.
        m_loaded = true;
        m_lists.clear();
        // Rows still in the queue would otherwise be missing from what is read.
        m_database.Flush();

        struct TListRow
        {
            std::int64_t ListID;
            int ListType;
            std::string ListName;
            std::int64_t SortID;
        };
        std::vector<TListRow> listRows;
        {
            std::lock_guard connection(m_database.ConnectionLock());
            TQbQuery query;
            if (!m_database.OpenQuery({"Select * From GameLists Where UserID = ? Order By SortID", {kLocalUserId}},
                                      query))
            {
                m_usable = false;
                return;
            }
            const auto at = ColumnsOf(query, kListColumns, kListsTable);
            if (!at)
            {
                m_usable = false;
                return;
            }
            for (; !query.Eof(); query.Next())
            {
                const std::int64_t id = query.AsInteger((*at)[0]);
                const std::int64_t type = query.AsInteger((*at)[3]);
                // Rows with ListID 0 or a ListType outside 0..2 are skipped. Their items are not
                // read, and their rows stay in the file.
                if (id == 0 || type < 0 || type > 2)
                    continue;
                listRows.push_back({id, static_cast<int>(type), query.AsString((*at)[2]), query.AsInteger((*at)[4])});
            }
        }

        std::vector<TStoredRow> stored;
        std::vector<TGameList*> merged;
        for (const TListRow& row : listRows)
        {
            auto list = std::make_unique<TGameList>(*this, row.ListID, row.ListType, row.ListName, row.SortID);
            // A failed item read drops every list built so far and marks the manager unusable.
            // loadedIds is still empty, so nothing is notified.
            if (!LoadItems(*list, stored))
            {
                m_lists.clear();
                m_usable = false;
                return;
            }
            // ListOfType searches m_lists, so the first list of a type in SortID order is kept and
            // each later one is merged into it.
            TGameList* kept = ListOfType(row.ListType);
            if (!kept)
            {
                m_lists.push_back(std::move(list));
                continue;
            }
            // At most one list of a type: the later one's items join the kept list. Their
            // rows are moved along, so they are still there at the next start; a game the
            // kept list already has loses its second row.
            for (const TGameListItem& item : list->m_items)
            {
                const bool present =
                    std::any_of(kept->m_items.begin(), kept->m_items.end(),
                                [&item](const TGameListItem& other) { return other.GameID == item.GameID; });
                if (present)
                    QueueDelete(kItemsTable, item.ItemID);
                else
                    kept->m_items.push_back(item);
            }
            // The merged list's row goes. Its moved items keep their old ListID in stored, so
            // SortAndRenumber queues updates that give them the kept list's id.
            QueueDelete(kListsTable, row.ListID);
            if (std::find(merged.begin(), merged.end(), kept) == merged.end())
                merged.push_back(kept);
        }
        // force is needed for merged lists: appending the moved items may leave the order
        // unchanged, yet their rows still need the new ListID.
        for (const auto& list : m_lists)
            SortAndRenumber(*list, stored, std::find(merged.begin(), merged.end(), list.get()) != merged.end());
        EnsureMyGamesLocked();
        for (const auto& list : m_lists)
            loadedIds.push_back(list->ListID());
    }
    // Lists reported at load get kUpdateEnd only, with no kUpdateBegin before it.
    for (const std::int64_t id : loadedIds)
        Notify(id, kUpdateEnd);
}

// The list's rows are read under the connection lock and filtered after it is released. Returns
// false only when the query fails or a column is missing. stored receives each kept row's ItemID,
// ListID and SortID as read, before any merge.
bool TGameListManager::LoadItems(TGameList& list, std::vector<TStoredRow>& stored)
{
    struct TRow
    {
        TGameListItem Item;
        std::int64_t ListID;
    };
    std::vector<TRow> rows;
    {
        std::lock_guard connection(m_database.ConnectionLock());
        TQbQuery query;
        if (!m_database.OpenQuery({"Select * From GameListItems Where ListID = ? Order By SortID", {list.ListID()}},
                                  query))
            return false;
        const auto at = ColumnsOf(query, kItemColumns, kItemsTable);
        if (!at)
            return false;
        for (; !query.Eof(); query.Next())
        {
            TGameListItem item;
            item.ItemID = query.AsInteger((*at)[0]);
            item.GameID = query.AsInteger((*at)[1]);
            item.SortID = query.AsInteger((*at)[3]);
            item.AddTime = query.AsFloat((*at)[4]);
            rows.push_back({item, query.AsInteger((*at)[2])});
        }
    }
    // Games that are gone from the catalogue are not shown; their rows stay, so they come
    // back should the game return.
    for (const TRow& row : rows)
    {
        if (row.Item.GameID <= 0 || !m_catalogue.FindGame(row.Item.GameID))
            continue;
        list.m_items.push_back(row.Item);
        stored.push_back({row.Item.ItemID, row.ListID, row.Item.SortID});
    }
    return true;
}

// Orders items by the catalogue's LastPlayTime, least recent first; a game the catalogue lacks
// counts as time 0. Example: A played at 5, B at 2, C at 2 become B, C, A with SortIDs 0, 1, 2. An
// update is queued only where the row as read lacks that ListID or SortID.
void TGameListManager::SortAndRenumber(TGameList& list, std::vector<TStoredRow>& stored, bool force)
{
    std::vector<std::pair<TDateTime, TGameListItem>> keyed;
    keyed.reserve(list.m_items.size());
    for (const TGameListItem& item : list.m_items)
    {
        const auto game = m_catalogue.FindGame(item.GameID);
        keyed.emplace_back(game ? game->LastPlayTime : 0, item);
    }
    // Least recently played first; equal times keep the stored order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bool reordered = false;
    // True as soon as any position holds a different ItemID. If false and not forced, SortIDs stay
    // as read, even when they are not 0..n-1.
    for (std::size_t i = 0; i < keyed.size(); ++i)
        reordered = reordered || keyed[i].second.ItemID != list.m_items[i].ItemID;
    if (!reordered && !force)
        return;
    for (std::size_t i = 0; i < keyed.size(); ++i)
    {
        TGameListItem& item = list.m_items[i];
        item = keyed[i].second;
        item.SortID = static_cast<std::int64_t>(i);
        const auto row = std::find_if(stored.begin(), stored.end(),
                                      [&item](const TStoredRow& r) { return r.ItemID == item.ItemID; });
        if (row == stored.end() || row->ListID != list.ListID() || row->SortID != item.SortID)
            QueueUpdate(list.ListID(), item);
    }
}

// Takes m_lock; EnsureMyGamesLocked expects the caller to hold it.
void TGameListManager::EnsureMyGames()
{
    std::lock_guard lock(m_lock);
    EnsureMyGamesLocked();
}

void TGameListManager::EnsureMyGamesLocked()
{
    if (!m_usable || ListOfType(TGameList::kMyGamesType))
        return;
    // The new list is kept in memory even when queueing its row throws, so the run goes on with it
    // though the row may never be written.
    const std::int64_t id = m_database.GetTableNewId(kListsTable);
    auto list = std::make_unique<TGameList>(*this, id, TGameList::kMyGamesType, kMyGamesName, -1);
    try
    {
        m_database.AddInsert(
            kListsTable, id,
            {"Insert Into GameLists (ListID, UserID, ListName, ListType, SortID) Values (?, ?, ?, ?, ?)",
             {id, kLocalUserId, list->ListName(), std::int64_t{list->ListType()}, list->SortID()}});
    }
    catch (const std::exception& e)
    {
        QbLog().Log(std::string("GameList: cannot queue the new list: ") + e.what(), 1);
    }
    m_lists.push_back(std::move(list));
}

// The game must be in the catalogue. The list id is read under m_lock, which is released before
// the play time is set and before the bracket notifies and AddItem locks again.
void TGameListManager::GamePlayed(std::int64_t gameId)
{
    if (!m_catalogue.FindGame(gameId))
        return;
    std::int64_t listId = 0;
    {
        std::lock_guard lock(m_lock);
        if (!m_usable)
            return;
        EnsureMyGamesLocked();
        listId = MyGamesListID();
    }
    // Set before AddItem, so the game's new time is current when the list is next sorted.
    m_catalogue.SetLastPlayTime(ToDateTime(m_clock.WallNow()), gameId);
    TUpdateBracket bracket(*this, listId);
    if (TGameList* list = FindList(listId))
        list->AddItem(gameId);
}

void TGameListManager::BeginListUpdate(std::int64_t listId)
{
    {
        std::lock_guard lock(m_lock);
        // Only one list is tracked at a time: a second Begin replaces the id, and CheckUpdating
        // then fails for the first list.
        m_updating = true;
        m_updatingListId = listId;
    }
    Notify(listId, kUpdateBegin);
}

void TGameListManager::EndListUpdate(std::int64_t listId)
{
    {
        std::lock_guard lock(m_lock);
        if (m_updatingListId == listId)
            m_updating = false;
    }
    // Notified even when the id did not match and m_updating stayed set.
    Notify(listId, kUpdateEnd);
}

void TGameListManager::CheckUpdating(const TGameList& list) const
{
    // Any change to a list outside its own Begin and End pair fails this check.
    QbAssert(m_updating && m_updatingListId == list.ListID(),
             "TGameList: a list is changed only between BeginListUpdate and EndListUpdate");
}

TGameListItems TGameListManager::GetListItems(std::int64_t listId) const
{
    std::lock_guard lock(m_lock);
    TGameListItems items;
    // A copy in reverse of the stored order, so the most recently added or played game comes
    // first. An unknown id gives an empty result.
    if (const TGameList* list = FindListLocked(listId))
        items.assign(list->m_items.rbegin(), list->m_items.rend());
    return items;
}

bool TGameListManager::IsListEmpty(std::int64_t listId) const
{
    std::lock_guard lock(m_lock);
    const TGameList* list = FindListLocked(listId);
    // An unknown id counts as empty.
    return !list || list->m_items.empty();
}

// The pointer is returned after m_lock is released; it points at a list owned by m_lists.
TGameList* TGameListManager::FindList(std::int64_t listId) const
{
    std::lock_guard lock(m_lock);
    return FindListLocked(listId);
}

// The caller holds m_lock. Both this and ListOfType return the first match.
TGameList* TGameListManager::FindListLocked(std::int64_t listId) const
{
    for (const auto& list : m_lists)
        if (list->ListID() == listId)
            return list.get();
    return nullptr;
}

TGameList* TGameListManager::ListOfType(int type) const
{
    for (const auto& list : m_lists)
        if (list->ListType() == type)
            return list.get();
    return nullptr;
}

// 0 when no my-games list exists.
std::int64_t TGameListManager::MyGamesListID() const
{
    std::lock_guard lock(m_lock);
    const TGameList* list = ListOfType(TGameList::kMyGamesType);
    return list ? list->ListID() : 0;
}

// The three Queue helpers log and swallow exceptions, so an in-memory change stands even when its
// row was not queued.
void TGameListManager::QueueInsert(const TGameList& list, const TGameListItem& item)
{
    try
    {
        m_database.AddInsert(
            kItemsTable, item.ItemID,
            {"Insert Into GameListItems (ItemID, GameID, ListID, SortID, AddTime) Values (?, ?, ?, ?, ?)",
             {item.ItemID, item.GameID, list.ListID(), item.SortID, SqlDateTime(item.AddTime)}});
    }
    catch (const std::exception& e)
    {
        QbLog().Log(std::string("GameList: cannot queue the new item: ") + e.what(), 1);
    }
}

void TGameListManager::QueueUpdate(std::int64_t listId, const TGameListItem& item)
{
    try
    {
        // AddTime is not rewritten; it keeps the value from the row's insert.
        m_database.AddUpdate(kItemsTable, item.ItemID,
                             {"Update GameListItems Set GameID=?, ListID=?, SortID=? Where ItemID=?",
                              {item.GameID, listId, item.SortID, item.ItemID}});
    }
    catch (const std::exception& e)
    {
        QbLog().Log(std::string("GameList: cannot queue the item's update: ") + e.what(), 1);
    }
}

void TGameListManager::QueueDelete(const char* table, std::int64_t key)
{
    try
    {
        m_database.AddDelete(table, key);
    }
    catch (const std::exception& e)
    {
        QbLog().Log(std::string("GameList: cannot queue the deletion: ") + e.what(), 1);
    }
}

void TGameListManager::Notify(std::int64_t listId, int phase) const
{
    // Copied under the lock and called after it is released; the handler gets the list id and the
    // phase.
    std::shared_ptr<const UpdateHandler> handler;
    {
        std::lock_guard lock(m_lock);
        handler = m_onUpdate;
    }
    if (handler)
        (*handler)(listId, phase);
}
