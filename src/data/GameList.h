#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/DateTime.h"
#include "common/QbCriticalSection.h"

class TGameManager;
class TGameListManager;
class TQbDatabase;

// One game in a game list.
struct TGameListItem
{
    std::int64_t ItemID = 0; // key of GameListItems
    std::int64_t SortID = -1;
    std::int64_t GameID = 0;
    TDateTime AddTime = 0;
};
// What readers receive: copies, newest first.
using TGameListItems = std::vector<TGameListItem>;

// A list of games. Type 0 ("我的游戏") is the one the client fills as a play history; only
// its items are written to the database. Lists belong to their manager, which never frees
// one before it is destroyed, so a pointer from FindList stays valid that long.
class TGameList final
{
public:
    static constexpr int kMyGamesType = 0;

    TGameList(TGameListManager& owner, std::int64_t listId, int listType, std::string listName, std::int64_t sortId);
    TGameList(const TGameList&) = delete;
    TGameList& operator=(const TGameList&) = delete;

    std::int64_t ListID() const { return m_listId; }
    int ListType() const { return m_listType; }
    const std::string& ListName() const { return m_listName; }
    std::int64_t SortID() const { return m_sortId; }

    // Adds the game at the end, or moves it there when the list has it. Only between
    // BeginListUpdate and EndListUpdate of this list (an assertion otherwise). The new
    // last index.
    int AddItem(std::int64_t gameId);
    // Removes the item at index (nothing for a bad index); same bracketing rule.
    void RemoveItem(int index);

private:
    friend class TGameListManager;

    TGameListManager& m_owner;
    const std::int64_t m_listId;
    const int m_listType;
    const std::string m_listName;
    const std::int64_t m_sortId;
    std::vector<TGameListItem> m_items; // under the manager's lock
};

// The game lists of the local user: loaded once from GameLists and GameListItems, changed
// by the launch operations. Any thread may read (GetListItems copies under the lock);
// change notifications run after the lock is released.
class TGameListManager final
{
public:
    static constexpr const char* kMyGamesName = "我的游戏";
    static constexpr int kUpdateBegin = 1;
    static constexpr int kUpdateEnd = 2;

    using UpdateHandler = std::function<void(std::int64_t listId, int phase)>;

    // Loads at once. database, catalogue and clock must outlive the manager.
    TGameListManager(TQbDatabase& database, TGameManager& catalogue, const IClock& clock = SystemClock());
    ~TGameListManager();
    TGameListManager(const TGameListManager&) = delete;
    TGameListManager& operator=(const TGameListManager&) = delete;

    // Called with (list id, 1) when a change of a list starts and (list id, 2) when it
    // ends; set it before changes are made.
    void SetOnUpdate(UpdateHandler handler);

    // Once per manager: pending writes first, then the stored lists.
    void LoadLists();
    bool Loaded() const;
    void EnsureMyGames();
    // A game was started or chosen for download: it becomes the last of "我的游戏". An id
    // the catalogue lacks changes nothing.
    void GamePlayed(std::int64_t gameId);

    void BeginListUpdate(std::int64_t listId);
    void EndListUpdate(std::int64_t listId);

    TGameListItems GetListItems(std::int64_t listId) const;
    bool IsListEmpty(std::int64_t listId) const;
    TGameList* FindList(std::int64_t listId) const;
    std::int64_t MyGamesListID() const; // 0 before there is one

private:
    friend class TGameList;

    struct TStoredRow; // an item as its row holds it, for the load
    TGameList* FindListLocked(std::int64_t listId) const;
    TGameList* ListOfType(int type) const;
    void EnsureMyGamesLocked();
    bool LoadItems(TGameList& list, std::vector<TStoredRow>& rows);
    void SortAndRenumber(TGameList& list, std::vector<TStoredRow>& rows, bool force);
    void QueueInsert(const TGameList& list, const TGameListItem& item);
    void QueueUpdate(std::int64_t listId, const TGameListItem& item);
    void QueueDelete(const char* table, std::int64_t key);
    void CheckUpdating(const TGameList& list) const;
    void Notify(std::int64_t listId, int phase) const;

    TQbDatabase& m_database;
    TGameManager& m_catalogue;
    const IClock& m_clock;
    mutable TQbCriticalSection m_lock{"TGameListManager"};
    std::vector<std::unique_ptr<TGameList>> m_lists;
    bool m_loaded = false;
    bool m_usable = true; // false when the tables lack a column: nothing is changed then
    bool m_updating = false;
    std::int64_t m_updatingListId = 0;
    std::shared_ptr<const UpdateHandler> m_onUpdate;
};
