/*
 * Keeps the server's recommended games. The constructor loads the cached "RecommendList.xml"
 * through TServerDocument, then asks the server once with the loaded version; a replaced copy is
 * loaded again. Each successful load rebuilds m_games and m_recommended from every Game element
 * and draws each Number with DrawNumber, from one engine seeded per load by m_seed. GetGame and
 * GetRecommended return copies. OnLoaded runs after each successful load, but the constructor's
 * load happens before a caller can set it.
 */
#include "services/RecommendListMgr.h"

#include <random>
#include <utility>

#include "common/GlobalFunc.h"
#include "common/QbLog.h"
#include "services/ServerApi.h"

namespace
{
// The root carries an integer "version"; an error page that happens to be XML does not.
bool IsRecommendList(const pugi::xml_document& document)
{
    const std::string_view version = document.document_element().attribute("version").value();
    // One leading '-' is allowed: "12" and "-3" pass, while "", "-" and "1.5" fail.
    const std::size_t digits = version.substr(0, 1) == "-" ? 1 : 0;
    return version.size() > digits && version.find_first_not_of("0123456789", digits) == std::string_view::npos;
}

bool Flag(pugi::xml_node node, const char* name)
{
    // Any nonzero value, such as "1" or "2", counts as set; a missing attribute reads as 0 and so
    // as false.
    return node.attribute(name).as_int(0) != 0;
}

std::uint64_t EntropySeed()
{
    std::random_device device;
    // Two draws fill the high and low halves of the 64-bit seed.
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}
} // namespace

// An empty seed source is replaced by EntropySeed, while a fixed source gives the same numbers for
// the same document. m_folder is declared before m_document, so the cache path is built from the
// moved folder.
TRecommendListMgr::TRecommendListMgr(std::filesystem::path folder, const TServerApi& api,
                                     TInternetDownloader* downloader, TSeedSource seed)
    : m_folder(std::move(folder)),
      m_api(api),
      m_downloader(downloader),
      m_seed(seed ? std::move(seed) : TSeedSource(EntropySeed)),
      m_document(m_folder / kFileName, IsRecommendList)
{
    LoadRecommendList();
    // Without a downloader this returns at once.
    RequestRecommendList(false);
}

void TRecommendListMgr::RequestRecommendList(bool force)
{
    if (m_downloader == nullptr)
        return;
    // force sends version 0 instead of the loaded copy's version.
    const TServerRequest request = m_api.DocumentRequest("getRecommendList", force ? 0 : m_version);
    m_document.Refresh(*m_downloader, request.Url(),
                       [this](bool replaced)
                       {
                           if (replaced)
                               LoadRecommendList();
                           if (OnRequestDone)
                               OnRequestDone(replaced);
                       });
}

int TRecommendListMgr::DrawNumber(int lower, int upper, const std::function<std::uint64_t()>& next)
{
    // For example, lower 5 and upper 5 give 5 without taking any value from next.
    if (upper <= lower)
        return lower;
    // Computed in 64 bits: the span of two 32-bit limits does not fit in 32.
    const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(upper) - lower);
    // Rejection keeps every r equally likely.
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % span;
    std::uint64_t value = next();
    while (value >= limit)
        value = next();
    // The result lies in [lower, upper - 1], so it always fits in int.
    return static_cast<int>(static_cast<std::int64_t>(lower) + static_cast<std::int64_t>(value % span));
}

