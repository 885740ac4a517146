#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "services/LinkOpener.h"
#include "services/ServerApi.h"
#include "services/UrlListManager.h"
#include "support/TempFolder.h"

namespace
{
class LinkOpenerTest : public ::testing::Test
{
protected:
    LinkOpenerTest()
    {
        m_folder.Write("UrlList.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<UrlList version="1"><WhiteList><Url url="zenla.example"/><Url url="127.0.0.1"/></WhiteList>
<BlackList><Url url="blocked.example"/></BlackList></UrlList>)");
        m_lists.emplace(m_folder.Path(), m_api, nullptr, false);
    }

    TTempFolder m_folder;
    TServerApi m_api{std::vector<std::string>(8, "http://127.0.0.1:9/"), {}};
    std::optional<TUrlListManager> m_lists;
};

constexpr auto kTab = TLinkAction::kPageTab;
constexpr auto kBrowser = TLinkAction::kSystemBrowser;
constexpr auto kNothing = TLinkAction::kNothing;
} // namespace

TEST_F(LinkOpenerTest, OpenLink)
{
    struct TCase
    {
        const char* text;
        TLinkAction::TKind kind;
        std::int64_t gameId;
        const char* title;
        const char* url;
    };
    const TCase cases[] = {
        {"zenla://12|News|http://www.zenla.example/News/A.aspx?Id=7", kTab, 12, "News",
         "http://www.zenla.example/News/A.aspx?Id=7"},
        // The scheme in any case; title and address keep theirs.
        {"ZENLA://12|Big News|HTTP://WWW.ZENLA.EXAMPLE/News/A.aspx?Id=7", kTab, 12, "Big News",
         "http://www.zenla.example/News/A.aspx?Id=7"},
        {"Zenla://0|X|http://127.0.0.1:8080/Page", kTab, 0, "X", "http://127.0.0.1:8080/Page"},
        {"zenla://abc|X|http://zenla.example/", kTab, 0, "X", "http://zenla.example/"}, // not a number: no game
        {"zenla://12x|X|http://zenla.example/", kTab, 0, "X", "http://zenla.example/"}, // not wholly a number
        {"zenla://-5|X|http://zenla.example/", kTab, -5, "X", "http://zenla.example/"},
        {"zenla://12|X|http://zenla.example/?a=1|b=2", kTab, 12, "X", "http://zenla.example/?a=1|b=2"},
        {"zenla://12|X|", kNothing, 0, "", ""},                   // an empty address
        {"zenla://12|X", kNothing, 0, "", ""},                    // two fields
        {"zenla://", kNothing, 0, "", ""},                        // none
        {"zenla://12|X|file:///etc/passwd", kNothing, 0, "", ""}, // only web addresses
        {"zenla://12|X|javascript:alert(1)", kNothing, 0, "", ""},
        {"zenla://12|X|zenla://1|Y|http://zenla.example/", kNothing, 0, "", ""},
        {"zenla://12|X|http://blocked.example/", kNothing, 0, "", ""},
        {"zenla://12|X|https://other.example/Path", kBrowser, 0, "", "https://other.example/Path"},
        // Not a link: an address, decided by the lists, with the default caption.
        {"http://www.zenla.example/Page", kTab, 0, "Qb\xE6\xB8\xB8\xE6\x88\x8F", "http://www.zenla.example/Page"},
        {"https://Other.Example/Q?x=1", kBrowser, 0, "", "https://other.example/Q?x=1"},
        {"mailto:x@y.example", kNothing, 0, "", ""},
        {"x zenla://1|X|http://zenla.example/", kNothing, 0, "", ""}, // the scheme only at the start
    };
    for (const TCase& c : cases)
    {
        const TLinkAction action = DecideOpenLink(c.text, *m_lists);
        EXPECT_EQ(action.Kind, c.kind) << c.text;
        EXPECT_EQ(action.GameId, c.gameId) << c.text;
        EXPECT_EQ(action.Title, c.title) << c.text;
        EXPECT_EQ(action.Url, c.url) << c.text;
    }
}

TEST(ZenlaLink, Recognised)
{
    EXPECT_TRUE(IsZenlaLink("zenla://1|a|b"));
    EXPECT_TRUE(IsZenlaLink("ZeNlA://"));
    EXPECT_FALSE(IsZenlaLink("zenla:/1"));
    EXPECT_FALSE(IsZenlaLink(" zenla://1|a|b"));
    EXPECT_FALSE(IsZenlaLink("id:1|type:5|"));
}
