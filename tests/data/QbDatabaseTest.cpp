// Tests TQbDatabase against real encrypted SQLite files in a per-test temporary folder. The areas
// covered are creating, upgrading and restoring files, moving damaged files aside, how the
// pending-write queue merges inserts, updates and deletes per table and key, batched flushes and
// their UTF-16 error log, and flushing from several threads or a killed child process. Every
// database comes from the fixture's Make, which sets a one-hour flush interval, so commits happen
// only on Flush, Close or destruction unless a test shortens it. TRawDb opens the same file
// through its own keyed connection to plant old or odd files and to read back exactly what was
// stored. SQLITE_HAS_CODEC is defined before sqlite3.h is included so the header declares
// sqlite3_key.
#define SQLITE_HAS_CODEC 1
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "common/TextEncoding.h"
#include "data/QbDatabase.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace
{
// The key that Make and TRawDb use unless a test passes another. The wrong-key test passes a
// different key of the same length.
const std::string kKey = "Test#Key-15chr!";

// A keyed connection of the test's own, to prepare files and read what was written.
class TRawDb final
{
public:
    // Opens with SQLITE_OPEN_CREATE so a missing file is made, which lets tests build old-format
    // files from nothing. The key is applied before any statement runs, because the codec must
    // know it before the first page is read. Its return value is not checked, so a wrong key shows
    // up only when the first query fails.
    TRawDb(const fs::path& file, const std::string& key = kKey)
    {
        EXPECT_EQ(sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        sqlite3_key(m_db, key.data(), static_cast<int>(key.size()));
    }
    // sqlite3_close_v2 defers the close while statements are still open. Query finalizes each of
    // its statements, so none are left when this runs.
    ~TRawDb() { sqlite3_close_v2(m_db); }
    // Copying is deleted so that two objects never close the same handle.
    TRawDb(const TRawDb&) = delete;
    TRawDb& operator=(const TRawDb&) = delete;

    // Runs one or more ';'-separated statements. sqlite3_exec allocates error only on failure, and
    // gtest builds the streamed message only when the expectation fails, so the pointer printed
    // there is set. sqlite3_free(nullptr) does nothing.
    void Exec(const std::string& sql)
    {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << sql << ": " << error;
        sqlite3_free(error);
    }
    // Every row's columns joined by '|', rows joined by ';'.
    std::string Query(const std::string& sql)
    {
        // If prepare fails, stmt stays null; the loop then never steps and the result is "", and
        // sqlite3_finalize(nullptr) is a no-op.
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db);
        std::string out;
        // For example, one row of softver 4000 and dbver 13 gives "4000|13", and two one-column
        // rows "a" and "b" give "a;b".
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        {
            if (!out.empty())
                out += ';';
            for (int i = 0; i < sqlite3_column_count(stmt); ++i)
            {
                // SQL NULL comes back as a null pointer and is written as the text NULL, so it
                // cannot be told apart from a stored string "NULL".
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                out += (i ? "|" : "") + std::string(text ? text : "NULL");
            }
        }
        sqlite3_finalize(stmt);
        return out;
    }
    // The table's column names joined by ','.
    std::string Columns(const std::string& table)
    {
        std::string names;
        // Each table_info row reads cid|name|type|notnull|dflt|pk, so the name lies between the
        // first and second '|'. For example, "0|GameID|integer|1|NULL|1" yields GameID.
        for (const auto& row : SplitRows(Query("PRAGMA table_info(" + table + ")")))
            names += (names.empty() ? "" : ",") +
                     row.substr(row.find('|') + 1, row.find('|', row.find('|') + 1) - row.find('|') - 1);
        return names;
    }
    // Empty text gives no rows, and a trailing ';' adds no empty last row. Two ';' in a row do
    // give an empty element: "a;;b" yields "a", "" and "b".
    static std::vector<std::string> SplitRows(const std::string& text)
    {
        std::vector<std::string> rows;
        for (std::size_t start = 0; start < text.size();)
        {
            auto end = text.find(';', start);
            if (end == std::string::npos)
                end = text.size();
            rows.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return rows;
    }

private:
    sqlite3* m_db = nullptr;
};

// substr clamps n to the file's length, so a short file gives all of its bytes rather than
// throwing.
std::string Head(const fs::path& file, std::size_t n)
{
    return ReadFileText(file).substr(0, n);
}

// Each test gets a fresh folder, so file listings and existence checks see only what that test and
// the database made.
class QbDatabaseTest : public ::testing::Test
{
protected:
    fs::path DbPath() const { return m_folder / "ZNGame.db"; }
    fs::path BakPath() const { return m_folder / "ZNGame.bak"; }
    fs::path ErrPath() const { return m_folder / "DbErr.txt"; }
    // The database is only constructed here; each test calls OpenDatabase itself, and some test
    // behaviour before any open.
    std::unique_ptr<TQbDatabase> Make(const std::string& key = kKey)
    {
        auto db = std::make_unique<TQbDatabase>(key, ErrPath());
        db->SetFlushInterval(std::chrono::hours(1)); // flushes only when a test asks
        return db;
    }
    // Sorted, so comparisons with expected name lists do not depend on directory iteration order.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Makes a good database holding one DeleteFile row, and its backup.
    void MakeGoodFileWithBackup()
    {
        {
            // The first instance is destroyed at the end of this block without Close or Flush. The
            // restore tests later read the "kept" row back, so destruction must commit the queued
            // insert.
            auto db = Make();
            ASSERT_TRUE(db->OpenDatabase(DbPath()));
            db->AddInsert("DeleteFile", 1, {"INSERT INTO DeleteFile (ID, FileName) VALUES (?, ?)", {1, "kept"}});
        }
        auto db = Make(); // the second start checks the file and copies it to the backup
        ASSERT_TRUE(db->OpenDatabase(DbPath()));
        db->Close();
        // The damage, restore and wrong-key tests all depend on this backup being present.
        ASSERT_TRUE(fs::exists(BakPath()));
    }

    TTempFolder m_folder;
};

// Builds the insert text in one place, so the Describe() strings the queue and log tests expect
// match the queued statements character for character.
TSqlStatement InsertDeleteFile(std::int64_t id, const std::string& name)
{
    return {"INSERT INTO DeleteFile (ID, FileName) VALUES (?, ?)", {id, name}};
}

// The error log as UTF-8 ("" when there is none).
std::string ErrorLogText(const fs::path& file)
{
    // A missing log, or one shorter than the two-byte FF FE byte-order mark, counts as no log. If
    // the UTF-16LE conversion fails, a marker string is returned that no expected text matches, so
    // the test still fails.
    const std::string log = ReadFileText(file);
    if (log.size() < 2)
        return {};
    EXPECT_EQ(log.substr(0, 2), "\xFF\xFE");
    return Utf16LeToUtf8(log.substr(2)).value_or("(not UTF-16)");
}
} // namespace

TEST_F(QbDatabaseTest, NewFileHasTheFullSchemaAndIsEncrypted)
{
    auto db = Make();
    ASSERT_TRUE(db->OpenDatabase(DbPath()));
    db->Close();
    // Every plaintext SQLite file starts with these 16 bytes, so a different header shows the key
    // encrypted the file.
    EXPECT_NE(Head(DbPath(), 16), std::string("SQLite format 3\0", 16));

    TRawDb raw(DbPath());
    // Both the software and the schema version are written on a fresh file, not only when an old
    // one is upgraded.
    EXPECT_EQ(raw.Query("SELECT softver, dbver FROM QbDbVer"), "4000|13");
    // Ordering by rowid lists tables in creation order. sqlite_sequence is excluded because SQLite
    // adds it for AUTOINCREMENT tables.
    EXPECT_EQ(raw.Query("SELECT name FROM sqlite_master WHERE type='table' AND name<>'sqlite_sequence' ORDER BY rowid"),
              "QbDbVer;ShareFolders;ShareFiles;DownTasks;DownFiles;DeleteFile;GameItems;GameListItems;GameLists;"
              "DownHistory");
    EXPECT_EQ(raw.Query("SELECT sql FROM sqlite_master WHERE name='DeleteFile'"),
              "CREATE TABLE DeleteFile ( ID integer PRIMARY KEY AUTOINCREMENT NOT NULL,FileName nvarchar(260) NOT NULL "
              "DEFAULT '')");
    EXPECT_EQ(raw.Query("SELECT sql FROM sqlite_master WHERE name='ShareFolders'"),
              "CREATE TABLE ShareFolders ( ShareFolderID int PRIMARY KEY NOT NULL,FolderPath nvarchar(260) NOT NULL "
              "DEFAULT '',LastModifyTime integer,Special Boolean DEFAULT 0)");
    EXPECT_EQ(raw.Columns("GameItems"),
              "GameID,GameName,GameHash,GameType,GroupType,GamePath,SourceFile,GameUrl,GameVer,HomePage,PayPage,"
              "UpdateTime,FileSize,Tips,Infors,BestWidth,BestHeight,BBSUrl,SupportUrl,LastPlayTime,PlayCount,"
              "CmdString,DownType,GameState,InstallName,LinkCreated");
    // A clean first open must not create the error log at all.
    EXPECT_FALSE(fs::exists(ErrPath()));
}

// The program opens its database on a thread of its own while it starts: a new id asked
// for meanwhile waits for the next ids read from the file, never counts from 1.
TEST_F(QbDatabaseTest, AnIdAskedForDuringTheOpenWaitsForIt)
{
    {
        auto db = Make();
        ASSERT_TRUE(db->OpenDatabase(DbPath()));
        // Writes straight through ExecSQL rather than the queue, so the row is in the file before
        // Close.
        db->ExecSQL({"INSERT INTO GameItems (GameID, GameName) VALUES (41, 'kept')", {}});
        db->Close();
    }
    auto db = Make();
    std::promise<void> holding;
    std::future<void> held = holding.get_future();
    // The thread holds the connection lock for the whole open and signals only after taking it. So
    // GetTableNewId below cannot start before the open does; it has to wait for the lock.
    std::thread opening(
        [this, &db, &holding]
        {
            std::lock_guard lock(db->ConnectionLock());
            holding.set_value();
            EXPECT_TRUE(db->OpenDatabase(DbPath()));
        });
    held.wait();
    // 41 is the largest stored GameID, so 42 shows the id waited for the open. Had it counted from
    // an empty table it would be 1.
    EXPECT_EQ(db->GetTableNewId("GameItems"), 42);
    opening.join();
}

TEST_F(QbDatabaseTest, OlderVersionGainsMissingColumnsAndTables)
{
    {
        TRawDb raw(DbPath());
        // Builds a version-12 file whose GameItems has only two columns, with a row at ID 57.
        raw.Exec("CREATE TABLE QbDbVer(softver integer, dbver integer); INSERT INTO QbDbVer VALUES (3900, 12);"
                 "CREATE TABLE GameItems ( GameID integer PRIMARY KEY AUTOINCREMENT NOT NULL,GameName nvarchar(260))");
        raw.Exec("INSERT INTO GameItems (GameID, GameName) VALUES (57, 'old')");
    }
    auto db = Make();
    ASSERT_TRUE(db->OpenDatabase(DbPath()));
    // The next id is the stored maximum plus one, 57 + 1 = 58. Each call hands out a new id, and
    // the table name is matched regardless of case, so the lower-case call gets 59.
    EXPECT_EQ(db->GetTableNewId("GameItems"), 58);
    EXPECT_EQ(db->GetTableNewId("gameitems"), 59);
    // DownTasks did not exist before the upgrade, so its id counter starts at 1.
    EXPECT_EQ(db->GetTableNewId("DownTasks"), 1);
    db->Close();

    TRawDb raw(DbPath());
    EXPECT_EQ(raw.Query("SELECT softver, dbver FROM QbDbVer"), "4000|13");
    // Adding 0 forces a numeric result, so the added LinkCreated default reads 0 whatever its
    // affinity. BestWidth gets -1 from its declared default, and the old GameName value survives.
    EXPECT_EQ(raw.Query("SELECT LinkCreated + 0, BestWidth, GameName FROM GameItems"), "0|-1|old");
    // SQLite appends each ALTER TABLE ADD COLUMN definition to the stored CREATE text after ", ".
    // Finding it there shows the column was added in place, not by recreating the table.
    EXPECT_NE(raw.Query("SELECT sql FROM sqlite_master WHERE name='GameItems'")
                  .find(", LinkCreated boolean not null DEFAULT 0"),
              std::string::npos);
    EXPECT_EQ(raw.Query("SELECT count(*) FROM sqlite_master WHERE name='DownHistory'"), "1");
}

TEST_F(QbDatabaseTest, FileWithoutVersionTableIsStampedAndUpgraded)
{
    {
        TRawDb raw(DbPath());
        // A file with tables but no QbDbVer is treated as an old file: it is stamped with the
        // current version and gains the full schema.
        raw.Exec("CREATE TABLE Other(x integer)");
    }
    auto db = Make();
    ASSERT_TRUE(db->OpenDatabase(DbPath()));
    db->Close();
    TRawDb raw(DbPath());
    EXPECT_EQ(raw.Query("SELECT softver, dbver FROM QbDbVer"), "4000|13");
    EXPECT_EQ(raw.Query("SELECT count(*) FROM sqlite_master WHERE name='GameItems'"), "1");
}

TEST_F(QbDatabaseTest, NewerVersionIsUsedUnchanged)
{
    {
        auto db = Make();
        ASSERT_TRUE(db->OpenDatabase(DbPath()));
    }
    {
        TRawDb raw(DbPath());
        // Simulates a file written by a later version, with a higher version and a column unknown
        // to this one.
        raw.Exec("UPDATE QbDbVer SET softver = 5000, dbver = 14; ALTER TABLE GameItems ADD COLUMN Later integer;");
    }
    auto db = Make();
    ASSERT_TRUE(db->OpenDatabase(DbPath()));
    db->Close();
    TRawDb raw(DbPath());
    EXPECT_EQ(raw.Query("SELECT softver, dbver FROM QbDbVer"), "5000|14");
    // Existing columns keep their order and the unknown column stays, so nothing is dropped or
    // rebuilt.
    EXPECT_NE(raw.Columns("GameItems").find(",LinkCreated,Later"), std::string::npos);
    // A newer version is not taken for damage, so the file is not moved aside.
    EXPECT_FALSE(fs::exists(m_folder / "ZNGame.db.corrupt"));
}

TEST_F(QbDatabaseTest, DamagedFileIsMovedAsideAndRestoredFromBackup)
{
    MakeGoodFileWithBackup();
    std::string bytes = ReadFileText(DbPath());
    ASSERT_GT(bytes.size(), 4096u);
    // XOR with 0x5A flips 100 bytes past the first 4096, so the start of the file stays intact
    // while later data no longer decrypts.
    for (std::size_t i = 4096 + 100; i < 4096 + 200; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    const fs::path damaged = m_folder.Write("ZNGame.db", bytes);

    auto db = Make();
    ASSERT_TRUE(db->OpenDatabase(DbPath()));
    auto query = db->CreateQuery({"SELECT FileName FROM DeleteFile WHERE ID = ?", {1}});
    ASSERT_TRUE(query);
    ASSERT_FALSE(query->Eof());
    // The column is looked up by a lower-case name, so name lookup ignores case.
    EXPECT_EQ(query->StringByName("filename"), "kept");
    // The query is released before Close, so no statement is left open on the connection.
    query.reset();
    db->Close();
    // The damaged file is kept byte for byte under the .corrupt name rather than deleted.
    EXPECT_EQ(ReadFileText(m_folder / "ZNGame.db.corrupt"), bytes);
}

TEST_F(QbDatabaseTest, BackupOnlyIsRestored)
{
    MakeGoodFileWithBackup();
    fs::remove(DbPath());
    auto db = Make();
    ASSERT_TRUE(db->OpenDatabase(DbPath()));
    auto query = db->CreateQuery({"SELECT count(*) AS n FROM DeleteFile", {}});
    ASSERT_TRUE(query);
    // The alias n is read as N, again case-insensitively.
    EXPECT_EQ(query->IntegerByName("N"), 1);
    // The restored row has ID 1, so the next id is 2; ids are read from the restored file.
    EXPECT_EQ(db->GetTableNewId("DeleteFile"), 2);
}

TEST_F(QbDatabaseTest, NeitherFileCreatesAFreshDatabase)
{
    auto db = Make();
    ASSERT_TRUE(db->OpenDatabase(DbPath()));
    EXPECT_TRUE(db->IsConnected());
    EXPECT_EQ(db->FileName(), DbPath());
    db->Close();
    EXPECT_FALSE(db->IsConnected());
    // A first open creates no backup; only a later open of an existing file makes ZNGame.bak.
    EXPECT_EQ(Files(), (std::vector<std::string>{"ZNGame.db"}));
}

TEST_F(QbDatabaseTest, WrongKeyMovesTheFileAsideAndDeletesNothing)
{
    MakeGoodFileWithBackup();
    const std::string original = ReadFileText(DbPath());
    const std::string backup = ReadFileText(BakPath());

    // A key of the same length but different text cannot read either file. Both are moved aside
    // and a new empty database is created under this key.
    auto db = Make("Another-Key-15!");
    ASSERT_TRUE(db->OpenDatabase(DbPath()));
    auto query = db->CreateQuery({"SELECT count(*) FROM DeleteFile", {}});
    ASSERT_TRUE(query);
    // The new file has the schema but none of the old rows.
    EXPECT_EQ(query->AsInteger(0), 0);
    query.reset();
    db->Close();

    EXPECT_EQ(Files(), (std::vector<std::string>{"ZNGame.bak.corrupt", "ZNGame.db", "ZNGame.db.corrupt"}));
    EXPECT_EQ(ReadFileText(m_folder / "ZNGame.db.corrupt"), original);
    EXPECT_EQ(ReadFileText(m_folder / "ZNGame.bak.corrupt"), backup);
    // The new file opens under the new key and carries the current schema version.
    TRawDb fresh(DbPath(), "Another-Key-15!");
    EXPECT_EQ(fresh.Query("SELECT dbver FROM QbDbVer"), "13");
}

// For each case, row 5 is committed first, then the case queues its calls. The test compares the
// queue's Describe() strings, which are SQL text plus parameters in brackets with strings quoted,
// and finally the table's rows as "ID|FileName" joined by ';'.
TEST_F(QbDatabaseTest, QueueCases)
{
    // Row 5 is in the file before the queue starts; the other rows are not.
    struct TCase
    {
        const char* Name;
        std::function<void(TQbDatabase&)> Queue;
        std::vector<std::string> Expected; // queued statements, in order
        std::string Rows;                  // DeleteFile after a flush
    };
    auto insert = [](TQbDatabase& db, std::int64_t id)
    { db.AddInsert("DeleteFile", id, InsertDeleteFile(id, "new" + std::to_string(id))); };
    auto update = [](TQbDatabase& db, std::int64_t id) {
        db.AddUpdate("DeleteFile", id, {"UPDATE DeleteFile SET FileName = ? WHERE ID = ?", {"upd", id}});
    };
    const TCase cases[] = {
        {"insert then delete: nothing",
         [&](TQbDatabase& db)
         {
             insert(db, 7);
             db.AddDelete("DeleteFile", 7);
         },
         {},
         "5|old"},
        {"update then delete: only the delete",
         [&](TQbDatabase& db)
         {
             update(db, 5);
             db.AddDelete("DeleteFile", 5);
         },
         {"DELETE FROM DeleteFile WHERE ID = ? [5]"},
         ""},
        {"two deletes: one delete",
         [&](TQbDatabase& db)
         {
             db.AddDelete("DeleteFile", 5);
             // The second delete names the table in lower case yet still merges with the first, so
             // table names in the queue ignore case.
             db.AddDelete("deletefile", 5);
         },
         {"DELETE FROM DeleteFile WHERE ID = ? [5]"},
         ""},
        {"delete, insert, delete of a stored row: the delete stays",
         [&](TQbDatabase& db)
         {
             db.AddDelete("DeleteFile", 5);
             insert(db, 5);
             db.AddDelete("DeleteFile", 5);
         },
         {"DELETE FROM DeleteFile WHERE ID = ? [5]"},
         ""},
        {"delete then insert: the row is replaced",
         [&](TQbDatabase& db)
         {
             db.AddDelete("DeleteFile", 5);
             insert(db, 5);
         },
         {"DELETE FROM DeleteFile WHERE ID = ? [5]", "INSERT INTO DeleteFile (ID, FileName) VALUES (?, ?) [5, 'new5']"},
         "5|new5"},
        {"updates all stay, in order",
         [&](TQbDatabase& db)
         {
             insert(db, 7);
             update(db, 7);
             update(db, 7);
         },
         {"INSERT INTO DeleteFile (ID, FileName) VALUES (?, ?) [7, 'new7']",
          "UPDATE DeleteFile SET FileName = ? WHERE ID = ? ['upd', 7]",
          "UPDATE DeleteFile SET FileName = ? WHERE ID = ? ['upd', 7]"},
         "5|old;7|upd"},
        {"other rows and other tables are left alone",
         [&](TQbDatabase& db)
         {
             insert(db, 7);
             insert(db, 8);
             db.AddUpdate("DownTasks", 7, {"UPDATE DownTasks SET TaskName = 'a' WHERE ID = 7", {}});
             db.AddDelete("DeleteFile", 7);
         },
         {"INSERT INTO DeleteFile (ID, FileName) VALUES (?, ?) [8, 'new8']",
          "UPDATE DownTasks SET TaskName = 'a' WHERE ID = 7"},
         "5|old;8|new8"},
        {"a 64-bit key",
         [&](TQbDatabase& db)
         {
             // 0x80000005 is 2147483653, above the 32-bit signed range, and 5 + 2^32 is
             // 4294967301. If keys were cut to 32 bits, the latter would equal 5 and the delete of
             // 5 would cancel it. Both inserts staying shows keys are compared as full 64-bit
             // values.
             insert(db, 0x80000005LL);
             insert(db, 5 + (1LL << 32));
             db.AddDelete("DeleteFile", 5);
         },
         {"INSERT INTO DeleteFile (ID, FileName) VALUES (?, ?) [2147483653, 'new2147483653']",
          "INSERT INTO DeleteFile (ID, FileName) VALUES (?, ?) [4294967301, 'new4294967301']",
          "DELETE FROM DeleteFile WHERE ID = ? [5]"},
         "2147483653|new2147483653;4294967301|new4294967301"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Each case starts from a new file, so rows from an earlier case cannot leak into its
        // expected rows.
        fs::remove(DbPath());
        auto db = Make();
        ASSERT_TRUE(db->OpenDatabase(DbPath()));
        db->AddInsert("DeleteFile", 5, InsertDeleteFile(5, "old"));
        // Row 5 is now stored, which is what lets a later delete of 5 survive where a delete of an
        // uncommitted insert cancels out.
        ASSERT_TRUE(db->Flush());
        c.Queue(*db);
        std::vector<std::string> queued;
        for (const auto& entry : db->PendingSnapshot())
            queued.push_back(entry.Statement.Describe());
        EXPECT_EQ(queued, c.Expected);
        ASSERT_TRUE(db->Flush());
        // A successful flush empties the queue.
        EXPECT_TRUE(db->PendingSnapshot().empty());
        db->Close();
        TRawDb raw(DbPath());
        EXPECT_EQ(raw.Query("SELECT ID, FileName FROM DeleteFile ORDER BY ID"), c.Rows);
    }
    // No case may produce a failing statement.
    EXPECT_FALSE(fs::exists(ErrPath()));
}

TEST_F(QbDatabaseTest, TextAndDatesRoundTrip)
{
    auto db = Make();
    ASSERT_TRUE(db->OpenDatabase(DbPath()));
    // Non-ASCII text, quotes and SQL-like fragments are bound as a parameter, so the text must
    // come back verbatim and the table must survive.
    const std::string name = "游戏 🎮 'quoted' \"x\"; DROP TABLE GameItems; --";
    const double when = 45000.123456789;
    db->AddInsert("GameListItems", 1,
                  {"INSERT INTO GameListItems (ItemID, GameID, AddTime) VALUES (?, ?, ?)",
                   {1, std::int64_t{3000000000}, SqlDateTime(when)}});
    db->AddInsert("GameLists", 1, {"INSERT INTO GameLists (ListID, ListName) VALUES (?, ?)", {1, name}});
    ASSERT_TRUE(db->Flush());
    auto query = db->CreateQuery({"SELECT GameID, AddTime FROM GameListItems", {}});
    ASSERT_TRUE(query && !query->Eof());
    EXPECT_EQ(query->IntegerByName("GameID"), 3000000000);
    // The date comes back rounded to six decimal places, the same precision Describe prints in the
    // last check of this test.
    EXPECT_EQ(query->FloatByName("AddTime"), 45000.123457);
    query = db->CreateQuery({"SELECT ListName FROM GameLists", {}});
    ASSERT_TRUE(query && !query->Eof());
    EXPECT_EQ(query->AsString(0), name);
    query->Next();
    // Only one row was inserted, so a single Next reaches the end.
    EXPECT_TRUE(query->Eof());
    EXPECT_EQ(TSqlStatement({"?", {SqlDateTime(1.5), 2.25}}).Describe(), "? [1.500000, 2.250000]");
}

TEST_F(QbDatabaseTest, FailedStatementIsLoggedAndTheRestCommits)
{
    auto db = Make();
    ASSERT_TRUE(db->OpenDatabase(DbPath()));
    db->AddInsert("DeleteFile", 1, InsertDeleteFile(1, "a"));
    // The queue does not merge two inserts of the same key: both reach SQLite, and the second
    // fails its UNIQUE check.
    db->AddInsert("DeleteFile", 1, InsertDeleteFile(1, "duplicate"));
    db->AddInsert("DeleteFile", 2, InsertDeleteFile(2, "b"));
    // One failing statement does not fail the flush; the statements around it still commit.
    EXPECT_TRUE(db->Flush());
    db->Close();
    TRawDb raw(DbPath());
    EXPECT_EQ(raw.Query("SELECT FileName FROM DeleteFile ORDER BY ID"), "a;b");
    const std::string log = ReadFileText(ErrPath());
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.substr(0, 2), "\xFF\xFE");
    const auto text = Utf16LeToUtf8(log.substr(2));
    ASSERT_TRUE(text);
    // The log line is the failed statement's Describe text ending in CRLF, followed by SQLite's
    // message.
    EXPECT_NE(text->find("INSERT INTO DeleteFile (ID, FileName) VALUES (?, ?) [1, 'duplicate']\r\n"),
              std::string::npos);
    EXPECT_NE(text->find("UNIQUE constraint failed"), std::string::npos);
}

TEST_F(QbDatabaseTest, FailedCommitWritesTheBatchToTheErrorLog)
{
    auto db = Make();
    // A short busy timeout makes the blocked commit give up after about 50 ms instead of waiting.
    db->SetBusyTimeout(std::chrono::milliseconds(50));
    ASSERT_TRUE(db->OpenDatabase(DbPath()));
    // A reader in another connection holds a shared lock: the statements run, the commit
    // cannot take the file.
    TRawDb reader(DbPath());
    // The open read transaction holds a shared lock on the file until COMMIT. The test relies on
    // that lock stopping the writer's commit while its statements still run.
    reader.Exec("BEGIN");
    EXPECT_EQ(reader.Query("SELECT count(*) FROM DeleteFile"), "0");
    db->AddInsert("DeleteFile", 1, InsertDeleteFile(1, "lost"));
    db->AddSQL({"UPDATE DeleteFile SET FileName = ?", {"x"}});
    // The commit fails, so Flush reports false.
    EXPECT_FALSE(db->Flush());
    reader.Exec("COMMIT");
    // The failed batch is dropped from the queue, not kept for retry; its statements survive only
    // in the log.
    EXPECT_TRUE(db->PendingSnapshot().empty());

    const std::string log = ReadFileText(ErrPath());
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.substr(0, 2), "\xFF\xFE");
    const auto text = Utf16LeToUtf8(log.substr(2));
    ASSERT_TRUE(text);
    // Every statement of the batch is listed in queue order, each ending in CRLF, before the line
    // that names the failed commit.
    EXPECT_EQ(text->substr(0, text->find("Commit failed")),
              "INSERT INTO DeleteFile (ID, FileName) VALUES (?, ?) [1, 'lost']\r\n"
              "UPDATE DeleteFile SET FileName = ? ['x']\r\n");
    EXPECT_NE(text->find("Commit failed: database is locked\r\n"), std::string::npos);
    EXPECT_EQ(ReadFileText(ErrPath()).substr(0, 2), "\xFF\xFE");

    // The rolled-back transaction left the connection usable.
    db->AddInsert("DeleteFile", 2, InsertDeleteFile(2, "next"));
    EXPECT_TRUE(db->Flush());
    // The reader sees only ID 2: the rolled-back batch left no row behind, and the next batch
    // committed normally.
    EXPECT_EQ(reader.Query("SELECT ID FROM DeleteFile"), "2");
}

TEST_F(QbDatabaseTest, StatementThatRollsTheTransactionBackLosesTheWholeBatchAndSaysSo)
{
    // Some failures make SQLite end the transaction itself: the batch stays all or nothing
    // and the error log says that nothing of it was committed.
    struct TCase
    {
        const char* Name;
        std::function<void(TQbDatabase&)> Prepare;
        TSqlStatement Failing;
    };
    const TCase cases[] = {
        {"conflict with ROLLBACK",
         [](TQbDatabase&) {},
         {"INSERT OR ROLLBACK INTO DeleteFile (ID, FileName) VALUES (?, ?)", {1, "duplicate"}}},
        {"disk full",
         [](TQbDatabase& db)
         {
             // The file may not grow: a row too big for the pages it has fails with SQLITE_FULL.
             auto pages = db.CreateQuery({"PRAGMA page_count", {}});
             ASSERT_TRUE(pages);
             const auto count = pages->AsInteger(0);
             pages.reset();
             db.LockConnection();
             // With max_page_count set to the current page count, the file cannot grow, so the
             // 10000-byte row, which needs new pages, fails with SQLITE_FULL.
             db.ExecSQL({"PRAGMA max_page_count = " + std::to_string(count), {}});
             db.UnlockConnection();
         },
         InsertDeleteFile(3, std::string(10000, 'x'))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        fs::remove(DbPath());
        fs::remove(ErrPath());
        auto db = Make();
        ASSERT_TRUE(db->OpenDatabase(DbPath()));
        db->AddInsert("DeleteFile", 1, InsertDeleteFile(1, "before"));
        ASSERT_TRUE(db->Flush());
        c.Prepare(*db);
        db->AddInsert("DeleteFile", 2, InsertDeleteFile(2, "first"));
        db->AddSQL(c.Failing);
        db->AddInsert("DeleteFile", 4, InsertDeleteFile(4, "after"));
        // The batch holds the failing statement between two good ones, and all three must be lost
        // together.
        EXPECT_FALSE(db->Flush());
        EXPECT_TRUE(db->PendingSnapshot().empty());
        auto rows = db->CreateQuery({"SELECT group_concat(FileName) FROM DeleteFile", {}});
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows->AsString(0), "before") << "nothing of the batch is in the file";
        rows.reset();

        const std::string text = ErrorLogText(ErrPath());
        // The count in the message is the batch size: the inserts of 2 and 4 plus the failing
        // statement make 3.
        const auto rolledBack = text.find("none of these 3 statements was committed");
        EXPECT_NE(rolledBack, std::string::npos) << text;
        for (const auto& statement : {InsertDeleteFile(2, "first"), c.Failing, InsertDeleteFile(4, "after")})
            EXPECT_LT(text.find(statement.Describe() + "\r\n"), rolledBack) << statement.Describe();
        // No commit was attempted, so the log must not report a commit failure as well.
        EXPECT_EQ(text.find("Commit failed"), std::string::npos) << text;

        // The connection goes on with the next batch.
        db->LockConnection();
        // Lifts the page limit again, so the next batch can grow the file. In the conflict case
        // this is harmless.
        db->ExecSQL({"PRAGMA max_page_count = 1000000", {}});
        db->UnlockConnection();
        db->AddInsert("DeleteFile", 5, InsertDeleteFile(5, "next"));
        EXPECT_TRUE(db->Flush());
        db->Close();
        TRawDb raw(DbPath());
        EXPECT_EQ(raw.Query("SELECT FileName FROM DeleteFile ORDER BY ID"), "before;next");
    }
}

TEST_F(QbDatabaseTest, WritesThatCannotBeCommittedAtCloseGoToTheErrorLog)
{
    struct TCase
    {
        const char* Name;
        std::function<void(TQbDatabase&)> Prepare;
    };
    const TCase cases[] = {
        {"no connection was ever opened", [](TQbDatabase&) {}},
        {"the last transaction cannot begin",
         [this](TQbDatabase& db)
         {
             ASSERT_TRUE(db.OpenDatabase(DbPath()));
             db.LockConnection();
             // The flush at Close begins its own transaction, and SQLite refuses a BEGIN inside an
             // open transaction, so the queued write cannot be committed.
             db.ExecSQL({"BEGIN", {}}); // a transaction left open: the next BEGIN fails
             db.UnlockConnection();
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        fs::remove(ErrPath());
        auto db = Make();
        c.Prepare(*db);
        db->AddInsert("DeleteFile", 7, InsertDeleteFile(7, "at exit"));
        // Close runs with the write still queued, either with no connection or with one whose
        // BEGIN fails.
        db->Close();
        // After Close the queue is empty either way; the write lives on only in the log.
        EXPECT_TRUE(db->PendingSnapshot().empty());
        const std::string text = ErrorLogText(ErrPath());
        const auto statement = text.find(InsertDeleteFile(7, "at exit").Describe() + "\r\n");
        ASSERT_NE(statement, std::string::npos) << text;
        // Searching from the statement's position requires the not-committed note to come after
        // it.
        EXPECT_NE(text.find("not committed", statement), std::string::npos) << text;
    }
}

TEST_F(QbDatabaseTest, DamagedFileThatCannotBeMovedAsideIsLeftAloneAndNotOpened)
{
    MakeGoodFileWithBackup();
    // A name whose ".corrupt" form is too long for the file system: the move fails, while a
    // copy over it (through "<name>.tmp") would still succeed.
    const std::string stem(247, 'd');
    const fs::path file = m_folder / (stem + ".db");
    const fs::path backup = m_folder / (stem + ".bak");
    std::string bytes = ReadFileText(DbPath());
    for (std::size_t i = 4096 + 100; i < 4096 + 200; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    m_folder.Write(file.filename().string(), bytes);
    fs::copy_file(BakPath(), backup);
    const std::string backupBytes = ReadFileText(backup);
    const auto before = Files();

    auto db = Make();
    // Since the damaged file cannot be moved aside, the open fails rather than restoring the
    // backup over it.
    EXPECT_FALSE(db->OpenDatabase(file));
    EXPECT_FALSE(db->IsConnected());
    db->Close();
    EXPECT_EQ(ReadFileText(file), bytes);
    EXPECT_EQ(ReadFileText(backup), backupBytes);
    // The folder listing is unchanged, so no temporary or restored file was left behind.
    EXPECT_EQ(Files(), before);
}

TEST_F(QbDatabaseTest, BooleanColumnsHoldNumbersInNewAndUpgradedFiles)
{
    // Rows that take a Boolean column's default must match "= 0" in a file made by the
    // schema and in an older file whose columns were declared with the words False/True.
    auto countWhere = [](TQbDatabase& db, const std::string& sql)
    {
        auto query = db.CreateQuery({sql, {}});
        EXPECT_TRUE(query);
        // A failed query yields -1, which fails the count expectations as well as the EXPECT_TRUE.
        return query ? query->AsInteger(0) : -1;
    };
    auto insertDefaults = [](TQbDatabase& db)
    {
        // Each insert leaves the table's Boolean column to its default.
        db.AddInsert("DownFiles", 100, {"INSERT INTO DownFiles (ID, FileName) VALUES (100, 'new')", {}});
        db.AddInsert("GameItems", 100, {"INSERT INTO GameItems (GameID, GameName) VALUES (100, 'new')", {}});
        db.AddInsert("ShareFolders", 100, {"INSERT INTO ShareFolders (ShareFolderID) VALUES (100)", {}});
        EXPECT_TRUE(db.Flush());
    };
    {
        auto db = Make();
        ASSERT_TRUE(db->OpenDatabase(DbPath()));
        insertDefaults(*db);
        EXPECT_EQ(countWhere(*db, "SELECT count(*) FROM DownFiles WHERE Finish = 0"), 1);
        EXPECT_EQ(countWhere(*db, "SELECT count(*) FROM GameItems WHERE LinkCreated = 0"), 1);
        EXPECT_EQ(countWhere(*db, "SELECT count(*) FROM ShareFolders WHERE Special = 0"), 1);
    }

    fs::remove(DbPath());
    {
        TRawDb raw(DbPath());
        raw.Exec("CREATE TABLE QbDbVer(softver integer, dbver integer); INSERT INTO QbDbVer VALUES (3900, 12);"
                 "CREATE TABLE DownFiles ( ID integer PRIMARY KEY AUTOINCREMENT NOT NULL,FileName nvarchar(260) NOT "
                 "NULL DEFAULT '',Finish boolean not null DEFAULT False);"
                 "INSERT INTO DownFiles (ID, FileName) VALUES (1, 'default');"
                 "INSERT INTO DownFiles (ID, FileName, Finish) VALUES (2, 'true', 'True');"
                 "INSERT INTO DownFiles (ID, FileName, Finish) VALUES (3, 'one', 1);"
                 "CREATE TABLE ShareFolders ( ShareFolderID int PRIMARY KEY NOT NULL,Special Boolean DEFAULT FALSE);"
                 "INSERT INTO ShareFolders (ShareFolderID) VALUES (1);"
                 // A row from before the column was added reads the column's declared default.
                 "CREATE TABLE GameItems ( GameID integer PRIMARY KEY AUTOINCREMENT NOT NULL,GameName nvarchar(260));"
                 "INSERT INTO GameItems (GameID, GameName) VALUES (1, 'old');"
                 "ALTER TABLE GameItems ADD COLUMN LinkCreated boolean not null DEFAULT False;");
        ASSERT_EQ(raw.Query("SELECT typeof(Finish) FROM DownFiles WHERE ID = 1"), "text");
    }
    // The upgrade runs on the first open. The second open only checks that the converted values
    // and schema hold, with no further change.
    for (int start = 0; start < 2; ++start) // the second start finds nothing left to change
    {
        SCOPED_TRACE(start);
        auto db = Make();
        ASSERT_TRUE(db->OpenDatabase(DbPath()));
        if (start == 0)
            insertDefaults(*db);
        // Finish = 0 counts row 1, whose text default was converted, plus row 100. Finish = 1
        // counts row 2, whose 'True' was converted, plus row 3, which was already 1.
        EXPECT_EQ(countWhere(*db, "SELECT count(*) FROM DownFiles WHERE Finish = 0"), 2);
        EXPECT_EQ(countWhere(*db, "SELECT count(*) FROM DownFiles WHERE Finish = 1"), 2);
        // Old row 1 and new row 100 both read LinkCreated as 0, including the row from before the
        // column was added.
        EXPECT_EQ(countWhere(*db, "SELECT count(*) FROM GameItems WHERE LinkCreated = 0"), 2);
        EXPECT_EQ(countWhere(*db, "SELECT count(*) FROM ShareFolders WHERE Special = 0"), 2);
        EXPECT_EQ(countWhere(*db, "SELECT count(*) FROM DownFiles WHERE typeof(Finish) <> 'integer'"), 0);
    }
    TRawDb raw(DbPath());
    // No table's stored CREATE text keeps a False or True default after the upgrade.
    EXPECT_EQ(raw.Query("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%DEFAULT False%' OR sql LIKE '%DEFAULT "
                        "True%'"),
              "0");
    EXPECT_EQ(raw.Query("PRAGMA integrity_check"), "ok");
    // The upgrade leaves exactly the database and its backup, with no .corrupt or temporary files.
    EXPECT_EQ(Files(), (std::vector<std::string>{"ZNGame.bak", "ZNGame.db"}));
}

TEST_F(QbDatabaseTest, BatchesAreKeptWhileNoConnectionIsOpen)
{
    auto db = Make();
    db->AddInsert("DeleteFile", 1, InsertDeleteFile(1, "early"));
    // With no connection, Flush fails but keeps the batch queued rather than dropping it.
    EXPECT_FALSE(db->Flush());
    EXPECT_EQ(db->PendingSnapshot().size(), 1u);
    // Queries return an empty result while nothing is open.
    EXPECT_FALSE(db->CreateQuery({"SELECT 1", {}}));
    ASSERT_TRUE(db->OpenDatabase(DbPath()));
    // The batch queued before the open commits once a connection exists.
    EXPECT_TRUE(db->Flush());
    db->Close();
    TRawDb raw(DbPath());
    EXPECT_EQ(raw.Query("SELECT FileName FROM DeleteFile"), "early");
}

TEST_F(QbDatabaseTest, SubmitThreadCommitsOnItsOwnAndCloseUnderTheLockDoesNotHang)
{
    auto db = Make();
    // A 20 ms interval lets the submit thread commit on its own, without any call to Flush.
    db->SetFlushInterval(std::chrono::milliseconds(20));
    ASSERT_TRUE(db->OpenDatabase(DbPath()));
    db->AddInsert("DeleteFile", 1, InsertDeleteFile(1, "by the thread"));
    // Polls for up to 500 × 10 ms = 5 s for the thread's commit.
    for (int i = 0; i < 500 && !db->PendingSnapshot().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(db->PendingSnapshot().empty());

    // Close while holding the connection lock, with writes queued and the thread due.
    auto closed = std::async(std::launch::async,
                             [&]
                             {
                                 // 20 inserts spaced 3 ms apart span several 20 ms flush periods,
                                 // so the submit thread is busy while Close runs.
                                 for (int i = 0; i < 20; ++i)
                                 {
                                     db->AddInsert("DeleteFile", 10 + i, InsertDeleteFile(10 + i, "q"));
                                     std::this_thread::sleep_for(std::chrono::milliseconds(3));
                                 }
                                 db->LockConnection();
                                 db->Close();
                                 db->UnlockConnection();
                             });
    // A 20-second limit turns a hang in Close into a test failure.
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    TRawDb raw(DbPath());
    // 21 = the first row + 20 queued ones, so Close committed whatever the thread had not yet
    // written.
    EXPECT_EQ(raw.Query("SELECT count(*) FROM DeleteFile"), "21");
}

TEST_F(QbDatabaseTest, ConcurrentFlushesKeepTheirOrder)
{
    auto db = Make();
    // A 1 ms interval keeps the submit thread flushing almost constantly, alongside the two
    // flushing threads.
    db->SetFlushInterval(std::chrono::milliseconds(1));
    ASSERT_TRUE(db->OpenDatabase(DbPath()));
    db->AddInsert("DeleteFile", 1, InsertDeleteFile(1, ""));
    ASSERT_TRUE(db->Flush());
    // Each step appends its number to the row; two other threads and the submit thread
    // flush all the time. Any batch committed before an older one shows in the text.
    constexpr int kSteps = 400;
    std::atomic<bool> done{false};
    auto flushing = [&]
    {
        while (!done)
            db->Flush();
    };
    std::thread first(flushing);
    std::thread second(flushing);
    std::string expected;
    for (int i = 1; i <= kSteps; ++i)
    {
        const std::string step = "," + std::to_string(i);
        // Updates of one key are never merged, so all 400 appends reach the file. Their
        // concatenation order records the commit order: the expected text is ",1,2,…,400".
        db->AddUpdate("DeleteFile", 1, {"UPDATE DeleteFile SET FileName = FileName || ? WHERE ID = 1", {step}});
        expected += step;
        // The main thread also flushes every fifth step, adding a third caller.
        if (i % 5 == 0)
            db->Flush();
    }
    done = true;
    first.join();
    second.join();
    db->Close();
    TRawDb raw(DbPath());
    EXPECT_EQ(raw.Query("SELECT FileName FROM DeleteFile"), expected);
    EXPECT_FALSE(fs::exists(ErrPath()));
}

TEST_F(QbDatabaseTest, KeysAndTableErrors)
{
    auto db = Make();
    // New ids can be handed out before any open; an empty table counts from 1.
    EXPECT_EQ(db->GetTableNewId("DeleteFile"), 1);
    EXPECT_THROW(db->GetTableNewId("NoSuchTable"), EQbDbException);
    EXPECT_THROW(db->AddDelete("NoSuchTable", 1), EQbDbException);
    // A blob type is rejected, while an empty type maps to Unknown.
    EXPECT_THROW(TQbDbField("x", "blob"), EQbDbException);
    EXPECT_EQ(TQbDbField("x", "nvarchar(260) NOT NULL").DataKind(), TQbDataKind::WideString);
    // The type is matched regardless of case and from its first word, so trailing words such as
    // DEFAULT FALSE do not matter.
    EXPECT_EQ(TQbDbField("x", "Boolean DEFAULT FALSE").DataKind(), TQbDataKind::Boolean);
    EXPECT_EQ(TQbDbField("x", "real").DataKind(), TQbDataKind::Float);
    EXPECT_EQ(TQbDbField("x", "").DataKind(), TQbDataKind::Unknown);
    ASSERT_TRUE(db->FindTable("gameitems"));
    EXPECT_EQ(db->FindTable("gameitems")->KeyField(), "GameID");
}

TEST_F(QbDatabaseTest, KillDuringFlushLeavesAFileThatOpens)
{
    {
        auto db = Make();
        ASSERT_TRUE(db->OpenDatabase(DbPath()));
    }
    // The child opens the same file and key and commits batches, printing "flushed" after each
    // one.
    TChildProcess child({ZENLA_DB_FLUSH_CHILD, DbPath().string(), ErrPath().string(), kKey});
    // Let a few batches commit, then kill the child in the middle of the next one.
    int flushed = 0;
    ASSERT_TRUE(child.WaitForLine([&](const std::string& l) { return l == "flushed" && ++flushed == 3; }))
        << "the child ended early";
    // A short pause after the third batch lets the kill land during the next batch.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    // The child must die by the signal, not exit on its own first.
    EXPECT_EQ(child.Kill().Signal, SIGKILL);

    auto db = Make();
    ASSERT_TRUE(db->OpenDatabase(DbPath()));
    // An interrupted write must not make the file look damaged.
    EXPECT_FALSE(fs::exists(m_folder / "ZNGame.db.corrupt"));
    auto query = db->CreateQuery({"SELECT count(*) FROM DeleteFile", {}});
    ASSERT_TRUE(query);
    const auto rows = query->AsInteger(0);
    EXPECT_GE(rows, 1500);
    // The child commits 500 rows per batch, so three batches give 1500 and a fourth gives 2000.
    // Any count in between, such as 1750, would mean part of a batch survived the kill.
    EXPECT_EQ(rows % 500, 0) << "a batch was committed in part";
}

TEST(QbDatabasePaths, DatabaseInTheDataFolderErrorLogInTheConfigFolder)
{
    TTempFolder home;
    // TScopedEnv sets ZENLA_HOME for this test, and both default paths are built under that
    // folder.
    TScopedEnv env("ZENLA_HOME", home.Path().string());
    EXPECT_EQ(TQbDatabase::DefaultFilePath(), home / "data" / "ZNGame.db");
    EXPECT_EQ(TQbDatabase::DefaultErrorLog(), home / "config" / "DbErr.txt");
}
