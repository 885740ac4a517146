#include <gtest/gtest.h>

#include "common/TextEncoding.h"

namespace
{
// "中文A" in each encoding, from the code pages' tables.
const std::string kUtf8("\xE4\xB8\xAD\xE6\x96\x87"
                        "A");
const std::string kGbk("\xD6\xD0\xCE\xC4"
                       "A");
const std::string kUtf16Le("\x2D\x4E\x87\x65\x41\x00", 6);
} // namespace

TEST(TextEncoding, ConvertsBothWaysWithGoldenBytes)
{
    EXPECT_EQ(Utf8ToGbk(kUtf8), kGbk);
    EXPECT_EQ(GbkToUtf8(kGbk), kUtf8);
    EXPECT_EQ(Utf8ToUtf16Le(kUtf8), kUtf16Le);
    EXPECT_EQ(Utf16LeToUtf8(kUtf16Le), kUtf8);
    EXPECT_EQ(Utf8ToGbk(""), std::string());
}

TEST(TextEncoding, FailsAsAWholeOnBadInput)
{
    EXPECT_FALSE(Utf8ToGbk("\xF0\x9F\x98\x80"));                     // an emoji has no GBK form
    EXPECT_FALSE(Utf8ToGbk("ab\xFF"));                               // not UTF-8
    EXPECT_FALSE(GbkToUtf8("\xD6"));                                 // half a character
    EXPECT_FALSE(Utf16LeToUtf8(std::string("\x41", 1)));             // odd length
    EXPECT_FALSE(Utf16LeToUtf8(std::string("\x00\xD8\x41\x00", 4))); // lone surrogate
}

TEST(TextEncoding, Utf8Validity)
{
    EXPECT_TRUE(IsValidUtf8(kUtf8));
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_FALSE(IsValidUtf8(kGbk));
    EXPECT_FALSE(IsValidUtf8("\xC0\x80"));         // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80")); // past U+10FFFF
    EXPECT_FALSE(IsValidUtf8("\xE4\xB8"));         // cut short
}

TEST(TextEncoding, CodePointsKeepMalformedBytes)
{
    EXPECT_EQ(Utf8ToCodePoints(kUtf8), std::u32string(U"中文A"));
    const std::string mixed = "a\xFF"
                              "\xE4\xB8\xAD"
                              "\xC3";
    const std::u32string points = Utf8ToCodePoints(mixed);
    EXPECT_EQ(points.size(), 4u);
    EXPECT_EQ(CodePointsToUtf8(points), mixed);
}

// Archive names and masked account names are encoded here: each length of sequence at
// its boundaries, with the bytes from the UTF-8 table.
TEST(TextEncoding, CodePointsToUtf8GoldenBytes)
{
    struct TCase
    {
        char32_t point;
        std::string bytes;
    };
    const TCase cases[] = {
        {U'\x7F', "\x7F"},
        {U'\x80', "\xC2\x80"},
        {U'\x7FF', "\xDF\xBF"},
        {U'\x800', "\xE0\xA0\x80"},
        {U'\xFFFE', "\xEF\xBF\xBE"},
        {U'\x10000', "\xF0\x90\x80\x80"},
        {U'\x10FFFF', "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodePointsToUtf8(std::u32string(1, c.point)), c.bytes) << std::hex << std::uint32_t(c.point);
}
