/*
 * Tests the cached game list manager and the recommend list manager. First they run offline on
 * handwritten files with a manual clock, then against a test portal steered per function name.
 * Freshness is judged by the file's updatetime stamp: a file stamped with the clock's date counts
 * as fresh, and any other file is stale, gets restamped and triggers a request that carries the
 * cached version. The fixture checks results against the portal's log of sent versions, its model
 * of the served lists and its own parse of the written files. WaitRequest hooks OnRequestDone to
 * tell when a request has ended.
 */
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "download/InternetDownloader.h"
#include "services/RecommendListMgr.h"
#include "services/ServerApi.h"
#include "services/ServerMsgManager.h"
#include "support/ManualClock.h"
#include "support/TempFolder.h"
#include "support/TestMainLoop.h"
#include "support/TestPortal.h"

namespace fs = std::filesystem;

namespace
{
// Noon of a local calendar day.
IClock::WallTimePoint LocalNoon(int year, int month, int day)
{
    // With tm_isdst at -1, mktime works out daylight saving itself; noon keeps the calendar day
    // unchanged even if that shifts the hour.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TServerApi OfflineApi()
{
    // Eight identical loopback bases and an empty key; the offline tests that use this also pass
    // no downloader.
    return TServerApi(std::vector<std::string>(8, "http://127.0.0.1:9/"), {});
}

// A cached list as a person would write it: a declaration, a comment, single quotes,
// entities and the stamp in the middle of the root's attributes.
const char* const kHandWritten = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                 "<!-- cached -->\n"
                                 "<WebGames\n  version='7 &amp; x' updatetime=\"2024-03-05\" note=\"a&lt;b\">\n"
                                 "  <Game id=\"12\" caption=\"Alpha &amp; 阿尔法\">\n"
                                 "    <Server gameid=\"1201\" caption=\"双线1服\"/>\n"
                                 "    <Server gameid=\"-3\" caption=\"unchecked\"/>\n"
                                 "  </Game>\n"
                                 "  <Game id=\"0\" caption=\"skipped\"/>\n"
                                 "  <Game caption=\"no id\"/>\n"
                                 "  <Game id=\"9007199254740993\" caption=\"big\"></Game>\n"
                                 "</WebGames>\n";
} // namespace

TEST(ServerMsgManager, ReadsAndStampsTheCachedList)
{
    TManualClock clock;
    clock.SetWall(LocalNoon(2024, 3, 5));
    // The stamp has no leading zeros, so the cached "2024-03-05" differs from it as text.
    EXPECT_EQ(TServerMsgManager::DateStamp(clock), "2024-3-5");
    const TServerApi api = OfflineApi();

    TTempFolder folder;
    folder.Write("WebGames.xml", kHandWritten);
    // With a null downloader the manager reads and stamps the file, but no request can reach a
    // server.
    TServerMsgManager games(folder.Path(), api, nullptr, clock);
    int cleared = 0, loaded = 0;
    games.OnClear = [&] { ++cleared; };
    games.OnLoaded = [&] { ++loaded; };
    EXPECT_FALSE(games.Loaded());
    // A forced load clears once and then reports loaded once, in that order through the two
    // counters.
    ASSERT_TRUE(games.EnsureLoaded(true));
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(loaded, 1);
    // Entities are decoded and single-quoted attributes are read, giving "7 & x" from '7 &amp; x'.
    EXPECT_EQ(games.Version(), "7 & x");
    // The games with id 0 and with no id are dropped, which leaves the first game and the one with
    // the large id.
    ASSERT_EQ(games.GroupCount(), 2u);
    const TGames* alpha = games.GetGroup(0);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->ID, 12);
    EXPECT_EQ(alpha->Caption, "Alpha & 阿尔法");
    ASSERT_EQ(alpha->Games.size(), 2u);
    EXPECT_EQ(alpha->Games[0].GameID, 1201);
    EXPECT_EQ(alpha->Games[0].Caption, "双线1服");
    EXPECT_EQ(alpha->Games[1].GameID, -3); // server ids are not checked
    // 9007199254740993 cannot be held exactly in a double, so this equality shows the id is read
    // as a 64-bit integer.
    EXPECT_EQ(games.GetGroup(1)->ID, 9007199254740993);
    EXPECT_EQ(games.GetGroup(2), nullptr);
    // Any index at or past GroupCount, including SIZE_MAX, yields nullptr.
    EXPECT_EQ(games.GetGroup(SIZE_MAX), nullptr);
    // "2024-03-05" is not today's "2024-3-5": stale, so stamped; only the stamp changes.
    std::string golden = kHandWritten;
    // Only the ten characters of the old stamp change; the declaration, comment, quotes and
    // attribute order are written back byte for byte.
    golden.replace(golden.find("2024-03-05"), 10, "2024-3-5");
    EXPECT_EQ(ReadFileText(folder / "WebGames.xml"), golden);
    // A stale file counts as requested even though no downloader exists to carry the request.
    EXPECT_TRUE(games.Requested());

