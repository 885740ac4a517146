// Every page command against stand-ins of its targets: what each calls with which values,
// what it refuses, and how the dispatcher reports, logs and survives its targets.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/ServerApi.h"
#include "services/UrlListManager.h"
#include "support/LogProbe.h"
#include "support/TempFolder.h"
#include "web/WebCommandDispatcher.h"
#include "web/WebCommandTargets.h"
#include "web/WebCommands.h"

namespace
{
using TCalls = std::vector<std::string>;

// Writes down every call; page 404 and the hash starting with "ff" have no tab or task.
class TTargets final : public IWebPageTabs, public IWebDownloadTasks, public IWebLaunchOperations
{
public:
    // Each method records its call as one line of text, so a test can compare the exact calls and
    // values in order.
    void OpenPageTab(const std::string& title, const std::string& url, std::int64_t pageId) override
    {
        Add("OpenPageTab " + title + " " + url + " " + std::to_string(pageId));
    }
    bool CloseTabOfPage(std::int64_t pageId) override
    {
        Add("CloseTabOfPage " + std::to_string(pageId));
        // Page id 404 stands for a page with no tab, which the dispatcher reports as kNotFound.
        return pageId != 404;
    }
    bool SetTabCaption(std::int64_t pageId, const std::string& title) override
    {
        Add("SetTabCaption " + std::to_string(pageId) + " " + title);
        return pageId != 404;
    }
    bool ShowOperationStrip(std::int64_t pageId, int kind, const std::string& userName,
                            const std::string& gameName) override
    {
        Add("ShowOperationStrip " + std::to_string(pageId) + " " + std::to_string(kind) + " " + userName + " " +
            gameName);
        return pageId != 404;
    }
    bool StopGameTask(std::int64_t gameId, const std::string& hash) override
    {
        Add("StopGameTask " + std::to_string(gameId) + " " + hash);
        // rfind with position 0 tests for the "ff" prefix. Such hashes stand for a task that does
        // not exist.
        return hash.rfind("ff", 0) != 0;
    }
    bool RemoveGameTask(std::int64_t gameId, const std::string& hash) override
    {
        Add("RemoveGameTask " + std::to_string(gameId) + " " + hash);
        return hash.rfind("ff", 0) != 0;
    }
    void SetLoginState(std::int32_t userId, const std::string& name, bool loggedIn, bool isTemp,
                       const std::string& token) override
    {
        Add("SetLoginState " + std::to_string(userId) + " " + name + " " + (loggedIn ? "in" : "out") + " " +
            (isTemp ? "temp" : "-") + " " + token);
    }
    void ShowMainWindow() override { Add("ShowMainWindow"); }
    bool OpenGameFromInfo(const TGameInfo& info) override
    {
        Add("OpenGameFromInfo " + std::to_string(info.Type) + " " + std::to_string(info.GameId) + " " + info.Name +
            " " + info.Url);
        // Accepts only types 1 to 3 and 5. Type 4 is recorded and then refused, which is how the
        // test tells a target refusal apart from a refusal before any call.
        return info.Type == 5 || (info.Type >= 1 && info.Type <= 3);
    }

    TCalls Calls;
    // When set, Add throws after recording, so the call shows in Calls and still fails.
    bool Throw = false;

private:
    void Add(std::string call)
    {
        Calls.push_back(std::move(call));
        if (Throw)
            throw std::runtime_error("target failed");
    }
};

class WebCommandDispatcherTest : public ::testing::Test
{
protected:
    // The list file holds one allowed and one blocked host. The 102 cases rely on blocked.example
    // being refused. The list manager and dispatcher are optional so they can be built only after
    // this file exists. The page tabs and download tasks are set separately, so a test can remove
    // them again.
    WebCommandDispatcherTest()
    {
        m_folder.Write("UrlList.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<UrlList version="1"><WhiteList><Url url="zenla.example"/></WhiteList>
<BlackList><Url url="blocked.example"/></BlackList></UrlList>)");
        m_lists.emplace(m_folder.Path(), m_api, nullptr, false);
        m_dispatcher.emplace(m_targets, *m_lists);
        m_dispatcher->SetPageTabs(&m_targets);
        m_dispatcher->SetDownloadTasks(&m_targets);
    }

