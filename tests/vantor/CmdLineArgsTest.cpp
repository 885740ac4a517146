/*
 * Tests the reading of a game host's command line. CCmdLineArgs reads "key:value|" entries from a
 * text that must begin with a double quote, and ReadHostConfig turns those lookups into a
 * HostConfig. Table rows run each text through every lookup (text, int, 64-bit int, bool) and
 * compare the results with columns of expected values. A round trip checks that text from
 * BuildHostCommandLine reads back into the same settings. ReadParentId is checked against
 * config.ini texts written into fresh temporary folders.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/Folders.h"
#include "hosting/HostCommandLine.h"
#include "support/TempFolder.h"
#include "vantor/CmdLineArgs.h"
#include "vantor/HostConfig.h"

namespace
{
TEST(CmdLineArgsTest, ParsingAndLookups)
{
    struct TCase
    {
        const char* Name;
        const char* Text;
        const char* Key;
        std::optional<std::string> Value;
        int Int;
        long long Int64;
        int Bool; // -1 key absent, else the value
    };
    // Int and Int64 disagree in two ways. An absent key gives GetInt 0 but GetInt64 -1.
    // Out-of-range digits saturate per type: "-9000000000" gives -2147483648 as int and stays
    // exact as 64-bit, while twenty nines give 2147483647 and 9223372036854775807. A text without
    // digits, such as "abc", gives 0 from both.
    const std::vector<TCase> cases = {
        {"no leading quote", "id:5|url:x|", "id", std::nullopt, 0, -1, -1},
        {"leading blank", " \"id:5|", "id", std::nullopt, 0, -1, -1},
        {"plain", "\"id:5|url:x|\"", "id", "5", 5, 5, 1},
        {"first of a repeated key wins", "\"id:5|id:6|\"", "id", "5", 5, 5, 1},
        {"keys are case-sensitive", "\"ID:5|\"", "id", std::nullopt, 0, -1, -1},
        {"colon in a value", "\"url:http://a:8080/x|\"", "url", "http://a:8080/x", 0, 0, 1},
        {"bar cuts a value", "\"url:http://a/x|y:1|\"", "url", "http://a/x", 0, 0, 1},
        {"rest after a bar is further entries", "\"url:http://a/x|callback:9|\"", "callback", "9", 9, 9, 1},
        {"entry without its bar is not read", "\"id:5|url:x\"", "url", std::nullopt, 0, -1, -1},
        {"text without a colon joins the next key", "\"id:5|junk|url:x|\"", "junk|url", "x", 0, 0, 1},
        {"empty value", "\"url:|\"", "url", "", 0, 0, 1},
        {"\"false\" reads as true", "\"mute:false|\"", "mute", "false", 0, 0, 1},
        {"\"0\" is the only false", "\"mute:0|\"", "mute", "0", 0, 0, 0},
        {"\"00\" is true", "\"mute:00|\"", "mute", "00", 0, 0, 1},
        {"absent id", "\"url:x|\"", "id", std::nullopt, 0, -1, -1},
        {"sign and digits up to the first non-digit", "\"cx:-12px|\"", "cx", "-12px", -12, -12, 1},
        {"leading blanks and plus", "\"cx:  +7|\"", "cx", "  +7", 7, 7, 1},
        {"no digits", "\"cx:abc|\"", "cx", "abc", 0, 0, 1},
        {"64-bit id", "\"id:-9000000000|\"", "id", "-9000000000", -2147483648, -9000000000LL, 1},
        {"saturating", "\"id:99999999999999999999|\"", "id", "99999999999999999999", 2147483647, 9223372036854775807LL,
         1},
    };
    for (const auto& c : cases)
    {
        const CCmdLineArgs args(c.Text);
        EXPECT_EQ(args.GetText(c.Key), c.Value) << c.Name;
        EXPECT_EQ(args.GetInt(c.Key), c.Int) << c.Name;
        EXPECT_EQ(args.GetInt64(c.Key), c.Int64) << c.Name;
        bool value = false;
        const bool found = args.GetBool(c.Key, value);
        // GetBool's found flag and value are folded into one number, so absent (-1), false (0) and
        // true (1) are checked against a single column. Only the text "0" reads as false; "false"
        // and "00" read as true.
        EXPECT_EQ(found ? (value ? 1 : 0) : -1, c.Bool) << c.Name;
    }
}

TEST(CmdLineArgsTest, ArgumentsAreJoinedAsOneText)
{
    char program[] = "Vantor";
    char first[] = "\"url:http://a/x";
    char second[] = "y|\"";
    char* argv[] = {program, first, second, nullptr};
    // The arguments after the program name are joined with one space, so a value the shell split
    // at a blank becomes whole again. With argc 1 there is nothing after the program name, so the
    // result is empty.
    EXPECT_EQ(JoinArguments(3, argv), "\"url:http://a/x y|\"");
    EXPECT_EQ(JoinArguments(1, argv), "");
}

TEST(HostConfigTest, CommandLinesAndTheConfigTheyGive)
{
    struct TCase
    {
        const char* Name;
        const char* Text;
        bool Starts;
        int Kind;
        bool SoundOn;
        bool NetOn;
        const char* Url;
    };
    // A missing type means Flash, and types 1 and 2 both mean a web game. A web game always has
    // the network on; Flash has it on only with IsEnableNet:1. Because any text but "0" is true,
    // mute:false mutes. Flash takes url before pathfile, while a web game needs url. The escapes
    // %7c, %0D, %0a and %25 are undone, so "%2520%20" becomes "%20%20": the %20 stays as written.
    const std::vector<TCase> cases = {
        {"web", "\"type:1|url:http://g/|\"", true, HostConfig::kWeb, true, true, "http://g/"},
        {"type 2 is a web game", "\"type:2|url:http://g/|\"", true, HostConfig::kWeb, true, true, "http://g/"},
        {"web ignores the network switch", "\"type:1|IsEnableNet:0|url:http://g/|\"", true, HostConfig::kWeb, true,
         true, "http://g/"},
        {"mute false mutes", "\"type:1|mute:false|url:http://g/|\"", true, HostConfig::kWeb, false, true, "http://g/"},
        {"mute 0 plays", "\"type:1|mute:0|url:http://g/|\"", true, HostConfig::kWeb, true, true, "http://g/"},
        {"web without url ends", "\"type:1|pathfile:/g.swf|\"", false, HostConfig::kWeb, true, true, ""},
        {"missing type is Flash", "\"url:http://g/m.swf|\"", true, HostConfig::kFlash, true, false, "http://g/m.swf"},
        {"Flash network on", "\"type:0|IsEnableNet:1|url:u|\"", true, HostConfig::kFlash, true, true, "u"},
        {"Flash uses pathfile without url", "\"type:0|pathfile:/games/m.swf|\"", true, HostConfig::kFlash, true, false,
         "/games/m.swf"},
        {"Flash url before pathfile", "\"type:0|pathfile:p|url:u|\"", true, HostConfig::kFlash, true, false, "u"},
        {"the producer's escapes are undone, other ones kept", "\"type:0|pathfile:/g/a%7cb%0D%0a%2520%20.swf|\"", true,
         HostConfig::kFlash, true, false, "/g/a|b\r\n%20%20.swf"},
        {"Flash without either ends", "\"type:0|\"", false, HostConfig::kFlash, true, false, ""},
        {"no quote: nothing is read", "type:1|url:http://g/|", false, HostConfig::kFlash, true, false, ""},
    };
    for (const auto& c : cases)
    {
        // A fresh config for each row means a failed read is compared against HostConfig's own
        // defaults: Flash, sound on, network off, empty Url.
        HostConfig config;
        EXPECT_EQ(ReadHostConfig(CCmdLineArgs(c.Text), config), c.Starts) << c.Name;
        EXPECT_EQ(config.Kind, c.Kind) << c.Name;
        EXPECT_EQ(config.SoundOn, c.SoundOn) << c.Name;
        EXPECT_EQ(config.NetOn, c.NetOn) << c.Name;
        EXPECT_EQ(config.Url, c.Url) << c.Name;
    }
}

TEST(HostConfigTest, ReadsBackWhatTheMainProgramWrites)
{
    THostStart start;
    start.Kind = THostKind::Flash;
    start.ParentWindow = 6291484;
    start.HostId = -3000000000LL;
    start.Url = "http://g.example:81/m.swf?a=1|b=2";
    start.Callback = 17;
    start.Mute = true;
    start.DesignWidth = 760;
    start.DesignHeight = 600;
    start.EnableNet = true;

    HostConfig config;
    // The values chosen stress the encoding. The parent window comes back unsigned, and a host id
    // beyond 32 bits survives exactly. A URL holding both ':' and '|' comes back whole, and Mute
    // true becomes SoundOn false.
    ASSERT_TRUE(ReadHostConfig(CCmdLineArgs(BuildHostCommandLine(start)), config));
    EXPECT_EQ(config.Kind, HostConfig::kFlash);
    EXPECT_EQ(config.ParentWnd, 6291484u);
    EXPECT_EQ(config.HostId, -3000000000LL);
    EXPECT_EQ(config.Url, start.Url);
    EXPECT_EQ(config.Callback, 17);
    EXPECT_FALSE(config.SoundOn);
    EXPECT_TRUE(config.NetOn);
    EXPECT_EQ(config.DesignWidth, 760);
    EXPECT_EQ(config.DesignHeight, 600);

    // A local movie's path arrives exactly as written, whatever it holds.
    for (const std::string path : {"/games/a|b.swf", "/games/line\r\nbreak.swf", "/games/100%25|%7C.swf"})
    {
        // These paths hold a bar, CR LF and text that already looks escaped. They come back
        // unchanged only if the builder escapes everything the reader later decodes.
        start.Url = path;
        ASSERT_TRUE(ReadHostConfig(CCmdLineArgs(BuildHostCommandLine(start)), config));
        EXPECT_EQ(config.Url, path);
    }

    // A long address arrives whole.
    start.Kind = THostKind::Web;
    // A 3000-character query checks that a long address is not cut anywhere between building and
    // reading.
    start.Url = "http://g/?" + std::string(3000, 'q');
    ASSERT_TRUE(ReadHostConfig(CCmdLineArgs(BuildHostCommandLine(start)), config));
    EXPECT_EQ(config.Url, start.Url);
}

TEST(HostConfigTest, ParentIdFromConfigIni)
{
    // A missing file, another section, ID 0 and a non-number all fall back to the default. Section
    // and key names match in either case, and blanks around '=' are ignored.
    const std::vector<std::pair<const char*, int>> cases = {
        {nullptr, kDefaultParentId},
        {"[Zenla]\nX=1\n", kDefaultParentId},
        {"[Parent]\nID=0\n", kDefaultParentId},
        {"[Parent]\nID=abc\n", kDefaultParentId},
        {"[Parent]\nID=1234\n", 1234},
        {"[parent]\nid = 77\n", 77},
    };
    for (const auto& [text, expected] : cases)
    {
        // Each row gets its own folder, so a config.ini written for one row is never read by the
        // next.
        TTempFolder folder;
        if (text)
            folder.Write("config.ini", text);
        EXPECT_EQ(ReadParentId(folder.Path()), expected) << (text ? text : "no file");
    }
    EXPECT_EQ(ReadParentId({}), kDefaultParentId);
    // The main program's default differs from the game host's.
    EXPECT_EQ(ReadParentId({}, kMainProgramParentId), 1003);
    TTempFolder folder;
    folder.Write("config.ini", "[Parent]\nID=0\n");
    EXPECT_EQ(ReadParentId(folder.Path(), kMainProgramParentId), 1003);
}
} // namespace
