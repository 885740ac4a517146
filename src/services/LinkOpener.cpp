#include "services/LinkOpener.h"

#include <charconv>

#include "common/WebUrl.h"
#include "services/UrlListManager.h"

namespace
{
constexpr std::string_view kScheme = "zenla://";
}

bool IsZenlaLink(std::string_view text)
{
    // Shorter text cannot hold the scheme, and this check also keeps the indexing below in range.
    if (text.size() < kScheme.size())
        return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i)
    {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
        if (c != kScheme[i])
            return false;
    }
    return true;
}

TLinkAction DecideOpenUrl(std::string_view url, const TUrlListManager& lists, std::string_view title,
                          std::int64_t gameId)
{
    TLinkAction action;
    const auto parsed = ParseWebUrl(url);
    if (!parsed)
        return action;
    // The serialised form is both what CheckUrl judges and what the action carries, so the checked
    // and the opened address cannot differ.
    const std::string address = parsed->Serialize();
    switch (lists.CheckUrl(address))
    {
    case TUrlListManager::kOpenInTab:
        action.Kind = TLinkAction::kPageTab;
        action.Title = title;
        action.GameId = gameId;
        break;
    case TUrlListManager::kOpenInBrowser: action.Kind = TLinkAction::kSystemBrowser; break;
    // Any other verdict returns Kind kNothing with an empty Url.
    default: return action;
    }
    action.Url = address;
    return action;
}

TLinkAction DecideOpenLink(std::string_view text, const TUrlListManager& lists)
{
    if (!IsZenlaLink(text))
        return DecideOpenUrl(text, lists);
    const std::string_view rest = text.substr(kScheme.size());
    const std::size_t first = rest.find('|');
    // If the first '|' is missing, second stays npos and the link is refused.
    const std::size_t second = first == std::string_view::npos ? first : rest.find('|', first + 1);
    if (second == std::string_view::npos)
        return {};
    const std::string_view idText = rest.substr(0, first);
    std::int64_t gameId = 0;
    const auto [end, error] = std::from_chars(idText.data(), idText.data() + idText.size(), gameId);
    // An empty id, a partly numeric one such as "12ab" or an overflowing one gives 0 and never a
    // partial number.
    if (error != std::errc() || end != idText.data() + idText.size())
        gameId = 0;
    return DecideOpenUrl(rest.substr(second + 1), lists, rest.substr(first + 1, second - first - 1), gameId);
}
