#include <chrono>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/ManualClock.h"
#include "ui/PlayTimeStat.h"
#include "ui/TempLoginReminder.h"

using namespace std::chrono_literals;

namespace
{
constexpr std::int64_t kFirst = 300000;  // TempLogin Interval
constexpr std::int64_t kSecond = 900000; // TempLogin Maximum

TEST(TempLoginReminderTest, StepTable)
{
    struct TCase
    {
        std::int64_t elapsed;
        int count;
        int strip;
        TReminderStep step;
    };
    const TCase cases[] = {
        {kFirst - 1, 0, 0, {}},
        {kFirst, 0, 0, {true, 0, false}},
        {kFirst, 0, 3, {true, 0, false}}, // over the save question
        {kFirst, 0, 1, {}},               // never over the registration strip
        {kFirst, 0, 2, {}},               // nor over the greeting
        {kSecond, 0, 0, {true, 1, true}}, // no reminder yet at the second delay: the urgent form
        {kFirst + 5000, 1, 0, {}},        // the second waits for the second delay
        {kSecond, 1, 0, {true, 0, false}},
        {kSecond * 10, 2, 0, {}}, // at most two
    };
    for (const TCase& c : cases)
        EXPECT_EQ(NextTempLoginReminder(c.elapsed, c.count, c.strip, kFirst, kSecond), c.step)
            << c.elapsed << " " << c.count << " " << c.strip;
}

TEST(TempLoginReminderTest, ShowsTwoRemindersOnTheClock)
{
    TManualClock clock;
    TTempLoginReminder reminder(clock);
    std::vector<std::pair<std::int64_t, int>> shown; // seconds since opening, button
    for (int second = 1; second <= 1000; ++second)
    {
        clock.Advance(1s);
        const int strip = 0; // the player closes every strip at once
        if (const TReminderStep step = reminder.Tick(strip, kFirst, kSecond); step.Show)
            shown.emplace_back(second, step.Button);
    }
    const std::vector<std::pair<std::int64_t, int>> expected{{300, 0}, {900, 0}};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(reminder.Count(), 2);
}

TEST(PlayTimeStatTest, RecordsOlderThanAMinuteAreCountedOnce)
{
    TManualClock clock;
    TPlayTimeStat stat(clock);
    std::vector<std::pair<int, qint64>> counted;
    QObject::connect(&stat, &TPlayTimeStat::OnPlayTime,
                     [&](int kind, qint64 gameId) { counted.emplace_back(kind, gameId); });
    EXPECT_FALSE(stat.Running());
    stat.AddRecord(5, 501, 77); // web game
    clock.Advance(30s);
    stat.AddRecord(1, 12, 12); // Flash game
    EXPECT_TRUE(stat.Running());

    clock.Advance(30s); // the first is exactly 60 000 ms old: not yet older
    stat.Tick();
    EXPECT_TRUE(counted.empty());
    clock.Advance(1s);
    stat.Tick();
    EXPECT_EQ(counted, (std::vector<std::pair<int, qint64>>{{5, 77}}));
    EXPECT_TRUE(stat.Running());

    clock.Advance(30s);
    stat.Tick();
    stat.Tick(); // counted once, then forgotten
    EXPECT_EQ(counted, (std::vector<std::pair<int, qint64>>{{5, 77}, {1, 12}}));
    EXPECT_TRUE(stat.Records().empty());
    EXPECT_FALSE(stat.Running()); // the timer stops with no record left

    stat.AddRecord(5, 502, 78);
    stat.Clear();
    EXPECT_FALSE(stat.Running());
    clock.Advance(120s);
    stat.Tick();
    EXPECT_EQ(counted.size(), 2u);
}
} // namespace
