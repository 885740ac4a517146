/*
 * Tests TQbLog, which keeps numbered entries with the writing thread's id in a list and starts a
 * fresh list once it holds kCapacity entries. It copies only category-255 entries to standard
 * error. When constructed with a path, it also writes every entry, plus an initialization and a
 * finalization line, to that file. A new log already holds one start-up entry.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/QbLog.h"
#include "support/TempFolder.h"

TEST(QbLog, KeepsAtMostCapacityEntriesUnderConcurrentWriters)
{
    TQbLog log;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2600;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back(
            [&log, t]
            {
                for (int i = 0; i < kPerThread; ++i)
                    log.LogFmt(127, 0, "w%d-%d", t, i);
            });
    for (auto& writer : writers)
        writer.join();

    // 1 start-up entry + 10400 written = 10401: the list was dropped ten times.
    const auto entries = log.Entries();
    // Ten drops of a full list leave 10401 - 10 × kCapacity entries, which is 401 when kCapacity
    // is 1000.
    ASSERT_EQ(entries.size(), 401u);
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        // Index restarts at 0 in each new list and equals the entry's position in it.
        EXPECT_EQ(entries[i].Index, static_cast<int>(i));
        EXPECT_NE(entries[i].ThreadId, 0) << "writers are not the main thread";
        distinct.insert(entries[i].Text);
    }
    EXPECT_EQ(distinct.size(), entries.size()) << "no entry lost or duplicated inside the list";
}

TEST(QbLog, StartsAFreshListAfterCapacity)
{
    TQbLog log;
    // The start-up entry counts toward Count, so this stops with the list exactly full.
    while (log.Count() < TQbLog::kCapacity)
        log.Log("filler");
    log.Log("first of the new list");
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Index, 0);
    EXPECT_EQ(entries[0].Text, "first of the new list");
    EXPECT_EQ(entries[0].ThreadId, 0) << "the test runs on the main thread";
}

TEST(QbLog, CopiesOnlyCategory255ToStandardError)
{
    TQbLog log;
    testing::internal::CaptureStderr();
    // Category 254 is the closest value below 255, showing that only 255 itself is copied.
    log.Log("quiet entry", 0, 254);
    log.Log("loud entry", 3, 255);
    const std::string copied = testing::internal::GetCapturedStderr();
    EXPECT_EQ(copied.find("quiet entry"), std::string::npos);
    EXPECT_NE(copied.find("loud entry"), std::string::npos);
}

TEST(QbLog, OperatorSinkReceivesEveryEntry)
{
    TTempFolder folder;
    const auto file = folder / "log.txt";
    {
        // The inner scope ends the log's life before the file is read, and the finalization line
        // is written at that point.
        TQbLog log(file.string());
        log.Log("entry one");
        log.LogFmt(12, 7, "entry %d of %s", 2, "two");
    }
    const std::string text = ReadFileText(file);
    EXPECT_NE(text.find("uQbLog.initialization"), std::string::npos);
    // Log without extra arguments is written as 127/0, and LogFmt writes its two numbers in the
    // order given, as the 12/7 line shows.
    EXPECT_NE(text.find("127/0 entry one"), std::string::npos);
    EXPECT_NE(text.find("12/7 entry 2 of two"), std::string::npos);
    EXPECT_NE(text.find("uQbLog.finalization"), std::string::npos);
}
