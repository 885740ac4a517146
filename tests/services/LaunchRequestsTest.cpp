#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/DeployConfig.h"
#include "data/GameManager.h"
#include "data/QbDatabase.h"
#include "download/InternetDownloader.h"
#include "services/GameInfoFetcher.h"
#include "services/LaunchRequests.h"
#include "support/TempFolder.h"
#include "support/TestMainLoop.h"
#include "support/TestPortal.h"

namespace
{
const TEnvelopeKey kKey{{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
                        {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};

TServerApi MakeApi()
{
    return TServerApi({"http://api.test/", "http://www.test/", "http://home.test/", "http://game.test/",
                       "http://pay.test/", "http://stat.test/", "http://log.test/", "http://inst.test/"},
                      kKey);
}

// Requests whose path the request log names, counted.
int Requests(const TTestPortal& portal, const std::string& path, const std::string& query = {})
{
    int count = 0;
    for (const std::string& line : portal.LogLines())
    {
        const auto entry = nlohmann::json::parse(line);
        if (entry["path"] == path &&
            (query.empty() || entry["target"].get<std::string>().find(query) != std::string::npos))
            ++count;
    }
    return count;
}
} // namespace

TEST(LaunchRequests, Addresses)
{
    const TServerApi api = MakeApi();
    struct TCase
    {
        TServerRequest request;
        const char* url;
    };
    const TCase cases[] = {
        {GameInfoRequest(api, 3), "http://api.test/api/game/GetGameInfo.aspx?id=3"},
        {GameInfoRequest(api, (std::int64_t{1} << 32) + 7), "http://api.test/api/game/GetGameInfo.aspx?id=4294967303"},
        {GameTipsRequest(api, 12), "http://api.test/api/game/GameTips.aspx?id=12"},
        {GotoWebGameRequest(api, 1001, "http://g.example/play?a=1&b=2#x"),
         "http://www.test/api/gotoWebGameCheckLogin.aspx?gameid=1001&pageid=0&relogin=0"
         "&gourl=http%3A%2F%2Fg.example%2Fplay%3Fa%3D1%26b%3D2%23x&clientver=4000"},
        {LoginCheckRequest(api, false, 1006),
         "http://api.test/api/login/logincheck.aspx?getac=1&ChannelID=1006&ClientVer=4000"},
        {LoginCheckRequest(api, true, 1003),
         "http://api.test/api/login/logincheck.aspx?getac=0&ChannelID=1003&ClientVer=4000"},
        {LogoutRequest(api), "http://game.test/logout.aspx"},
        {PaymentRequest(api, 0), "http://pay.test/DirectYiBao.aspx?kid=0"},
        {PaymentRequest(api, 42), "http://pay.test/DirectYiBao.aspx?kid=42"},
        {SupportRequest(api), "http://game.test/service/myquestion.aspx"},
    };
    for (const TCase& c : cases)
    {
        EXPECT_EQ(c.request.Url(), c.url);
        EXPECT_FALSE(c.request.Secret()) << c.url;
    }
}

// The portal opens the signed login address with its own implementation of the envelope
// and logs the account into the game.
TEST(LaunchRequests, SignedWebGameLoginThroughThePortal)
{
    std::vector<std::string> errors;
    const auto deploy = TDeployConfig::Load(ZENLA_DEPLOY_FILE, errors);
    ASSERT_TRUE(deploy);
    TTestPortal portal;
    ASSERT_TRUE(portal.Running());
    ASSERT_EQ(portal.Control("account", R"({"uid": 42, "uname": "x", "password": "p&w=1 %", "remember": false})"), 200);
    const TServerApi api(portal.ServerBases(), deploy->EnvelopeKey());

    const TServerRequest login = LoginWebGameRequest(api, 42, "p&w=1 %", 1001);
    EXPECT_TRUE(login.Secret());
    EXPECT_EQ(login.LogText().find("data="), std::string::npos);
    EXPECT_EQ(login.Url().find("p%26w"), std::string::npos); // the password only in the envelope
    EXPECT_NE(login.Url().find("&clientver=4000"), std::string::npos);

    TTestMainLoop loop;
    TInternetDownloader downloader;
    std::string page;
    bool done = false;
    downloader.DownloadToStream(
        login.Url(), &page,
        [&](TInternetDownloader&, const TDownNotification& n)
        {
            page = *n.Stream;
            done = true;
        },
        [&](TInternetDownloader&, const TDownNotification&) { done = true; });
    ASSERT_TRUE(loop.RunUntil([&] { return done; }));
    downloader.RemoveOwner(&page);
    // The portal answered the login with the redirect to the game: the envelope opened and
    // the account and password matched.
    bool redirected = false;
    for (const std::string& line : portal.LogLines())
    {
        const auto entry = nlohmann::json::parse(line);
        if (entry["path"].get<std::string>().ends_with("/api/game/Handler.ashx"))
            redirected = entry["status"] == 302;
    }
    EXPECT_TRUE(redirected);
    EXPECT_NE(page.find("\xE6\x98\x9F"), std::string::npos) << "the game's page"; // its name's first character
}

class GameInfoFetcherTest : public ::testing::Test
{
protected:
    GameInfoFetcherTest()
    {
        EXPECT_TRUE(m_db.OpenDatabase(m_folder / "ZNGame.db"));
        EXPECT_TRUE(m_portal.Running());
    }

    std::string InfoPath() const { return m_portal.ServerPath(TServerKind::Api, "api/game/GetGameInfo.aspx"); }
    std::string TipsPath() const { return m_portal.ServerPath(TServerKind::Api, "api/game/GameTips.aspx"); }

    TTempFolder m_folder;
    TTestMainLoop m_loop;
    TTestPortal m_portal;
    TQbDatabase m_db{"Test#Key-15chr!", m_folder / "DbErr.txt"};
    TGameManager m_games{m_db};
    TServerApi m_api{m_portal.ServerBases(), kKey};
    TInternetDownloader m_downloader;
    TGameInfoFetcher m_fetcher{m_downloader, m_api, m_games};
};

TEST_F(GameInfoFetcherTest, AnUnknownGameIsFetchedOnceMergedAndStarted)
{
    std::vector<std::int64_t> started;
    EXPECT_TRUE(m_fetcher.FetchGameInfo(1001, [&](std::int64_t id) { started.push_back(id); }));
    EXPECT_TRUE(m_fetcher.FetchGameInfo(1001, [&](std::int64_t id) { started.push_back(-id); })); // joins
    EXPECT_FALSE(m_fetcher.FetchGameInfo(0, [&](std::int64_t id) { started.push_back(id); }));
    ASSERT_TRUE(m_loop.RunUntil([&] { return started.size() == 2; }));
    EXPECT_EQ(started, (std::vector<std::int64_t>{1001, -1001}));
    EXPECT_EQ(Requests(m_portal, InfoPath()), 1);
    const auto item = m_games.FindGame(1001);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GameType, kGameTypeWeb);
    EXPECT_NE(item->GameUrl.find("/games/web/1001"), std::string::npos);
}

// Answers that must not start anything: none of them may lead to another request either.
TEST_F(GameInfoFetcherTest, NoStartWithoutAValidDescriptionOfThatGame)
{
    struct TCase
    {
        const char* name;
        const char* fault; // the answer the portal gives instead (empty: its own)
        std::int64_t id;
    };
    const TCase cases[] = {
        {"unknown game (empty answer)", "", 999},
        {"server error", R"("status": 500)", 1001},
        {"not JSON", R"("body": "<html>busy</html>")", 1001},
        {"another game's description", R"("body": "{\"Id\": 1002, \"Name\": \"x\", \"Type\": 5}")", 1001},
        {"an invalid type", R"("body": "{\"Id\": 1001, \"Name\": \"x\", \"Type\": 9}")", 1001},
    };
    for (const TCase& c : cases)
    {
        if (*c.fault)
        {
            ASSERT_EQ(m_portal.Control("fault", std::string(R"({"path": ")") + InfoPath() + "\", " + c.fault + "}"),
                      200);
        }
        const int before = Requests(m_portal, InfoPath());
        bool started = false;
        ASSERT_TRUE(m_fetcher.FetchGameInfo(c.id, [&](std::int64_t) { started = true; })) << c.name;
        ASSERT_TRUE(m_loop.RunUntil([&] { return !m_fetcher.InfoPending(c.id); })) << c.name;
        m_loop.RunFor(std::chrono::milliseconds(50));
        EXPECT_FALSE(started) << c.name;
        EXPECT_EQ(Requests(m_portal, InfoPath()), before + 1) << c.name;
        EXPECT_FALSE(m_games.FindGame(c.id)) << c.name;
        EXPECT_FALSE(m_games.FindGame(1002)) << c.name;
    }
}

TEST_F(GameInfoFetcherTest, TipsAreFetchedOnlyWhileMissing)
{
    EXPECT_FALSE(m_fetcher.FetchTipsIfMissing(2001)); // not in the catalogue
    ASSERT_TRUE(m_games.AddGame("x", "", 0, 1, 2001));
    EXPECT_TRUE(m_fetcher.FetchTipsIfMissing(2001));
    ASSERT_TRUE(m_loop.RunUntil([&] { return !m_games.FindGame(2001)->Tips.empty(); }));
    const auto item = m_games.FindGame(2001);
    EXPECT_EQ(item->Tips, "\xE6\xB3\xA1\xE6\xB3\xA1\xE9\xBE\x99: tips");   // "Tips" -> Tips
    EXPECT_EQ(item->Infors, "\xE6\xB3\xA1\xE6\xB3\xA1\xE9\xBE\x99: info"); // "Info" -> Infors
    EXPECT_FALSE(m_fetcher.FetchTipsIfMissing(2001));
    EXPECT_EQ(Requests(m_portal, TipsPath()), 1);
}

TEST(GameTips, Parse)
{
    struct TCase
    {
        const char* json;
        std::optional<std::pair<const char*, const char*>> tips;
    };
    const TCase cases[] = {
        {R"({"Tips": "a", "Info": "b"})", std::pair{"a", "b"}},
        {R"({"Tips": "a"})", std::pair{"a", ""}},
        {R"({"Tips": 5, "Info": null})", std::pair{"", ""}},
        {"", std::nullopt},
        {"[1]", std::nullopt},
        {R"({"Tips": "a")", std::nullopt},
    };
    for (const TCase& c : cases)
    {
        const auto tips = ParseGameTips(c.json);
        ASSERT_EQ(tips.has_value(), c.tips.has_value()) << c.json;
        if (tips)
        {
            EXPECT_EQ(tips->Tips, c.tips->first) << c.json;
            EXPECT_EQ(tips->Info, c.tips->second) << c.json;
        }
    }
}
