#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/InternetDownloader.h"
#include "services/ServerApi.h"
#include "services/UrlListManager.h"
#include "support/TempFolder.h"

namespace
{
TServerApi OfflineApi()
{
    return TServerApi(std::vector<std::string>(8, "http://127.0.0.1:9/"), {});
}
} // namespace

TEST(UrlListManager, CheckUrl)
{
    TTempFolder folder;
    folder.Write("UrlList.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<Lists version="12"><Group>
  <WhiteList>
    <Url url="portal-host.example"/>
    <Url url="http://games.example/play/"/>
    <Url url="shared.example"/>
    <Url url="https://127.0.0.1:8443"/>
    <Url url=""/>
    <Url/>
  </WhiteList>
  <BlackList>
    <Url url="evil.example"/>
    <Url url="shared.example"/>
    <Url url="ads.example/banner"/>
  </BlackList>
</Group></Lists>)");
    const TServerApi api = OfflineApi();
    const TUrlListManager lists(folder.Path(), api, nullptr, false);
    ASSERT_EQ(lists.Version(), 12);
    EXPECT_EQ(lists.WhiteList().size(), 4u); // empty entries are ignored
    EXPECT_EQ(lists.BlackList().size(), 3u);

    struct TCase
    {
        const char* address;
        int expected;
    };
    const TCase cases[] = {
        {"http://portal-host.example/minihome/GamePage.aspx?id=3", 1},
        {"https://www.portal-host.example/", 1}, // a subdomain of a listed host
        {"HTTP://PORTAL-HOST.EXAMPLE/News", 1},  // scheme and host in any case
        {"http://portal-host.example.:80/", 1},  // trailing dot of a fully qualified name
        {"http://evil.example/?x=portal-host.example", 0},
        {"http://other.example/?x=portal-host.example", 2}, // the listed host only in the query
        {"http://portal-host.example@other.example/", 2},   // ... or as a user name
        {"http://other.example\\@portal-host.example/", 2}, // a backslash ends the host
        {"http://portal-host.example.other.example/", 2},
        {"http://notportal-host.example/", 2},
        {"http://evil.example/page", 0},
        {"https://sub.evil.example/", 0},
        {"http://shared.example/", 1}, // the white list wins
        {"http://games.example/play/flash/1.swf", 1},
        {"http://games.example/play", 2}, // the entry's path is a prefix of whole segments
        {"http://games.example/player/", 2},
        {"https://games.example/play/x", 2}, // the entry names its scheme
        {"http://ads.example/banner/1.png", 0},
        {"http://ads.example/other", 2},
        {"https://127.0.0.1:8443/x", 1},
        {"https://127.0.0.1:9443/x", 2}, // the entry names its port
        {"file:///etc/passwd", 0},
        {"file://portal-host.example/share", 0},
        {"javascript:alert(1)", 0},
        {"ftp://portal-host.example/", 0},
        {"portal-host.example/page", 0}, // no scheme
        {"http:///nohost", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lists.CheckUrl(c.address), c.expected) << c.address;
}

TEST(UrlListManager, BeforeAnyListEveryWebAddressGoesToTheBrowser)
{
    TTempFolder folder;
    const TServerApi api = OfflineApi();
    const TUrlListManager lists(folder.Path(), api, nullptr, false);
    EXPECT_EQ(lists.Version(), 0);
    EXPECT_EQ(lists.CheckUrl("http://anything.example/"), 2);
    EXPECT_EQ(lists.CheckUrl("file:///tmp/x"), 0);
}

TEST(UrlListManager, AnUnreadableCacheKeepsTheDefaults)
{
    TTempFolder folder;
    folder.Write("UrlList.xml", "<UrlList version=\"4\"><WhiteList><Url url=\"a.example\"/>");
    const TServerApi api = OfflineApi();
    const TUrlListManager lists(folder.Path(), api, nullptr, false);
    EXPECT_EQ(lists.Version(), 0);
    EXPECT_TRUE(lists.WhiteList().empty());
}
