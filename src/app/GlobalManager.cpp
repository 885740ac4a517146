#include "app/GlobalManager.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QUuid>

#include <future>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/GameLauncher.h"
#include "app/GameWebCalls.h"
#include "app/Options.h"
#include "app/ShutdownSteps.h"
#include "app/StaleGameCleaner.h"
#include "app/frmOption.h"
#include "common/ClientVersion.h"
#include "common/Clock.h"
#include "common/DesktopEntry.h"
#include "common/Folders.h"
#include "common/GlobalFunc.h"
#include "common/IniFile.h"
#include "common/ParentId.h"
#include "common/QbExceptionLog.h"
#include "common/QbLog.h"
#include "common/QbMultiNotifier.h"
#include "common/QbThreadMgr.h"
#include "data/DownHistroyMgr.h"
#include "data/GameList.h"
#include "data/GameManager.h"
#include "data/QbDatabase.h"
#include "data/UserWebGameGroupManager.h"
#include "download/FtpManager.h"
#include "download/InternetDownloader.h"
#include "download/Unrar.h"
#include "hosting/CoreManager.h"
#include "hosting/IEHelper.h"
#include "services/GameInfoFetcher.h"
#include "services/ImageManager.h"
#include "services/NetOptions.h"
#include "services/RecommendListMgr.h"
#include "services/ServerApi.h"
#include "services/ServerMsgManager.h"
#include "services/UrlListManager.h"
#include "skin/HintWindow.h"
#include "skin/SkinManager.h"
#include "ui/BalloonTips.h"
#include "ui/BossKey.h"
#include "ui/BrowserCleanup.h"
#include "ui/MainWindowPageTabs.h"
#include "ui/dialogs/frmCloseConfirm.h"
#include "ui/frmMain.h"
#include "ui/images/GameImageCache.h"
#include "web/WebCommandDispatcher.h"
#include "web/WebProfile.h"
#include "web/fmWeb.h"

namespace
{
// One manager at a time: it owns the program-wide services.
bool g_exists = false;

const char* const kRegistrySection = "ZenlaBro";

} // namespace

TGlobalManager::TGlobalManager(const TDeployConfig& deploy) : m_deploy(deploy)
{
    QbAssert(!g_exists, "TModuleManager必须通过Global GlobalManager()函数创建!");
    m_threadMgr = std::make_unique<TQbThreadMgr>();
    m_notifierMgr = std::make_unique<TQbMultiNotifierManager>();
    g_exists = true;

    m_database = std::make_unique<TQbDatabase>(m_deploy.DatabaseKey(), TQbDatabase::DefaultErrorLog());
    OpenDatabaseAside();
    CreatePortalProfile(); // the web engine starts meanwhile
    m_downloader = std::make_unique<TInternetDownloader>();
    m_serverApi = std::make_unique<TServerApi>(m_deploy);
    // The first-run request for version 0 needs the run counter of the statistics
    // reporter; until it exists the cached version is sent (0 when there is no cache).
    m_urlListMgr = std::make_unique<TUrlListManager>(GetDataFolder(), *m_serverApi, m_downloader.get(), false);
    m_netOptions = std::make_unique<TNetOptions>(GetDataFolder(), *m_serverApi, m_downloader.get());
    CreateFtpManager();

    WriteRegistry();
    // The group file is bound to the per-user identifier, so it is read only after that.
    m_groupMgr = std::make_unique<TUserWebGameGroupManager>(GetDataFilePath(TUserWebGameGroupManager::kFileName),
                                                            m_machineGuid.toStdString(), m_deploy.EnvelopeKey());
    m_groupMgr->SetOnGroupsChanged([this] { emit OnGroupsChanged(); });
    m_desktopCaption = QStringLiteral("Zenla游戏盒");
    qApp->installEventFilter(this);
    QbLog().Log("TGlobalManager created");
}

void TGlobalManager::OpenDatabaseAside()
{
    // Opening derives the key from the password and checks the file, the slowest part of
    // a start: it runs beside the web engine's start and the building of the window. The
    // opening holds the connection lock from before this returns, so every use of the
    // database waits for it. A database that cannot be opened is handled inside the
    // database (backup, fresh file); the program goes on either way.
    std::promise<void> holding;
    std::future<void> held = holding.get_future();
    m_databaseOpening = std::jthread(
        [database = m_database.get(), holding = std::move(holding)]() mutable
        {
            std::lock_guard lock(database->ConnectionLock());
            holding.set_value();
            database->Close();
            if (!database->OpenDatabase(TQbDatabase::DefaultFilePath()))
                QbLog().Log("TGlobalManager: the local database could not be opened");
        });
    held.wait();
}

