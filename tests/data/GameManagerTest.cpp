/*
 * Tests for the game catalogue: adding, removing, loading and saving games, merging server
 * documents and start requests, and reading installed game folders. Every test runs over one
 * database file in a temporary folder, with a manual clock fixed at the same wall time. Writes
 * stay in the database's queue until a test flushes, so Queued can show which inserts, updates and
 * deletes a call produced. Make builds a fresh manager over the same database, which is how the
 * tests check what was stored. The folder tests build trees on disk, including links that lead out
 * of the folder, and check what is kept, moved or deleted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/TextEncoding.h"
#include "data/GameManager.h"
#include "data/QbDatabase.h"
#include "support/ManualClock.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace
{
// In decimal this is 4294967303, the file name of its preview picture below.
constexpr std::int64_t kBigId = (std::int64_t{1} << 32) + 7; // low 32 bits: 7

class GameManagerTest : public ::testing::Test
{
protected:
    GameManagerTest()
    {
        // The clock is set before any manager exists, so UpdateTime values equal Now().
        m_clock.SetWall(FromDateTime(46000.25));
        // An hour-long interval keeps writes in the pending queue between explicit flushes, which
        // Queued relies on.
        m_db.SetFlushInterval(std::chrono::hours(1));
        EXPECT_TRUE(m_db.OpenDatabase(m_folder / "ZNGame.db"));
    }

    // A new manager loads from the database as it stands; queued writes not yet flushed may not be
    // in what it reads.
    std::unique_ptr<TGameManager> Make() { return std::make_unique<TGameManager>(m_db, m_clock); }
    // The kinds of the queued writes, "I" insert, "U" update, "D" delete, in order.
    std::string Queued() const
    {
        std::string kinds;
        for (const auto& entry : m_db.PendingSnapshot())
            kinds += entry.Kind == TSQLCache::kInsert ? 'I' : (entry.Kind == TSQLCache::kUpdate ? 'U' : 'D');
        return kinds;
    }
    void Exec(const std::string& sql)
    {
        // Raw statements run with the connection locked and no parameters.
        m_db.LockConnection();
        m_db.ExecSQL({sql, {}});
        m_db.UnlockConnection();
    }

    TTempFolder m_folder;
    // Members are built in declaration order, so m_folder exists before the database opens its
    // error log inside it.
    TQbDatabase m_db{"Test#Key-15chr!", m_folder / "DbErr.txt"};
    // The wall time as a TDateTime, the value the manager stamps into UpdateTime.
    TDateTime Now() const { return ToDateTime(m_clock.WallNow()); }

    TManualClock m_clock;
};

std::vector<std::int64_t> Ids(const TGameManager& games)
{
    std::vector<std::int64_t> ids;
    for (const TGameItem& item : games.Items())
        ids.push_back(item.GameID);
    return ids;
}
} // namespace

TEST_F(GameManagerTest, AddKeepsItemsSortedAndUpdatesInPlace)
{
    auto games = Make();
    ASSERT_TRUE(games->AddGame("c", "h", 0, 1, 30));
    ASSERT_TRUE(games->AddGame("a", "h", 0, 5, 10));
    ASSERT_TRUE(games->AddGame("big", "h", 0, 5, kBigId));
    ASSERT_TRUE(games->AddGame("b", "h", 1, 2, 20));
    ASSERT_TRUE(games->AddGame("2^31", "h", 0, 5, 0x80000000LL));
    // Items are kept in ascending id order over all 64 bits, so 2^31 and kBigId sort after 30.
    EXPECT_EQ(Ids(*games), (std::vector<std::int64_t>{10, 20, 30, 0x80000000LL, kBigId}));
    EXPECT_EQ(Queued(), "IIIII");

    const auto before = games->FindGame(20);
    // Adding an id already present updates that item: it takes the new name, hash, down type and
    // game type, BestWidth goes back to -1 and UpdateTime to now, and one update keyed by 20 is
    // queued.
    const auto after = games->AddGame("B2", "H2", 0, 3, 20);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->GameName, "b"); // a copy: it does not follow the update
    EXPECT_EQ(after->GameName, "B2");
    EXPECT_EQ(games->FindGame(20)->GameName, "B2");
    EXPECT_EQ(after->GameType, 3);
    EXPECT_EQ(after->DownType, 0);
    EXPECT_EQ(after->BestWidth, -1);
    EXPECT_EQ(after->UpdateTime, Now());
    EXPECT_EQ(Queued(), "IIIIIU");
    EXPECT_EQ(m_db.PendingSnapshot().back().KeyValue, 20);

    // An id of 0 or below, or a game type outside 1 to 5, is refused.
    EXPECT_FALSE(games->AddGame("x", "", 0, 1, 0));
    EXPECT_FALSE(games->AddGame("x", "", 0, 1, -4));
    EXPECT_FALSE(games->AddGame("x", "", 0, 0, 40));
    EXPECT_FALSE(games->AddGame("x", "", 0, 6, 40));
    // Lookups use the whole 64-bit id, so 7 finds nothing.
    EXPECT_FALSE(games->FindGame(7)); // the low 32 bits of kBigId name no other game
}

TEST_F(GameManagerTest, RemovedItemsAreGoneFromTheCatalogueAndTheTable)
{
    auto games = Make();
    const auto item = games->AddGame("kept name", "h", 0, 1, 5);
    ASSERT_TRUE(games->AddGame("other", "h", 0, 1, 6));
    // The insert of 5 was still queued, so removing it drops that insert and queues no delete.
    games->RemoveGame(5);
    EXPECT_FALSE(games->FindGame(5));
    EXPECT_EQ(item->GameName, "kept name");
    EXPECT_EQ(Queued(), "I"); // the queued insert of 5 went with it
    ASSERT_TRUE(m_db.Flush());
    games->RemoveGame(6);
    // Once 6 is stored, removing it queues a delete.
    EXPECT_EQ(Queued(), "D");
    ASSERT_TRUE(m_db.Flush());
    // After both flushes, a manager loaded from the table finds no games.
    EXPECT_TRUE(Make()->Items().empty());
}

// Plays on another thread change the item while this one reads: readers get copies taken
// under the manager's lock, so no read races with a write (ThreadSanitizer checks this).
TEST_F(GameManagerTest, ReadersGetCopiesWhileAnotherThreadWrites)
{
    auto games = Make();
    ASSERT_TRUE(games->AddGame("g", "", 0, 2, 7));
    const auto before = games->FindGame(7);
    constexpr int kPlays = 200;
    std::thread writer(
        [&]
        {
            for (int i = 0; i < kPlays; ++i)
                games->PlayGame(7);
        });
    int seen = 0;
    for (int i = 0; i < kPlays; ++i)
    {
        // FindGame and Items return copies, so PlayCount read here never runs ahead of the 200
        // plays.
        if (const auto item = games->FindGame(7))
            seen = std::max(seen, item->PlayCount);
        for (const TGameItem& item : games->Items())
            seen = std::max(seen, item.PlayCount);
    }
    writer.join();
    EXPECT_LE(seen, kPlays);
    EXPECT_EQ(before->PlayCount, 0); // the copy does not follow the plays
    EXPECT_EQ(games->FindGame(7)->PlayCount, kPlays);
}

TEST_F(GameManagerTest, ChangesArePersistedAndReloaded)
{
    auto games = Make();
    // Chinese text, an emoji and a quote check that text survives storing and loading.
    const std::string name = "仙剑 🎮 O'Brien";
    games->AddGame(name, "ABCDEF", 1, 2, kBigId);
    games->AddGame("web", "", 0, 5, 3);
    games->AddGame("flash", "", 0, 1, 4);
    games->SetBestSize(800, 600, kBigId);
    games->SetTipsInfors("tips", "infors", kBigId);
    games->SetLinkCreated(true, kBigId);
    games->SetSourceFile("/tmp/a.rar", kBigId);
    // kBigId is played at the fixed time 46000.25; games 3 and 4 are played one and two days
    // later.
    games->PlayGame(kBigId);
    m_clock.Advance(std::chrono::hours(24));
    games->PlayGame(3);
    m_clock.Advance(std::chrono::hours(24));
    games->PlayGame(4);
    // Game 4 is type 1 and played last, yet the last web game is still 3, the type 5 game.
    EXPECT_EQ(games->LastWebGameID(), 3); // a Flash game never becomes the last web game
    EXPECT_TRUE(games->UpdateGame(kBigId, [](TGameItem& item) { item.CmdString = "-x 'y'"; }));
    // An unknown id returns false and the callback is not applied.
    EXPECT_FALSE(games->UpdateGame(99, [](TGameItem&) {}));
    const std::string queued = Queued();
    games->SetBestSize(800, 600, kBigId); // unchanged: nothing queued
    EXPECT_EQ(Queued(), queued);
    ASSERT_TRUE(m_db.Flush());

    auto reloaded = Make();
    EXPECT_EQ(reloaded->LastWebGameID(), 3);
    const auto item = reloaded->FindGame(kBigId);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GameName, name);
    EXPECT_EQ(item->GameHash, "ABCDEF");
    EXPECT_EQ(item->GameType, 2);
    EXPECT_EQ(item->DownType, 1);
    EXPECT_EQ(item->BestWidth, 800);
    EXPECT_EQ(item->BestHeight, 600);
    EXPECT_EQ(item->Tips, "tips");
    EXPECT_EQ(item->Infors, "infors");
    EXPECT_TRUE(item->LinkCreated);
    EXPECT_EQ(item->SourceFile, "/tmp/a.rar");
    EXPECT_EQ(item->PlayCount, 1);
    // The single play of kBigId stamped the fixed start time.
    EXPECT_EQ(item->LastPlayTime, 46000.25);
    EXPECT_EQ(item->CmdString, "-x 'y'");
    EXPECT_FALSE(reloaded->FindGame(7));
}

TEST_F(GameManagerTest, LoadSkipsInvalidRowsClampsValuesAndReadsColumnsByName)
{
    // The table with its columns in another order: values are found by name.
    Exec("DROP TABLE GameItems");
    Exec("CREATE TABLE GameItems (LinkCreated boolean, GameState smallint, DownType smallint, GroupType smallint, "
         "GameType smallint, GameName nvarchar(260), GameID integer PRIMARY KEY, GameHash char(32), GamePath, "
         "SourceFile, GameUrl, GameVer, HomePage, PayPage, UpdateTime real, FileSize int, Tips, Infors, BestWidth, "
         "BestHeight, BBSUrl, SupportUrl, LastPlayTime real, PlayCount, CmdString, InstallName, Extra)");
    Exec("INSERT INTO GameItems (GameID, GameName, GameType, GroupType, DownType, GameState, LinkCreated, BestWidth) "
         "VALUES (1, 'ok', 5, 5, 3, 2, 1, 640), (2, 'type0', 0, 0, 0, 0, 0, 0), (3, 'type7', 7, 0, 0, 0, 0, 0), "
         "(-3, 'negative', 1, 0, 0, 0, 0, 0), (4, 'group2', 2, 2, 1, 1, 0, 0)");
    auto games = Make();
    EXPECT_EQ(Ids(*games), (std::vector<std::int64_t>{1, 4}));
    const auto item = games->FindGame(1);
    EXPECT_EQ(item->GameName, "ok");
    // Row 1 keeps type 5, but group type 5, down type 3 and state 2 are all read as 0, while row 4
    // keeps group type 2 and state 1.
    EXPECT_EQ(item->GroupType, 0);
    EXPECT_EQ(item->DownType, 0);
    EXPECT_EQ(item->GameState, 0);
    EXPECT_TRUE(item->LinkCreated);
    EXPECT_EQ(item->BestWidth, 640);
    EXPECT_EQ(games->FindGame(4)->GroupType, 2);
    EXPECT_EQ(games->FindGame(4)->GameState, 1);

    // A table that lacks a column loads nothing.
    Exec("DROP TABLE GameItems");
    Exec("CREATE TABLE GameItems (GameID integer PRIMARY KEY, GameName)");
    Exec("INSERT INTO GameItems VALUES (1, 'x')");
    // A failed load leaves the items already in memory as they were.
    EXPECT_FALSE(games->LoadFromDB());
    EXPECT_EQ(Ids(*games), (std::vector<std::int64_t>{1, 4}));
}

TEST_F(GameManagerTest, ServerGameInformationMerges)
{
    const std::string full = R"({"Id": %ID%, "Name": "Game", "Type": 2, "downtype": 1, "Hash": "AB12",
        "GameURL": "http://g/", "HomeURL": "http://h/", "PayURL": "http://p/", "SupportURL": "http://s/",
        "BBSURL": "http://b/", "Info": "info text", "Tips": "tips text"})";
    auto replace = [](std::string text, const std::string& from, const std::string& to)
    { return text.replace(text.find(from), from.size(), to); };
    auto withId = [&](std::int64_t id, const std::string& text) { return replace(text, "%ID%", std::to_string(id)); };
    struct TCase
    {
        const char* Name;
        // The preset item holds the document's values but in other letter case (GameUrl and Tips),
        // with its Tips equal to the document's Info and its Infors to the document's Tips.
        bool Existing;     // an item 12 (type 3, "game", hash "ab12", down type 1) is there first
        std::string Json;  // the document
        bool Returns;      // an item comes back
        std::string Queue; // writes queued by the merge
        std::string Hash;  // the item's hash afterwards
        int Type;          // the item's type afterwards
    };
    const TCase cases[] = {
        {"new game from the document", false, withId(12, full), true, "IU", "AB12", 2},
        {"new game with a bad type", false, R"({"Id": 12, "Type": 9, "Name": "x"})", false, "", "", 0},
        {"new game with a bad id", false, R"({"Id": 0, "Type": 2, "Name": "x"})", false, "", "", 0},
        {"not JSON", false, "<html>", false, "", "", 0},
        {"known game, nothing differs but letter case", true, withId(12, full), true, "", "ab12", 3},
        {"known game, empty hash is no change", true,
         R"({"Id": 12, "Name": "GAME", "Type": 2, "downtype": 1, "Hash": "", "GameURL": "http://g/",
             "HomeURL": "http://h/", "PayURL": "http://p/", "SupportURL": "http://s/", "BBSURL": "http://b/",
             "Info": "info text", "Tips": "tips text"})",
         true, "", "ab12", 3},
        {"known game, other name sets the hash even when empty", true,
         R"({"Id": 12, "Name": "Renamed", "Type": 2, "downtype": 1, "GameURL": "http://g/", "HomeURL": "http://h/",
             "PayURL": "http://p/", "SupportURL": "http://s/", "BBSURL": "http://b/", "Info": "info text",
             "Tips": "tips text"})",
         true, "U", "", 3},
        {"known game, another page", true, replace(withId(12, full), "http://p/", "http://P2/"), true, "U", "ab12", 3},
        {"64-bit id", false, withId(kBigId, full), true, "IU", "AB12", 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        auto games = Make();
        // Each case starts from an empty catalogue: games stored by earlier cases are loaded again
        // by Make.
        for (const TGameItem& item : games->Items())
            games->RemoveGame(item.GameID);
        if (c.Existing)
        {
            // Name game, hash ab12, down type 1, type 3, id 12.
            games->AddGame("game", "ab12", 1, 3, 12);
            games->UpdateGame(12,
                              [](TGameItem& item)
                              {
                                  item.GameUrl = "http://G/";
                                  item.HomePage = "http://h/";
                                  item.PayPage = "http://p/";
                                  item.SupportUrl = "http://s/";
                                  item.BBSUrl = "http://b/";
                                  item.Tips = "INFO TEXT";
                                  item.Infors = "tips text";
                              });
        }
        // Flushing first leaves only the merge's own writes in the queue.
        ASSERT_TRUE(m_db.Flush());
        const auto item = games->MergeGameInfo(c.Json);
        EXPECT_EQ(item.has_value(), c.Returns);
        EXPECT_EQ(Queued(), c.Queue);
        if (item)
        {
            EXPECT_EQ(item->GameHash, c.Hash);
            EXPECT_EQ(item->GameType, c.Type);
            EXPECT_EQ(item->DownType, 1);
            if (!c.Existing)
            {
                // For a new game the document's Info lands in Tips and its Tips in Infors.
                EXPECT_EQ(item->Tips, "info text");
                EXPECT_EQ(item->Infors, "tips text");
                EXPECT_EQ(item->SupportUrl, "http://s/");
                EXPECT_EQ(item->BBSUrl, "http://b/");
            }
        }
        // Stores this case's writes, so the next case's manager loads and then removes them.
        ASSERT_TRUE(m_db.Flush());
    }
}

TEST_F(GameManagerTest, StartRequestMerges)
{
    auto games = Make();
    const auto flash = games->AddGame("old flash", "h", 0, 1, 8);
    // The fields are id, name, URL, home, pay, support and forum pages, hash, down type and game
    // type; here type 5, a web game.
    TGameStartRequest web{8, "Web", "http://u/", "http://h/", "http://p/", "http://s/", "http://b/", {}, 0, 5};
    // The Flash game with id 8 becomes a web game with the request's pages.
    const auto item = games->PrepareWebGame(web);
    ASSERT_TRUE(item);
    EXPECT_EQ(flash->GameType, 1); // the copy of the replaced item still reads
    EXPECT_EQ(item->GameType, 5);
    EXPECT_EQ(item->GameUrl, "http://u/");
    EXPECT_EQ(item->BBSUrl, "http://b/");
    EXPECT_EQ(games->PrepareWebGame(web)->GameUrl, "http://u/"); // a web game stays
    ASSERT_TRUE(m_db.Flush());

    web.Url = "HTTP://U/";
    // A URL that differs only in letter case writes nothing.
    games->UpdateWebGamePages(web); // only letter case differs
    EXPECT_EQ(Queued(), "");
    web.PayUrl = "http://p2/";
    // Another pay page queues one update, which also stores the URL in the request's letter case.
    games->UpdateWebGamePages(web);
    EXPECT_EQ(Queued(), "U");
    EXPECT_EQ(games->FindGame(8)->PayPage, "http://p2/");
    EXPECT_EQ(games->FindGame(8)->GameUrl, "HTTP://U/");

    TGameStartRequest download{9, "Client", {}, {}, {}, {}, {}, "AA", 1, 2};
    const auto client = games->MergeDownloadGame(download);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->DownType, 1);
    ASSERT_TRUE(m_db.Flush());
    download.Hash = "";
    // An empty hash in the request changes nothing, as in the server document merge.
    games->MergeDownloadGame(download);
    EXPECT_EQ(Queued(), "");
    download.Hash = "BB";
    games->MergeDownloadGame(download);
    EXPECT_EQ(Queued(), "U");
    EXPECT_EQ(games->FindGame(9)->GameHash, "BB");
    download.GameType = 9;
    download.GameID = 10;
    // A request for a new id with type 9 is refused.
    EXPECT_FALSE(games->MergeDownloadGame(download));
}

TEST_F(GameManagerTest, OnlyTypesOneToThreeAreDownloadRequests)
{
    auto games = Make();
    // A default request is refused because its type is not 1 to 3.
    TGameStartRequest forgotten; // a request that never set its type
    forgotten.GameID = 20;
    forgotten.Name = "No type";
    forgotten.Hash = "AA";
    EXPECT_FALSE(games->MergeDownloadGame(forgotten));
    for (const int type : {0, 4, 5, 6})
    {
        TGameStartRequest request{30 + type, "Bad", {}, {}, {}, {}, {}, "AA", 0, type};
        EXPECT_FALSE(games->MergeDownloadGame(request)) << type;
    }
    EXPECT_TRUE(Ids(*games).empty());
    EXPECT_EQ(Queued(), "");

    // An existing game is left alone by a request that is not a download request.
    const auto client = games->AddGame("Client", "AA", 0, 2, 40);
    ASSERT_TRUE(m_db.Flush());
    // A web request for an existing client game is refused and writes nothing.
    EXPECT_FALSE(games->MergeDownloadGame({40, "Renamed", {}, {}, {}, {}, {}, "BB", 1, kGameTypeWeb}));
    EXPECT_EQ(games->FindGame(40)->GameName, "Client");
    EXPECT_EQ(Queued(), "");
    for (const int type : {1, 2, 3})
    {
        TGameStartRequest request{50 + type, "Good", {}, {}, {}, {}, {}, "AA", 0, type};
        const auto item = games->MergeDownloadGame(request);
        ASSERT_TRUE(item) << type;
        EXPECT_EQ(item->GameType, type);
    }
}

TEST_F(GameManagerTest, NothingIsInsideAFolderThatCannotBeResolved)
{
    // An empty folder resolves to nothing: no path, relative or not, lies inside it.
    EXPECT_FALSE(ResolveInsideFolder({}, "game.exe"));
    const fs::path folder = m_folder / "game";
    fs::create_directories(folder);
    std::ofstream(folder / "Game.exe") << "x";
    // Names are matched without letter case and the path as found on disk comes back.
    EXPECT_EQ(ResolveInsideFolder(folder, "game.exe"), folder / "Game.exe");
}

namespace
{
struct TFolderCase
{
    const char* Name;
    std::string CfgName;  // "" for none
    std::string Cfg;      // UTF-8 text
    const char* Encoding; // "UTF-16LE", "GBK" or "UTF-8"
    std::vector<std::string> Files;
    // Whether MergeInstalledFolder should return true.
    bool Updated;
    // Whether the folder should still exist afterwards; a folder whose cfg.ini names a missing or
    // escaping file is deleted.
    bool FolderKept;
    std::string GamePath; // relative to the folder
    // Expected BestWidth and GameState after an update.
    int Width = -1;
    int State = 0;
};

std::string Encode(const std::string& text, const char* encoding)
{
    // UTF-16LE text starts with the FF FE byte order mark.
    if (std::string(encoding) == "UTF-16LE")
        return "\xFF\xFE" + *Utf8ToUtf16Le(text);
    if (std::string(encoding) == "GBK")
        return *Utf8ToGbk(text);
    return text;
}
} // namespace

TEST_F(GameManagerTest, InstalledFolderMerges)
{
    const TFolderCase cases[] = {
        {"UTF-16LE, names in other letter case",
         "cfg.ini",
         "[game]\r\nmain=Bin\\Game.EXE\r\nBestw=800\r\nBesth=600\r\nParamstr=-full\r\n",
         "UTF-16LE",
         {"bin/game.exe"},
         true,
         true,
         "bin/game.exe",
         800,
         0},
        {"GBK names, upper-case CFG.INI",
         "CFG.INI",
         "[game]\nmain=游戏.exe\n",
         "GBK",
         {"游戏.exe"},
         true,
         true,
         "游戏.exe",
         -1,
         0},
        {"installer needed and present",
         "cfg.ini",
         "[game]\nisinstall=1\ninstall=setup\\Setup.exe\n",
         "UTF-8",
         {"setup/setup.exe"},
         true,
         true,
         "",
         -1,
         1},
        {"installer needed but missing",
         "cfg.ini",
         "[game]\nmain=a.exe\nisinstall=1\ninstall=setup.exe\n",
         "UTF-8",
         {"a.exe"},
         false,
         false,
         "",
         -1,
         0},
        {"main file missing", "cfg.ini", "[game]\nmain=missing.exe\n", "UTF-8", {"a.exe"}, false, false, "", -1, 0},
        {"main outside the folder",
         "cfg.ini",
         "[game]\nmain=..\\outside.exe\n",
         "UTF-8",
         {"a.exe"},
         false,
         false,
         "",
         -1,
         0},
        {"main absolute", "cfg.ini", "[game]\nmain=/bin/sh\n", "UTF-8", {"a.exe"}, false, false, "", -1, 0},
        {"main through a link out of the folder",
         "cfg.ini",
         "[game]\nmain=link/outside.exe\n",
         "UTF-8",
         {"a.exe"},
         false,
         false,
         "",
         -1,
         0},
        {"only one of the sizes",
         "cfg.ini",
         "[game]\nmain=a.exe\nBestw=800\nBesth=0\n",
         "UTF-8",
         {"a.exe"},
         true,
         true,
         "a.exe",
         -1,
         0},
        {"no cfg.ini", "", "", "UTF-8", {"a.exe"}, false, true, "", -1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TTempFolder root;
        const fs::path folder = root / "games" / "12";
        fs::create_directories(folder);
        std::ofstream(root / "outside.exe") << "x";
        // A link from inside the game folder to the temporary root; deleting the folder must not
        // follow it, as the outside.exe check shows.
        fs::create_directory_symlink(root.Path(), folder / "link");
        for (const auto& file : c.Files)
        {
            fs::create_directories((folder / file).parent_path());
            std::ofstream(folder / file) << "exe";
        }
        if (!c.CfgName.empty())
            std::ofstream(folder / c.CfgName, std::ios::binary) << Encode(c.Cfg, c.Encoding);

        auto games = Make();
        // Removing and adding again gives each case a new item with an empty GamePath.
        games->RemoveGame(12);
        games->AddGame("g", "", 0, 2, 12);
        // The folder is passed with a trailing slash; the stored paths come out in the form built
        // below.
        const bool updated = games->MergeInstalledFolder(12, folder.string() + "/", root / "games", root / "jpgs");
        EXPECT_EQ(updated, c.Updated);
        EXPECT_EQ(fs::exists(folder), c.FolderKept);
        EXPECT_TRUE(fs::exists(root / "outside.exe"));
        const auto item = games->FindGame(12);
        if (c.Updated)
        {
            // Without a main file GamePath is the folder with a trailing separator; GameUrl always
            // holds the same path.
            EXPECT_EQ(item->GamePath, c.GamePath.empty() ? (folder / "").string() : (folder / c.GamePath).string());
            EXPECT_EQ(item->GameUrl, item->GamePath);
            EXPECT_EQ(item->BestWidth, c.Width);
            EXPECT_EQ(item->GameState, c.State);
            EXPECT_EQ(item->InstallName, c.State ? (folder / "setup/setup.exe").string() : "");
            EXPECT_EQ(item->UpdateTime, Now());
        }
        else
            EXPECT_EQ(item->GamePath, "");
    }
}

TEST_F(GameManagerTest, FolderOutsideTheGameRootIsNeverDeleted)
{
    TTempFolder root;
    fs::create_directories(root / "games");
    std::ofstream(root / "games" / "cfg.ini") << "[game]\nmain=missing.exe\n";
    std::ofstream(root / "elsewhere.txt") << "keep";
    fs::create_directory_symlink(root.Path(), root / "games" / "13");
    std::ofstream(root / "cfg.ini") << "[game]\nmain=missing.exe\n";
    auto games = Make();
    games->AddGame("g", "", 0, 2, 12);
    // The game root itself, a link below it that leads out of it, and a folder beside it.
    EXPECT_FALSE(games->MergeInstalledFolder(12, root / "games", root / "games", root / "jpgs"));
    EXPECT_FALSE(games->MergeInstalledFolder(12, root / "games" / "13", root / "games", root / "jpgs"));
    EXPECT_FALSE(games->MergeInstalledFolder(12, root.Path(), root / "games", root / "jpgs"));
    EXPECT_TRUE(fs::exists(root / "games" / "cfg.ini"));
    EXPECT_TRUE(fs::exists(root / "elsewhere.txt"));
    EXPECT_TRUE(fs::is_symlink(root / "games" / "13"));
}

TEST_F(GameManagerTest, PreviewMovesToTheIconFolder)
{
    TTempFolder root;
    const fs::path folder = root / "games" / "12";
    fs::create_directories(folder);
    fs::create_directories(root / "jpgs");
    std::ofstream(folder / "Preview.JPG") << "new picture";
    // An older picture under the same name is replaced.
    std::ofstream(root / "jpgs" / "4294967303.jpg") << "old picture";
    auto games = Make();
    games->AddGame("g", "", 0, 2, kBigId);
    // The preview moves to the icon folder under the game's decimal id even though no cfg.ini is
    // there, so the call still returns false.
    EXPECT_FALSE(games->MergeInstalledFolder(kBigId, folder, root / "games", root / "jpgs"));
    EXPECT_EQ(ReadFileText(root / "jpgs" / "4294967303.jpg"), "new picture");
    EXPECT_FALSE(fs::exists(folder / "Preview.JPG"));
    EXPECT_TRUE(fs::exists(folder)); // without cfg.ini nothing else happens
}

TEST_F(GameManagerTest, StaleGamesWithAnInjectedClock)
{
    TTempFolder root;
    std::ofstream(root / "game.exe") << "x";
    auto games = Make();
    auto add = [&](std::int64_t id, int type, double daysAgo, bool available)
    {
        games->AddGame("g", "", 0, type, id);
        games->UpdateGame(id,
                          [&](TGameItem& item)
                          {
                              // A negative daysAgo leaves LastPlayTime at 0, the never-played
                              // case.
                              item.LastPlayTime = daysAgo < 0 ? 0 : Now() - daysAgo;
                              item.GamePath = available ? (root / "game.exe").string() : (root / "gone.exe").string();
                              item.GameUrl = available ? "http://g/" : "";
                          });
    };
    add(1, 2, 31, true);  // stale
    add(2, 2, 29, true);  // played recently
    add(3, 2, -1, true);  // never played: stale
    add(4, 2, 40, false); // not installed
    add(5, 5, 31, true);  // a web game with its address
    add(6, 5, 31, false); // a web game without one
    // Game 1 at 31 days and never-played 3 are stale; 2 at 29 days is not; 4 has no file; web game
    // 5 counts, while 6, with no file and no address, does not.
    EXPECT_EQ(games->GetStaleGames(30), (std::vector<std::int64_t>{1, 3, 5}));
    m_clock.Advance(std::chrono::hours(48));
    // Two days later game 2 is 31 days old and is stale too.
    EXPECT_EQ(games->GetStaleGames(30), (std::vector<std::int64_t>{1, 2, 3, 5}));
}
