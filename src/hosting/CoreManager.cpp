/*
 * Tracks every running game (TVantor) for the main program: the start calls either reuse a
 * matching game or build one through AddGame, which wires its signals and starts its host.
 * RemoveGame, RestartGame and the destructor delete games, and each deleted game takes itself out
 * of m_games through Forget, which announces OnGameRemoved. m_lock guards the list while it is
 * searched or changed. OnHostRecord turns the records a host sends into key signals, web-call
 * dispatches and URL openings.
 */
#include "hosting/CoreManager.h"

#include <algorithm>
#include <mutex>

#include "common/QbLog.h"
#include "hosting/HostChannel.h"
#include "hosting/WebCallDispatcher.h"
#include "web/WebCommands.h"

TCoreManager::TCoreManager(std::filesystem::path hostProgram, QObject* parent)
    : QObject(parent), m_hostProgram(std::move(hostProgram))
{
}

TCoreManager::~TCoreManager()
{
    // Each game closes its host and leaves the list as it goes; nobody hears of it, since
    // the receivers may be on their way out too.
    blockSignals(true);
    // The loop ends only because each deleted game removes itself through Forget; with the signals
    // blocked, its OnGameRemoved reaches no one.
    while (!m_games.empty())
        delete m_games.back();
}

TVantor* TCoreManager::AddGame(QWidget* panel, TVantorParams params)
{
    auto* game = new TVantor(*this, panel, std::move(params));
    m_games.push_back(game);
    connect(game, &TVantor::OnStateChanged, this, &TCoreManager::OnGameStateChanged);
    connect(game, &TVantor::OnRestartRequested, this, &TCoreManager::RestartGame);
    emit OnGameAdded(game);
    // The host starts only after OnGameAdded, so receivers have the game before any of its state
    // changes arrive.
    game->StartHost();
    return game;
}

bool TCoreManager::Reuse(TVantor* running, TVantor*& game)
{
    // A game that is starting or running is handed back as it is, and false tells the caller that
    // nothing new was made.
    if (running->State() != TVantor::TState::Ended)
    {
        game = running;
        return false;
    }
    // Its host is gone: a new start request starts it again.
    game = RestartGame(running);
    return true;
}

bool TCoreManager::StartFlashGame(QWidget* panel, const QString& url, TVantor*& game, QSize designSize,
                                  std::int64_t gameId)
{
    std::lock_guard guard(m_lock);
    // Web host ids count from 501 and may equal a Flash game's id: the kind counts too.
    for (TVantor* running : m_games)
    {
        // A Flash game's host id is its game id. A web game's host id starts at 501, so Flash game
        // 501 and the first web host would clash if the kind were not compared.
        if (running->Kind() == TGameKind::Flash && running->HostId() == gameId)
            return Reuse(running, game);
    }
    TVantorParams params;
    params.Kind = TGameKind::Flash;
    params.HostId = gameId;
    params.GameId = gameId;
    params.Url = url;
    params.DesignWidth = designSize.width();
    params.DesignHeight = designSize.height();
    game = AddGame(panel, std::move(params));
    return true;
}

bool TCoreManager::StartWebGame(QWidget* panel, const QString& title, bool tempUser, TVantor*& game, int userId,
                                const TServiceUrls& serviceUrls, const QString& url, std::int64_t gameId)
{
    std::lock_guard guard(m_lock);
    // With a game id or user id of 0 there is nothing to match on, so each such request gets a new
    // host.
    if (gameId > 0 && userId > 0)
    {
        for (TVantor* running : m_games)
        {
            if (running->Kind() == TGameKind::Web && running->GameId() == gameId && running->UserId() == userId)
                return Reuse(running, game);
        }
    }
    TVantorParams params;
    params.Kind = TGameKind::Web;
    // The counter starts at kFirstWebHostId, so the first web game gets 501, the next 502, and so
    // on.
    params.HostId = ++m_nextHostId;
    params.GameId = gameId;
    params.Title = title;
    params.Url = url;
    params.UserId = userId;
    params.TempUser = tempUser;
    params.ServiceUrls = serviceUrls;
    game = AddGame(panel, std::move(params));
    return true;
}

