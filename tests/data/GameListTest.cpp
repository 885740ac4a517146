/*
 * Tests for the game lists, the download history and the group store, each run over a real
 * database file in a temporary folder. The fixture opens the database and the game catalogue
 * itself, but builds the list manager lazily on first use, so rows a test writes first are what
 * that manager loads. Restart tears everything down in dependency order and opens the same file
 * again, which is how the tests check that state survives. Query flushes queued writes before it
 * reads, so its rows show what the managers have stored.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "common/QbExceptionLog.h"
#include "data/DownHistroyMgr.h"
#include "data/GameList.h"
#include "data/GameManager.h"
#include "data/QbDatabase.h"
#include "data/UserWebGameGroupManager.h"
#include "support/ManualClock.h"
#include "support/TempFolder.h"

namespace
{
using Rows = std::vector<std::vector<std::int64_t>>;

// A database file in a temporary folder that can be closed and opened again, as a
// restart of the program does, with the catalogue over it.
class GameListTest : public ::testing::Test
{
protected:
    GameListTest()
    {
        // The wall clock is fixed before Open, so every time the managers stamp is the same on
        // every run.
        m_clock.SetWall(FromDateTime(46000.25));
        Open();
    }

    void Open()
    {
        m_db = std::make_unique<TQbDatabase>("Test#Key-15chr!", m_folder / "DbErr.txt");
        // An hour-long interval keeps a timed flush from firing during a test; Query flushes on
        // purpose before it reads.
        m_db->SetFlushInterval(std::chrono::hours(1));
        // ASSERT_TRUE inside a void helper only returns from Open, so on failure m_games stays
        // unset and the test then fails where it is used.
        ASSERT_TRUE(m_db->OpenDatabase(m_folder / "ZNGame.db"));
        m_games = std::make_unique<TGameManager>(*m_db, m_clock);
    }
    // The list manager and the history hold references to the game manager and the database, so
    // they go first, then the game manager, and only then is the database closed.
    void Restart()
    {
        m_lists.reset();
        m_history.reset();
        m_games.reset();
        m_db->Close();
        // Open makes a new database object over the same file; the list manager is rebuilt by the
        // next Lists call and so loads what was stored.
        Open();
    }
    // The manager is created at the first call after construction or Restart, which is when it
    // reads the stored lists; a test may write raw rows before that call.
    TGameListManager& Lists()
    {
        if (!m_lists)
            m_lists = std::make_unique<TGameListManager>(*m_db, *m_games, m_clock);
        return *m_lists;
    }
    void Exec(const std::string& sql)
    {
        std::lock_guard lock(m_db->ConnectionLock());
        m_db->ExecSQL({sql, {}});
    }
    Rows Query(const std::string& sql)
    {
        // Without this flush, queued writes would still be missing from the file and from the rows
        // read.
        m_db->Flush();
        std::lock_guard lock(m_db->ConnectionLock());
        TQbQuery query;
        Rows rows;
        EXPECT_TRUE(m_db->OpenQuery({sql, {}}, query));
        for (; !query.Eof(); query.Next())
        {
            rows.emplace_back();
            // Every field is read as an integer, so these queries may only select integer columns.
            for (int i = 0; i < query.FieldCount(); ++i)
                rows.back().push_back(query.AsInteger(i));
        }
        return rows;
    }
    // A catalogue game last played at day 46000 + played (0: never).
    void AddGame(std::int64_t id, double played)
    {
        // Type 5 with an empty hash; played 0 leaves the last play time unset.
        ASSERT_TRUE(m_games->AddGame("game", "", 0, 5, id));
        if (played > 0)
            m_games->SetLastPlayTime(46000 + played, id);
    }
    std::vector<std::int64_t> Shown(std::int64_t listId)
    {
        std::vector<std::int64_t> ids;
        for (const TGameListItem& item : Lists().GetListItems(listId))
            ids.push_back(item.GameID);
        return ids;
    }

    // Members are destroyed in reverse order, so the temporary folder outlives the database whose
    // file it holds.
    TTempFolder m_folder;
    TManualClock m_clock;
    std::unique_ptr<TQbDatabase> m_db;
    std::unique_ptr<TGameManager> m_games;
    std::unique_ptr<TGameListManager> m_lists;
    std::unique_ptr<TDownHistroyMgr> m_history;
};

TEST_F(GameListTest, PlayedGamesMoveToTheEndAndSurviveARestart)
{
    AddGame(1, 0);
    AddGame(2, 0);
    std::vector<std::pair<std::int64_t, int>> notes;
    Lists().SetOnUpdate([&](std::int64_t id, int phase) { notes.emplace_back(id, phase); });
    const std::int64_t myGames = Lists().MyGamesListID();
    ASSERT_GT(myGames, 0);
    EXPECT_TRUE(Lists().IsListEmpty(myGames));

    // Each play is a minute after the one before, so game 1, played last, ends with the later play
    // time checked below.
    for (const std::int64_t id : {1, 2, 1})
    {
        m_clock.Advance(std::chrono::minutes(1));
        Lists().GamePlayed(id);
    }
    Lists().GamePlayed(77); // not in the catalogue: nothing
    EXPECT_EQ(Shown(myGames), (std::vector<std::int64_t>{1, 2}));
    // Three plays of catalogue games give two notes each, phase 1 and then phase 2; game 77 adds
    // none.
    EXPECT_EQ(notes.size(), 6u);
    EXPECT_EQ(notes.front(), std::make_pair(myGames, 1));
    EXPECT_EQ(notes.back(), std::make_pair(myGames, 2));
    EXPECT_GT(m_games->FindGame(1)->LastPlayTime, m_games->FindGame(2)->LastPlayTime);

    Restart();
    EXPECT_EQ(Lists().MyGamesListID(), myGames);
    EXPECT_EQ(Shown(myGames), (std::vector<std::int64_t>{1, 2}));
    // The restart reused the stored list rather than adding a second one.
    EXPECT_EQ(Query("Select count(*) From GameLists"), (Rows{{1}}));
}

TEST_F(GameListTest, LoadSkipsDropsSortsAndMergesStoredLists)
{
    AddGame(10, 3);
    AddGame(20, 1);
    AddGame(30, 2);
    AddGame(40, 2); // played as 30: the merged order (40 first) decides between them
    // ListID, UserID, ListName, ListType, SortID
    Exec("Insert Into GameLists Values (5, 0, 'mine', 0, 0), (7, 0, 'second mine', 0, 1), (8, 0, 'x', 3, 2),"
         " (0, 0, 'zero', 1, 3), (9, 4, 'other user', 1, 4)");
    // ItemID, GameID, ListID, SortID, AddTime
    Exec("Insert Into GameListItems Values (1, 10, 5, 0, 1), (2, 20, 5, 1, 1), (3, 999, 5, 2, 1),"
         " (4, -1, 5, 3, 1), (5, 40, 7, 0, 1), (6, 10, 7, 1, 1), (11, 30, 7, 2, 1), (7, 20, 8, 0, 1)");

    EXPECT_EQ(Lists().MyGamesListID(), 5);
    // Sorted by play time, 20 (day 1), 40 and 30 (day 2, merged order breaks the tie) and 10 (day
    // 3) get SortIDs 0 to 3; they are shown from the highest SortID down.
    EXPECT_EQ(Shown(5), (std::vector<std::int64_t>{10, 30, 40, 20}));
    EXPECT_EQ(Lists().FindList(7), nullptr);
    EXPECT_EQ(Lists().FindList(8), nullptr); // type 3
    EXPECT_EQ(Lists().FindList(0), nullptr);
    EXPECT_EQ(Lists().FindList(9), nullptr); // another user's
    // One list row of type 0; every kept item under it, renumbered in play order; the
    // second row of game 10 is gone; rows of unknown games stay as they were.
    EXPECT_EQ(Query("Select ListID From GameLists Where ListType = 0"), (Rows{{5}}));
    // Item 6 repeats game 10 and is deleted; 999 and -1 are not in the catalogue, so items 3 and 4
    // keep their old SortIDs 2 and 3; list 8 is left out because its item 7 stays under it.
    EXPECT_EQ(Query("Select ItemID, GameID, ListID, SortID From GameListItems Where ListID <> 8 Order By ItemID"),
              (Rows{{1, 10, 5, 3}, {2, 20, 5, 0}, {3, 999, 5, 2}, {4, -1, 5, 3}, {5, 40, 5, 1}, {11, 30, 5, 2}}));

    Restart();
    EXPECT_EQ(Shown(5), (std::vector<std::int64_t>{10, 30, 40, 20}));
    EXPECT_TRUE(m_db->PendingSnapshot().empty()); // nothing left to mend
}

TEST_F(GameListTest, ItemsChangeOnlyInsideTheUpdateBracket)
{
    AddGame(1, 0);
    AddGame(2, 0);
    const std::int64_t myGames = Lists().MyGamesListID();
    TGameList* list = Lists().FindList(myGames);
    ASSERT_NE(list, nullptr);
    // Outside a BeginListUpdate/EndListUpdate pair, item changes throw.
    EXPECT_THROW(list->AddItem(1), EAssertionFailed);
    Lists().BeginListUpdate(myGames);
    // AddItem returns the new item's index.
    EXPECT_EQ(list->AddItem(1), 0);
    EXPECT_EQ(list->AddItem(2), 1);
    list->RemoveItem(5); // a bad index does nothing
    list->RemoveItem(-1);
    // Removes game 1, so game 2 is all that remains, in memory and in the table.
    list->RemoveItem(0);
    Lists().EndListUpdate(myGames);
    EXPECT_THROW(list->RemoveItem(0), EAssertionFailed);
    EXPECT_EQ(Shown(myGames), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(Query("Select GameID From GameListItems"), (Rows{{2}}));
}

TEST_F(GameListTest, DownloadHistoryRecordsAGameOnceAcrossRuns)
{
    m_history = std::make_unique<TDownHistroyMgr>(*m_db);
    m_history->AddHistory("First", 5);
    // A second record for game 5 and the record with game id 0 are both dropped, leaving 5 and 6.
    m_history->AddHistory("Again", 5);
    m_history->AddHistory("None", 0);
    m_history->AddHistory("Other", 6);
    EXPECT_EQ(m_history->Items().size(), 2u);
    Restart();
    m_history = std::make_unique<TDownHistroyMgr>(*m_db);
    EXPECT_FALSE(m_history->Loaded());
    // The first AddHistory loads the stored records, finds game 5 among them and adds no row.
    m_history->AddHistory("Later run", 5);
    EXPECT_TRUE(m_history->Loaded());
    EXPECT_EQ(Query("Select GameID From DownHistory Order By ID"), (Rows{{5}, {6}}));
}
// Readers on other threads copy the lists and groups while the main thread changes them;
// every copy is whole (run under ThreadSanitizer too).
TEST_F(GameListTest, ReadersOnOtherThreadsGetWholeCopies)
{
    for (std::int64_t id = 1; id <= 5; ++id)
        AddGame(id, 0);
    // The group manager keeps its own file in the same temporary folder.
    TUserWebGameGroupManager groups(m_folder / "ZNGroup.bin", "{guid}", TEnvelopeKey{{1, 2, 3, 4, 5, 6, 7, 8}, {}},
                                    m_clock);
    const std::int64_t myGames = Lists().MyGamesListID();
    std::atomic<bool> done{false};
    std::atomic<int> copies{0};
    const auto reader = [&]
    {
        while (!done)
        {
            // Each pass checks one copy: distinct game ids within 1 to 5, and groups whose names
            // match their entry counts; a half-changed copy would break either rule.
            const TGameListItems items = Lists().GetListItems(myGames);
            std::set<std::int64_t> ids;
            for (const TGameListItem& item : items)
                EXPECT_TRUE(ids.insert(item.GameID).second && item.GameID >= 1 && item.GameID <= 5);
            // A group named "n<k>" holds k entries, each named after its index.
            for (const TUserWebGameGroup& group : groups.Groups())
            {
                EXPECT_EQ(group.GroupName(), "n" + std::to_string(group.EntryCount()));
                for (int i = 0; i < group.EntryCount(); ++i)
                    EXPECT_EQ(group.GetEntry(i).UserName, "u" + std::to_string(i));
            }
            ++copies;
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    // Builds a group of size entries u0 to u<size-1> named n<size>, the shape the readers check.
    const auto grown = [](int size)
    {
        TUserWebGameGroup group;
        for (int i = 0; i < size; ++i)
            group.AddAccount("u" + std::to_string(i), "pw", 10 + i);
        group.SetGroupName("n" + std::to_string(size));
        return group;
    };
    // At least 60 rounds, and more until the two readers have made 100 copies between them.
    for (int round = 0; round < 60 || copies < 100; ++round)
    {
        Lists().GamePlayed(round % 5 + 1);
        // round % 7 gives sizes 0 to 6, so empty groups are added too.
        const int index = groups.AddGroup(grown(round % 7));
        TUserWebGameGroup changed = *groups.GetGroup(index);
        changed.AssignFrom(grown(round % 4 + 1), true);
        // Updating a copy of the group keeps it at the same index.
        EXPECT_EQ(groups.UpdateGroup(changed), index);
        // Deleting the oldest group keeps the count at most 3, so groups are added and removed all
        // the time.
        if (groups.GroupCount() > 3)
            groups.DeleteGroup(groups.GetGroup(0)->GroupID);
    }
    done = true;
    first.join();
    second.join();
    // Rounds play games round % 5 + 1, so all five games are in the list by the end.
    EXPECT_EQ(Lists().GetListItems(myGames).size(), 5u);
}
} // namespace