void TRecommendListMgr::LoadRecommendList()
{
    pugi::xml_document document;
    switch (m_document.ReadCached(document))
    {
    // With no cached copy, nothing changes, nothing is logged and OnLoaded is not called.
    case TServerDocument::TCached::Missing: return;
    case TServerDocument::TCached::Unreadable:
    case TServerDocument::TCached::Broken:
        // A copy that cannot be read or parsed is neither deleted nor used; the previous lists and
        // version stay.
        QbLogFmt("TRecommendListMgr: %s cannot be read; the list stays as it was", kFileName);
        return;
    case TServerDocument::TCached::Loaded: break;
    }
    // The lists are cleared only once a parsed copy is in hand, so a failed read never empties
    // them.
    m_recommended.clear();
    m_games.clear();
    const pugi::xml_node root = document.document_element();
    m_version = root.attribute("version").as_int(0);
    // These limits apply to every server of every game, while each game's own limits come from its
    // Game element.
    const int serverUpper = root.attribute("ServerUpperLimit").as_int(0);
    const int serverLower = root.attribute("ServerLowerLimit").as_int(0);
    // One engine per load, seeded once, so a given seed value and document always give the same
    // numbers in the same order.
    std::mt19937_64 engine(m_seed());
    const std::function<std::uint64_t()> next = [&engine] { return engine(); };
    std::vector<pugi::xml_node> gameNodes;
    // Document order, at any depth below the root.
    for (const pugi::xpath_node& found : root.select_nodes(".//Game"))
        gameNodes.push_back(found.node());
    for (const pugi::xml_node node : gameNodes)
    {
        TWebGameInfo game;
        game.GameID = node.attribute("GameID").as_llong(0);
        // A Game with a missing, zero or negative id is skipped together with all its servers.
        if (game.GameID <= 0)
            continue;
        game.GameName = TrimBlanks(node.attribute("GameName").value());
        game.FlagNewGame = Flag(node, "FlagNewGame");
        game.FlagHot = Flag(node, "FlagHot");
        game.Number = DrawNumber(node.attribute("LowerLimit").as_int(0), node.attribute("UpperLimit").as_int(0), next);
        // Every element child counts as a server whatever its name; text and comment nodes are
        // skipped.
        for (pugi::xml_node child : node.children())
        {
            if (child.type() != pugi::node_element)
                continue;
            TServerInfo server;
            server.GameID = child.attribute("gameid").as_llong(0);
            // A server whose id is missing, zero or negative is skipped and takes no number.
            if (server.GameID <= 0)
                continue;
            server.Caption = TrimBlanks(child.attribute("caption").value());
            server.Recommend = Flag(child, "recommend");
            server.FlagNewServer = Flag(child, "FlagNewServer");
            // Each server carries its game's name, so a recommended server can be shown on its
            // own.
            server.GameName = game.GameName;
            server.Number = DrawNumber(serverLower, serverUpper, next);
            // A recommended server is copied into m_recommended and also kept in its game's list,
            // in document order.
            if (server.Recommend)
                m_recommended.push_back(server);
            game.Servers.push_back(std::move(server));
        }
        m_games.push_back(std::move(game));
    }
    QbLogFmt("TRecommendListMgr: %s version %d loaded (%zu games, %zu recommended servers)", kFileName, m_version,
             m_games.size(), m_recommended.size());
    if (OnLoaded)
        OnLoaded();
}

std::optional<TWebGameInfo> TRecommendListMgr::GetGame(std::size_t index) const
{
    if (index >= m_games.size())
        return std::nullopt;
    // Returns a copy, so a later reload does not change what the caller holds.
    return m_games[index];
}

std::optional<TServerInfo> TRecommendListMgr::GetRecommended(std::size_t index) const
{
    if (index >= m_recommended.size())
        return std::nullopt;
    return m_recommended[index];
}

std::string RecommendedServerText(std::string_view gameName, std::string_view caption, int number)
{
    // UTF-8 never holds a character's bytes inside another's, so a byte search finds it.
    static constexpr std::string_view kServer = "服";
    // Only the part of the caption up to and including the first kServer is kept. Without it, none
    // of the caption is used: "Alpha" + "Test" + 5 gives "Alpha(5)".
    const std::size_t at = caption.find(kServer);
    std::string text(gameName);
    if (at != std::string_view::npos)
        text += caption.substr(0, at + kServer.size());
    text += FormatText("(%d)", number);
    return text;
}
