// The global manager's game hosting: the game host manager, the launch operations, the
// game panel's actions and the keys pressed in games.
#include <QGuiApplication>
#include <QScreen>

#include "app/GameLauncher.h"
#include "app/GameWebCalls.h"
#include "app/GlobalManager.h"
#include "app/Options.h"
#include "common/Folders.h"
#include "common/QbLog.h"
#include "data/GameList.h"
#include "data/GameManager.h"
#include "hosting/CoreManager.h"
#include "hosting/HostRecords.h"
#include "hosting/WebCallDispatcher.h"
#include "services/ImageManager.h"
#include "ui/GamePanel.h"
#include "ui/frmMain.h"
#include "web/WebCommandDispatcher.h"
#include "web/WebCommands.h"

TCoreManager& TGlobalManager::CoreManager()
{
    if (m_coreManager)
        return *m_coreManager;
    m_gameWebCalls = std::make_unique<TGameWebCalls>(*this);
    m_coreManager = std::make_unique<TCoreManager>(GetExePath().parent_path() / "Vantor");
    m_coreManager->SetWebCallDispatcher(m_gameWebCalls.get());
    TCoreManager::THooks hooks;
    hooks.OpenUrl = [this](const QString& url) { OpenUrlByList(url); };
    hooks.PortalCookies = [this] { return PortalCookieLines(); };
    hooks.FlashNetEnabled = [this] { return !Options().General.DisableFlashNet; };
    m_coreManager->SetHooks(std::move(hooks));
    connect(m_coreManager.get(), &TCoreManager::OnHostKey, this, &TGlobalManager::OnGameKey);
    connect(m_coreManager.get(), &TCoreManager::OnGameAdded, this, [this](TVantor* game) { ShowGame(game); });
    connect(m_coreManager.get(), &TCoreManager::OnGameRemoved, this,
            [this]
            {
                // Another running game takes the panel, else the portal comes back.
                const auto games = m_coreManager->Games();
                if (!m_shownGame && !games.empty())
                    ShowGame(games.back());
                else if (games.empty() && m_mainWindow)
                    m_mainWindow->ShowGamePanel(false);
            });
    return *m_coreManager;
}

TGameLauncher& TGlobalManager::Launcher()
{
    if (m_gameLauncher)
        return *m_gameLauncher;
    TGameLauncher::THooks hooks;
    hooks.GamePanel = [this]() -> QWidget* { return m_mainWindow ? m_mainWindow->GamePanel().Area() : nullptr; };
    hooks.UserId = [this] { return m_login.LoggedIn ? m_login.UserId : -1; };
    hooks.TempUser = [this] { return m_login.LoggedIn && m_login.IsTemp; };
    hooks.Running = [this] { return m_runState == rsRunning; };
    hooks.ScheduleShortcut = [this](std::int64_t id) { ScheduleGameShortcut(id); };
    hooks.DotsPerInch = []
    {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? static_cast<int>(screen->logicalDotsPerInch() + 0.5) : 96;
    };
    hooks.GameFolder = [this] { return std::filesystem::path(Options().Paths.GamePath()); };
    hooks.PrefetchIcon = [this](std::int64_t id) { ImageMgr().GetImage("jpg", false, id); };
    hooks.GamePlayed = [this](std::int64_t id) { GameLists().GamePlayed(id); };
    hooks.LaunchClientGame = [this](const TGameItem& item, bool installer)
    { return LaunchClientGame(item, installer); };
    hooks.StartDownload = [this](int kind, int downType, const QString& hash, const QString& name, std::int64_t id)
    { StartDownload(kind, downType, true, hash, name, id); };
    m_gameLauncher = std::make_unique<TGameLauncher>(
        TGameLauncher::TServices{GameMgr(), CoreManager(), GameInfoFetcher(), Downloader(), ServerApi()},
        std::move(hooks));
    connect(m_gameLauncher.get(), &TGameLauncher::OnGameShown, this, [this](TVantor* game) { ShowGame(game); });
    return *m_gameLauncher;
}

