/*
 * Turns a parsed Param into the typed fields of each page command. It validates only the user id's
 * range and the task hash's form; missing fields read as 0 or empty text.
 */
#include "web/WebCommands.h"

#include <limits>

namespace
{
// A text of info2, else of info1.
std::string InfoText(const TWebParam& info2, const TWebParam& info1, const char* key)
{
    // Presence decides, not type: an info2 member that is not a string gives empty text rather
    // than falling back to info1.
    return info2.Has(key) ? info2.Text(key) : info1.Text(key);
}
} // namespace

std::optional<TLoginCommand> ReadLoginCommand(const TWebParam& param)
{
    const std::int64_t uid = param.Int("uid");
    // IntOutOfRange catches values beyond 64 bits, and the comparisons catch the rest. For
    // example, 4294967296 fits in int64 but exceeds 2147483647, so the result is nullopt.
    if (param.IntOutOfRange("uid") || uid < std::numeric_limits<std::int32_t>::min() ||
        uid > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    TLoginCommand login;
    login.UserId = static_cast<std::int32_t>(uid);
    login.UserName = param.Text("uname");
    // Int accepts a number or a decimal text, so both 1 and "1" mark a temporary account.
    login.IsTemp = param.Int("temp") == 1;
    login.Token = param.Text("token");
    return login;
}

TOpenPageCommand ReadOpenPageCommand(const TWebParam& param)
{
    return {param.Int("id"), param.Text("url"), param.Text("name")};
}

std::optional<TGameInfo> ReadGameInfo(const TWebParam& param)
{
    const auto info1 = param.Object("info1");
    const auto info2 = param.Object("info2");
    if (!info1 || !info2)
        return std::nullopt;
    TGameInfo info;
    info.Type = info1->Int("type");
    info.GameId = info1->Int("id");
    info.Name = info1->Text("name");
    info.DownType = info1->Int("downtype");
    info.Hash = InfoText(*info2, *info1, "hash");
    info.Url = InfoText(*info2, *info1, "url");
    info.HomeUrl = InfoText(*info2, *info1, "homeurl");
    info.PayUrl = InfoText(*info2, *info1, "payurl");
    info.SupportUrl = InfoText(*info2, *info1, "supporturl");
    info.BbsUrl = InfoText(*info2, *info1, "bbsurl");
    return info;
}

std::optional<TGameTaskCommand> ReadGameTaskCommand(const TWebParam& param)
{
    std::string hash = param.Text("hash");
    if (hash.size() != 32)
        return std::nullopt;
    bool allZero = true;
    for (char& c : hash)
    {
        // Upper-case hexadecimal letters are lowered in place, so the returned hash is lower case.
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
        allZero = allZero && c == '0';
    }
    if (allZero)
        return std::nullopt;
    // A missing or non-numeric id reads as 0, which the task targets take as any game.
    return TGameTaskCommand{param.Int("id"), std::move(hash)};
}

TPageCommand ReadPageCommand(const TWebParam& param)
{
    return {param.Int("pageid"), param.Text("title"), param.Text("uname"), param.Text("gamename")};
}