TGlobalManager::~TGlobalManager()
{
    if (!m_destroyed)
    {
        try
        {
            Destroy();
        }
        catch (const std::exception& e)
        {
            QbLogFmt("TGlobalManager.Destroy: %s", e.what());
        }
        catch (...)
        {
            QbLog().Log("TGlobalManager.Destroy: failed");
        }
    }
    g_exists = false;
}

void TGlobalManager::Destroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    qApp->removeEventFilter(this);
    // Nothing posted for this manager may run once its members start to go.
    ReleaseTasks();

    TShutdownSteps steps("TGlobalManager.Destroy");
    steps.Run("hot key", [this] { m_bossKey.reset(); });
    // Every game's host is told to close before the services its records reach go.
    steps.Run("game hosts",
              [this]
              {
                  m_gameLauncher.reset();
                  m_browserCleanup.reset();
                  m_ieHelper.reset(); // its threads end before the hosts and the library go
                  m_coreManager.reset();
                  m_gameWebCalls.reset();
                  m_webCommands.reset();
                  m_webLaunch.reset();
              });
    steps.Run("options", [this] { m_options.reset(); });
    steps.Run("thread manager",
              [this]
              {
                  if (m_threadMgr)
                      m_threadMgr->Stop();
              });
    steps.Run("notifier subscriptions",
              [this]
              {
                  if (m_notifierMgr)
                      m_notifierMgr->RemoveSubscriber(this);
              });
    // Stopped before the downloader and the database it uses go; its state is written.
    steps.Run("transfer manager",
              [this]
              {
                  if (m_webCommands)
                      m_webCommands->SetDownloadTasks(nullptr);
                  m_downloadTasks.reset();
                  m_ftpManager.reset();
              });
    steps.Run("server documents",
              [this]
              {
                  m_recommendListMgr.reset();
                  m_serverMsgMgr.reset();
                  m_imageCache.reset();
                  m_imageMgr.reset();
                  m_netOptions.reset();
                  m_urlListMgr.reset();
              });
    steps.Run("downloader",
              [this]
              {
                  m_gameInfoFetcher.reset();
                  m_downloader.reset();
                  m_serverApi.reset();
              });
    // They queue rows: freed before the database writes its queue and closes.
    steps.Run("game lists, history and groups",
              [this]
              {
                  m_gameLists.reset();
                  m_downHistory.reset();
                  m_groupMgr.reset();
              });
    // Closing commits every queued write, the catalogue's included. The object itself stays
    // until the catalogue, which refers to it, is gone.
    steps.Run("database",
              [this]
              {
                  if (m_databaseOpening.joinable())
                      m_databaseOpening.join();
                  if (m_database)
                      m_database->Close();
              });
    steps.Run("thread-utility globals", [this] { m_threadMgr.reset(); });
    steps.Run("notifier manager", [this] { m_notifierMgr.reset(); });
    steps.Run("login pages", [this] { FreeLoginPages(); });
    steps.Run("main window",
              [this]
              {
                  if (m_webCommands)
                      m_webCommands->SetPageTabs(nullptr);
                  m_pageTabs.reset();
                  m_mainWindow.reset();
              });
    steps.Run("skin manager", [this] { m_skinManager.reset(); });
    // After every page that uses it.
    steps.Run("portal profile", [this] { m_portalProfile.reset(); });
    steps.Run("game catalogue", [this] { m_gameManager.reset(); });
    // Aborts running extractions and waits for their threads.
    steps.Run("archive extraction", [this] { m_unrar.reset(); });
    steps.Run("database object", [this] { m_database.reset(); });
    steps.Run("done", [] {});
    g_exists = false;
    steps.Finish();
}

std::filesystem::path TGlobalManager::RegistryFile()
{
    return GetConfigFolder() / "Registry.ini";
}

void TGlobalManager::WriteRegistry()
{
    // Registry failures are not fatal: the machine identifier then stays empty.
    std::string error;
    auto registry = TIniFile::Open(RegistryFile(), &error);
    if (!registry)
    {
        QbLogFmt("TGlobalManager: %s", error.c_str());
        return;
    }
    registry->WriteString(kRegistrySection, "pathfile", GetExePath().string());
    registry->WriteInteger(kRegistrySection, "version", kClientVersion);
    std::string guid = registry->ReadString(kRegistrySection, "guid");
    if (guid.empty())
    {
        guid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper().toStdString();
        registry->WriteString(kRegistrySection, "guid", guid);
    }
    if (!registry->Save(RegistryFile(), &error))
    {
        QbLogFmt("TGlobalManager: %s", error.c_str());
        return;
    }
    m_machineGuid = QString::fromStdString(guid);
}

