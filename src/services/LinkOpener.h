#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TUrlListManager;

// What opening a link or an address comes to. The address is the one that was checked,
// written as a browser writes it, so that what is opened is what the lists allowed.
struct TLinkAction
{
    enum TKind
    {
        kNothing,       // refused: black-listed, not http/https, or not a whole link
        kPageTab,       // a page tab of the main window (white-listed)
        kSystemBrowser, // the desktop's web browser (any other http/https address)
    };
    TKind Kind = kNothing;
    std::int64_t GameId = 0; // the tab's game (0: none)
    std::string Title;       // the tab's caption
    std::string Url;
};

// The caption of a page tab opened for an address without a title of its own.
inline constexpr std::string_view kDefaultPageTitle = "Qb\xE6\xB8\xB8\xE6\x88\x8F"; // "Qb游戏"

// An address to be opened outside the page that produced it: decided by the URL lists
// (TUrlListManager::CheckUrl).
TLinkAction DecideOpenUrl(std::string_view url, const TUrlListManager& lists,
                          std::string_view title = kDefaultPageTitle, std::int64_t gameId = 0);

// "zenla://<game id>|<title>|<address>": the scheme in any letter case, at the start of the
// text; the title and the address keep their letter case (an address is case-sensitive).
// The address is the rest after the second '|'. A game id that is not a decimal number is
// 0. A link with fewer than three fields does nothing; its address passes the URL lists
// like any other and opens in a tab titled with the link's title. Any other text is an
// address (DecideOpenUrl).
TLinkAction DecideOpenLink(std::string_view text, const TUrlListManager& lists);

// Whether text is a "zenla://" link (scheme in any letter case).
bool IsZenlaLink(std::string_view text);
