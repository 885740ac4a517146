/*
 * Requests game descriptions and tips texts from the API server through the shared downloader and
 * merges usable answers into the game catalogue. FetchGameInfo keeps one pending request per game
 * id in m_waiting, collecting the callbacks of every caller. OnGameInfo takes that entry out when
 * the answer arrives and runs its callbacks only after a successful merge. Tips requests keep no
 * state and write straight into the catalogue. Every task names this object as its owner, which
 * the destructor removes from the downloader.
 */
#include "services/GameInfoFetcher.h"

#include <nlohmann/json.hpp>

#include "common/QbLog.h"
#include "data/GameManager.h"
#include "download/InternetDownloader.h"
#include "services/LaunchRequests.h"

namespace
{
// Game descriptions and tips are a few kilobytes; a bigger answer is no such document.
constexpr std::uint64_t kMaxAnswerBytes = 256 * 1024;

// The "Id" of a game description; none when the body is no JSON object with an integer Id.
std::optional<std::int64_t> DescribedId(const std::string& body)
{
    // Parsed without exceptions: a broken body yields a discarded value, which is not an object.
    const auto doc = nlohmann::json::parse(body, nullptr, false);
    if (!doc.is_object())
        return std::nullopt;
    const auto it = doc.find("Id");
    if (it == doc.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<std::int64_t>();
}
} // namespace

std::optional<TGameTips> ParseGameTips(std::string_view json)
{
    const auto doc = nlohmann::json::parse(json, nullptr, false);
    if (!doc.is_object())
        return std::nullopt;
    // Reads one member as text; a missing member, or one of another type such as a number, gives
    // an empty string.
    auto text = [&doc](const char* key)
    {
        const auto it = doc.find(key);
        return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return TGameTips{text("Tips"), text("Info")};
}

TGameInfoFetcher::TGameInfoFetcher(TInternetDownloader& downloader, const TServerApi& api, TGameManager& games)
    : m_downloader(downloader), m_api(api), m_games(games)
{
}

TGameInfoFetcher::~TGameInfoFetcher()
{
    m_downloader.RemoveOwner(this);
}

bool TGameInfoFetcher::FetchGameInfo(std::int64_t gameId, TOnGameReady onReady)
{
    if (gameId <= 0)
        return false;
    // try_emplace creates an empty callback list only for an id that is not yet waiting. fresh
    // tells whether this call must start the request; a joining call just adds its callback and
    // returns.
    auto [it, fresh] = m_waiting.try_emplace(gameId);
    if (onReady)
        it->second.push_back(std::move(onReady));
    if (!fresh)
        return true;
    TDownRec request;
    request.Url = GameInfoRequest(m_api, gameId).Url();
    request.Owner = this;
    request.MaxStreamBytes = kMaxAnswerBytes;
    // The handlers capture this and rely on RemoveOwner in the destructor to drop them together
    // with the fetcher.
    request.OnDone = [this, gameId](TInternetDownloader&, const TDownNotification& done)
    { OnGameInfo(gameId, done.Stream ? *done.Stream : std::string()); };
    request.OnFail = [this, gameId](TInternetDownloader&, const TDownNotification& failed)
    {
        QbLogFmt("GetGameInfo %lld failed: %s", static_cast<long long>(gameId), failed.Error.c_str());
        // Erasing the entry discards its callbacks and lets a later FetchGameInfo for this id
        // start a new request.
        m_waiting.erase(gameId);
    };
    m_downloader.AddTask(std::move(request));
    return true;
}

void TGameInfoFetcher::OnGameInfo(std::int64_t gameId, const std::string& body)
{
    // The entry is taken out before any check, so every outcome below ends the wait for this id.
    // Its callbacks are discarded unless the merge succeeds.
    auto node = m_waiting.extract(gameId);
    const auto described = DescribedId(body);
    // Only an Id equal to the requested one passes. Asking for 42 and receiving Id 7, or no Id at
    // all, logs a message and stops here.
    if (!described || *described != gameId)
    {
        QbLogFmt("GetGameInfo %lld: no description of this game in the answer (%zu bytes)",
                 static_cast<long long>(gameId), body.size());
        return;
    }
    const auto item = m_games.MergeGameInfo(body);
    if (!item)
    {
        QbLogFmt("GetGameInfo %lld: the description was not accepted", static_cast<long long>(gameId));
        return;
    }
    QbLogFmt("GetGameInfo %lld: merged '%s'", static_cast<long long>(gameId), item->GameName.c_str());
    // node is empty when no entry for the id was waiting; the merged description then stays in the
    // catalogue with no one to call.
    if (node.empty())
        return;
    for (const TOnGameReady& onReady : node.mapped())
        onReady(gameId);
}

bool TGameInfoFetcher::FetchTipsIfMissing(std::int64_t gameId)
{
    const auto item = m_games.FindGame(gameId);
    // Nothing is requested for a game the catalogue lacks, or one whose Tips and Infors are both
    // filled. One empty text is enough to ask again.
    if (!item || (!item->Tips.empty() && !item->Infors.empty()))
        return false;
    TDownRec request;
    request.Url = GameTipsRequest(m_api, gameId).Url();
    request.Owner = this;
    request.MaxStreamBytes = kMaxAnswerBytes;
    request.OnDone = [this, gameId](TInternetDownloader&, const TDownNotification& done)
    {
        const auto tips = ParseGameTips(done.Stream ? *done.Stream : std::string());
        if (!tips)
        {
            QbLogFmt("GameTips %lld: the answer is no tips document", static_cast<long long>(gameId));
            return;
        }
        // Both parsed texts are passed on; a member the answer lacked is passed as an empty
        // string.
        m_games.SetTipsInfors(tips->Tips, tips->Info, gameId);
    };
    // A failure is only logged. Since no state is kept, a later call may request the tips again.
    request.OnFail = [gameId](TInternetDownloader&, const TDownNotification& failed)
    { QbLogFmt("GameTips %lld failed: %s", static_cast<long long>(gameId), failed.Error.c_str()); };
    m_downloader.AddTask(std::move(request));
    return true;
}
