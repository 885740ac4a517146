/*
 * Checks the date-time value, a double counting days from midnight on 1899-12-30 with the time of
 * day as its fraction, through EncodeDateTime and DecodeDateTime, its text form in both
 * directions, and conversion to and from std::chrono::system_clock. EncodeDateTime returns an
 * empty optional for impossible dates or times. TextToDateTime returns the caller's fallback
 * instead.
 */
#include <gtest/gtest.h>

#include "common/DateTime.h"

TEST(DateTime, DayCountEpochAndKnownDays)
{
    struct TCase
    {
        TDateTimeParts parts;
        TDateTime expected;
    };
    // 1900 is not a leap year, so the count runs as follows: 1899-12-30 plus 2 days reaches
    // 1900-01-01, and 31 plus 28 more days reach 61 on 1900-03-01.
    const TCase cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},    {{1899, 12, 31, 12, 0, 0, 0}, 1.5},  {{1900, 3, 1, 0, 0, 0, 0}, 61.0},
        {{2000, 1, 1, 6, 0, 0, 0}, 36526.25}, {{1899, 12, 29, 6, 0, 0, 0}, -1.25}, // before the epoch the time still
                                                                                   // counts from midnight
    };
    for (const auto& c : cases)
    {
        const auto value = EncodeDateTime(c.parts);
        ASSERT_TRUE(value);
        EXPECT_DOUBLE_EQ(*value, c.expected) << c.parts.Year << "-" << c.parts.Month << "-" << c.parts.Day;
        // The round trip is checked only down to the hour.
        const TDateTimeParts back = DecodeDateTime(c.expected);
        EXPECT_EQ(back.Year, c.parts.Year);
        EXPECT_EQ(back.Month, c.parts.Month);
        EXPECT_EQ(back.Day, c.parts.Day);
        EXPECT_EQ(back.Hour, c.parts.Hour);
    }
    EXPECT_FALSE(EncodeDateTime({2023, 2, 29, 0, 0, 0, 0}));
    EXPECT_TRUE(EncodeDateTime({2024, 2, 29, 0, 0, 0, 0}));
    EXPECT_FALSE(EncodeDateTime({2024, 13, 1, 0, 0, 0, 0}));
    EXPECT_FALSE(EncodeDateTime({2024, 1, 1, 24, 0, 0, 0}));
}

TEST(DateTime, TextBothWays)
{
    const TDateTime value = *EncodeDateTime({2024, 3, 7, 9, 5, 4, 0});
    // Text has zero-padded fields and whole seconds. The next check adds 0.0000000058 days, about
    // 0.5 ms, to 23:59:59.999, which is enough for rounding to carry into the next year.
    EXPECT_EQ(DateTimeToText(value), "2024-03-07 09:05:04");
    // Just below a whole second rounds up, across midnight into the next day too.
    EXPECT_EQ(DateTimeToText(*EncodeDateTime({2024, 12, 31, 23, 59, 59, 999}) + 0.0000000058), "2025-01-01 00:00:00");

    // Any text that fails to parse must give back this value unchanged, so each rejected case
    // expects it.
    const TDateTime fallback = 42.0;
    struct TCase
    {
        const char* text;
        TDateTime expected;
    };
    const TCase cases[] = {
        {"2024-03-07 09:05:04", value},
        {"  2024-3-7 9:5:4 ", value},
        {"2024-03-07", *EncodeDateTime({2024, 3, 7, 0, 0, 0, 0})},
        {"2024-03-07 09:05", *EncodeDateTime({2024, 3, 7, 9, 5, 0, 0})},
        {"2024/03/07 09:05:04", fallback},
        {"2024-02-30 00:00:00", fallback},
        {"2024-03-07 25:00:00", fallback},
        {"2024-03-07 09:05:04x", fallback},
        {"2024-03-07T09:05:04", fallback},
        {"", fallback},
        {"garbage", fallback},
        {"99999-01-01", fallback},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(TextToDateTime(c.text, fallback), c.expected) << c.text;
}

TEST(DateTime, SystemClockRoundTrip)
{
    const auto now = std::chrono::system_clock::now();
    const auto back = FromDateTime(ToDateTime(now));
    EXPECT_LE(std::chrono::abs(back - now), std::chrono::milliseconds(2));
}
