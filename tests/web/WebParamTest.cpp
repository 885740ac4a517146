// The Param reader of page commands: the accepted and refused forms, the limits and the
// conversions of values.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "web/WebCommands.h"
#include "web/WebParam.h"

namespace
{
// Builds a member holding the given number of nested empty arrays. For example Nested(2) is
// {"a":[[]]}, and the object itself counts as one more level.
std::string Nested(int arrays)
{
    return "{\"a\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}
} // namespace

TEST(WebParamTest, AcceptedForms)
{
    struct TCase
    {
        const char* text;
        TWebParam::TForm form;
        const char* key;
        const char* expected; // the key's text
    };
    const auto strict = TWebParam::TForm::kStrict;
    const auto lenient = TWebParam::TForm::kLenient;
    const TCase cases[] = {
        {R"({"uname":"a"})", strict, "uname", "a"},
        {R"( {"uname" : "a"} )", strict, "uname", "a"},
        {R"({"a":"{b:'c'}"})", strict, "a", "{b:'c'}"}, // strict text is never rewritten
        {R"({uname:"a"})", lenient, "uname", "a"},
        {R"({'uname':'a'})", lenient, "uname", "a"},
        {"{\n\t$u_1 \t: 'x',\n _b:'y'}", lenient, "$u_1", "x"},
        {R"({a:'it\'s "quoted"'})", lenient, "a", "it's \"quoted\""},
        {R"({a:'line\nbreak \u4e2d'})", lenient, "a", "line\nbreak \xE4\xB8\xAD"},
        {R"({"a":'mixed', b:"forms"})", lenient, "b", "forms"},
        {R"({o:{inner:[1,{deep:'x'}]}, a:'v'})", lenient, "a", "v"},
        {R"({true:'t'})", lenient, "true", "t"}, // any name of the name pattern
        {"{'k':'\xE4\xB8\xAD\xE6\x96\x87'}", lenient, "k", "\xE4\xB8\xAD\xE6\x96\x87"},
    };
    for (const auto& c : cases)
    {
        const auto param = TWebParam::Parse(c.text);
        ASSERT_TRUE(param) << c.text;
        // Form reports whether the text was plain JSON or needed the lenient rules.
        EXPECT_EQ(param->Form(), c.form) << c.text;
        EXPECT_EQ(param->Text(c.key), c.expected) << c.text;
    }
}

TEST(WebParamTest, RefusedForms)
{
    // Lenient reading only loosens names and quotes. Trailing commas, comments, NaN, Infinity,
    // bare words and hexadecimal stay refused. The top level must be exactly one object.
    // Unterminated strings, raw control characters, invalid UTF-8 and escapes JSON lacks are
    // refused in either form.
    const char* const cases[] = {
        "",
        "   ",
        "[1,2]",
        "\"text\"",
        "42",
        "null",
        "{",
        "{a:1,}",               // trailing comma
        "{\"a\":1,}",           //
        "[{a:1}]",              // an array, lenient inside
        "{/* note */ a:1}",     // comment
        "{a:1} // note",        //
        "{a:NaN}",              // bare-word values
        "{a:Infinity}",         //
        "{a:yes}",              //
        "{a:0x10}",             // hexadecimal
        "{a:'open}",            // a string that does not end
        "{'a:1}",               //
        "{a:'x\\",              //
        "{\"a\":\"open}",       //
        "{1a:1}",               // not a name
        "{a-b:1}",              //
        "{a b:1}",              //
        "{a:1}{b:2}",           // two values
        "{\"a\":1} x",          //
        "{a:'\x01'}",           // a raw control character in a string
        "{\"a\":\"\xFF\xFE\"}", // not UTF-8
        "{a:'\\x41'}",          // an escape JSON has not
    };
    for (const char* text : cases)
        EXPECT_FALSE(TWebParam::Parse(text)) << text;
}

TEST(WebParamTest, Limits)
{
    // Depth: the object and 31 arrays make 32 levels.
    EXPECT_TRUE(TWebParam::Parse(Nested(31)));
    // Nested(32) has 33 levels, one over the limit that Nested(31) reaches exactly.
    EXPECT_FALSE(TWebParam::Parse(Nested(32)));
    // The same depth limit applies when the member name is lenient.
    EXPECT_FALSE(TWebParam::Parse("{a:" + std::string(32, '[') + std::string(32, ']') + "}"));
    // Brackets inside strings are text, not depth.
    EXPECT_TRUE(TWebParam::Parse("{\"a\":\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"}"));
    // Braces inside a single-quoted string are text too, so they add no depth.
    EXPECT_TRUE(TWebParam::Parse("{a:'" + std::string(100, '{') + "'}"));
    // A very deep text is refused without recursion.
    EXPECT_FALSE(TWebParam::Parse("{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"));

    // Length in UTF-16 units: 中 is one unit in three bytes, U+1F600 two units in four.
    const std::string frame = "{\"a\":\"\"}"; // 8 units around the text
    // The limit counts UTF-16 units of the whole text, not bytes. After the 8 units of {"a":""},
    // room units are left for the value.
    const std::size_t room = kMaxWebCallChars - frame.size();
    auto withText = [](const std::string& text) { return "{\"a\":\"" + text + "\"}"; };
    std::string cjk;
    for (std::size_t i = 0; i < room; ++i)
        cjk += "\xE4\xB8\xAD";
    // room copies of 中 take 3 × room bytes but only room units, so the text fits exactly. One more
    // character goes over.
    EXPECT_TRUE(TWebParam::Parse(withText(cjk)));
    EXPECT_FALSE(TWebParam::Parse(withText(cjk + "x")));
    std::string emoji;
    // Each U+1F600 takes two units, so room / 2 of them fill room units exactly when room is even,
    // which the next check confirms.
    for (std::size_t i = 0; i < room / 2; ++i)
        emoji += "\xF0\x9F\x98\x80";
    EXPECT_EQ(Utf16Length(emoji), room);
    EXPECT_TRUE(TWebParam::Parse(withText(emoji)));
    EXPECT_FALSE(TWebParam::Parse(withText(emoji + "\xF0\x9F\x98\x80")));
    // room + 1 ASCII characters are one unit over the limit.
    EXPECT_FALSE(TWebParam::Parse(withText(std::string(room + 1, 'x'))));
}

TEST(WebParamTest, Conversions)
{
    struct TCase
    {
        const char* value; // the JSON of member "v"
        std::int64_t integer;
        bool outOfRange;
        const char* text;
    };
    // Int accepts JSON integers and plain decimal strings, leading zeros included. A sign of plus,
    // spaces, hexadecimal or a lone minus make the value read as missing. A value past the int64
    // range reads 0 with IntOutOfRange set, and 1e300 counts as out of range while 4.5 and 1e3 do
    // not. Text returns only string values, so numbers give empty text.
    const TCase cases[] = {
        {"42", 42, false, ""},
        {"-7", -7, false, ""},
        {"\"42\"", 42, false, "42"},
        {"\"-7\"", -7, false, "-7"},
        {"\"007\"", 7, false, "007"},
        {"9223372036854775807", INT64_MAX, false, ""},
        {"-9223372036854775808", INT64_MIN, false, ""},
        {"\"9223372036854775807\"", INT64_MAX, false, "9223372036854775807"},
        {"\"-9223372036854775808\"", INT64_MIN, false, "-9223372036854775808"},
        {"9223372036854775808", 0, true, ""},
        {"-9223372036854775809", 0, true, ""},
        {"18446744073709551616", 0, true, ""},
        {"\"9223372036854775808\"", 0, true, "9223372036854775808"},
        {"\"-9223372036854775809\"", 0, true, "-9223372036854775809"},
        {"1e300", 0, true, ""},
        // Other types read as missing.
        {"4.5", 0, false, ""},
        {"1e3", 0, false, ""},
        {"\" 42\"", 0, false, " 42"},
        {"\"42 \"", 0, false, "42 "},
        {"\"+42\"", 0, false, "+42"},
        {"\"4x\"", 0, false, "4x"},
        {"\"-\"", 0, false, "-"},
        {"\"\"", 0, false, ""},
        {"\"0x10\"", 0, false, "0x10"},
        {"true", 0, false, ""},
        {"null", 0, false, ""},
        {"[1]", 0, false, ""},
        {"{\"n\":1}", 0, false, ""},
    };
    for (const auto& c : cases)
    {
        // Each value is wrapped as member v of an otherwise empty object.
        const std::string json = std::string("{\"v\":") + c.value + "}";
        const auto param = TWebParam::Parse(json);
        ASSERT_TRUE(param) << json;
        EXPECT_EQ(param->Int("v"), c.integer) << json;
        EXPECT_EQ(param->IntOutOfRange("v"), c.outOfRange) << json;
        EXPECT_EQ(param->Text("v"), c.text) << json;
        EXPECT_EQ(param->Int("missing"), 0);
        EXPECT_EQ(param->Text("missing"), "");
        EXPECT_FALSE(param->IntOutOfRange("missing"));
    }
    const auto param = TWebParam::Parse(R"({"o":{"n":"5"},"s":"{}"})");
    ASSERT_TRUE(param);
    ASSERT_TRUE(param->Object("o"));
    EXPECT_EQ(param->Object("o")->Int("n"), 5);
    // A string that looks like an object is still a string, so Object gives nothing for it.
    EXPECT_FALSE(param->Object("s"));
    EXPECT_FALSE(param->Object("missing"));
}

TEST(WebParamTest, TypedCommands)
{
    // The login: the user id must fit in 32 bits.
    struct TLoginCase
    {
        const char* json;
        bool accepted;
        std::int32_t uid;
        bool temp;
    };
    // Ids outside int32 are refused rather than cut down. For example, 4294967338 is 2^32 + 42 and
    // would otherwise wrap to 42. Temp is true only for 1 or "1", so 2 and true both give false.
    // An empty object is accepted with zero and false.
    const TLoginCase logins[] = {
        {R"({"uid":42,"uname":"a","temp":1,"token":"t"})", true, 42, true},
        {R"({"uid":"42","temp":"1"})", true, 42, true},
        {R"({"uid":42,"temp":2})", true, 42, false},
        {R"({"uid":42,"temp":true})", true, 42, false},
        {R"({})", true, 0, false},
        {R"({"uid":2147483647})", true, INT32_MAX, false},
        {R"({"uid":-2147483648})", true, INT32_MIN, false},
        {R"({"uid":2147483648})", false, 0, false},
        {R"({"uid":-2147483649})", false, 0, false},
        {R"({"uid":4294967338})", false, 0, false}, // 2^32 + 42: would wrap to 42
        {R"({"uid":"4294967338"})", false, 0, false},
        {R"({"uid":99999999999999999999})", false, 0, false},
    };
    for (const auto& c : logins)
    {
        // Every text here is a valid parameter, so the result of Parse is dereferenced directly.
        const auto login = ReadLoginCommand(*TWebParam::Parse(c.json));
        ASSERT_EQ(login.has_value(), c.accepted) << c.json;
        if (login)
        {
            EXPECT_EQ(login->UserId, c.uid) << c.json;
            EXPECT_EQ(login->IsTemp, c.temp) << c.json;
        }
    }

    // The game description: both objects needed; service pages from info2, else info1.
    EXPECT_FALSE(ReadGameInfo(*TWebParam::Parse(R"({"info1":{"type":5}})")));
    // info2 must be an object. A string in its place refuses the whole description.
    EXPECT_FALSE(ReadGameInfo(*TWebParam::Parse(R"({"info1":{"type":5},"info2":"x"})")));
    // Type is read from the string "1". Url comes from info2 even though info1 also has one, while
    // HomeUrl is taken from info1.
    const auto info = ReadGameInfo(
        *TWebParam::Parse(R"({"info1":{"type":"1","id":9,"name":"G","downtype":1,"homeurl":"h1","url":"u1"},)"
                          R"("info2":{"hash":"abc","url":"u2","payurl":"p","supporturl":"s","bbsurl":"b"}})"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Type, 1);
    EXPECT_EQ(info->GameId, 9);
    EXPECT_EQ(info->Name, "G");
    EXPECT_EQ(info->DownType, 1);
    EXPECT_EQ(info->Hash, "abc");
    EXPECT_EQ(info->Url, "u2");
    EXPECT_EQ(info->HomeUrl, "h1");
    EXPECT_EQ(info->PayUrl, "p");
    EXPECT_EQ(info->SupportUrl, "s");
    EXPECT_EQ(info->BbsUrl, "b");

    // Task hashes: 32 hexadecimal digits, not all zero; read in lower case.
    struct THashCase
    {
        const char* hash;
        const char* expected; // nullptr: refused
    };
    // A hash must have exactly 32 hexadecimal digits and must not be all zero. Upper case is
    // lowered, and nothing is trimmed, so a leading space refuses the hash.
    const THashCase hashes[] = {
        {"0123456789abcdef0123456789ABCDEF", "0123456789abcdef0123456789abcdef"},
        {"00000000000000000000000000000001", "00000000000000000000000000000001"},
        {"00000000000000000000000000000000", nullptr},
        {"", nullptr},
        {"0123456789abcdef0123456789abcde", nullptr},   // 31
        {"0123456789abcdef0123456789abcdef0", nullptr}, // 33
        {"0123456789abcdef0123456789abcdeg", nullptr},
        {" 123456789abcdef0123456789abcdef", nullptr},
    };
    for (const auto& c : hashes)
    {
        // Every case uses id 3, so GameId can be checked alongside each accepted hash.
        const auto task = ReadGameTaskCommand(*TWebParam::Parse(std::string(R"({"id":3,"hash":")") + c.hash + "\"}"));
        ASSERT_EQ(task.has_value(), c.expected != nullptr) << c.hash;
        if (task)
        {
            EXPECT_EQ(task->Hash, c.expected);
            EXPECT_EQ(task->GameId, 3);
        }
    }
}
