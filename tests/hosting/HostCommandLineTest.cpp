/*
 * Checks BuildHostCommandLine against literal strings. The output is one quoted, bar-separated
 * list of key:value entries in a fixed order. The url entry is left out when empty. cx, cy and the
 * real IsEnableNet value appear only for the Flash kind, while web always writes IsEnableNet:1.
 * The url is percent-escaped so that bars, CR/LF and '%' cannot add or corrupt entries. All cases
 * sit in one table and report their name on failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosting/HostCommandLine.h"

namespace
{
// The web baseline; each case copies it and changes only the fields under test.
THostStart Web()
{
    THostStart start;
    start.Kind = THostKind::Web;
    start.ParentWindow = 6291484;
    start.HostId = 501;
    start.Url = "http://game.example:8080/play?a=1";
    start.Callback = 4;
    return start;
}

TEST(HostCommandLineTest, EntriesInTheirOrderAndOnlyThoseOfTheKind)
{
    struct TCase
    {
        const char* Name;
        THostStart Start;
        const char* Expected;
    };
    THostStart muted = Web();
    muted.Mute = true;
    THostStart webNetOff = Web(); // the network switch is a Flash option only
    webNetOff.EnableNet = false;
    webNetOff.DesignWidth = 640;
    THostStart flash = Web();
    flash.Kind = THostKind::Flash;
    // A negative host id is written in signed form as -5.
    flash.HostId = -5;
    flash.Url = "http://game.example/movie.swf";
    flash.DesignWidth = 760;
    flash.DesignHeight = 600;
    flash.EnableNet = false;
    THostStart noUrl = Web();
    noUrl.Url.clear();
    THostStart bar = Web();
    // Left unescaped, this url would append forged callback and id entries.
    bar.Url = "http://a/x?k=1|callback:9|id:7|\r\n";
    THostStart percent = Web(); // '%' is escaped too, so the host can undo every escape
    // '%' becomes %25, so "x%20y" comes out as "x%2520y" and the host can undo each escape exactly
    // once.
    percent.Url = "http://a/x%20y?q=%7C";

    const std::vector<TCase> cases = {
        {"web", Web(),
         "\"parent:6291484|id:501|url:http://game.example:8080/play?a=1|callback:4|mute:0|type:1|IsEnableNet:1|\""},
        {"muted", muted,
         "\"parent:6291484|id:501|url:http://game.example:8080/play?a=1|callback:4|mute:1|type:1|IsEnableNet:1|\""},
        {"web ignores the network option and the design size", webNetOff,
         "\"parent:6291484|id:501|url:http://game.example:8080/play?a=1|callback:4|mute:0|type:1|IsEnableNet:1|\""},
        {"flash", flash,
         "\"parent:6291484|id:-5|url:http://game.example/movie.swf|callback:4|mute:0|type:0|cx:760|cy:600|"
         "IsEnableNet:0|\""},
        {"empty url left out", noUrl, "\"parent:6291484|id:501|callback:4|mute:0|type:1|IsEnableNet:1|\""},
        {"a bar cannot forge entries", bar,
         "\"parent:6291484|id:501|url:http://a/x?k=1%7Ccallback:9%7Cid:7%7C%0D%0A|callback:4|mute:0|type:1|"
         "IsEnableNet:1|\""},
        {"a percent sign is escaped", percent,
         "\"parent:6291484|id:501|url:http://a/x%2520y?q=%257C|callback:4|mute:0|type:1|IsEnableNet:1|\""},
    };
    // The case name is printed on mismatch, so a failure shows which field broke.
    for (const auto& c : cases)
        EXPECT_EQ(BuildHostCommandLine(c.Start), c.Expected) << c.Name;
}
} // namespace
