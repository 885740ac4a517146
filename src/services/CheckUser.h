#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TInternetDownloader;
class TServerApi;
class TUserWebGameGroup;

// A portal account as the server confirmed it.
struct TCheckedAccount
{
    std::string UserName;
    std::int32_t AccountNumber = 0;
};

// The outcome of an account check: the account, or why there is none.
struct TCheckUserResult
{
    enum TStatus
    {
        kAccepted,  // Account is set
        kRefused,   // the server does not know this name with this password
        kBadAnswer, // the server's answer is not a usable account
        kFailed,    // no answer (network, HTTP error)
    };
    TStatus Status = kFailed;
    TCheckedAccount Account;
    std::string Error; // for logs and messages; never holds the password
};

// Checks a name and password with the portal ("CheckUser") before an account joins a
// quick-login group. Name and password travel only inside the request envelope; the
// answer is read from memory (at most 64 KiB).
class TCheckUser final
{
public:
    static constexpr std::uint64_t kMaxAnswerBytes = 64 * 1024;
    static constexpr std::int64_t kFirstUserId = 10;

    using Handler = std::function<void(const TCheckUserResult& result)>;

    // downloader and api must outlive the checker.
    TCheckUser(TInternetDownloader& downloader, const TServerApi& api);
    ~TCheckUser(); // no handler runs afterwards
    TCheckUser(const TCheckUser&) = delete;
    TCheckUser& operator=(const TCheckUser&) = delete;

    // onResult runs on the main thread.
    void Check(const std::string& userName, const std::string& password, Handler onResult);

    // The server's answer (UTF-8 JSON with "username" and "vexaid", a number or decimal
    // text) for the typed name: accepted when the name equals either of them, ASCII
    // letters in either case.
    static TCheckUserResult ParseAnswer(const std::string& typedName, const std::string& body);

private:
    TInternetDownloader& m_downloader;
    const TServerApi& m_api;
};

// A group holds at most this many accounts.
inline constexpr int kMaxGroupAccounts = 10;

// Puts a checked account into a type 1 group: the entry of that name gets the password and
// number, or a new entry is added with the answered name. The entry's index; -1 when the
// group already holds kMaxGroupAccounts accounts or the name is empty.
int ApplyCheckedAccount(TUserWebGameGroup& group, const TCheckedAccount& account, const std::string& password);
