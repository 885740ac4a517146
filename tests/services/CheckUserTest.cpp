/*
 * Checks the account check in two ways: against a test portal whose answer is steered through its
 * control route, and through direct calls to the answer parser and to the grouping of checked
 * accounts. The fixture builds a server API over the portal's bases and a checker over a shared
 * downloader. Each case calls SetAnswer before Check, and Check spins the test main loop until the
 * checker's callback has filled the result. After the cases, the test reads back what the portal
 * opened from the envelopes it received, and it searches the client's log for leaked secrets.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/DeployConfig.h"
#include "data/UserWebGameGroup.h"
#include "download/InternetDownloader.h"
#include "services/CheckUser.h"
#include "services/ServerApi.h"
#include "support/LogProbe.h"
#include "support/TestMainLoop.h"
#include "support/TestPortal.h"

namespace
{
// The portal's accounts (devportal/routes/api.py).
const std::string kCjkName = "\xE6\xB5\x8B\xE8\xAF\x95\xE7\x8E\xA9\xE5\xAE\xB6"; // 测试玩家
const std::string kCjkPassword = "p&ss=w+rd% 1";

class CheckUserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::vector<std::string> errors;
        // Load reports problems through errors, but only its result is asserted, so a failing load
        // stops SetUp without printing them.
        const auto deploy = TDeployConfig::Load(ZENLA_DEPLOY_FILE, errors);
        ASSERT_TRUE(deploy);
        ASSERT_TRUE(m_portal.Running());
        // The envelope key comes from the same deploy file the portal uses, so the portal can open
        // each request's params, which the test inspects later.
        m_api = std::make_unique<TServerApi>(m_portal.ServerBases(), deploy->EnvelopeKey());
        m_check = std::make_unique<TCheckUser>(m_downloader, *m_api);
    }

    void SetAnswer(const std::string& answer)
    {
        // An ASSERT in a void helper ends only the helper, so a refused steer is reported but the
        // calling test goes on.
        ASSERT_EQ(m_portal.Control("api", nlohmann::json{{"fun", "CheckUser"}, {"answer", answer}}.dump()), 200);
    }

    TCheckUserResult Check(const std::string& name, const std::string& password)
    {
        std::optional<TCheckUserResult> result;
        // The callback writes to a local through a reference, so it must run before Check returns;
        // RunUntil waits for it.
        m_check->Check(name, password, [&](const TCheckUserResult& r) { result = r; });
        EXPECT_TRUE(m_loop.RunUntil([&] { return result.has_value(); }));
        // If the loop times out, a default result comes back, and every field check of the case
        // fails with a message instead of crashing.
        return result.value_or(TCheckUserResult{});
    }

    // Members are destroyed in reverse order, so m_check goes before the downloader and API it
    // holds references to.
    TTestMainLoop m_loop;
    TTestPortal m_portal;
    TInternetDownloader m_downloader;
    std::unique_ptr<TServerApi> m_api;
    std::unique_ptr<TCheckUser> m_check;
};

TEST_F(CheckUserTest, AnswersOfThePortal)
{
    struct TCase
    {
        const char* name;
        const char* answer;
        std::string user;
        std::string password;
        TCheckUserResult::TStatus status;
        std::string account;
        // number is the expected account number; every case that is not accepted expects an empty
        // name and 0.
        int number;
    };
    // The second case types "aLICE" and expects the portal's spelling "Alice", so the name match
    // ignores letter case while the result keeps the account's own spelling.
    const TCase cases[] = {
        {"by name", "account", kCjkName, kCjkPassword, TCheckUserResult::kAccepted, kCjkName, 10001},
        {"name in other letter case", "account", "aLICE", "secret", TCheckUserResult::kAccepted, "Alice", 2000000000},
        {"by number", "account", "10001", kCjkPassword, TCheckUserResult::kAccepted, kCjkName, 10001},
        {"wrong password", "account", "Alice", "SECRET", TCheckUserResult::kRefused, "", 0},
        {"number as text", "text", "Alice", "secret", TCheckUserResult::kAccepted, "Alice", 2000000000},
        {"number out of range", "range", "Alice", "secret", TCheckUserResult::kBadAnswer, "", 0},
        {"HTML", "html", "Alice", "secret", TCheckUserResult::kBadAnswer, "", 0},
        {"broken JSON", "broken", "Alice", "secret", TCheckUserResult::kBadAnswer, "", 0},
        {"HTTP 500", "error", "Alice", "secret", TCheckUserResult::kFailed, "", 0},
    };
    // The log starts empty here, so the LogHas and LogCount checks at the end see only lines from
    // this test's requests.
    FreshLog();
    for (const TCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetAnswer(c.answer);
        const TCheckUserResult result = Check(c.user, c.password);
        EXPECT_EQ(result.Status, c.status) << result.Error;
        EXPECT_EQ(result.Account.UserName, c.account);
        EXPECT_EQ(result.Account.AccountNumber, c.number);
    }
    SetAnswer("account");

    // The portal read the typed name and password as they were typed.
    std::shared_ptr<std::string> envelopes;
    m_downloader.DownloadToStream(m_portal.Url("/_control/envelopes"), this,
                                  [&](TInternetDownloader&, const TDownNotification& n) { envelopes = n.Stream; }, {});
    ASSERT_TRUE(m_loop.RunUntil([&] { return envelopes != nullptr; }));
    const auto opened = nlohmann::json::parse(*envelopes);
    // The first two envelopes belong to the first two cases, which shows that the typed name is
    // sent unfolded, for example "aLICE" rather than "Alice".
    ASSERT_GE(opened.size(), 3u);
    EXPECT_EQ(opened[0]["params"]["username"], kCjkName);
    EXPECT_EQ(opened[0]["params"]["password"], kCjkPassword);
    EXPECT_EQ(opened[1]["params"]["username"], "aLICE");
    // The client's log names the address without the envelope.
    EXPECT_TRUE(LogHas({"TCheckUser", "Handler.ashx?..."}));
    // Neither password may appear in the log, whether raw or percent-encoded, and neither may the
    // query keys that would carry the envelope or a digest.
    for (const char* secret : {"secret", "SECRET", "p&ss", "p%26ss", "data=", "md5="})
        EXPECT_EQ(LogCount({secret}), 0) << secret;
}

// ParseAnswer is given the typed name and the raw body, with no network. An account number is
// accepted either as a JSON number or as plain decimal text. Exponents, negatives, fractions, a
// missing field and a non-object body all count as bad answers.
TEST(CheckUserAnswer, ParsedStrictly)
{
    struct TCase
    {
        const char* typed;
        const char* body;
        TCheckUserResult::TStatus status;
    };
    // The second case is accepted because the typed "10" matches the account number rather than
    // the name; typing "eve" for Bob's account is a bad answer, not a refusal.
    const TCase cases[] = {
        {"bob", R"({"username":"Bob","vexaid":10})", TCheckUserResult::kAccepted},
        {"10", R"({"username":"Bob","vexaid":"10"})", TCheckUserResult::kAccepted},
        {"bob", R"({"username":"Bob","vexaid":9})", TCheckUserResult::kBadAnswer}, // no user id
        {"bob", R"({"username":"Bob","vexaid":"1e3"})", TCheckUserResult::kBadAnswer},
        {"bob", R"({"username":"Bob","vexaid":-12})", TCheckUserResult::kBadAnswer},
        {"bob", R"({"username":"Bob","vexaid":10.5})", TCheckUserResult::kBadAnswer},
        {"bob", R"({"username":"Bob"})", TCheckUserResult::kBadAnswer},
        {"eve", R"({"username":"Bob","vexaid":10})", TCheckUserResult::kBadAnswer}, // another account
        {"bob", R"({"username":"","vexaid":0})", TCheckUserResult::kRefused},
        {"bob", R"(["Bob",10])", TCheckUserResult::kBadAnswer},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TCheckUser::ParseAnswer(c.typed, c.body).Status, c.status) << c.body;
}

TEST(CheckUserAnswer, ACheckedAccountJoinsOrUpdatesAGroupOfAtMostTen)
{
    TUserWebGameGroup group;
    // ApplyCheckedAccount returns the index of the entry it added or updated, or -1 when the group
    // is full.
    EXPECT_EQ(ApplyCheckedAccount(group, {"Bob", 10}, "one"), 0);
    // Names match regardless of case, so "bob" overwrites entry 0's password and id instead of
    // adding a second entry.
    EXPECT_EQ(ApplyCheckedAccount(group, {"bob", 11}, "two"), 0); // the same name: updated
    EXPECT_EQ(group.EntryCount(), 1);
    EXPECT_EQ(group.GetEntry(0).Password, "two");
    EXPECT_EQ(group.GetEntry(0).UserID, 11);
    for (int i = 1; i < kMaxGroupAccounts; ++i)
        EXPECT_EQ(ApplyCheckedAccount(group, {"user" + std::to_string(i), 100 + i}, "pw"), i);
    // With kMaxGroupAccounts entries present, a new name is turned away with -1.
    EXPECT_EQ(ApplyCheckedAccount(group, {"eleventh", 200}, "pw"), -1);
    // An existing name is still updated in a full group; "USER3" matches "user3" at index 3.
    EXPECT_EQ(ApplyCheckedAccount(group, {"USER3", 300}, "new"), 3); // updates still work
    EXPECT_EQ(group.EntryCount(), kMaxGroupAccounts);
}
} // namespace
