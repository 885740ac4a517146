/*
 * Checks that DownRows writes and reads task and file rows in a real database opened in a
 * temporary folder. Each batch of inserts, updates or deletes is followed by Flush, asserted true,
 * before LoadTasks reads back. The second test puts Finish values into the SQL text directly, to
 * see how LoadTasks reads them.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "data/QbDatabase.h"
#include "download/DownRows.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

TEST(DownRows, TasksAndFilesComeBackAsStoredWithBoundValues)
{
    TTempFolder folder;
    TQbDatabase db("down-rows-key", folder / "DbErr.txt");
    ASSERT_TRUE(db.OpenDatabase(folder / "ZNGame.db"));

    TDownTaskParams task;
    task.ID = static_cast<std::int32_t>(db.GetTableNewId("DownTasks"));
    task.GameID = 77;
    task.TaskType = kTaskSeed;
    // Apostrophes, non-ASCII text and statement-like text must come back unchanged; pasted into
    // the SQL text instead of bound, the first quote would end the string early.
    task.TaskName = "O'Brien's 游戏'); drop table DownFiles; --";
    task.GameType = 3;
    DownRows::InsertTask(db, task);

    TDownItemEx big;
    big.ID = static_cast<std::int32_t>(db.GetTableNewId("DownFiles"));
    big.FileOrder = 1;
    big.TaskID = task.ID;
    big.FileName = "it's.qb";
    big.DestFileName = "/games/it's/it's.qb";
    // 2^32 + 1025 = 4294968321; a 32-bit column would keep only 1025, and RecvSize of 2^32 would
    // come back as 0.
    big.FileSize = (std::int64_t{1} << 32) + 1025; // over 32 bits
    big.InetSize = 5;
    big.FileHash = TextToHash("00112233445566778899AABBCCDDEEFF");
    big.Url = "http://h/api?id=1&hash=x";
    big.Method = kMethodHttp;
    big.RecvSize = (std::int64_t{1} << 32);
    big.Finish = 0;
    DownRows::InsertFile(db, big);
    // A copy with a new ID, inserted after big but given FileOrder 0, so Items[0] being this row
    // shows the load sorts by FileOrder and not by insertion.
    TDownItemEx first = big;
    first.ID = static_cast<std::int32_t>(db.GetTableNewId("DownFiles"));
    first.FileOrder = 0;
    first.Finish = 1;
    DownRows::InsertFile(db, first);
    ASSERT_TRUE(db.Flush());

    big.Finish = 1;
    DownRows::UpdateFile(db, big);
    ASSERT_TRUE(db.Flush());

    auto tasks = DownRows::LoadTasks(db);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].TaskName, task.TaskName);
    EXPECT_EQ(tasks[0].GameID, 77);
    EXPECT_EQ(tasks[0].TaskType, kTaskSeed);
    ASSERT_EQ(tasks[0].Items.size(), 2u);
    EXPECT_EQ(tasks[0].Items[0].ID, first.ID); // in FileOrder
    const TDownItemEx& back = tasks[0].Items[1];
    EXPECT_EQ(back.FileName, big.FileName);
    EXPECT_EQ(back.DestFileName, big.DestFileName);
    EXPECT_EQ(back.FileSize, big.FileSize);
    EXPECT_EQ(back.RecvSize, big.RecvSize);
    EXPECT_EQ(back.FileHash, big.FileHash);
    EXPECT_EQ(back.Url, big.Url);
    EXPECT_EQ(back.Method, kMethodHttp);
    EXPECT_EQ(back.Finish, 1);

    DownRows::DeleteTask(db, task.ID, {first.ID, big.ID});
    ASSERT_TRUE(db.Flush());
    EXPECT_TRUE(DownRows::LoadTasks(db).empty());
}

TEST(DownRows, FinishStoredAsTextIsReadAsItsMeaning)
{
    TTempFolder folder;
    TQbDatabase db("down-rows-key", folder / "DbErr.txt");
    ASSERT_TRUE(db.OpenDatabase(folder / "ZNGame.db"));
    DownRows::InsertTask(db, {1, 5, kTaskGame, "t", 0, {}});
    // Spliced into the statement text rather than bound, so the column holds these literally;
    // expected reads 'True' and 'true' as 1, 'False' as 0, and 1 and 0 as themselves.
    const char* stored[] = {"'True'", "'False'", "'true'", "1", "0"};
    for (int i = 0; i < 5; ++i)
        db.AddSQL(
            {std::string("insert into DownFiles (ID, FileOrder, TaskID, Finish) values(?, ?, 1, ") + stored[i] + ")",
             {std::int64_t{i + 1}, std::int64_t{i}}});
    ASSERT_TRUE(db.Flush());
    const auto tasks = DownRows::LoadTasks(db);
    ASSERT_EQ(tasks.size(), 1u);
    ASSERT_EQ(tasks[0].Items.size(), 5u);
    const int expected[] = {1, 0, 1, 1, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tasks[0].Items[static_cast<std::size_t>(i)].Finish, expected[i]) << stored[i];
}
