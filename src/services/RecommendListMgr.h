#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/ServerDocument.h"

class TInternetDownloader;
class TServerApi;

// One server of a recommended web game. Values: readers hold copies, so a reload never
// takes away what a view shows.
struct TServerInfo
{
    std::int64_t GameID = 0;
    bool Recommend = false;
    std::string Caption;  // UTF-8, trimmed
    std::string GameName; // the game's name
    bool FlagNewServer = false;
    int Number = 0;
};

// One recommended web game with its servers.
struct TWebGameInfo
{
    std::string GameName;
    std::int64_t GameID = 0;
    std::vector<TServerInfo> Servers;
    bool FlagHot = false;
    bool FlagNewGame = false;
    int Number = 0;
};

// The server's recommendations ("RecommendList.xml"): featured web games with their
// servers, some of them marked as recommended. Loaded from the cached copy at creation,
// then asked for once; a new copy is loaded at once. Each game and server shows a number
// drawn anew at every load between the document's lower and upper limits.
class TRecommendListMgr final
{
public:
    static constexpr const char* kFileName = "RecommendList.xml";

    // Gives the seed of the numbers' generator, asked once per load.
    using TSeedSource = std::function<std::uint64_t()>;

    // seed: empty for one from the system's entropy source.
    TRecommendListMgr(std::filesystem::path folder, const TServerApi& api, TInternetDownloader* downloader,
                      TSeedSource seed = {});

    // Asks the server with the cached version (0 when forced); a new copy is loaded.
    void RequestRecommendList(bool force);
    // Reads the cached copy; without one (or when it cannot be parsed) nothing changes.
    void LoadRecommendList();

    int Version() const { return m_version; }
    std::size_t GameCount() const { return m_games.size(); }
    std::optional<TWebGameInfo> GetGame(std::size_t index) const;
    std::size_t RecommendedCount() const { return m_recommended.size(); }
    std::optional<TServerInfo> GetRecommended(std::size_t index) const;

    // lower + r with 0 <= r < upper - lower, drawn from next (uniform 64-bit values);
    // lower when upper <= lower.
    static int DrawNumber(int lower, int upper, const std::function<std::uint64_t()>& next);

    std::function<void()> OnLoaded;
    // After each request to the server has ended; true when it brought a new copy.
    std::function<void(bool replaced)> OnRequestDone;

private:
    std::filesystem::path m_folder;
    const TServerApi& m_api;
    TInternetDownloader* m_downloader;
    TSeedSource m_seed;
    TServerDocument m_document;
    int m_version = 0;
    std::vector<TWebGameInfo> m_games;
    std::vector<TServerInfo> m_recommended; // in document order
};

// How a recommended server is shown: the game's name, the server caption up to and
// including its first "服" (none of it without one), then the number in parentheses:
// "Alpha" + "双线1服 新区" + 37 gives "Alpha双线1服(37)".
std::string RecommendedServerText(std::string_view gameName, std::string_view caption, int number);
