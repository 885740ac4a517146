#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TGameManager;
class TInternetDownloader;
class TServerApi;

// The answer of "GameTips": a JSON object whose strings "Tips" and "Info" are a game's
// two tips texts (a missing or non-text member reads as empty). None for any other body.
struct TGameTips
{
    std::string Tips;
    std::string Info;
};
std::optional<TGameTips> ParseGameTips(std::string_view json);

// Fetches what the catalogue lacks about a game from the API server and merges it into the
// catalogue. Answers are handled on the main thread; create, use and destroy the fetcher
// there. Its requests end silently with it.
class TGameInfoFetcher final
{
public:
    // The game is now in the catalogue: the caller starts it again.
    using TOnGameReady = std::function<void(std::int64_t gameId)>;

    TGameInfoFetcher(TInternetDownloader& downloader, const TServerApi& api, TGameManager& games);
    ~TGameInfoFetcher();
    TGameInfoFetcher(const TGameInfoFetcher&) = delete;
    TGameInfoFetcher& operator=(const TGameInfoFetcher&) = delete;

    // Requests "GetGameInfo" for a game the catalogue does not hold (ids above 0 only; false
    // when nothing was requested). A call for an id whose request is still running joins
    // it: one request, every callback. When the answer describes this very game and merges
    // into the catalogue, each onReady runs once. An empty, broken or foreign answer (one
    // that names another id, which would make a retry ask again for ever) and a failed
    // request end without a start.
    bool FetchGameInfo(std::int64_t gameId, TOnGameReady onReady);
    // Requests "GameTips" when the game is in the catalogue and its Tips or Infors is
    // empty; the answer's "Tips" becomes Tips and "Info" Infors. False when not needed.
    bool FetchTipsIfMissing(std::int64_t gameId);

    bool InfoPending(std::int64_t gameId) const { return m_waiting.contains(gameId); }

private:
    void OnGameInfo(std::int64_t gameId, const std::string& body);

    TInternetDownloader& m_downloader;
    const TServerApi& m_api;
    TGameManager& m_games;
    std::map<std::int64_t, std::vector<TOnGameReady>> m_waiting;
};
