// The global manager's game hosting: the game host manager, the launch operations, the
// games' tabs in the main window and the keys pressed in games.
#include <QGuiApplication>
#include <QScreen>

#include "app/GameLauncher.h"
#include "app/GameWebCalls.h"
#include "app/GlobalManager.h"
#include "app/Options.h"
#include "common/ClientVersion.h"
#include "common/Folders.h"
#include "common/ParentId.h"
#include "common/QbLog.h"
#include "data/GameList.h"
#include "data/GameManager.h"
#include "hosting/CoreManager.h"
#include "hosting/HostRecords.h"
#include "hosting/WebCallDispatcher.h"
#include "services/ImageManager.h"
#include "services/ServerApi.h"
#include "ui/frmMain.h"
#include "web/WebCommandDispatcher.h"
#include "web/WebCommands.h"
#include "web/WebProfile.h"

// Builds the game host manager on first use and returns the same one on every later call. The web
// call object is made first so the manager has its dispatcher before any game is added. Hooks and
// signal connections are set only on that first call, so they are never doubled.
TCoreManager& TGlobalManager::CoreManager()
{
    if (m_coreManager)
        return *m_coreManager;
    m_gameWebCalls = std::make_unique<TGameWebCalls>(*this);
    // The host manager works from a subfolder next to the executable, not from the data or config
    // folders.
    m_coreManager = std::make_unique<TCoreManager>(GetExePath().parent_path() / "Vantor");
    m_coreManager->SetWebCallDispatcher(m_gameWebCalls.get());
    TCoreManager::THooks hooks;
    hooks.OpenUrl = [this](const QString& url) { OpenUrlByList(url); };
    hooks.PortalCookies = [this]
    {
        PortalProfile().StartCookieStore(); // a game that comes before the game centre has loaded
        return PortalCookieLines();
    };
    // Flash networking stays on unless the option disables it, and the option is read again on
    // each call.
    hooks.FlashNetEnabled = [this] { return !Options().General.DisableFlashNet; };
    m_coreManager->SetHooks(std::move(hooks));
    // Key presses forwarded from hosted games go to OnGameKey. Every game the manager adds is
    // shown as a main window tab.
    connect(m_coreManager.get(), &TCoreManager::OnHostKey, this, &TGlobalManager::OnGameKey);
    connect(m_coreManager.get(), &TCoreManager::OnGameAdded, this, [this](TVantor* game) { ShowGame(game); });
    return *m_coreManager;
}

// Builds the launcher on first use. Its hooks read login state, run state and options when they
// are called rather than copying them, so a launcher built before a login still sees the later
// state. UserId gives -1 when nobody is logged in.
TGameLauncher& TGlobalManager::Launcher()
{
    if (m_gameLauncher)
        return *m_gameLauncher;
    TGameLauncher::THooks hooks;
    hooks.GamePanel = [this]() -> QWidget* { return m_mainWindow ? m_mainWindow->GameArea() : nullptr; };
    hooks.UserId = [this] { return m_login.LoggedIn ? m_login.UserId : -1; };
    hooks.TempUser = [this] { return m_login.LoggedIn && m_login.IsTemp; };
    hooks.Running = [this] { return m_runState == rsRunning; };
    hooks.ScheduleShortcut = [this](std::int64_t id) { ScheduleGameShortcut(id); };
    hooks.DotsPerInch = []
    {
        const QScreen* screen = QGuiApplication::primaryScreen();
        // Rounds the logical DPI to the nearest whole number: 143.6 gives 144. Without a primary
        // screen it falls back to 96.
        return screen ? static_cast<int>(screen->logicalDotsPerInch() + 0.5) : 96;
    };
    hooks.GameFolder = [this] { return std::filesystem::path(Options().Paths.GamePath()); };
    hooks.PrefetchIcon = [this](std::int64_t id) { ImageMgr().GetImage("jpg", false, id); };
    hooks.GamePlayed = [this](std::int64_t id) { GameLists().GamePlayed(id); };
    hooks.LaunchClientGame = [this](const TGameItem& item, bool installer)
    { return LaunchClientGame(item, installer); };
    hooks.StartDownload = [this](int kind, int downType, const QString& hash, const QString& name, std::int64_t id)
    { StartDownload(kind, downType, true, hash, name, id); };
    // The CoreManager() call builds the host manager if it does not exist yet, so the launcher and
    // this object always share the one manager.
    m_gameLauncher = std::make_unique<TGameLauncher>(
        TGameLauncher::TServices{GameMgr(), CoreManager(), GameInfoFetcher(), Downloader(), ServerApi()},
        std::move(hooks));
    // Both this signal and the host manager's OnGameAdded lead to ShowGame, which does nothing if
    // there is no game or no main window.
    connect(m_gameLauncher.get(), &TGameLauncher::OnGameShown, this, [this](TVantor* game) { ShowGame(game); });
    return *m_gameLauncher;
}