void TGlobalManager::OpenGameById(std::int64_t gameId)
{
    if (m_runState != rsRunning)
        return;
    Launcher().OpenGameById(gameId);
}

bool TGlobalManager::OpenGameFromInfo(const QString& json)
{
    if (m_runState != rsRunning)
        return false;
    return Launcher().OpenGameFromInfo(json);
}

bool TGlobalManager::OpenGameFromInfo(const TGameInfo& info)
{
    if (m_runState != rsRunning)
        return false;
    return Launcher().OpenGameFromInfo(info);
}

TWebCommandDispatcher& TGlobalManager::WebCommands()
{
    if (!m_webCommands)
    {
        m_webLaunch = std::make_unique<TWebLaunchOperations>(*this);
        m_webCommands = std::make_unique<TWebCommandDispatcher>(*m_webLaunch, UrlListMgr());
    }
    return *m_webCommands;
}

TWebCommandOutcome TGlobalManager::ExecuteWebCommand(int cmdId, const QString& param)
{
    // Once the services are being freed, a late call finds none of its targets.
    if (m_destroyed)
        return TWebCommandOutcome::kUnavailable;
    const TWebCommandOutcome outcome = WebCommands().Execute(cmdId, param.toStdString());
    emit OnWebCommandDone(cmdId);
    return outcome;
}

void TGlobalManager::WireGameBar()
{
    TMainWindowHooks hooks = m_mainWindow->Hooks();
    hooks.GameIntro = [this](std::int64_t gameId) -> std::optional<TGameIntro>
    {
        const std::optional<TGameItem> item = GameMgr().FindGame(gameId);
        if (!item)
            return std::nullopt;
        return TGameIntro{QString::fromStdString(item->Infors), QString::fromStdString(item->Tips)};
    };
    m_mainWindow->SetHooks(std::move(hooks));
}

void TGlobalManager::WireGamePanel()
{
    TGamePanel& panel = m_mainWindow->GamePanel();
    connect(&panel, &TGamePanel::OnMuteAll, this, [this](bool mute) { CoreManager().SetMuteAll(mute); });
    connect(&panel, &TGamePanel::OnPause, this,
            [this, &panel]
            {
                if (m_shownGame && m_shownGame->Kind() == TGameKind::Flash)
                {
                    m_shownGame->Pause();
                    panel.SetPauseState(true, m_shownGame->Paused());
                }
            });
    connect(&panel, &TGamePanel::OnResume, this,
            [this, &panel]
            {
                if (m_shownGame)
                    m_shownGame->ResumeAndRestore();
                panel.SetPauseState(m_shownGame && m_shownGame->Kind() == TGameKind::Flash, false);
            });
    connect(&panel, &TGamePanel::OnCloseGame, this,
            [this, &panel]
            {
                if (m_shownGame)
                    CoreManager().RemoveGame(m_shownGame->HostId());
            });
}

void TGlobalManager::ShowGame(TVantor* game)
{
    if (!game || !m_mainWindow)
        return;
    // One game is seen at a time; a hidden one stays silent.
    for (TVantor* other : CoreManager().Games())
        if (other != game && other->isVisible())
            other->SetGameVisible(false);
    m_shownGame = game;
    m_mainWindow->SetSelectedGame(game);
    ShowMainWindow(false);
    m_mainWindow->ShowGamePanel(true);
    m_mainWindow->GamePanel().SetPauseState(game->Kind() == TGameKind::Flash, game->Paused());
    if (!game->isVisible())
        game->SetGameVisible(true);
}

void TGlobalManager::OnGameKey(quint32 virtualKey)
{
    if (m_runState != rsRunning || !m_mainWindow)
        return;
    if (virtualKey == kVkEscape && m_mainWindow->isFullScreen())
        m_mainWindow->LeaveFullScreen();
    else if (virtualKey == kVkF11)
        m_mainWindow->ToggleFullScreen();
    else if (virtualKey == kVkF3)
        m_mainWindow->SelectPreviousTab();
    else if (virtualKey == kVkF4)
        m_mainWindow->SelectNextTab();
}