    // Loaded already: no reload unless forced.
    EXPECT_TRUE(games.EnsureLoaded(false));
    // EnsureLoaded(false) on a loaded manager returns true without clearing again.
    EXPECT_EQ(cleared, 1);

    // Stamped today: fresh, not requested, not written.
    TServerMsgManager again(folder.Path(), api, nullptr, clock);
    // A second manager sees today's stamp, so it neither requests nor rewrites the file.
    ASSERT_TRUE(again.EnsureLoaded(true));
    EXPECT_FALSE(again.Requested());
    EXPECT_EQ(ReadFileText(folder / "WebGames.xml"), golden);
}

TEST(ServerMsgManager, CachedFileCases)
{
    TManualClock clock;
    clock.SetWall(LocalNoon(2024, 3, 5));
    const TServerApi api = OfflineApi();
    const std::string longVersion(257, 'v');
    struct TCase
    {
        const char* name;
        std::optional<std::string> file;
        bool result;
        std::size_t groups;
        std::string version;
        // afterwards holds the expected file text after loading; nullopt means the file must stay
        // byte-identical.
        std::optional<std::string> afterwards; // nullopt: as before
    };
    // LoadWebGames returns true only when the root has children, even invalid ones, and it stamps
    // every readable file that lacks today's stamp, including an empty root that yields false. A
    // 257-byte version becomes "0", and a broken file is neither read nor stamped.
    const TCase cases[] = {
        {"missing", std::nullopt, false, 0, "0", std::nullopt},
        {"stamp added to a root without one", "<L version=\"3\"><G id=\"1\"/></L>", true, 1, "3",
         "<L version=\"3\" updatetime=\"2024-3-5\"><G id=\"1\"/></L>"},
        {"stamp added to an empty root", "<L version=\"3\"/>", false, 0, "3",
         "<L version=\"3\" updatetime=\"2024-3-5\"/>"},
        {"only invalid games still count as children", "<L><G id=\"0\"/><G id=\"x\"/></L>", true, 0, "0",
         "<L updatetime=\"2024-3-5\"><G id=\"0\"/><G id=\"x\"/></L>"},
        {"fresh in another case of digits", "<L updatetime=\"2024-3-5\" version=\"1\"><G id=\"4\"/></L>", true, 1, "1",
         std::nullopt},
        {"a version longer than 256 bytes is sent as 0",
         "<L updatetime=\"2024-3-5\" version=\"" + longVersion + "\"><G id=\"4\"/></L>", true, 1, "0", std::nullopt},
        {"broken: counts as missing and is left alone", "<L version=\"5\"><G id=\"4\">", false, 0, "0", std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TTempFolder folder;
        if (c.file)
            folder.Write("WebGames.xml", *c.file);
        TServerMsgManager games(folder.Path(), api, nullptr, clock);
        EXPECT_EQ(games.LoadWebGames(), c.result);
        EXPECT_EQ(games.GroupCount(), c.groups);
        EXPECT_EQ(games.Version(), c.version);
        if (c.file)
            EXPECT_EQ(ReadFileText(folder / "WebGames.xml"), c.afterwards.value_or(*c.file));
        else
            EXPECT_FALSE(fs::exists(folder / "WebGames.xml"));
    }
}

TEST(RecommendListMgr, Numbers)
{
    std::mt19937_64 engine(42);
    const std::function<std::uint64_t()> next = [&engine] { return engine(); };
    // DrawNumber(lower, upper, next) returns lower when upper is not above it, so (150, 100) gives
    // 150 and (0, 0) gives 0.
    EXPECT_EQ(TRecommendListMgr::DrawNumber(100, 100, next), 100);
    EXPECT_EQ(TRecommendListMgr::DrawNumber(150, 100, next), 150);
    EXPECT_EQ(TRecommendListMgr::DrawNumber(0, 0, next), 0);
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i)
    {
        // The range is half-open: 2000 draws from [100, 150) must hit all 50 values and never 150.
        const int n = TRecommendListMgr::DrawNumber(100, 150, next);
        ASSERT_GE(n, 100);
        ASSERT_LT(n, 150);
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), 50u); // both ends and everything between
    bool negative = false, positive = false;
    for (int i = 0; i < 64; ++i)
    {
        // The full int range must also work, with results below INT_MAX on both sides of zero.
        const int n = TRecommendListMgr::DrawNumber(INT_MIN, INT_MAX, next);
        EXPECT_LT(n, INT_MAX);
        (n < 0 ? negative : positive) = true;
    }
    EXPECT_TRUE(negative && positive);
    // A generator at its top value is drawn again rather than biased.
    std::vector<std::uint64_t> values = {UINT64_MAX, 7};
    std::size_t at = 0;
    // UINT64_MAX is drawn again, and 7 then gives 1, which matches 7 modulo the width 3.
    EXPECT_EQ(TRecommendListMgr::DrawNumber(0, 3, [&] { return values[at++]; }), 1);
}