void TGlobalManager::Init(const QString& title)
{
    LoadSkin();
    m_mainWindow =
        std::make_unique<TfrmMain>(title, QUrl(QString::fromStdString(m_deploy.ServerBase(TServerKind::Portal))),
                                   m_portalProfile->Profile(), WebFrameSettings());
    m_mainWindow->RegisterSkinParts(SkinManager());
    SkinManager().RegisterComponent(m_mainWindow.get(), false);
    m_pageTabs = std::make_unique<TMainWindowPageTabs>(*m_mainWindow);
    // The pages of the start that the player does not see wait for the game centre.
    connect(m_mainWindow.get(), &TfrmMain::OnPageLoaded, this, [this](bool loaded) { OnFirstPageDone(loaded); });
    QTimer::singleShot(kFirstPageWaitMs, this,
                       [this]
                       {
                           if (!m_firstPageDone)
                               QbLog().Log("TGlobalManager: the game centre is still loading; the hidden pages start");
                           OnFirstPageDone(false);
                       });
    WebCommands().SetPageTabs(m_pageTabs.get());
    connect(m_mainWindow.get(), &TfrmMain::OnCloseBox, this, &TGlobalManager::OnCloseBox);
    connect(m_mainWindow.get(), &TfrmMain::OnSystemClose, this, &TGlobalManager::OnSystemClose);
    connect(m_mainWindow.get(), &TfrmMain::OnQuitRequested, this, &TGlobalManager::Quit);
    connect(m_mainWindow.get(), &TfrmMain::OnCleanupRequest, this,
            [this] { CleanBrowser(m_mainWindow->ShownBottomBar()); });
    connect(this, &TGlobalManager::OnLoginStateChanged, m_mainWindow.get(),
            [this] { m_mainWindow->RefreshLoginDisplay(m_login.LoggedIn, m_login.UserName, m_login.IsTemp); });
    // A page of the command line ("innerurl", "adurl") opens in a page tab of its own; it
    // comes from outside, so only a web address is taken.
    connect(m_mainWindow.get(), &TfrmMain::OnOpenPage, this,
            [this](const QString& text)
            {
                const QUrl url(text, QUrl::StrictMode);
                if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty())
                {
                    QbLog().Log("TGlobalManager: a command line page that is no web address is refused");
                    return;
                }
                m_mainWindow->OpenNewPageTab(url.host(), url, false);
            });
    // The fixed tab of the next start is the one selected last.
    connect(m_mainWindow.get(), &TfrmMain::OnFixedTabSelected, this,
            [this](int index) { Options().General.FirstShowTag = index; });
    // The first show selects the fixed tab of the last run and, for a user without games of
    // his own, opens the portal's game list.
    m_mainWindow->SetFirstShow(
        Options().General.FirstShowTag,
        QUrl(QString::fromStdString(ServerApi()
                                        .Request(TServerKind::GameHome, "boxlink/")
                                        .Add("cid", ReadParentId(GetConfigFolder(), kMainProgramParentId))
                                        .Url())));
    // A game opened by request brings the program back from the boss key first. The
    // launch operations join this handler as they are built.
    connect(m_mainWindow.get(), &TfrmMain::OnOpenGameById, this, [this] { SetBossKeyHidden(false); });
    connect(m_mainWindow.get(), &TfrmMain::OnFirstShow, this, [this] { RecommendListMgr(); });
    connect(m_mainWindow.get(), &TfrmMain::OnOpenLink, this, &TGlobalManager::OpenLink);
    connect(m_mainWindow.get(), &TfrmMain::OnStartLoginCheck, this, &TGlobalManager::StartLoginCheck);
    connect(m_mainWindow.get(), &TfrmMain::OnScreenShotRequest, this,
            [this] { m_mainWindow->TakeScreenShot(QString::fromStdString(Options().Paths.ScreenSavePath())); });
    connect(m_mainWindow.get(), &TfrmMain::OnOpenGameById, this, [this](qint64 gameId) { OpenGameById(gameId); });
    connect(this, &TGlobalManager::OnOpenGamePage, m_mainWindow.get(),
            [this](qint64 gameId, const QString& name, const QString& url)
            { m_mainWindow->OpenPageTab(name, QUrl(url), false, false, gameId); });
    WireGameTabs();
    WireGameBar();
    WireWebFrame();
    WirePortalPages();
    WireGamePageProgress();
    // The skin is applied once everything is registered, before the main window is first
    // shown: applied to a shown window, a skin rebuilds it out of sight, unmapping and
    // mapping it again.
    SkinManager().SelectSkin(0, 0, true, false, 0);
    SetRunState(rsRunning);
    RegisterBossKey();
    SchedulePeriodicTask();
}

