/*
 * Table-driven tests for the text helpers: name extraction, masking, colour and font-style
 * parsing, hex with and without a check value, splitting, comma-list comparison, hot-key packing,
 * binary search, ASCII case folding and blank trimming. Each table streams its input into the
 * failure message so a failing row names itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/GlobalFunc.h"

TEST(GlobalFunc, ExtractNamePart)
{
    struct TCase
    {
        std::string text, expected;
    };
    const TCase cases[] = {
        {"http://game.example/swf/loader.swf", "loader.swf"},
        {"http://game.example/swf/a", ""}, // a single character after the last slash
        {"C:\\Games\\run.exe", "run.exe"},
        {"disk:ab", "ab"},
        {"what?xy", "xy"},
        {"a|b|cd", "cd"},
        {"<tag>name", "name"},
        {"\"quoted\"", ""},
        {"plainname", "plainname"},
        {"x", ""},
        {"", ""},
        {"dir/游戏", "游戏"}, // two characters, six bytes
        {"dir/游", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractNamePart(c.text), c.expected) << c.text;
}

TEST(GlobalFunc, MaskText)
{
    struct TCase
    {
        std::string text, expected;
    };
    // Every result has at least four characters: short input is padded with stars, the third and
    // fourth characters become stars, and from five characters on the rest stays, e.g. "abcdefg"
    // keeps "ab", stars "cd" and keeps "efg".
    const TCase cases[] = {
        {"", "****"},
        {"a", "a***"},
        {"ab", "ab**"},
        {"abc", "ab**"},
        {"abcd", "ab**"},
        {"abcdefg", "ab**efg"},
        {"张三丰李四王五", "张三**四王五"}, // characters, not bytes
        {"张", "张***"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskText(c.text), c.expected) << c.text;
}

TEST(GlobalFunc, ParseColor)
{
    struct TCase
    {
        std::string text;
        std::uint32_t expected;
    };
    // Alpha always comes out as 0xFF, even from eight digits as in "#80112233"; #, $ and 0x mean
    // hex, a bare number is decimal ("255" gives 0x0000FF), and anything unparsable, over-long or
    // out of range gives opaque black.
    const TCase cases[] = {
        {"#FF0000", 0xFFFF0000u},     {"#00ff00", 0xFF00FF00u}, {"$0000FF", 0xFF0000FFu},
        {"0x123456", 0xFF123456u},    {"255", 0xFF0000FFu},     {"-1", 0xFFFFFFFFu},
        {"#80112233", 0xFF112233u},   {"red", 0xFF000000u},     {"", 0xFF000000u},
        {"#", 0xFF000000u},           {"#12345G", 0xFF000000u}, {"#123456789", 0xFF000000u},
        {"99999999999", 0xFF000000u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseColor(c.text), c.expected) << c.text;
}

TEST(GlobalFunc, ParseFontStyle)
{
    EXPECT_EQ(ParseFontStyle(""), 0u);
    EXPECT_EQ(ParseFontStyle("b"), unsigned(kFontBold));
    EXPECT_EQ(ParseFontStyle("BIUS"), 15u);
    // The letters B, I, U and S together give 15 and are matched one by one in either case with
    // other characters ignored, so the s in each "fs" also sets strike-out.
    EXPECT_EQ(ParseFontStyle("fsBold,fsItalic"), unsigned(kFontBold | kFontItalic | kFontStrikeOut));
    EXPECT_EQ(ParseFontStyle("xyz"), 0u);
}

TEST(GlobalFunc, HexBothWays)
{
    EXPECT_EQ(TextToHex(std::string("\x00\x1f\xab\xff", 4)), "001FABFF");
    EXPECT_EQ(HexToText("001FABFF"), std::string("\x00\x1f\xab\xff", 4));
    EXPECT_EQ(HexToText("001fabff"), std::string("\x00\x1f\xab\xff", 4));
    EXPECT_EQ(HexToText(""), std::string());
    // Odd length, a non-hex digit or a leading blank makes the whole conversion fail, while empty
    // input decodes to an empty string.
    EXPECT_FALSE(HexToText("ABC"));
    EXPECT_FALSE(HexToText("0G"));
    EXPECT_FALSE(HexToText(" 0A"));
}

TEST(GlobalFunc, Crc16CheckValue)
{
    EXPECT_EQ(Crc16("123456789"), 0x6F91);
    // With no bytes the result is 0xFFFF, which is why "FFFF" below is a valid check over an empty
    // body.
    EXPECT_EQ(Crc16(""), 0xFFFF);
}

TEST(GlobalFunc, DecodeCheckedHex)
{
    // The check value 0x6F91 of "123456789", low byte first, then the bytes.
    const std::string good = "916F313233343536373839";
    struct TCase
    {
        std::string hex, expected;
    };
    // Every failure, whether wrong check order, a changed byte, odd length, a bad digit or too
    // little input, yields an empty string, the same as a valid check over an empty body.
    const TCase cases[] = {
        {good, "123456789"},
        {"916f313233343536373839", "123456789"},
        {"6F91313233343536373839", ""}, // bytes of the check in the wrong order
        {"916F313233343536373838", ""}, // one byte changed
        {"FFFF", ""},                   // nothing after a valid check
        {"91", ""},
        {"916F31323", ""}, // odd length
        {"916FZZ", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeCheckedHex(c.hex), c.expected) << c.hex;
    // Encoding writes the check value low byte first ahead of the data, the exact inverse of the
    // decoding above.
    EXPECT_EQ(EncodeCheckedHex("123456789"), good);
}

TEST(GlobalFunc, SplitText)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitText("a,b,c", ","), (V{"a", "b", "c"}));
    // Empty items between and after separators are kept, but empty input gives no items at all and
    // an empty separator leaves the text whole.
    EXPECT_EQ(SplitText("a,,b,", ","), (V{"a", "", "b", ""}));
    EXPECT_EQ(SplitText("one", ","), (V{"one"}));
    EXPECT_EQ(SplitText("", ","), V{});
    EXPECT_EQ(SplitText("a||b", "||"), (V{"a", "b"}));
    EXPECT_EQ(SplitText("a,b", ""), (V{"a,b"}));
}

TEST(GlobalFunc, CommaLists)
{
    struct TCase
    {
        std::string a, b;
        bool share, equal;
    };
    // Items are trimmed and empty items dropped; sharing needs one item spelled exactly alike in
    // both lists, equality ignores case and order, and a repeated item makes lists unequal, so
    // "x,y" and "x,y,y" differ.
    const TCase cases[] = {
        {"00-11-22-33-44-55,AA-BB-CC-DD-EE-FF", "AA-BB-CC-DD-EE-FF", true, false},
        {"00-11-22-33-44-55", "00-11-22-33-44-66", false, false},
        {"aa-bb", "AA-BB", false, true}, // sharing is exact, equality ignores case
        {"x,y,z", "z,x,y", true, true},
        {"x,y", "x,y,y", true, false},
        {"", "", false, true}, // no items: nothing shared, both empty
        {",", "", false, true},
        {" a , b ", "b,a", true, true},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(CommaListsShareItem(c.a, c.b), c.share) << c.a << " / " << c.b;
        EXPECT_EQ(CommaListsEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
}

TEST(GlobalFunc, ShortCutToHotKey)
{
    struct TCase
    {
        unsigned shortCut, modifiers, key;
    };
    // The bits 0x8000, 0x4000 and 0x2000 carry the modifiers, 0x8000 being Alt, and the low byte
    // holds the virtual key; converting back must give the original number.
    const TCase cases[] = {
        {0x8042, kHotKeyAlt, 0x42},                                    // Alt+B, the boss key default
        {0x4000 | 0x2000 | 0x70, kHotKeyControl | kHotKeyShift, 0x70}, // Ctrl+Shift+F1
        {0xE041, kHotKeyAlt | kHotKeyControl | kHotKeyShift, 0x41},
        {0x0041, 0, 0x41},
    };
    for (const auto& c : cases)
    {
        const THotKey hotKey = ShortCutToHotKey(c.shortCut);
        EXPECT_EQ(hotKey.Modifiers, c.modifiers) << c.shortCut;
        EXPECT_EQ(hotKey.VirtualKey, c.key) << c.shortCut;
        EXPECT_EQ(HotKeyToShortCut(hotKey), c.shortCut);
    }
}

TEST(GlobalFunc, BinarySearch)
{
    const std::vector<int> list{10, 20, 20, 30};
    // A three-way comparison of an item against the key: negative, zero or positive.
    auto compare = [](int item, int key) { return item < key ? -1 : item > key ? 1 : 0; };
    struct TCase
    {
        int key;
        bool found;
        std::size_t index;
    };
    // A hit reports the first of equal items (20 at index 1, not 2); a miss reports where the key
    // would be inserted, from 0 before the first item up to the size after the last.
    const TCase cases[] = {{5, false, 0}, {10, true, 0}, {15, false, 1}, {20, true, 1}, {30, true, 3}, {99, false, 4}};
    for (const auto& c : cases)
    {
        const auto [found, index] = BinarySearch(list, c.key, compare);
        EXPECT_EQ(found, c.found) << c.key;
        EXPECT_EQ(index, c.index) << c.key;
    }
    EXPECT_EQ(BinarySearch(std::vector<int>{}, 1, compare), std::make_pair(false, std::size_t{0}));
}

// Only A-Z fold: header names, schemes, file extensions and key names all compare this way,
// and a UTF-8 sequence or a locale's idea of a letter must never change a byte.
TEST(GlobalFunc, AsciiCaseFolding)
{
    EXPECT_EQ(LowerAscii(std::string("Content-TYPE: X")), "content-type: x");
    EXPECT_EQ(LowerAscii(std::string("ÄÖ.SWF游")), "ÄÖ.swf游");
    EXPECT_EQ(LowerAscii(std::string("@[`{")), "@[`{"); // the neighbours of A-Z and a-z
    EXPECT_EQ(LowerAscii('Q'), 'q');
    // The char overload must also leave a byte above 0x7F unchanged.
    EXPECT_EQ(LowerAscii('\xC4'), '\xC4');

    struct TCase
    {
        std::string a, b;
        bool same;
    };
    const TCase cases[] = {
        {"Games", "gAMES", true}, {"%2E", "%2e", true}, {"", "", true},
        {"game", "games", false}, {"@", "`", false}, // 0x40 and 0x60 differ by the case bit but are no letters
        {"Ä", "ä", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameTextAscii(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(GlobalFunc, TrimBlanks)
{
    EXPECT_EQ(TrimBlanks(" \t value with  inner blanks\r\n"), "value with  inner blanks");
    EXPECT_EQ(TrimBlanks(" \t\r\n"), "");
    EXPECT_EQ(TrimBlanks(""), "");
    EXPECT_EQ(TrimBlanks("\vx\f"), "\vx\f"); // only blank, tab, CR and LF count
}