TEST(RecommendListMgr, ServerText)
{
    struct TCase
    {
        const char* game;
        const char* caption;
        int number;
        const char* expected;
    };
    // The caption is cut right after its first 服 and adds nothing when it has none. The number
    // follows in parentheses, negatives included; "一服二服" gives "一服".
    const TCase cases[] = {
        {"Alpha", "双线1服 新区", 37, "Alpha双线1服(37)"},
        {"Alpha", "新区", 37, "Alpha(37)"},
        {"Alpha", "服", -2, "Alpha服(-2)"},
        {"", "", 0, "(0)"},
        {"Beta", "一服二服", 5, "Beta一服(5)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RecommendedServerText(c.game, c.caption, c.number), c.expected) << c.caption;
}

namespace
{
class GameListsPortalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_portal.Running());
        // Unlike CheckUserTest, no deploy key is loaded here; requests use a default key.
        m_api = std::make_unique<TServerApi>(m_portal.ServerBases(), TEnvelopeKey{});
        // All portal tests start on the same day as the offline ones, and later days are set
        // explicitly.
        m_clock.SetWall(LocalNoon(2024, 3, 5));
    }

    void SetAnswer(const std::string& fun, const nlohmann::json& steer)
    {
        // The function name is merged into the steer, so one control call sets version, limits or
        // answer for that function.
        nlohmann::json control = steer;
        control["fun"] = fun;
        ASSERT_EQ(m_portal.Control("api", control.dump()), 200);
    }

    // The portal's model is the list it serves, in the same JSON shape the helpers below produce.
    nlohmann::json Model(const std::string& fun) const
    {
        std::string answer;
        EXPECT_EQ(m_portal.Ask("GET", "/_control/model?fun=" + fun, "", &answer), 200);
        return nlohmann::json::parse(answer);
    }

    // The portal's reading of a cached file.
    nlohmann::json PortalParse(const std::string& fun, const fs::path& file) const
    {
        std::string answer;
        // The file's text is posted as it is, so the comparison covers what was written, not the
        // manager's in-memory copy.
        EXPECT_EQ(m_portal.Ask("POST", "/_control/parse?fun=" + fun, ReadFileText(file), &answer), 200);
        return nlohmann::json::parse(answer);
    }

    // The "version" of every request for fun, in order, once there are at least atLeast
    // (a client that gives up at an error status may be done before the portal's log line).
    std::vector<std::string> SentVersions(const std::string& fun, std::size_t atLeast = 0)
    {
        std::vector<std::string> versions;
        // The result of RunUntil is ignored: on timeout the versions logged so far come back, and
        // the caller's checks fail on them.
        m_loop.RunUntil([&] { return (versions = LoggedVersions(fun)).size() >= atLeast; });
        return versions;
    }

    std::vector<std::string> LoggedVersions(const std::string& fun) const
    {
        std::vector<std::string> versions;
        for (const auto& line : m_portal.LogLines())
        {
            const auto entry = nlohmann::json::parse(line);
            // Only log lines for the game handler with a matching fun count; each query value is
            // taken as its first element.
            if (entry["path"] == m_portal.ServerPath(TServerKind::Api, "api/game/Handler.ashx") &&
                entry["query"]["fun"][0] == fun)
                versions.push_back(entry["query"]["version"][0]);
        }
        return versions;
    }

    // Runs the loop until the manager's request has ended.
    template <typename TManager>
    std::optional<bool> WaitRequest(TManager& manager)
    {
        std::optional<bool> replaced;
        // The handler captures a local by reference, so it is cleared before returning to keep a
        // later request from writing into a dead frame.
        manager.OnRequestDone = [&replaced](bool r) { replaced = r; };
        EXPECT_TRUE(m_loop.RunUntil([&] { return replaced.has_value(); }));
        manager.OnRequestDone = nullptr;
        return replaced;
    }

    TTestMainLoop m_loop;
    TTestPortal m_portal;
    TTempFolder m_folder;
    TInternetDownloader m_downloader;
    TManualClock m_clock;
    std::unique_ptr<TServerApi> m_api;
};