void TGlobalManager::OnFirstPageDone(bool loaded)
{
    if (m_firstPageDone || m_destroyed)
        return;
    m_firstPageDone = true;
    // Each hidden page starts a renderer of its own: started while the game centre loads,
    // it would share the machine with the one page the player is waiting for. The game
    // centre's own load has started the cookie store; without it a blank page does.
    if (loaded)
        m_portalProfile->PageLoaded();
    else
        m_portalProfile->StartCookieStore();
    if (std::exchange(m_loginCheckWaiting, false))
        StartLoginCheck();
}

void TGlobalManager::LoadSkin()
{
    // ZENLA_SKIN names another package (a folder or a ZIP file) for trying skins out. A
    // package that does not load leaves the built-in look; the manager logs why.
    const QString chosen = qEnvironmentVariable("ZENLA_SKIN");
    const std::filesystem::path path =
        chosen.isEmpty() ? GetResourceFolder() / "SkinRes" : std::filesystem::path(chosen.toStdString());
    SkinManager().LoadSkin(QStringLiteral("Zenla"), path);
    // The toolkit's hint window follows the skin; it is drawn at the next change.
    SkinManager().RegisterComponent(&THintWindow::Instance(), false);
}

TSkinManager& TGlobalManager::SkinManager()
{
    if (!m_skinManager)
        m_skinManager = std::make_unique<TSkinManager>();
    return *m_skinManager;
}

void TGlobalManager::RegisterBossKey()
{
    const THotkeyOption& option = Options().Hotkey;
    if (!option.BossKeyEnabled)
        return;
    const THotKey hotKey = ShortCutToHotKey(option.BossKeyShortCut);
    m_bossKey = std::make_unique<TBossKey>();
    if (!m_bossKey->Register(VirtualKeyToKeySym(hotKey.VirtualKey), hotKey))
    {
        QbLogFmt("TGlobalManager: boss key %s not registered", ShortCutToText(option.BossKeyShortCut).c_str());
        return;
    }
    connect(m_bossKey.get(), &TBossKey::OnPressed, this, [this] { SetBossKeyHidden(!m_bossKeyHidden); });
}

TOptions& TGlobalManager::Options()
{
    if (!m_options)
        m_options = std::make_unique<TOptions>(TOptions::DefaultPath());
    return *m_options;
}

void TGlobalManager::ShowOptionsDialog()
{
    TOptionDialogHooks hooks;
    hooks.Save.ApplyLimits = [this](int down, int up) { emit OnTransferLimitsChanged(down, up); };
    hooks.Save.SetAutoStart = [](bool on) { return SetAutoStart(on); };
    hooks.UnregisterBossKey = [this] { m_bossKey.reset(); };
    hooks.RegisterBossKey = [this]
    {
        m_bossKey.reset();
        RegisterBossKey();
    };
    hooks.DeleteStaleGames = [this] { DeleteStaleGames(0); };
    TfrmOption dialog(m_mainWindow.get(), &SkinManager(), Options(), std::move(hooks));
    dialog.exec();
}

int TGlobalManager::DeleteStaleGames(int days)
{
    QWidget* owner = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : m_mainWindow.get();
    return ::DeleteStaleGames(owner, &SkinManager(), GameMgr(), Options().Paths.GamePath(), days);
}

void TGlobalManager::SchedulePeriodicTask()
{
    TQbExecuteRecord record;
    record.Owner = this;
    record.Method = QbMethod<&TGlobalManager::OnPeriodicTask>(this);
    m_threadMgr->PostMainThreadTask(record, kPeriodicTaskMs);
}

void TGlobalManager::OnPeriodicTask(TQbThread*, const void*, std::size_t)
{
    if (m_runState != rsRunning)
        return;
    // The pop-up queue, the upgrade check and the transfer maintenance join here as they
    // are built.
    SchedulePeriodicTask();
}

