/*
 * Tests TCmdLineParser, which reads and writes "key:value" items separated by "|". A key runs to
 * the item's first colon and its value to the next "|", CR or LF; the first item with a key wins
 * and keys match exactly. Setting keeps item order, replaces a key in place and ends every item
 * with "|".
 */
#include <gtest/gtest.h>

#include "common/CmdLineParser.h"

TEST(CmdLineParser, ReadsValues)
{
    struct TCase
    {
        const char* text;
        const char* key;
        std::int64_t asInt;
        bool asBool;
        const char* asStr;
    };
    // GetInt needs the whole value to be a decimal int64, with no space, trailing text or
    // overflow, or it returns 0; GetBool is true exactly where GetInt is nonzero, so "true" and
    // "yes" read false.
    const TCase cases[] = {
        {"id:123|type:5|name:X", "id", 123, true, "123"},
        {"id:123|type:5|name:X", "name", 0, false, "X"},
        {"mini:1", "mini", 1, true, "1"},
        {"mini:true", "mini", 0, false, "true"},
        {"mini:0", "mini", 0, false, "0"},
        {"mini:yes", "mini", 0, false, "yes"},
        {"a:1:2", "a", 0, false, "1:2"}, // value with colons
        {"url:http://h:8080/p?q=1|x:2", "url", 0, false, "http://h:8080/p?q=1"},
        {"keyonly", "keyonly", 0, false, ""},      // no colon: whole text is the key
        {"id:5\r\nname:Y", "name", 0, false, "Y"}, // CR/LF end an item
        {"id:5\nname:Y", "id", 5, true, "5"},
        {"", "id", 0, false, ""}, // empty text
        {"id:-42", "id", -42, true, "-42"},
        {"id:9223372036854775807", "id", INT64_MAX, true, "9223372036854775807"},
        {"id:9223372036854775808", "id", 0, false, "9223372036854775808"}, // overflow
        {"id:12abc", "id", 0, false, "12abc"},                             // not numeric
        {"id: 12", "id", 0, false, " 12"},
        {"id:", "id", 0, false, ""},
        {"id:1|id:2", "id", 1, true, "1"}, // first wins
        {"ID:7", "id", 0, false, ""},      // keys are exact
    };
    for (const auto& c : cases)
    {
        const TCmdLineParser parser(c.text);
        EXPECT_EQ(parser.GetInt(c.key), c.asInt) << c.text;
        EXPECT_EQ(parser.GetBool(c.key), c.asBool) << c.text;
        EXPECT_EQ(parser.GetStr(c.key), c.asStr) << c.text;
    }
}

TEST(CmdLineParser, WritesItemsInOrderWithTrailingSeparator)
{
    TCmdLineParser parser;
    EXPECT_EQ(parser.GetText(), "");
    parser.SetInt("id", 5);
    EXPECT_EQ(parser.GetText(), "id:5|");
    parser.SetInt("type", 5);
    parser.SetStr("name", "Example");
    EXPECT_EQ(parser.GetText(), "id:5|type:5|name:Example|");
    parser.SetInt("id", 123); // replaced in place
    parser.SetBool("mini", true);
    EXPECT_EQ(parser.GetText(), "id:123|type:5|name:Example|mini:1|");
    // An empty value removes the item, while a false bool stays as 0.
    parser.SetStr("type", ""); // empty removes
    parser.SetBool("mini", false);
    EXPECT_EQ(parser.GetText(), "id:123|name:Example|mini:0|");
}

TEST(CmdLineParser, RoundTripsParsedText)
{
    // A key without a colon is written back with an empty value.
    EXPECT_EQ(TCmdLineParser("a:1:2|keyonly|b:x").GetText(), "a:1:2|keyonly:|b:x|");
}

TEST(CmdLineParser, AValueCannotForgeAnotherItem)
{
    TCmdLineParser parser;
    // The "|" and the newline inside the value come back as spaces, so the reread text holds only
    // one item.
    parser.SetStr("name", "Game|id:666\nurl:evil");
    const TCmdLineParser reread(parser.GetText());
    EXPECT_EQ(reread.Count(), 1u);
    EXPECT_EQ(reread.GetInt("id"), 0);
    EXPECT_EQ(reread.GetStr("name"), "Game id:666 url:evil");
}