    TTempFolder m_folder;
    TServerApi m_api{std::vector<std::string>(8, "http://127.0.0.1:9/"), {}};
    // Declared after the folder and the server API it is built from. The dispatcher comes after
    // both this and m_targets, so it is destroyed before them.
    std::optional<TUrlListManager> m_lists;
    TTargets m_targets;
    std::optional<TWebCommandDispatcher> m_dispatcher;
};

constexpr auto kDone = TWebCommandOutcome::kDone;
constexpr auto kIgnored = TWebCommandOutcome::kIgnored;
constexpr auto kUnknown = TWebCommandOutcome::kUnknown;
constexpr auto kMalformed = TWebCommandOutcome::kMalformed;
constexpr auto kRefused = TWebCommandOutcome::kRefused;
constexpr auto kNotFound = TWebCommandOutcome::kNotFound;
constexpr auto kUnavailable = TWebCommandOutcome::kUnavailable;
constexpr auto kFailed = TWebCommandOutcome::kFailed;

// The lowercase form every accepted hash should reach the targets in. Case 106 sends some digits
// in upper case and still expects this text.
const std::string kHash = "0123456789abcdef0123456789abcdef";
} // namespace

TEST_F(WebCommandDispatcherTest, Commands)
{
    struct TCase
    {
        int cmdId;
        std::string param;
        TWebCommandOutcome outcome;
        TCalls calls;
    };
    // The cases also show what is derived from the parameters. A login is "in" only for a positive
    // uid, and an id that does not fit in 32 bits is refused before any call. A page tab shows the
    // main window first and gets a normalised URL. A game task with no id gets 0. Kind 2 and kind
    // 3 are the strip kinds of 112 and 113.
    const TCase cases[] = {
        // 101: the login.
        {101, R"({"token":"tk","temp":1,"uid":42,"uname":"a"})", kDone, {"SetLoginState 42 a in temp tk"}},
        {101, R"({"uid":0})", kDone, {"SetLoginState 0  out - "}},
        {101, R"({"uid":-1,"temp":"1"})", kDone, {"SetLoginState -1  out temp "}},
        {101, R"({uid:'7',uname:'b'})", kDone, {"SetLoginState 7 b in - "}},
        {101, R"({"uid":2147483648,"uname":"a"})", kRefused, {}},
        {101, R"({"uid":4294967338})", kRefused, {}},
        {101, R"({"uid":"-2147483649"})", kRefused, {}},
        {101, "uid=42", kMalformed, {}},
        {101, "", kMalformed, {}},
        // 102: a page tab, only on a web address the lists do not drop.
        {102,
         R"({"id":5,"url":"http://zenla.example/p?a=1","name":"N"})",
         kDone,
         {"ShowMainWindow", "OpenPageTab N http://zenla.example/p?a=1 5"}},
        {102,
         R"({"id":-21,"url":"HTTPS://Other.Example:443/a/../b","name":"M"})",
         kDone,
         {"ShowMainWindow", "OpenPageTab M https://other.example/b -21"}},
        {102, R"json({"id":5,"url":"javascript:alert(1)","name":"N"})json", kRefused, {}},
        {102, R"({"id":5,"url":"file:///etc/passwd","name":"N"})", kRefused, {}},
        {102, R"({"id":5,"url":"data:text/html,<b>x</b>","name":"N"})", kRefused, {}},
        {102, R"({"id":5,"url":"about:blank","name":"N"})", kRefused, {}},
        {102, R"({"id":5,"url":"/minihome/GamePage.aspx?id=5","name":"N"})", kRefused, {}},
        {102, R"({"id":5,"url":"zenla://5|N|http://zenla.example/","name":"N"})", kRefused, {}},
        {102, R"({"id":5,"name":"N"})", kRefused, {}},
        {102, R"({"id":5,"url":"http://blocked.example/x","name":"N"})", kRefused, {}},
        // 103: a game from its description.
        {103,
         R"({"info1":{"type":5,"id":9,"name":"G"},"info2":{"url":"http://g.example/"}})",
         kDone,
         {"OpenGameFromInfo 5 9 G http://g.example/"}},
        {103, R"({"info1":{"type":4,"id":9},"info2":{}})", kRefused, {"OpenGameFromInfo 4 9  "}},
        {103, R"({"info1":{"type":5,"id":9}})", kRefused, {}},
        {103, R"({"info1":"x","info2":{}})", kRefused, {}},
        // 104 (the frame's) and 109 call nothing, whatever they carry.
        {104, R"({"title":"T"})", kIgnored, {}},
        {104, "not json", kIgnored, {}},
        {109, R"({"pageid":9})", kIgnored, {}},
        // 106 and 107: a whole, non-zero file hash.
        {106, R"({"id":3,"hash":"0123456789ABCDEF0123456789abcdef"})", kDone, {"StopGameTask 3 " + kHash}},
        {107, R"({"id":"3","hash":")" + kHash + "\"}", kDone, {"RemoveGameTask 3 " + kHash}},
        {107, R"({"hash":")" + kHash + "\"}", kDone, {"RemoveGameTask 0 " + kHash}},
        {106,
         R"({"id":3,"hash":"ff23456789abcdef0123456789abcdef"})",
         kNotFound,
         {"StopGameTask 3 ff23456789abcdef0123456789abcdef"}},
        {106, R"({"id":3,"hash":"00000000000000000000000000000000"})", kRefused, {}},
        {107, R"({"id":3,"hash":"00000000000000000000000000000000"})", kRefused, {}},
        {107, R"({"id":3,"hash":""})", kRefused, {}},
        {107, R"({"id":3})", kRefused, {}},
        {107, R"({"id":3,"hash":"0123456789abcdef0123456789abcdez"})", kRefused, {}},
        {107, R"({"id":3,"hash":"../../0123456789abcdef0123456789"})", kRefused, {}},
        // 112-115: the tab of the page id.
        {112, R"({"pageid":9,"uname":"u","gamename":"g"})", kDone, {"ShowOperationStrip 9 2 u g"}},
        {113, R"({"pageid":"9"})", kDone, {"ShowOperationStrip 9 3  "}},
        {113, R"({"pageid":404})", kNotFound, {"ShowOperationStrip 404 3  "}},
        {114, R"({"pageid":-21})", kDone, {"CloseTabOfPage -21"}},
        {114, R"({"pageid":404})", kNotFound, {"CloseTabOfPage 404"}},
        {115, R"({"pageid":9,"title":"T"})", kDone, {"SetTabCaption 9 T"}},
        {115, "{pageid:9,title:'T'}", kDone, {"SetTabCaption 9 T"}},
        {114, "[9]", kMalformed, {}},
        // Unknown commands.
        {0, "{}", kUnknown, {}},
        {105, R"({"pageid":9})", kUnknown, {}},
        {108, "{}", kUnknown, {}},
        {-101, "{}", kUnknown, {}},
    };
    for (const auto& c : cases)
    {
        // Cleared for each case, so every case is compared against only its own calls.
        m_targets.Calls.clear();
        EXPECT_EQ(m_dispatcher->Execute(c.cmdId, c.param), c.outcome) << c.cmdId << " " << c.param;
        EXPECT_EQ(m_targets.Calls, c.calls) << c.cmdId << " " << c.param;
        // Every command is recorded in Recent with its id and outcome, including unknown,
        // malformed and refused ones.
        EXPECT_EQ(m_dispatcher->Recent().back().CmdId, c.cmdId);
        EXPECT_EQ(m_dispatcher->Recent().back().Outcome, c.outcome);
    }
}

TEST_F(WebCommandDispatcherTest, TargetsNotInThisBuild)
{
    // Clearing both targets leaves only the launch operations given to the constructor.
    m_dispatcher->SetPageTabs(nullptr);
    m_dispatcher->SetDownloadTasks(nullptr);
    FreshLog();
    const std::pair<int, std::string> calls[] = {
        {102, R"({"id":5,"url":"http://zenla.example/","name":"N"})"},
        {106, R"({"id":3,"hash":")" + kHash + "\"}"},
        {107, R"({"id":3,"hash":")" + kHash + "\"}"},
        {112, R"({"pageid":9})"},
        {113, R"({"pageid":9})"},
        {114, R"({"pageid":9})"},
        {115, R"({"pageid":9,"title":"T"})"},
    };
    for (const auto& [cmdId, param] : calls)
    {
        EXPECT_EQ(m_dispatcher->Execute(cmdId, param), kUnavailable) << cmdId;
        // The log names the command and gives the reason, without the parameter.
        EXPECT_TRUE(LogHas({"web command " + std::to_string(cmdId), "not available in this build"})) << cmdId;
    }
    // Not even the main window is shown for a page that cannot open.
    EXPECT_TRUE(m_targets.Calls.empty());
    // The launch operations are always there.
    EXPECT_EQ(m_dispatcher->Execute(101, R"({"uid":42})"), kDone);
}