TVantor* TCoreManager::FindByHostId(std::int64_t hostId)
{
    std::lock_guard guard(m_lock);
    for (TVantor* game : m_games)
        if (game->HostId() == hostId)
            return game;
    return nullptr;
}

void TCoreManager::ResizeHost(const QRect& panelRect, std::int64_t hostId)
{
    if (TVantor* game = FindByHostId(hostId))
        game->SendResize(panelRect);
}

void TCoreManager::SetMuteAll(bool mute)
{
    if (m_muteAll == mute)
        return;
    m_muteAll = mute;
    std::lock_guard guard(m_lock);
    for (TVantor* game : m_games)
        game->SetSound(!mute);
}

void TCoreManager::RemoveGame(std::int64_t hostId)
{
    if (TVantor* game = FindByHostId(hostId))
        delete game; // leaves the list through Forget
}

TVantor* TCoreManager::RestartGame(TVantor* game)
{
    // Only games in the list are restarted; a stale or foreign pointer gives nullptr and is not
    // touched.
    if (std::find(m_games.begin(), m_games.end(), game) == m_games.end())
        return nullptr;
    // The params and panel are copied before the delete, because the game object and its fields
    // are freed with it.
    TVantorParams params = game->Params();
    QWidget* panel = game->parentWidget();
    QbLogFmt("starting game %lld again", static_cast<long long>(params.GameId));
    delete game;
    if (params.Kind == TGameKind::Web)
        params.HostId = ++m_nextHostId; // a host id is never used twice
    return AddGame(panel, std::move(params));
}

void TCoreManager::Forget(TVantor* game)
{
    std::lock_guard guard(m_lock);
    const auto found = std::find(m_games.begin(), m_games.end(), game);
    if (found == m_games.end())
        return;
    m_games.erase(found);
    emit OnGameRemoved(game->HostId());
}

void TCoreManager::OnHostRecord(TVantor& game, quint32 id, const QByteArray& payload)
{
    const auto bytes = AsBytes(payload);
    switch (id)
    {
    case HM_KEY:
        // Only key-down messages are passed on, so each press is reported once and releases are
        // ignored.
        if (const auto key = DecodeKey(bytes); key && key->Message == kWmKeyDown)
            emit OnHostKey(key->VirtualKey);
        break;
    case HM_WEBCALL:
    {
        const auto call = DecodeWebCall(bytes);
        if (!call)
            return;
        const QString param = QString::fromStdU16String(call->Param);
        const QString param2 = QString::fromStdU16String(call->Param2);
        if (call->CommandId == WebCmd::kLogin)
        {
            // The page tells which user the game now runs for; read as the dispatcher reads it.
            const auto login = TWebParam::Parse(param.toStdString());
            // The game's user is updated and OnGameStateChanged is emitted before the dispatcher
            // runs, so the new user is already in place when the call is handled.
            if (const auto result = login ? ReadLoginCommand(*login) : std::nullopt)
            {
                game.m_params.UserId = result->UserId;
                game.m_params.TempUser = result->IsTemp;
                emit OnGameStateChanged(&game);
            }
        }
        if (m_dispatcher)
            m_dispatcher->DoWebCall(game.HostId(), call->CommandId, param, param2);
        else
            QbLogFmt("game host %lld: web call %d, no dispatcher", static_cast<long long>(game.HostId()),
                     call->CommandId);
        break;
    }
    case HM_OPENURL:
    {
        const auto url = DecodeText(bytes);
        // An address that does not decode or that IsOpenableAddress rejects is dropped without
        // reaching the OpenUrl hook.
        if (!url || !IsOpenableAddress(*url))
            return;
        if (m_hooks.OpenUrl)
            m_hooks.OpenUrl(QString::fromStdU16String(*url));
        break;
    }
    default: break;
    }
}
