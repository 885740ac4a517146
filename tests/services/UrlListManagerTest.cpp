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
    <Url url="bücher.example"/>
    <Url url="/white-path/"/>
    <Url url="trusted.example/?x=1"/>
    <Url url="ftp://files.example"/>
    <Url url=""/>
    <Url/>
  </WhiteList>
  <BlackList>
    <Url url="evil.example"/>
    <Url url="shared.example"/>
    <Url url="ads.example/banner"/>
    <Url url="/ads/"/>
    <Url url="ad.aspx"/>
    <Url url="*.wild.example"/>
    <Url url="10.0.0.1"/>
    <Url url="http://plain.example"/>
    <Url url=" port.example:8080 "/>
  </BlackList>
</Group></Lists>)");
    const TServerApi api = OfflineApi();
    const TUrlListManager lists(folder.Path(), api, nullptr, false);
    ASSERT_EQ(lists.Version(), 12);
    EXPECT_EQ(lists.WhiteList().size(), 8u); // empty entries are ignored
    EXPECT_EQ(lists.BlackList().size(), 9u);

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
        {"http:///nohost", 2},           // a browser opens http://nohost/
        {"http://", 0},
        {"", 0},
        // Encodings a browser undoes name the host they decode to.
        {"http://evil%2Eexample/", 0},
        {"http://ev\til.example/", 0},
        {"http://evil.exam\r\nple/", 0},
        {"http://EVIL.example./", 0},
        {"http:evil.example", 0},
        {"http:\\\\evil.example", 0},
        {"http:///evil.example/", 0},
        {"http://user:pw@evil.example/", 0},
        {"http://evil@portal-host.example/", 1},
        {"http://evil%252Eexample/", 0},        // a browser refuses it
        {"http://\xEF\xBD\x85vil.example/", 0}, // full-width e
        {"http://evil\xE3\x80\x82"
         "example/",
         0}, // ideographic full stop
        {"http://0x0a.0.0.1/", 0},
        {"http://167772161/", 0},
        {"http://10.0.0.12/", 2}, // an IP address names only itself
        {"https://0x7f.1:8443/", 1},
        {"https://127.0.0.1:08443/", 1},
        {"http://portal-host.example:8080/", 1}, // no port in the entry: any port
        // International names, in any written form.
        {"http://b%C3%BC"
         "cher.example/",
         1},
        {"http://B\xC3\x9C"
         "CHER.example/",
         1},
        {"http://xn--bcher-kva.example/", 1},
        // Dot segments cannot leave a path entry.
        {"http://games.example/play/../admin", 2},
        {"http://games.example/play/%2e%2e/admin", 2},
        {"http://games.example/play/%2E./admin", 2},
        {"http://games.example/play\\..\\admin", 2},
        {"http://games.example/x/../play/1.swf", 1},
        {"http://games.example/play/%66lash/1.swf", 1},
        // Each entry form.
        {"http://cdn.example/ads/1.png", 0}, // path only, on any host
        {"http://cdn.example/static/ADS/1.png", 0},
        {"http://cdn.example/adsx/1.png", 2},
        {"http://cdn.example/show/ad.aspx?id=3", 0}, // a word: as path segments ...
        {"http://ad.aspx/", 0},                      // ... and as a host
        {"http://cdn.example/bad.aspx", 2},
        {"http://cdn.example/ad.aspxx", 2},
        {"http://wild.example/", 0},
        {"http://a.b.wild.example/", 0},
        {"http://plain.example/", 0}, // with a scheme: only that scheme
        {"https://plain.example/", 2},
        {"http://port.example:8080/", 0}, // with a port: only that port
        {"http://port.example/", 2},
        {"http://any.example/white-path/", 2}, // the white list trusts no path alone ...
        {"http://trusted.example/?x=1", 2},    // ... nor an entry with a query
        {"http://files.example/", 2},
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