void TGlobalManager::SetRunState(TRunState state)
{
    m_runState = state;
    QbLogFmt("TGlobalManager: run state %d", static_cast<int>(state));
    emit OnRunStateChanged(state);
}

void TGlobalManager::Quit()
{
    if (m_runState == rsClosing)
        return;
    QbLog().Log("TGlobalManager.Quit");
    CloseBalloonTip();
    CloseDownCompleteNotifies();
    SetRunState(rsClosing);
    if (m_mainWindow)
        m_mainWindow->hide();
    // Downloads stop and write their state, then the queued changes are written, before
    // anything else can go wrong on the way out.
    StopFtpManager();
    m_database->Flush();
    if (m_mainWindow)
        m_mainWindow->CloseForQuit();
    QApplication::quit();
}

void TGlobalManager::OnCloseBox(bool shift)
{
    if (m_runState != rsRunning)
        return;
    TGeneralOption& general = Options().General;
    const TCloseSettings before{general.NotifyExit, general.CloseToTray};
    const TCloseOutcome outcome =
        DecideCloseBox(shift, before, m_mainWindow->TrayPresent(),
                       [this] { return TfrmCloseConfirm::Ask(m_mainWindow.get(), &SkinManager()); });
    if (outcome.Settings != before)
    {
        // The answer is kept at once: a crash before the end would lose it otherwise.
        general.NotifyExit = outcome.Settings.NotifyExit;
        general.CloseToTray = outcome.Settings.CloseToTray;
        std::string error;
        if (!Options().Save(&error))
            QbLogFmt("TGlobalManager: the close box's choice is not stored: %s", error.c_str());
    }
    ApplyCloseAction(outcome.Action, shift ? "close box with Shift" : "close box");
}

void TGlobalManager::OnSystemClose()
{
    if (m_runState != rsRunning)
        return;
    // The window manager's close: minimised when closing to the tray, else the end.
    ApplyCloseAction(DecideSystemClose(Options().General.CloseToTray), "the window manager's close");
}

void TGlobalManager::ApplyCloseAction(TCloseAction action, const char* source)
{
    switch (action)
    {
    case TCloseAction::Nothing: return;
    case TCloseAction::Quit:
        QbLogFmt("TGlobalManager: %s quits", source);
        Quit();
        return;
    case TCloseAction::HideToTray: m_mainWindow->HideToTray(); return;
    case TCloseAction::Minimise:
        QbLogFmt("TGlobalManager: %s minimises the main window", source);
        m_mainWindow->MinimizeWindow();
        return;
    }
}

TfrmMain& TGlobalManager::MainWindow() const
{
    QbAssert(m_mainWindow != nullptr, "GlobalManager: main window does not exist");
    return *m_mainWindow;
}

TQbThreadMgr& TGlobalManager::ThreadMgr() const
{
    QbAssert(m_threadMgr != nullptr, "GlobalManager: thread manager does not exist");
    return *m_threadMgr;
}

TQbDatabase& TGlobalManager::Database() const
{
    QbAssert(m_database != nullptr, "GlobalManager: database does not exist");
    return *m_database;
}

TInternetDownloader& TGlobalManager::Downloader() const
{
    QbAssert(m_downloader != nullptr, "GlobalManager: downloader does not exist");
    return *m_downloader;
}

const TServerApi& TGlobalManager::ServerApi() const
{
    QbAssert(m_serverApi != nullptr, "GlobalManager: server API does not exist");
    return *m_serverApi;
}

TUrlListManager& TGlobalManager::UrlListMgr() const
{
    QbAssert(m_urlListMgr != nullptr, "GlobalManager: URL list manager does not exist");
    return *m_urlListMgr;
}

TNetOptions& TGlobalManager::NetOptions() const
{
    QbAssert(m_netOptions != nullptr, "GlobalManager: net options do not exist");
    return *m_netOptions;
}

TImageManager& TGlobalManager::ImageMgr()
{
    if (!m_imageMgr)
    {
        m_imageMgr = std::make_unique<TImageManager>(GetDataFolder() / "jpgs", ServerApi(), &Downloader());
        m_imageMgr->OnIconChanged = [this](std::int64_t id) { emit OnIconChanged(id); };
        m_imageCache = std::make_unique<TGameImageCache>(*m_imageMgr);
    }
    return *m_imageMgr;
}

TGameImageCache& TGlobalManager::ImageCache()
{
    ImageMgr();
    return *m_imageCache;
}