// Builds the same shape as the model's "games", so the whole list can be compared in one
// EXPECT_EQ.
nlohmann::json GamesAsJson(const TServerMsgManager& games)
{
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < games.GroupCount(); ++i)
    {
        const TGames* game = games.GetGroup(i);
        nlohmann::json servers = nlohmann::json::array();
        for (const auto& s : game->Games)
            servers.push_back({{"gameid", s.GameID}, {"caption", s.Caption}});
        list.push_back({{"id", game->ID}, {"caption", game->Caption}, {"servers", servers}});
    }
    return list;
}
} // namespace

TEST_F(GameListsPortalTest, WebGamesAreCheckedOncePerDay)
{
    const fs::path file = m_folder / "WebGames.xml";
    // Fresh home: no file, so stale; nothing is stamped, one request.
    {
        TServerMsgManager games(m_folder.Path(), *m_api, &m_downloader, m_clock);
        // With no file the load fails but a request starts; true from WaitRequest means the cached
        // copy was replaced.
        EXPECT_FALSE(games.EnsureLoaded(true));
        EXPECT_TRUE(games.Requested());
        ASSERT_EQ(WaitRequest(games), true);
        EXPECT_FALSE(games.LoadFailed());
        // Reloaded from the new copy, which is stamped at once.
        const nlohmann::json model = Model("GetGameList");
        EXPECT_EQ(games.Version(), model["version"]);
        EXPECT_EQ(GamesAsJson(games), model["games"]);
        // The portal's reading of the new file matches its model, and the file carries today's
        // stamp.
        const nlohmann::json parsed = PortalParse("GetGameList", file);
        EXPECT_EQ(parsed["games"], model["games"]);
        EXPECT_EQ(parsed["version"], model["version"]);
        EXPECT_EQ(parsed["updatetime"], "2024-3-5");
        // Deleted and reloaded: no second request in this run.
        fs::remove(file);
        EXPECT_FALSE(games.EnsureLoaded(true));
        m_loop.RunFor(std::chrono::milliseconds(100));
        // After deletion and a forced reload, the log still holds one request, sent with version
        // "0".
        EXPECT_EQ(SentVersions("GetGameList"), std::vector<std::string>{"0"});
    }
    // The same day, a later run: fresh, nothing asked.
    SetAnswer("GetGameList", {{"version", 2}});
    TServerMsgManager games(m_folder.Path(), *m_api, &m_downloader, m_clock);
    games.EnsureLoaded(true); // the file was deleted: stale again
    ASSERT_EQ(WaitRequest(games), true);
    // The file is snapshotted here so the end of the test can show that later failures change only
    // its stamp.
    const std::string stamped = ReadFileText(file);
    {
        TServerMsgManager sameDay(m_folder.Path(), *m_api, &m_downloader, m_clock);
        EXPECT_TRUE(sameDay.EnsureLoaded(true));
        EXPECT_FALSE(sameDay.Requested());
    }
    // The next day the cached version text goes out byte for byte; a failed check is
    // stamped and not repeated that day, and retried the day after.
    m_clock.SetWall(LocalNoon(2024, 3, 6));
    SetAnswer("GetGameList", {{"answer", "error"}});
    {
        TServerMsgManager nextDay(m_folder.Path(), *m_api, &m_downloader, m_clock);
        EXPECT_TRUE(nextDay.EnsureLoaded(true));
        // The error answer ends the request with false, and the three cached games remain loaded.
        ASSERT_EQ(WaitRequest(nextDay), false);
        EXPECT_TRUE(nextDay.LoadFailed());
        EXPECT_EQ(nextDay.GroupCount(), 3u); // the cached list stays
        // The third request carries the cached version text exactly as the model gives it.
        EXPECT_EQ(SentVersions("GetGameList", 3).back(), Model("GetGameList")["version"]);
        // The failed check still moves the stamp to the new day, so the next same-day run does not
        // ask again.
        EXPECT_EQ(PortalParse("GetGameList", file)["updatetime"], "2024-3-6");
    }
    {
        TServerMsgManager sameDay(m_folder.Path(), *m_api, &m_downloader, m_clock);
        sameDay.EnsureLoaded(true);
        EXPECT_FALSE(sameDay.Requested());
    }
    m_clock.SetWall(LocalNoon(2024, 3, 7));
    const std::size_t sent = SentVersions("GetGameList", 3).size();
    for (const char* answer : {"empty", "html", "broken", "error"})
    {
        SCOPED_TRACE(answer);
        SetAnswer("GetGameList", {{"answer", answer}});
        // Each run is a new day, so each one asks.
        const std::string before = ReadFileText(file);
        TServerMsgManager bad(m_folder.Path(), *m_api, &m_downloader, m_clock);
        bad.EnsureLoaded(true);
        // The stamp is written when loading starts, so the file read after the failed answer must
        // equal this snapshot.
        const std::string stampedBefore = ReadFileText(file);
        ASSERT_EQ(WaitRequest(bad), false);
        EXPECT_TRUE(bad.LoadFailed());
        EXPECT_EQ(ReadFileText(file), stampedBefore);
        EXPECT_EQ(bad.GroupCount(), 3u);
        // Each pass advances 24 hours, so the next manager finds a stale stamp and asks again.
        m_clock.Advance(std::chrono::hours(24));
    }
    // Four failing passes add four requests to the count taken before the loop.
    EXPECT_EQ(SentVersions("GetGameList", sent + 4).size(), sent + 4);
    EXPECT_NE(stamped, ReadFileText(file)); // only the stamp moved
}