// A target exception must end inside Execute as kFailed, both for page tab commands and for launch
// operations.
TEST_F(WebCommandDispatcherTest, ThrowingTargetEndsAtTheEntry)
{
    TTempFolder home;
    // Points the data folder at a temporary folder so the crash reports this test causes can be
    // found and do not land elsewhere.
    TScopedEnv env("ZENLA_HOME", home.Path().string());
    m_targets.Throw = true;
    EXPECT_EQ(m_dispatcher->Execute(114, R"({"pageid":9})"), kFailed);
    EXPECT_EQ(m_dispatcher->Execute(101, R"({"uid":42})"), kFailed);
    EXPECT_EQ(m_dispatcher->Recent().back().Outcome, kFailed);

    // Each failure is in the exception log (a report in the data folder).
    int reports = 0;
    // Reports are found by "-crash-" in the file name anywhere below the folder. Each one must
    // contain the exception text.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Path()))
        if (entry.path().filename().string().find("-crash-") != std::string::npos)
        {
            ++reports;
            EXPECT_NE(ReadFileText(entry.path()).find("target failed"), std::string::npos);
        }
    EXPECT_GE(reports, 1);

    m_targets.Throw = false;
    m_targets.Calls.clear();
    // After a failure the dispatcher keeps working, and the next call goes through normally.
    EXPECT_EQ(m_dispatcher->Execute(114, R"({"pageid":9})"), kDone);
    EXPECT_EQ(m_targets.Calls, TCalls{"CloseTabOfPage 9"});
}

