/*
 * Tests how TServerApi builds request addresses, against fixed strings and against a test portal.
 * Plain requests, percent-encoding, sealed envelope parameters and the shortened log form are
 * checked directly. The portal then shows that envelopes open under the deploy key, and that each
 * server kind answers only on its own base. The last test shows that a failed envelope request
 * leaves no query text in the log. Get is the shared blocking helper: it returns the body and can
 * also report the status.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/ClientVersion.h"
#include "common/DeployConfig.h"
#include "common/QbLog.h"
#include "download/HttpTransfer.h"
#include "download/InternetDownloader.h"
#include "services/ServerApi.h"
#include "support/TestMainLoop.h"
#include "support/TestPortal.h"

namespace
{
// Builds the requests and also recomputes the expected envelope through BuildEnvelope, so both
// come from the same key.
const TEnvelopeKey kKey{{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
                        {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};

TServerApi MakeApi()
{
    return TServerApi({"http://api.test/", "http://www.test/", "http://home.test/", "http://game.test/",
                       "http://pay.test/", "http://stat.test/", "http://log.test/", "http://inst.test/"},
                      kKey);
}

std::string Get(const std::string& url, long* status = nullptr)
{
    std::string body;
    THttpRequest request;
    request.Url = url;
    request.OnHead = [](const THttpHead&) { return true; };
    // Every chunk is appended and returning true lets the transfer go on, so the body is collected
    // whatever the status.
    request.OnData = [&body](const char* data, std::size_t length)
    {
        body.append(data, length);
        return true;
    };
    const THttpResult result = HttpGet(request);
    if (status != nullptr)
        *status = result.Head.Status;
    return body;
}
} // namespace

TEST(ServerApi, AddressFormsOfTheRequestTable)
{
    const TServerApi api = MakeApi();
    struct TCase
    {
        std::string built, expected;
    };
    // Parameters appear in the order they were added, and keys keep their spelling (ClientVer and
    // clientver). Negative numbers keep their minus sign. A request with no parameters gets no
    // "?". A string version such as "2026-12-01 10:00" is encoded to 2026-12-01%2010%3A00.
    const TCase cases[] = {
        {api.DocumentRequest("GetUrlList", 12).Url(),
         "http://api.test/api/game/Handler.ashx?fun=GetUrlList&version=12&clientver=4000"},
        {api.DocumentRequest("getNetOptions", 0).Url(),
         "http://api.test/api/game/Handler.ashx?fun=getNetOptions&version=0&clientver=4000"},
        {api.DocumentRequest("GetGameList", "2026-12-01 10:00").Url(),
         "http://api.test/api/game/Handler.ashx?fun=GetGameList&version=2026-12-01%2010%3A00&clientver=4000"},
        {api.Handler("GetHistoryGame").Add("userid", 31).Add("ClientVer", kClientVersion).Url(),
         "http://api.test/api/game/Handler.ashx?fun=GetHistoryGame&userid=31&ClientVer=4000"},
        {api.Request(TServerKind::Api, "api/game/DownGame.aspx").Add("id", 9).Add("ClientVer", 4000).Url(),
         "http://api.test/api/game/DownGame.aspx?id=9&ClientVer=4000"},
        {api.Request(TServerKind::Portal, "api/gotoWebGameCheckLogin.aspx")
             .Add("gameid", 5)
             .Add("pageid", -21)
             .Add("relogin", 0)
             .Add("gourl", "http://g.test/play?a=1&b=x y")
             .Add("clientver", 4000)
             .Url(),
         "http://www.test/api/gotoWebGameCheckLogin.aspx?gameid=5&pageid=-21&relogin=0"
         "&gourl=http%3A%2F%2Fg.test%2Fplay%3Fa%3D1%26b%3Dx%20y&clientver=4000"},
        {api.Request(TServerKind::GameHome, "boxlink/").Add("cid", 1006).Url(), "http://home.test/boxlink/?cid=1006"},
        {api.Request(TServerKind::Game, "logout.aspx").Url(), "http://game.test/logout.aspx"},
        {api.Request(TServerKind::Payment, "DirectYiBao.aspx").Add("kid", 3).Url(),
         "http://pay.test/DirectYiBao.aspx?kid=3"},
        {api.Request(TServerKind::InstallStatistics, "GetServerTime.aspx").Url(),
         "http://inst.test/GetServerTime.aspx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.built, c.expected);
}

TEST(ServerApi, PercentEncodesValues)
{
    // Only the unreserved characters pass through unchanged. Every other byte becomes %XX in
    // upper-case hex, including '+', a space (%20) and each byte of a multi-byte UTF-8 character.
    const std::pair<std::string, std::string> cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b&c=d", "a%20b%26c%3Dd"},
        {"/?#%+", "%2F%3F%23%25%2B"},
        {"\xE7\x8E\xA9", "%E7%8E%A9"}, // UTF-8 bytes of one Chinese character
        {"", ""},
    };
    for (const auto& [value, encoded] : cases)
        EXPECT_EQ(PercentEncode(value), encoded) << value;
}

TEST(ServerApi, EnvelopeRequestsAreSecretAndLoggedWithoutQuery)
{
    const TServerApi api = MakeApi();
    // AddEnvelope replaces the plain pairs with data and md5 values, sealed from the text
    // "username=abc&password=x&gameid=7". Pairs added after it still follow it in the query.
    const TServerRequest request =
        api.Handler("LoginWebGame")
            .AddEnvelope({{"username", "abc"}, {"password", "x"}, {"gameid", "7"}}, api.EnvelopeKey())
            .Add("clientver", kClientVersion);
    const TEnvelope envelope = BuildEnvelope("username=abc&password=x&gameid=7", kKey);
    EXPECT_EQ(request.Url(), "http://api.test/api/game/Handler.ashx?fun=LoginWebGame&data=" + envelope.Data +
                                 "&md5=" + envelope.Md5 + "&clientver=4000");
    EXPECT_TRUE(request.Secret());
    // A secret request logs only the scheme, host and path followed by "?...". A plain request
    // logs its full address, and UrlForLog also turns a fragment into "?...".
    EXPECT_EQ(request.LogText(), "http://api.test/api/game/Handler.ashx?...");

    const TServerRequest plainRequest = api.DocumentRequest("GetUrlList", 3);
    EXPECT_FALSE(plainRequest.Secret());
    EXPECT_EQ(plainRequest.LogText(), plainRequest.Url());
    EXPECT_EQ(UrlForLog("http://a.test/x#frag"), "http://a.test/x?...");
}

// The portal opens the envelope with its own, separately written implementation.
TEST(ServerApi, EnvelopeRoundTripThroughThePortal)
{
    std::vector<std::string> errors;
    // Takes the real envelope key from the deploy configuration, so the portal can open envelopes
    // with its own copy. On failure, the first load error is shown.
    const auto deploy = TDeployConfig::Load(ZENLA_DEPLOY_FILE, errors);
    ASSERT_TRUE(deploy) << (errors.empty() ? "" : errors.front());
    TTestPortal portal;
    ASSERT_TRUE(portal.Running());
    const TServerApi api(portal.ServerBases(), deploy->EnvelopeKey());

    // Values that a query reader would take apart if they were pasted in as they are.
    const std::string user = "\xE7\x8E\xA9\xE5\xAE\xB6"; // two Chinese characters, UTF-8
    // Each value holds characters that would split a query: '+', '%', '&', '=', a space and UTF-8
    // bytes. The text at the control endpoint shows each one percent-encoded before sealing.
    const TQueryParams params = {{"username", user}, {"password", "a+b%41&c=d e"}, {"gameid", "12"}};
    long status = 0;
    Get(api.Handler("CheckUser").AddEnvelope(params, api.EnvelopeKey()).Add("clientver", kClientVersion).Url(),
        &status);
    EXPECT_EQ(status, 200);
    // An empty parameter set still gives a request that the portal accepts, and its opened text is
    // empty.
    Get(api.Handler("CheckUser").AddEnvelope({}, api.EnvelopeKey()).Add("clientver", kClientVersion).Url(), &status);
    EXPECT_EQ(status, 200);

    // The portal lists the envelopes it opened, one entry per request in arrival order. The
    // request under the other key is sent after this read, so it is not counted here.
    const auto opened = nlohmann::json::parse(Get(portal.Url("/_control/envelopes")));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0]["fun"], "CheckUser");
    EXPECT_EQ(opened[0]["text"], "username=%E7%8E%A9%E5%AE%B6&password=a%2Bb%2541%26c%3Dd%20e&gameid=12");
    const nlohmann::json expected = {{"username", user}, {"password", "a+b%41&c=d e"}, {"gameid", "12"}};
    EXPECT_EQ(opened[0]["params"], expected);
    EXPECT_EQ(opened[1]["text"], "");

    // Under another key the portal cannot open it.
    TEnvelopeKey other = deploy->EnvelopeKey();
    // Flipping one bit of the first key byte is enough to make the portal answer 400.
    other.Key[0] ^= 0x10;
    Get(api.Handler("CheckUser").AddEnvelope(params, other).Add("clientver", kClientVersion).Url(), &status);
    EXPECT_EQ(status, 400);
}

// Each server kind has its own base on the portal, as each has its own host in a
// deployment: a request built on another kind's base is not found there.
TEST(ServerApi, RequestsReachTheirServerKindOnly)
{
    TTestPortal portal;
    ASSERT_TRUE(portal.Running());
    const TServerApi api(portal.ServerBases(), kKey);
    long status = 0;
    const std::string list = Get(api.DocumentRequest("GetUrlList", 0).Url(), &status);
    EXPECT_EQ(status, 200);
    EXPECT_NE(list.find("<WhiteList>"), std::string::npos);

    struct TCase
    {
        TServerKind kind;
        const char* path;
    };
    const TCase cases[] = {
        {TServerKind::Api, "api/game/GetGameInfo.aspx?id=3"},
        {TServerKind::Portal, "minihome/GamePage.aspx?id=3"},
        {TServerKind::GameHome, "boxlink/?cid=1006"},
        {TServerKind::Game, "logout.aspx"},
        {TServerKind::Payment, "DirectYiBao.aspx?kid=3"},
        {TServerKind::Statistics, "stat/boxcount.ashx?aid=1"},
        {TServerKind::Log, "get/?t=1"},
        {TServerKind::InstallStatistics, "GetServerTime.aspx"},
    };
    for (const auto& c : cases)
    {
        Get(api.Request(c.kind, c.path).Url(), &status);
        EXPECT_NE(status, 404) << c.path;
        // Takes the next kind cyclically, so InstallStatistics (7) wraps to Api (0). This assumes
        // the kinds are numbered 0 to 7.
        const auto other = static_cast<TServerKind>((static_cast<int>(c.kind) + 1) % 8);
        Get(api.Request(other, c.path).Url(), &status);
        EXPECT_EQ(status, 404) << c.path << " on " << ServerKindKey(other);
    }
}

// A failed request is logged by the downloader; the envelope in its query never is.
TEST(ServerApi, AFailedEnvelopeRequestLeavesNoQueryInTheLog)
{
    TTestMainLoop loop;
    TTestPortal portal;
    ASSERT_TRUE(portal.Running());
    const std::string handler = portal.ServerPath(TServerKind::Api, "api/game/Handler.ashx");
    // Makes the portal answer 500 on the handler path, so the download fails and the downloader
    // logs it.
    ASSERT_EQ(portal.Control("fault", R"({"path": ")" + handler + R"(", "status": 500})"), 200);
    const TServerApi api(portal.ServerBases(), kKey);
    const TServerRequest request = api.Handler("CheckUser")
                                       .AddEnvelope({{"username", "someone"}, {"password", "hunter2"}}, kKey)
                                       .Add("clientver", 4000);
    // The same text under the same key gives the same data, so its first 16 characters can be
    // searched for in every log entry.
    const std::string data = BuildEnvelope("username=someone&password=hunter2", kKey).Data;

    TInternetDownloader downloader;
    bool failed = false;
    const int owner = 0;
    downloader.DownloadToStream(
        request.Url(), &owner, [](TInternetDownloader&, const TDownNotification&) {},
        [&failed](TInternetDownloader&, const TDownNotification&) { failed = true; });
    // The failure callback sets failed. ASSERT stops the test if the loop ends before that
    // happens.
    ASSERT_TRUE(loop.RunUntil([&] { return failed; }));
    bool sawFailure = false;
    for (const auto& entry : QbLog().Entries())
    {
        EXPECT_EQ(entry.Text.find(data.substr(0, 16)), std::string::npos) << entry.Text;
        // At least one entry must carry the shortened address, which shows that the failure was
        // logged at all.
        sawFailure = sawFailure || entry.Text.find("Handler.ashx?...") != std::string::npos;
    }
    EXPECT_TRUE(sawFailure);
    // The address of owner tags the download, and the same address is handed back here.
    downloader.RemoveOwner(&owner);
}