TServerMsgManager& TGlobalManager::ServerMsgMgr()
{
    if (!m_serverMsgMgr)
    {
        m_serverMsgMgr =
            std::make_unique<TServerMsgManager>(GetDataFolder(), ServerApi(), &Downloader(), SystemClock());
        m_serverMsgMgr->OnLoaded = [this] { emit OnWebGamesLoaded(); };
        m_serverMsgMgr->EnsureLoaded(true);
    }
    return *m_serverMsgMgr;
}

TRecommendListMgr& TGlobalManager::RecommendListMgr()
{
    if (!m_recommendListMgr)
    {
        m_recommendListMgr = std::make_unique<TRecommendListMgr>(GetDataFolder(), ServerApi(), &Downloader());
        m_recommendListMgr->OnLoaded = [this] { emit OnRecommendListLoaded(); };
        // What the cached copy held was loaded before anyone listened.
        emit OnRecommendListLoaded();
    }
    return *m_recommendListMgr;
}

TGameManager& TGlobalManager::GameMgr()
{
    if (!m_gameManager)
    {
        QbAssert(m_database != nullptr, "GlobalManager: database does not exist");
        m_gameManager = std::make_unique<TGameManager>(*m_database);
        if (!m_gameManager->LoadFromDB())
            QbLog().Log("TGlobalManager: the game catalogue could not be loaded");
    }
    return *m_gameManager;
}

TGameInfoFetcher& TGlobalManager::GameInfoFetcher()
{
    if (!m_gameInfoFetcher)
        m_gameInfoFetcher = std::make_unique<TGameInfoFetcher>(Downloader(), ServerApi(), GameMgr());
    return *m_gameInfoFetcher;
}

TUnrar& TGlobalManager::Unrar()
{
    if (!m_unrar)
    {
        TUnrarSettings settings;
        settings.Password = m_deploy.ArchivePassword();
        m_unrar = std::make_unique<TUnrar>(std::move(settings));
    }
    return *m_unrar;
}

TGameListManager& TGlobalManager::GameLists()
{
    if (!m_gameLists)
    {
        m_gameLists = std::make_unique<TGameListManager>(Database(), GameMgr());
        m_gameLists->SetOnUpdate([this](std::int64_t listId, int phase) { emit OnGameListUpdate(listId, phase); });
    }
    return *m_gameLists;
}

TDownHistroyMgr& TGlobalManager::DownHistory()
{
    if (!m_downHistory)
        m_downHistory = std::make_unique<TDownHistroyMgr>(Database());
    return *m_downHistory;
}

TUserWebGameGroupManager& TGlobalManager::GroupMgr() const
{
    QbAssert(m_groupMgr != nullptr, "GlobalManager: group manager does not exist");
    return *m_groupMgr;
}

TQbMultiNotifierManager& TGlobalManager::NotifierMgr() const
{
    QbAssert(m_notifierMgr != nullptr, "GlobalManager: notifier manager does not exist");
    return *m_notifierMgr;
}

void TGlobalManager::ShowMainWindow(bool hide)
{
    if (m_mainWindow)
        m_mainWindow->ShowMainWindow(hide);
}

bool TGlobalManager::IsMainWindowHidden() const
{
    return !m_mainWindow || m_mainWindow->IsMainWindowHidden();
}

void TGlobalManager::SetBossKeyHidden(bool hidden)
{
    if (hidden == m_bossKeyHidden)
        return;
    m_bossKeyHidden = hidden;
    QbLogFmt("TGlobalManager: boss key %s the program", hidden ? "hides" : "shows");
    ShowMainWindow(hidden);
    emit OnBossKeyHiddenChanged(hidden);
}

bool TGlobalManager::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && m_runState == rsRunning && watched->isWidgetType())
    {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Escape leaves full-screen mode and F11 toggles it, wherever the focus is.
        if (key->key() == Qt::Key_Escape && m_mainWindow && m_mainWindow->IsFullScreen())
        {
            m_mainWindow->SetFullScreen(false);
            return true;
        }
        if (key->key() == Qt::Key_F11 && m_mainWindow)
        {
            // A held key toggles once.
            if (!key->isAutoRepeat())
                m_mainWindow->ToggleFullScreen();
            return true;
        }
        // F3 and F4 step through the page tabs.
        if ((key->key() == Qt::Key_F3 || key->key() == Qt::Key_F4) && m_mainWindow)
        {
            if (key->key() == Qt::Key_F3)
                m_mainWindow->SelectPreviousTab();
            else
                m_mainWindow->SelectNextTab();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