namespace
{
nlohmann::json RecommendAsJson(const TRecommendListMgr& list, int lower, int upper)
{
    nlohmann::json games = nlohmann::json::array();
    for (std::size_t i = 0; i < list.GameCount(); ++i)
    {
        const auto game = list.GetGame(i);
        nlohmann::json servers = nlohmann::json::array();
        for (const auto& s : game->Servers)
        {
            EXPECT_EQ(s.GameName, game->GameName);
            if (upper > lower)
            {
                EXPECT_GE(s.Number, lower);
                EXPECT_LT(s.Number, upper);
            }
            else
                EXPECT_EQ(s.Number, lower);
            servers.push_back({{"gameid", s.GameID},
                               {"caption", s.Caption},
                               {"recommend", s.Recommend ? 1 : 0},
                               {"FlagNewServer", s.FlagNewServer ? 1 : 0}});
        }
        games.push_back({{"GameID", game->GameID},
                         {"GameName", game->GameName},
                         {"FlagNewGame", game->FlagNewGame ? 1 : 0},
                         {"FlagHot", game->FlagHot ? 1 : 0},
                         {"servers", servers}});
    }
    return games;
}
} // namespace

TEST_F(GameListsPortalTest, RecommendListAsTheServerMeantIt)
{
    for (const bool limits : {true, false})
    {
        SCOPED_TRACE(limits ? "with server limits" : "a root without limits");
        // Each pass starts without a cache, so the first request must send version "0".
        fs::remove(m_folder / "RecommendList.xml");
        SetAnswer("getRecommendList", {{"version", limits ? 4 : 5}, {"limits", limits}, {"answer", "document"}});
        int loads = 0;
        // The draw source always returns 7, so the numbers depend only on the limits. The request
        // starts at construction, since nothing else is called before WaitRequest.
        TRecommendListMgr list(m_folder.Path(), *m_api, &m_downloader, [] { return 7u; });
        list.OnLoaded = [&loads] { ++loads; };
        EXPECT_EQ(list.GameCount(), 0u);
        ASSERT_EQ(WaitRequest(list), true);
        EXPECT_EQ(loads, 1);
        EXPECT_EQ(SentVersions("getRecommendList").back(), "0");
        nlohmann::json model = Model("getRecommendList");
        EXPECT_EQ(list.Version(), model["version"]);
        nlohmann::json expected = model["games"];
        for (auto& game : expected) // the limits are checked through the numbers below
        {
            game.erase("LowerLimit");
            game.erase("UpperLimit");
        }
        EXPECT_EQ(RecommendAsJson(list, model["ServerLowerLimit"], model["ServerUpperLimit"]), expected);
        // The written file holds everything in the model, including the limits that the in-memory
        // comparison leaves out.
        EXPECT_EQ(PortalParse("getRecommendList", m_folder / "RecommendList.xml"), model);
        // Numbers: equal limits give the lower one; an upper below the lower one too.
        for (std::size_t i = 0; i < list.GameCount(); ++i)
        {
            const auto game = list.GetGame(i);
            const auto& m = model["games"][i];
            if (m["UpperLimit"] <= m["LowerLimit"])
                EXPECT_EQ(game->Number, m["LowerLimit"]);
            else
            {
                EXPECT_GE(game->Number, m["LowerLimit"]);
                EXPECT_LT(game->Number, m["UpperLimit"]);
            }
        }
        // Recommended servers in document order, the others only under their game.
        std::vector<std::int64_t> recommended;
        for (std::size_t i = 0; i < list.RecommendedCount(); ++i)
            recommended.push_back(list.GetRecommended(i)->GameID);
        // Only the two recommended servers are listed, in document order; other servers appear
        // only under their game.
        EXPECT_EQ(recommended, (std::vector<std::int64_t>{20101, 20201}));
        EXPECT_FALSE(list.GetRecommended(2).has_value());
        EXPECT_FALSE(list.GetGame(list.GameCount()).has_value());

        // A copy outlives a reload.
        const auto copy = list.GetGame(0);
        list.LoadRecommendList();
        // GetGame hands out a copy, which keeps its fields after LoadRecommendList reloads the
        // list.
        EXPECT_EQ(copy->GameName, "Alpha");
    }

    // Later runs ask with the cached version, unless forced; bad answers keep the file.
    const std::string cached = ReadFileText(m_folder / "RecommendList.xml");
    for (const char* answer : {"empty", "html", "broken", "error"})
    {
        SCOPED_TRACE(answer);
        SetAnswer("getRecommendList", {{"answer", answer}, {"version", 9}});
        const std::size_t sent = SentVersions("getRecommendList").size();
        TRecommendListMgr list(m_folder.Path(), *m_api, &m_downloader);
        ASSERT_EQ(WaitRequest(list), false);
        // The cache left by the second pass has version 5, and that version is sent; bad answers
        // leave the file and the three games in place.
        EXPECT_EQ(SentVersions("getRecommendList", sent + 1).back(), "5");
        EXPECT_EQ(ReadFileText(m_folder / "RecommendList.xml"), cached);
        EXPECT_EQ(list.Version(), 5);
        EXPECT_EQ(list.GameCount(), 3u);
        list.RequestRecommendList(true);
        ASSERT_EQ(WaitRequest(list), false);
        // A forced request sends "0" whatever the cached version is.
        EXPECT_EQ(SentVersions("getRecommendList", sent + 2).back(), "0");
    }
}
