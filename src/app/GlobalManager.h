#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/DeployConfig.h"
#include "common/QbObject.h"

class TBossKey;
enum class TCloseAction;
class TDownHistroyMgr;
class TGameListManager;
class TCoreManager;
class TIEHelper;
class TBrowserCleanup;
class TfmBottom;
class TGameLauncher;
class TGameWebCalls;
class TWebCommandDispatcher;
class TWebLaunchOperations;
class TFtpDownloadTasks;
class TMainWindowPageTabs;
struct TGameInfo;
enum class TWebCommandOutcome;
class TVantor;
class TfrmMain;
class TfrmDownCompleteNotify;
class TfrmDownTip;
class TGameInfoFetcher;
class TGameManager;
struct TGameItem;
class TFtpManager;
struct TDownEventBlock;
class TGameImageCache;
class TImageManager;
class TInternetDownloader;
class TLoginCheck;
struct TLinkAction;
class TWebProfile;
struct TWebFrameSettings;
class QWebEnginePage;
class TNetOptions;
class TOptions;
class TQbDatabase;
class TQbMultiNotifierManager;
class TQbThread;
class TQbThreadMgr;
class TRecommendListMgr;
class TServerApi;
class TServerMsgManager;
class TUnrar;
class TSkinManager;
class TUrlListManager;
class TUserWebGameGroupManager;

// The login state that portal pages set.
struct TLoginState
{
    bool LoggedIn = false;
    int UserId = -1;
    QString UserName;
    QString Token;
    bool IsTemp = false;
};

// Owns every long-lived service of the main program, wires them together and hands them to
// the rest of the program. Created once by the entry sequence and destroyed after the
// event loop ends; services are freed in a fixed order in the destructor.
class TGlobalManager final : public QObject, public TQbObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TGlobalManager)