TEST_F(WebCommandDispatcherTest, LogsNeverHoldTheParam)
{
    FreshLog();
    // Tokens in strict, lenient and malformed parameters, behind an out-of-range uid, in refused
    // URLs and under an unknown id. None of them may reach the log, while the reasons still do.
    const std::pair<int, std::string> calls[] = {
        {101, R"({"uid":42,"token":"SECRET-TOKEN-1"})"},
        {101, R"({"uid":4294967338,"token":"SECRET-TOKEN-2"})"},
        {101, R"({uid:42,token:'SECRET-TOKEN-3'})"},
        {101, R"({"uid":42,"token":"SECRET-TOKEN-4",})"},
        {102, R"({"url":"javascript:SECRET-TOKEN-5"})"},
        {102, R"({"url":"http://blocked.example/?key=SECRET-TOKEN-6"})"},
        {999, R"({"token":"SECRET-TOKEN-7"})"},
    };
    for (const auto& [cmdId, param] : calls)
        m_dispatcher->Execute(cmdId, param);
    EXPECT_EQ(LogCount({"SECRET"}), 0);
    EXPECT_TRUE(LogHas({"web command 101", "32 bits"}));
    EXPECT_TRUE(LogHas({"web command 999", "unknown"}));
}

// The note about lenient syntax is written once for each command id. It is not written for strict
// text, not repeated for a second lenient 115, and written separately for 114.
TEST_F(WebCommandDispatcherTest, FirstLenientParamOfEachCommandIsLogged)
{
    FreshLog();
    const auto lenientLines = [](int cmdId) {
        return LogCount({"web command " + std::to_string(cmdId) + ":", "single quotes or unquoted names"});
    };
    m_dispatcher->Execute(115, R"({"pageid":9,"title":"strict"})");
    EXPECT_EQ(lenientLines(115), 0);
    m_dispatcher->Execute(115, "{pageid:9,title:'a'}");
    m_dispatcher->Execute(115, "{'pageid':9}");
    EXPECT_EQ(lenientLines(115), 1);
    m_dispatcher->Execute(114, "{pageid:9}");
    EXPECT_EQ(lenientLines(114), 1);
    EXPECT_EQ(lenientLines(115), 1);
}

TEST_F(WebCommandDispatcherTest, KeepsTheLatestCommands)
{
    // Even i gives 109, which is ignored, and odd i gives 500 + i, which is unknown. The last
    // command is i = 59, so 559.
    for (int i = 0; i < 60; ++i)
        m_dispatcher->Execute(i % 2 == 0 ? 109 : 500 + i, "{}");
    const auto& recent = m_dispatcher->Recent();
    ASSERT_EQ(recent.size(), TWebCommandDispatcher::kRecentCommands);
    // The checks imply kRecentCommands is 50. Dropping the first 10 of 60 commands leaves i = 10,
    // which is even, so the oldest kept command is 109.
    EXPECT_EQ(recent.front().CmdId, 109); // the 11th command
    EXPECT_EQ(recent.front().Outcome, kIgnored);
    EXPECT_EQ(recent.back().CmdId, 559);
    EXPECT_EQ(recent.back().Outcome, kUnknown);
    EXPECT_STREQ(OutcomeName(kNotFound), "not found");
}
