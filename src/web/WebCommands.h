#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "web/WebParam.h"

// The page commands (window.external.DoWebCall) and their parameters, read from a Param.
namespace WebCmd
{
inline constexpr int kLogin = 101;
inline constexpr int kOpenPage = 102;
inline constexpr int kOpenGame = 103;
inline constexpr int kTitle = 104; // the frame's own; the dispatcher ignores it
inline constexpr int kStopTask = 106;
inline constexpr int kRemoveTask = 107;
inline constexpr int kNoOp = 109;
inline constexpr int kLoginStrip = 112;
inline constexpr int kTrialStrip = 113;
inline constexpr int kCloseTab = 114;
inline constexpr int kTabCaption = 115;
} // namespace WebCmd

// 101: the result of a login on the portal. The token is a credential: never logged.
struct TLoginCommand
{
    std::int32_t UserId = 0;
    std::string UserName;
    bool IsTemp = false; // "temp" is 1
    std::string Token;
};
// nullopt when "uid" does not fit in 32 bits: a cut-down id could name another user.
std::optional<TLoginCommand> ReadLoginCommand(const TWebParam& param);

// 102: a page to open in a tab.
struct TOpenPageCommand
{
    std::int64_t PageId = 0; // "id": the game the page belongs to
    std::string Url;
    std::string Title; // "name"
};
TOpenPageCommand ReadOpenPageCommand(const TWebParam& param);

// 103 (and a description handed over by another program): a game to open or install.
struct TGameInfo
{
    std::int64_t Type = 0; // 1-3 downloadable, 5 web; other values open nothing
    std::int64_t GameId = 0;
    std::string Name;
    std::int64_t DownType = 0;
    // From "info2", else from "info1": pages put them in either.
    std::string Hash;
    std::string Url;
    std::string HomeUrl;
    std::string PayUrl;
    std::string SupportUrl;
    std::string BbsUrl;
};
// nullopt unless both "info1" and "info2" are objects.
std::optional<TGameInfo> ReadGameInfo(const TWebParam& param);

// 106 and 107: the download task of a game and file hash.
struct TGameTaskCommand
{
    std::int64_t GameId = 0; // 0 or less: any game's task with that hash
    std::string Hash;        // 32 lower-case hexadecimal digits, not all zero
};
// nullopt unless "hash" is 32 hexadecimal digits that are not all zero: removing a task
// deletes its files, so only a whole file hash names one.
std::optional<TGameTaskCommand> ReadGameTaskCommand(const TWebParam& param);

// 112-115: commands to the tab of one page.
struct TPageCommand
{
    std::int64_t PageId = 0;
    std::string Title;    // 115
    std::string UserName; // 112
    std::string GameName; // 112
};
TPageCommand ReadPageCommand(const TWebParam& param);