public:
    enum TRunState
    {
        rsCreating = 0,
        rsRunning = 1,
        rsClosing = 3,
    };

    static constexpr int kPeriodicTaskMs = 10000;
    // How long the pages of the start wait for the game centre's first load at most.
    static constexpr int kFirstPageWaitMs = 5000;

    explicit TGlobalManager(const TDeployConfig& deploy);
    // Destroy, when the owner has not run it; a failure is logged, never thrown.
    ~TGlobalManager() override;

    // Second start-up phase: the main window (not shown yet), run state running, the
    // periodic task.
    void Init(const QString& title);
    // The orderly way to end the program.
    void Quit();
    // Stops and frees the services in their fixed order, after the event loop has ended.
    // Every step runs even when an earlier one fails; the first failure is then thrown.
    // A destructor cannot report it (it may not throw), so the owner calls this first.
    void Destroy();

    TRunState RunState() const { return m_runState; }
    const TDeployConfig& Deploy() const { return m_deploy; }

    void ShowMainWindow(bool hide);
    bool IsMainWindowHidden() const;
    void SetBossKeyHidden(bool hidden);
    bool BossKeyHidden() const { return m_bossKeyHidden; }

    TfrmMain& MainWindow() const;
    // The process's skin manager, created on first use.
    TSkinManager& SkinManager();
    // The user's settings, loaded on first use; written when the manager is destroyed.
    TOptions& Options();
    // The settings dialog, modal over the main window; "确定" writes the settings at once.
    void ShowOptionsDialog();
    // Deletes the folders of games not played for days days (0: every installed game), with
    // a cancellable progress dialog. Returns how many were deleted.
    int DeleteStaleGames(int days);
    TQbThreadMgr& ThreadMgr() const;
    TQbDatabase& Database() const;
    TQbMultiNotifierManager& NotifierMgr() const;
    // The HTTP downloader of server documents and packages.
    TInternetDownloader& Downloader() const;
    // Addresses of requests to the operator's servers.
    const TServerApi& ServerApi() const;
    // The server's address lists and network options, loaded from their cached copies and
    // refreshed once per start.
    TUrlListManager& UrlListMgr() const;
    TNetOptions& NetOptions() const;
    // The game pictures ("jpgs/" in the data folder) and their decoded forms, created on
    // first use.
    TImageManager& ImageMgr();
    TGameImageCache& ImageCache();
    // The server's web game list, loaded (and checked with the server when stale) at its
    // creation.
    TServerMsgManager& ServerMsgMgr();
    // The server's recommendations; created at the main window's first show, where the
    // side views ask for them.
    TRecommendListMgr& RecommendListMgr();
    // The game catalogue over the database, loaded on first use.
    TGameManager& GameMgr();
    // Fetches descriptions and tips of games into the catalogue.
    TGameInfoFetcher& GameInfoFetcher();
    // The archive extractor, with the deployment's archive password; created on first use.
    TUnrar& Unrar();
    // The transfer manager: created, wired and activated at construction; stopped by Quit
    // and destruction before the database closes.
    TFtpManager& FtpManager() const;
    // Gives the transfer manager the limits of the options (DownMaxSpeed, UpMaxSpeed); the
    // settings dialog calls it after every change.
    void ApplyTransferLimits();
    // The root of the client games (the option GamePath).
    std::filesystem::path GameRoot();

    // Client games: show the game's page and queue its download (a task that exists is
    // started again); queue a package's download or unpack one that is there; start an
    // installed game file; delete what a game has on disk, confined to the game root.
    void StartDownload(int kind, int downType, bool download, const QString& hash, const QString& name,
                       std::int64_t gameId);
    void DownloadGame(const QString& name, const QString& hash, bool force, int downType, int kind,
                      std::int64_t gameId);
    bool LaunchClientGame(const TGameItem& item, bool installer);
    // The download-completed notifications on screen.
    std::vector<TfrmDownCompleteNotify*> DownCompleteNotifies() const;
    void RemoveGame(std::int64_t gameId);
    // Shows the game's main file in the file manager, or the folder of the installed games
    // when the game or its file is not there.
    void OpenGameFolder(std::int64_t gameId);
    // The download tip over the page area (game type 3): shown in a mode, or closed.
    void ShowDownloadTip(int mode, std::int64_t gameId);
    void CloseDownloadTip();
    TfrmDownTip* DownTip() const;

    // The web profile of the portal's pages (created by Init), and its cookies for the
    // operator's hosts as Set-Cookie lines: what a game host is given before its first page
    // (record 120), so that a logged-in user is logged in in the game too.
    TWebProfile& PortalProfile() const;
    std::vector<std::string> PortalCookieLines() const;
    // What the program's frames offer their pages: window.external for the operator's
    // origins, with this installation's channel id.
    TWebFrameSettings WebFrameSettings() const;

    // Links and pages. OpenLink takes a "zenla://" link or an address; OpenUrlByList an
    // address that a page or the command line wants opened: in a page tab when the URL
    // list allows it, else in the desktop's browser (http and https only), or not at all.
    void OpenLink(const QString& text);
    void OpenUrlByList(const QString& url);

    // The portal login: the result of a login (web command 101), the log-out, and the
    // hidden page that lets the portal recognise the user after the first show.
    void SetLoginState(int userId, const QString& name, bool loggedIn, bool isTemp, const QString& token);
    void Logout();
    void StartLoginCheck();

    // The running games' hosts, created on first use.
    TCoreManager& CoreManager();
    // The browser cleanup of the game bar's button, created on first use: the portal
    // profile and every running host clear their data, the program's own temporary files go.
    TIEHelper& IEHelper();
    // The cleanup button's balloons and end box, created on first use.
    TBrowserCleanup& BrowserCleanup();
    // A press of a game bar's cleanup button (where its balloons point); only while running.
    void CleanBrowser(TfmBottom* bar);
    // The launch operations of web and Flash games.
    TGameLauncher& Launcher();
    void OpenGameById(std::int64_t gameId);
    // A page's description of a game to start (web command 103, record 701); false when
    // nothing was opened.
    bool OpenGameFromInfo(const QString& json);
    bool OpenGameFromInfo(const TGameInfo& info);

    // A command of an operator's page (window.external.DoWebCall), from a frame of this
    // program or forwarded by a game host. The dispatcher is created on first use; the
    // main window and the transfer manager hand it their page tabs and download tasks.
    TWebCommandOutcome ExecuteWebCommand(int cmdId, const QString& param);
    TWebCommandDispatcher& WebCommands();
    // The desktop shortcut of a game: a desktop entry that starts this program with the
    // game's id, kind and name. Nothing without the game or its icon.
    void CreateDesktopShortcut(std::int64_t gameId);
    // Call after a web game's host has started: on the game's first start (and with the
    // option AutoCreateLink) its shortcut is made kShortcutDelayMs later, if the program
    // still runs then.
    void ScheduleGameShortcut(std::int64_t gameId);
    static constexpr int kShortcutDelayMs = 5000;
    const std::filesystem::path& LastShortcutPath() const { return m_lastShortcutPath; }
    // The game lists ("我的游戏"), loaded on first use.
    TGameListManager& GameLists();
    // The download history, loaded on the first game recorded.
    TDownHistroyMgr& DownHistory();
    // The quick-login groups, loaded at construction.
    TUserWebGameGroupManager& GroupMgr() const;

    const TLoginState& Login() const { return m_login; }
    const QString& MachineGuid() const { return m_machineGuid; }
    const QString& DesktopCaption() const { return m_desktopCaption; }

    // The per-user stand-in for the registry key of the program.
    static std::filesystem::path RegistryFile();

