/*
 * Sends a name and password check to the portal through the shared downloader and turns the JSON
 * answer into a TCheckUserResult. ApplyCheckedAccount then stores an accepted account in a group.
 * Check builds the request and registers the checker as the task's owner, which the destructor
 * removes. It hands both outcomes to the caller's handler: a received body goes through
 * ParseAnswer, and a failed transfer becomes kFailed. ParseAnswer is static and reads no member,
 * so it can be tested on its own.
 */
#include "services/CheckUser.h"

#include <charconv>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/ClientVersion.h"
#include "common/GlobalFunc.h"
#include "common/QbLog.h"
#include "data/UserWebGameGroup.h"
#include "download/InternetDownloader.h"
#include "services/ServerApi.h"

namespace
{
TCheckUserResult Outcome(TCheckUserResult::TStatus status, std::string error)
{
    TCheckUserResult result;
    result.Status = status;
    result.Error = std::move(error);
    return result;
}

// "vexaid" as a number: a JSON integer or decimal digits in a text; nullopt otherwise.
std::optional<std::int64_t> AccountNumberOf(const nlohmann::json& value)
{
    // Unsigned JSON numbers beyond the int64 range, such as 2^63, are refused rather than wrapped
    // to a negative value.
    if (value.is_number_unsigned())
    {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (!value.is_string())
        return std::nullopt;
    const std::string text = value.get<std::string>();
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The empty check comes first so front is never read on an empty string. from_chars accepts a
    // leading minus, so "-5" is refused here, and trailing text such as "12a" leaves end short of
    // the string's end.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || text.front() == '-')
        return std::nullopt;
    return number;
}
} // namespace

TCheckUser::TCheckUser(TInternetDownloader& downloader, const TServerApi& api) : m_downloader(downloader), m_api(api)
{
}

TCheckUser::~TCheckUser()
{
    m_downloader.RemoveOwner(this);
}

void TCheckUser::Check(const std::string& userName, const std::string& password, Handler onResult)
{
    TServerRequest request = m_api.Handler("CheckUser");
    request.AddEnvelope({{"username", userName}, {"password", password}}, m_api.EnvelopeKey());
    request.Add("clientver", kClientVersion);
    // The log text is made once and copied into the failure handler, so that handler does not need
    // the request.
    const std::string logText = request.LogText();
    QbLogFmt("TCheckUser: checking an account at %s", logText.c_str());

    TDownRec rec;
    rec.Mode = kDownQueued;
    rec.Url = request.Url();
    rec.Owner = this;
    // The answer is collected into an in-memory string of at most kMaxAnswerBytes (64 KiB).
    rec.MaxStreamBytes = kMaxAnswerBytes;
    rec.Stream = std::make_shared<std::string>();
    // The handlers capture copies of the name and the handler, not this, so they read no field of
    // the checker when they run.
    rec.OnDone = [userName, onResult](TInternetDownloader&, const TDownNotification& n)
    {
        // A missing stream reads as an empty body, which ParseAnswer reports as kBadAnswer.
        const TCheckUserResult result = ParseAnswer(userName, n.Stream ? *n.Stream : std::string());
        if (result.Status != TCheckUserResult::kAccepted)
            QbLogFmt("TCheckUser: no account: %s", result.Error.c_str());
        if (onResult)
            onResult(result);
    };
    rec.OnFail = [logText, onResult](TInternetDownloader&, const TDownNotification& n)
    {
        TCheckUserResult result =
            Outcome(TCheckUserResult::kFailed,
                    "the server did not answer (status " + std::to_string(n.Status) + ", " + n.Error + ")");
        QbLogFmt("TCheckUser: %s: %s", logText.c_str(), result.Error.c_str());
        if (onResult)
            onResult(result);
    };
    m_downloader.AddTask(std::move(rec));
}

TCheckUserResult TCheckUser::ParseAnswer(const std::string& typedName, const std::string& body)
{
    // Parsed without exceptions: broken JSON yields a discarded value instead of throwing.
    const nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    if (answer.is_discarded() || !answer.is_object())
        return Outcome(TCheckUserResult::kBadAnswer, "the answer is no JSON object");
    const auto name = answer.find("username");
    const auto id = answer.find("vexaid");
    if (name == answer.end() || !name->is_string() || id == answer.end())
        return Outcome(TCheckUserResult::kBadAnswer, "the answer lacks \"username\" or \"vexaid\"");
    const auto number = AccountNumberOf(*id);
    if (!number)
        return Outcome(TCheckUserResult::kBadAnswer, "\"vexaid\" is no number");
    const std::string answeredName = name->get<std::string>();
    // An empty name together with id 0 means the credentials did not match. This test runs before
    // the range check, which would otherwise call id 0 a bad answer.
    if (answeredName.empty() && *number == 0)
        return Outcome(TCheckUserResult::kRefused, "the name or the password is wrong");
    // Valid ids run from kFirstUserId (10) to the int32 maximum, so the cast below cannot
    // overflow. For example, 5 or 3000000000 both become kBadAnswer.
    if (*number < kFirstUserId || *number > std::numeric_limits<std::int32_t>::max())
        return Outcome(TCheckUserResult::kBadAnswer, "\"vexaid\" is no user id");
    // After TrimGroupText, the typed text matches either the answered name, compared ignoring
    // ASCII case, or the id in decimal. For example, typing "1234" matches a vexaid of 1234.
    const std::string typed = TrimGroupText(typedName);
    if (!SameTextAscii(typed, answeredName) && typed != std::to_string(*number))
        return Outcome(TCheckUserResult::kBadAnswer, "the answer names another account");
    TCheckUserResult result;
    result.Status = TCheckUserResult::kAccepted;
    // The stored name is the server's spelling rather than the typed one, so typing the id still
    // stores the account's name.
    result.Account = {answeredName, static_cast<std::int32_t>(*number)};
    return result;
}

int ApplyCheckedAccount(TUserWebGameGroup& group, const TCheckedAccount& account, const std::string& password)
{
    // An account the group already holds is updated and found again by name before the limit is
    // counted, so updating it works even in a full group.
    if (group.UpdateAccount(account.UserName, password, account.AccountNumber))
        return group.FindEntry(account.UserName, 0);
    int accounts = 0;
    for (const TUserWebGameItem& item : group.Entries())
        accounts += item.WebGameID == 0 && !item.UserName.empty() ? 1 : 0;
    if (accounts >= kMaxGroupAccounts)
        return -1;
    return group.AddAccount(account.UserName, password, account.AccountNumber);
}