// The run state is checked before Launcher() is called, so a request made while not running
// neither opens a game nor builds the launcher.
void TGlobalManager::OpenGameById(std::int64_t gameId)
{
    if (m_runState != rsRunning)
        return;
    Launcher().OpenGameById(gameId);
}

// Returns false without parsing the text unless the application is running.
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

// The launch operations are made first because the dispatcher takes them by reference. Both are
// kept as members, so they live as long as this object.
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
    // OnWebCommandDone is emitted for every command that reaches the dispatcher, whatever its
    // outcome.
    const TWebCommandOutcome outcome = WebCommands().Execute(cmdId, param.toStdString());
    emit OnWebCommandDone(cmdId);
    return outcome;
}

void TGlobalManager::WireGameBar()
{
    // The current hooks are copied, one hook is replaced and the set is written back, so hooks set
    // by the other wiring methods are kept.
    TMainWindowHooks hooks = m_mainWindow->Hooks();
    // Returns the catalogue's intro text and tips for the game, or nothing when the id is not in
    // the catalogue.
    hooks.GameIntro = [this](std::int64_t gameId) -> std::optional<TGameIntro>
    {
        const std::optional<TGameItem> item = GameMgr().FindGame(gameId);
        if (!item)
            return std::nullopt;
        return TGameIntro{QString::fromStdString(item->Infors), QString::fromStdString(item->Tips)};
    };
    m_mainWindow->SetHooks(std::move(hooks));
}

void TGlobalManager::WireGameTabs()
{
    TMainWindowHooks hooks = m_mainWindow->Hooks();
    hooks.RegistrationUrl = [this](std::int64_t pageId, std::int64_t gameId, int button)
    {
        // The URL is rebuilt on each call, and the channel id is read from the config folder each
        // time.
        const std::string url = ServerApi()
                                    .Request(TServerKind::Game, "api/activeUser/regActive.aspx")
                                    .Add("pageid", pageId)
                                    .Add("gameid", gameId)
                                    .Add("channelID", ReadParentId(GetConfigFolder(), kMainProgramParentId))
                                    .Add("button", button)
                                    .Add("clientver", kClientVersion)
                                    .Url();
        return QUrl(QString::fromStdString(url));
    };
    m_mainWindow->SetHooks(std::move(hooks));
}

void TGlobalManager::ShowGame(TVantor* game)
{
    if (!game || !m_mainWindow)
        return;
    // The game's tab: the game id is its page id, as for the game's portal page.
    QString title = game->Params().Title;
    // Uses the catalogue name when the game's parameters carry no title. The title stays empty if
    // the game is not in the catalogue either.
    if (title.isEmpty())
        if (const auto item = GameMgr().FindGame(game->GameId()))
            title = QString::fromStdString(item->GameName);
    ShowMainWindow(false);
    // A positive game id is used as the page id. A game with id 0 or less gets a fresh page id
    // from the window instead.
    m_mainWindow->AddGameTab(title, game, game->GameId() > 0 ? game->GameId() : m_mainWindow->NewPageId());
}

void TGlobalManager::OnGameKey(quint32 virtualKey)
{
    if (m_runState != rsRunning || !m_mainWindow)
        return;
    // Escape only leaves full screen; outside full screen it does nothing here. F11 toggles full
    // screen, and F3 and F4 step to the previous and next tab.
    if (virtualKey == kVkEscape && m_mainWindow->IsFullScreen())
        m_mainWindow->SetFullScreen(false);
    else if (virtualKey == kVkF11)
        m_mainWindow->ToggleFullScreen();
    else if (virtualKey == kVkF3)
        m_mainWindow->SelectPreviousTab();
    else if (virtualKey == kVkF4)
        m_mainWindow->SelectNextTab();
}