signals:
    void OnRunStateChanged(int state);
    void OnBossKeyHiddenChanged(bool hidden);
    // A new picture of a game arrived.
    void OnIconChanged(qint64 gameId);
    void OnWebGamesLoaded();
    void OnRecommendListLoaded();
    void OnLoginStateChanged();
    // A game list changed (phase 2 = the change is complete); the account groups changed.
    void OnGameListUpdate(qint64 listId, int phase);
    void OnGroupsChanged();
    // The settings dialog saved new transfer limits (KB/s, -1 for none).
    void OnTransferLimitsChanged(int down, int up);
    // A page command was carried out (or refused); WebCommands().Recent() holds how it ended.
    void OnWebCommandDone(int cmdId);
    // A download or installation state for the game's page (its DownloadInfo): 2 downloaded,
    // 3 error, 4 removed, 5 unpacking (percent), 6 installed, 7 unpacking failed, 8 checking,
    // 9 checked, 10 check failed.
    void OnDownloadInfo(qint64 gameId, int code, int percent);
    // The page of a game whose download starts ("minihome/GamePage.aspx?id=").
    void OnOpenGamePage(qint64 gameId, const QString& name, const QString& url);
    // A client game's file (or installer) was started as process pid.
    void OnClientGameStarted(qint64 gameId, qint64 pid);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WriteRegistry();
    void SchedulePeriodicTask();
    void OnPeriodicTask(TQbThread* sender, const void* data, std::size_t len);
    void SetRunState(TRunState state);
    void RegisterBossKey();
    void OnCloseBox(bool shift);
    void OnSystemClose();
    void ApplyCloseAction(TCloseAction action, const char* source);
    // The window's portal pages: "官方网站", "快速充值", "客服中心".
    void WirePortalPages();
    void OpenAction(const TLinkAction& action);
    void CreatePortalProfile();
    void OpenDatabaseAside();
    void OnFirstPageDone(bool loaded);
    // The main window's portal frame: its new windows, links and commands.
    void WireWebFrame();
    void FreeLoginPages();
    // Started games get their tabs in the main window; its operation strip gets its
    // registration page.
    void WireGameTabs();
    // The game bars: their skin registration and the catalogue's game introductions.
    void WireGameBar();
    void ShowGame(TVantor* game);
    // Escape, F3, F4 and F11 pressed in a game's window.
    void OnGameKey(quint32 virtualKey);
    void OnShortcutDue(TQbThread* sender, const void* data, std::size_t len);
    void LoadSkin();
    void CreateFtpManager();
    void StopFtpManager();
    void OnFtpEvent(int event, const void* data, std::size_t len);
    void OnDownloadCompleted(const TDownEventBlock& block);
    // The found files of a game's download, or nothing when one is missing.
    std::vector<std::filesystem::path> FindDownloadedFiles(std::int64_t gameId, const std::string& hash, int downType);
    void ExtractGame(std::int64_t gameId, const std::vector<std::filesystem::path>& files, int gameType);
    void ShowDownCompleteNotify(std::int64_t gameId, const QString& name);
    // The game's page in its page tab (name empty: the catalogue's name).
    void OpenGamePageOf(std::int64_t gameId, const QString& name = {});
    void WireGamePageProgress();
    void CloseDownCompleteNotifies();

    const TDeployConfig m_deploy;
    TRunState m_runState = rsCreating;
    std::unique_ptr<TQbThreadMgr> m_threadMgr;
    std::unique_ptr<TQbMultiNotifierManager> m_notifierMgr;
    std::unique_ptr<TQbDatabase> m_database;
    std::jthread m_databaseOpening; // declared after the database: it ends first
    std::unique_ptr<TInternetDownloader> m_downloader;
    std::unique_ptr<TServerApi> m_serverApi;
    std::unique_ptr<TUrlListManager> m_urlListMgr;
    std::unique_ptr<TNetOptions> m_netOptions;
    std::unique_ptr<TUserWebGameGroupManager> m_groupMgr;
    std::unique_ptr<TGameListManager> m_gameLists;
    std::unique_ptr<TDownHistroyMgr> m_downHistory;
    std::unique_ptr<TOptions> m_options;
    std::unique_ptr<TImageManager> m_imageMgr;
    std::unique_ptr<TGameImageCache> m_imageCache;
    std::unique_ptr<TServerMsgManager> m_serverMsgMgr;
    std::unique_ptr<TRecommendListMgr> m_recommendListMgr;
    std::unique_ptr<TGameManager> m_gameManager;
    std::unique_ptr<TGameInfoFetcher> m_gameInfoFetcher;
    std::unique_ptr<TUnrar> m_unrar;
    std::unique_ptr<TFtpManager> m_ftpManager;
    std::unique_ptr<TFtpDownloadTasks> m_downloadTasks;            // the page commands' view of it
    std::vector<QPointer<TfrmDownCompleteNotify>> m_notifications; // open ones; closed by Quit
    QPointer<TfrmDownTip> m_downTip;                               // a child of the main window
    // The game root as the transfer manager's worker reads it (a copy kept under its lock).
    struct TGameRootCopy;
    std::shared_ptr<TGameRootCopy> m_gameRootCopy;
    std::unique_ptr<TWebProfile> m_portalProfile;
    // Declared before the main window: the skin manager outlives the windows it skins.
    std::unique_ptr<TSkinManager> m_skinManager;
    std::unique_ptr<TGameWebCalls> m_gameWebCalls;
    std::unique_ptr<TWebLaunchOperations> m_webLaunch;
    std::unique_ptr<TWebCommandDispatcher> m_webCommands;
    std::unique_ptr<TCoreManager> m_coreManager;
    std::unique_ptr<TIEHelper> m_ieHelper;
    std::unique_ptr<TBrowserCleanup> m_browserCleanup;
    // When this run began: the cleanup leaves every file made since.
    std::int64_t m_startTime = static_cast<std::int64_t>(std::time(nullptr));
    std::unique_ptr<TGameLauncher> m_gameLauncher;
    std::unique_ptr<TfrmMain> m_mainWindow;
    std::unique_ptr<TMainWindowPageTabs> m_pageTabs; // the page commands' view of its tabs
    TLoginCheck* m_loginCheck = nullptr;             // a child of this manager while it runs
    bool m_firstPageDone = false;                    // the game centre's first load has ended
    bool m_loginCheckWaiting = false;                // asked for before that
    QWebEnginePage* m_logoutPage = nullptr;          // the same for the log-out request
    std::unique_ptr<TBossKey> m_bossKey;
    TLoginState m_login;
    QString m_machineGuid;
    QString m_desktopCaption;
    std::filesystem::path m_lastShortcutPath;
    bool m_bossKeyHidden = false;
    bool m_destroyed = false;
};
