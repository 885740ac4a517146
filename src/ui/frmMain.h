#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>
#include <QWidget>

#include "hosting/Vantor.h"
#include "skin/LumPanel.h"
#include "ui/MainWindowHooks.h"
#include "ui/PageObj.h"
#include "ui/ScreenShot.h"
#include "web/fmWeb.h"

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QWebEngineProfile;
class QStackedLayout;
class TLumTabControl;
class TLumButton;
class TLumEdit;
class TLumForm;
class TLumLabel;
class TLumPopupMenu;
class TfmBottom;
class TSkinManager;
class TfrmPlatform;
enum class TBarAction;

// The tool bar the selected page wants in the bar area at the bottom of the page area: the
// web bar for portal pages and the fixed tabs, the game bar for a web game, the Flash bar
// for a Flash game.
enum class TBottomBarKind
{
    Web,
    Game,
    Flash,
};

// What the bar of the selected page shows: its kind and the states of the selected game
// (none for the web bar).
struct TBottomBarState
{
    TBottomBarKind Kind = TBottomBarKind::Web;
    TVantor* Game = nullptr;
    bool FullScreen = false;
    bool Muted = false;
    bool Paused = false;
    int ScaleMode = 0;
};

// A request that arrived on the command line, kept until it can be carried out. Each new
// command line overwrites all six fields.
struct TPendingRequest
{
    qint64 GameId = 0;
    int GameType = 0;
    QString GameName;
    QString OpenLink; // decoded from Base64
    QString InnerUrl;
    QString AdUrl;
};

// The program's main window: frameless and drawn by the skin, with the window commands in
// its top strip, the login display, the advertising ticker, the main menu and the page
// area. Requests it cannot carry out itself (opening games, links and pages, quitting)
// leave it as signals; the global manager wires them to the launch operations.
class TfrmMain final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmMain)

public:
    static constexpr int kClientWidth = 680;
    static constexpr int kClientHeight = 450;
    // The top strip above pnlMain: caption area, window commands and tabs.
    static constexpr int kTopHeight = 66;
    // The area at the bottom of the page area kept for the selected page's tool bar.
    static constexpr int kBottomBarHeight = 35;

    // profile: the web profile of the portal's pages (their cookies are the login session);
    // frame: what the window's portal frame offers its pages.
    TfrmMain(const QString& title, const QUrl& home, QWebEngineProfile* profile, const TWebFrameSettings& frame);
    ~TfrmMain() override;

    // Sets the hooks that exist; entries and controls of the absent ones are hidden.
    void SetHooks(TMainWindowHooks hooks);
    const TMainWindowHooks& Hooks() const { return m_hooks; }

    // What the first show opens: the fixed tab to select and the portal's game list page
    // for a user without games of his own (none: not opened).
    void SetFirstShow(int fixedTab, const QUrl& boxLink);

    // Overwrites the pending request from a key:value| text; with execute, carries it out.
    void ApplyCommandLine(const QString& text, bool execute);
    // Carries out the pending request: the game, then the link, then the inner or ad page.
    void ExecutePendingRequest();
    const TPendingRequest& PendingRequest() const { return m_request; }

    // hide = false restores, shows and activates the window; true silences and pauses the
    // selected game and hides the window (the boss key, the tray).
    void ShowMainWindow(bool hide);
    // Hides the window to the tray; with no tray icon to bring it back, minimises instead,
    // so the program never runs without a window or a tray icon.
    void HideToTray();
    bool TrayPresent() const;
    bool IsMainWindowHidden() const;
    // Silences the selected game, pauses it when it is a Flash game, and minimises.
    void MinimizeWindow();
    // Normal <-> maximised over the work area of the window's screen.
    void ToggleMaximized();
    bool IsMaximized() const { return m_maximized; }

    // The game seen in the window: minimising, hiding and deactivation silence or pause it.
    // Selecting a game tab sets it; any other tab clears it.
    void SetSelectedGame(TVantor* game);
    TVantor* SelectedGame() const { return m_selectedGame; }
    // The selected Flash game: paused with its darkened picture shown in its tab, or
    // running again in its tab. Other games and other tabs: nothing.
    void PauseSelectedGame();
    void ResumeSelectedGame();

    // The portal page of the window.
    TfmWeb& WebFrame() const { return *m_view; }

    // The parent of the running games' hosts, in the page area; a game tab shows its host
    // here.
    QWidget* GameArea() const { return m_pnlGame; }

    // Full-screen mode: the selected game tab's game moves, X window and all, into the
    // full-screen window on this window's screen, and this window is hidden; off moves it
    // back. Only a page tab with a game (and no registration strip) goes full screen.
    void SetFullScreen(bool on);
    void ToggleFullScreen() { SetFullScreen(!IsFullScreen()); }
    bool IsFullScreen() const { return m_fullScreen; }
    // The full-screen window; null until full-screen mode was first used.
    TfrmPlatform* PlatformWindow() const { return m_platform.get(); }

    // Fixed tabs: 0 "我的游戏", 1 "游戏中心".
    static constexpr int kMyGamesTab = 0;
    static constexpr int kGameCenterTab = 1;
    void SelectFixedTab(int index);
    int FixedTabIndex() const;
    // The fixed tab selected last, which comes back when no page tab is left selected.
    int LastFixedTab() const { return m_lastFixed; }

    // Opens or reuses the portal page tab of pageId and selects it; true when a tab was
    // added. An empty URL does nothing.
    bool OpenPageTab(const QString& title, const QUrl& url, bool splitter, bool captionFollowsTitle,
                     std::int64_t pageId);
    // A page of its own with a fresh id, its caption following the document's title;
    // returns the id.
    std::int64_t OpenNewPageTab(const QString& title, const QUrl& url, bool splitter);
    std::int64_t NewPageId() { return m_pageIds.Next(); }
    // Adds the tab of a started game, or reuses the tab of pageId when it shows this game,
    // and selects it; true when a tab was added. A tab of pageId that shows something else
    // keeps it: the game gets a tab with a fresh id.
    bool AddGameTab(const QString& title, TVantor* host, std::int64_t pageId);
    void CloseTab(int index);
    // False when no tab has this id.
    bool CloseTabOfPage(std::int64_t pageId);
    bool SetTabCaption(std::int64_t pageId, const QString& title);
    void SelectPreviousTab();
    void SelectNextTab();
    int PageTabCount() const;
    int PageTabIndex() const;
    // The page of a tab; nullptr outside the range.
    TPageObj* PageOfTab(int index) const;
    int TabOfPage(std::int64_t pageId) const;
    // The frame of the game's portal page tab (not its game tab); nullptr when none is open.
    TfmWeb* GamePageFrame(std::int64_t gameId) const;
    QString TabCaption(int index) const;
    // Screen rectangles of a page tab and of its close button (empty outside the range).
    QRect PageTabScreenRect(int index) const;
    QRect PageTabCloseScreenRect(int index) const;
    TPageObj* SelectedPage() const;
    // Operation strip (kinds 0-3) over the web game tab of pageId; false (and nothing
    // shown) when that tab is no web game tab or there is none.
    bool ShowOperationStrip(std::int64_t pageId, int kind, const QString& userName = {}, const QString& gameName = {});

    // The bar area at the bottom of the page area, and what its bar shows for the selected
    // page; OnSelectedPageChanged tells when that may have changed.
    QWidget* BottomBarArea() const { return m_pnlBottom; }
    TBottomBarState BottomBarState() const;
    // The widget shown in the page area.
    QWidget* ShownPage() const;

    // The login caption: "[name]" (with "(临时)" for a temporary account) or "[登陆/注册]".
    void RefreshLoginDisplay(bool loggedIn, const QString& name, bool temporary);
    QString LoginCaption() const;

    // The game bars under the pages: the web bar for portal pages and the fixed views, the
    // game bar for web games, the Flash bar for Flash games.
    enum TBottomBar
    {
        bbWeb = 0,
        bbGame = 1,
        bbFlash = 2,
    };
    TfmBottom* BottomBar(int which) const;
    // The bar the player sees: the selected page's, or in full screen the full-screen
    // window's; nullptr when none shows.
    TfmBottom* ShownBottomBar() const;
    // Picks the bar of the selected page, binds it to the page's game and sets its buttons
    // from the game's state.
    void RefreshBottomBar();
    // The game of the selected page tab; nullptr on a portal page or a fixed tab.
    TVantor* SelectedHost() const;
    // Registers the window's frames with the skin manager (applied with the window); the
    // full-screen window and its bars are registered with it when they are made.
    void RegisterSkinParts(TSkinManager& skins);

    // What a screenshot takes: the selected game's host window (the picture a paused Flash
    // game shows instead), the selected page tab's frame, else the whole window.
    TScreenShotTarget ScreenShotTarget();
    // Takes a screenshot into folder, then says in the shown bar's balloon where it went
    // (or that it failed) and gives the game its focus back.
    void TakeScreenShot(const QString& folder);

    TLumPopupMenu& OptionMenu() const { return *m_pmOption; }
    QWidget* PageArea() const { return m_pnlMain; }
    // The splitter's right edge in the page area; 0 while the splitter is hidden.
    int SplitterRight() const { return m_spSplit->isHidden() ? 0 : m_spSplit->geometry().right() + 1; }
    // Screen rectangles of the named controls, for the state dump.
    QList<QPair<QString, QRect>> NamedControlRects() const;

    // Closes the window for good; the only close it accepts (the program is quitting).
    void CloseForQuit();

signals:
    void OnOpenGameById(qint64 gameId, int gameType, const QString& name);
    void OnOpenLink(const QString& link);
    void OnOpenPage(const QString& url);
    void OnPageLoaded(bool ok, const QString& url, const QString& title);
    void OnPageTabOpened(const QString& title, const QUrl& url, qint64 gameId);
    void OnPageTabsChanged();
    // Once a second while the portal page tab of a game is selected: its progress is due.
    void OnGamePageProgressDue(qint64 gameId);
    // Another page is shown, or the shown game paused, resumed, went full screen or back:
    // the bar area follows BottomBarState.
    void OnSelectedPageChanged();
    // A fixed tab was selected (stored as the tab of the next start).
    void OnFixedTabSelected(int index);
    // A page of a tab asked for a new window on url; the frame opened none.
    void OnNewWindowUrl(const QString& url);
    // A page tab got its frame (freed with its tab).
    void OnFrameCreated(TfmWeb* frame);
    // A page command of a page tab's frame (window.external).
    void OnWebCommand(int cmdId, const QString& param);
    // A game's host leaves its tab for good: the host manager removes it.
    void OnRemoveHost(std::int64_t hostId);
    // The window has been shown for the first time (the skin is applied once more); the
    // first show's steps follow in the same turn.
    void OnFirstShow();
    // First-show step: the portal login check starts.
    void OnStartLoginCheck();
    // Shown and not minimised, or not.
    void OnVisibleChanged(bool visible);
    // The close box; shift: Shift was held (quit at once).
    void OnCloseBox(bool shift);
    // The window manager's close command (Alt+F4).
    void OnSystemClose();
    void OnQuitRequested();
    void OnLoginClicked(bool fromMenu);
    void OnActivateClicked();
    void OnSettingsRequested();
    void OnAboutRequested();
    void OnHomePageRequested();
    void OnPayRequested();
    void OnSupportRequested();
    // The game bar's screenshot and cleanup buttons.
    void OnScreenShotRequest();
    void OnCleanupRequest();
    // Statistics: a counter or an event of the reporter, a game's play time, the reporter's
    // timing and its pending report.
    void OnStatCounter(int counter);
    void OnStatEvent(int event);
    void OnPlayTime(int kind, qint64 gameId);
    void OnStartTiming();
    void OnSendPending();
    // Full-screen mode was entered or left.
    void OnFullScreenChanged(bool on);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void BuildControls();
    void BuildMenu();
    void PlaceLoginLabels();
    void UpdateHookedControls();
    void CheckDeactivation();
    void RunFirstShowSteps();
    void ShowFirstRunBalloon();
    bool InCaptionArea(QPoint position) const;
    void SetSelectedAudible(bool audible);
    void BuildTabs();
    void OnFixedTabChanged();
    void OnPageTabChanged();
    void LeaveSelectedPage();
    void ShowFixedView(int index);
    TfmWeb* CreateFrame();
    // The kept page of pageId, or a new one; a kept page that holds a game is taken only
    // with takeHosted.
    TPageObj* KeptOrNewPage(std::int64_t pageId, bool takeHosted);
    // The full-screen window with its two bars, made when first used.
    void BuildPlatformWindow();
    // The game that may go full screen: the selected page tab's; null on other tabs.
    TVantor* FullScreenCandidate() const;
    // Moves the full-screen game back to where it came from; false when none was out.
    bool ReturnFullScreenGame();
    void BuildBottomBars();
    void OnBarAction(TfmBottom* bar, TBarAction action);
    void FocusSelectedGame();
    QUrl GameCenterUrl() const;
    // Shows a game page: the host, or the darkened picture of a paused Flash game.
    void ShowGamePage(TPageObj& page);
    void OnHostStateChanged(TVantor* host);
    void CloseTabsWithoutHost();
    void PlaceOperationStrip(TPageObj& page);

    TMainWindowHooks m_hooks;
    QUrl m_home;
    std::array<TfmBottom*, 3> m_bars{};
    TLumForm* m_skinForm = nullptr;
    TLumButton* m_btnLogo = nullptr;
    TLumButton* m_btnOption = nullptr;
    TLumButton* m_btnClose = nullptr;
    TLumButton* m_btnMaximize = nullptr;
    TLumButton* m_btnMinimize = nullptr;
    TLumButton* m_btnOtherPay = nullptr;
    TLumButton* m_btnSupport = nullptr;
    TLumButton* m_btnAD = nullptr;
    TLumLabel* m_lbLoginInfo = nullptr;
    TLumLabel* m_lbActivate = nullptr;
    TLumLabel* m_lblAd = nullptr;
    TLumPanel* m_pnlMain = nullptr;
    TLumPanel* m_pnlLeft = nullptr;
    QWidget* m_spSplit = nullptr;
    TLumEdit* m_edtFocus = nullptr;
    TLumPopupMenu* m_pmOption = nullptr;
    QAction* m_miLogin = nullptr;
    QAction* m_miUpgrade = nullptr;
    QAction* m_miDownloads = nullptr;
    QAction* m_miMultiAccount = nullptr;
    QTimer* m_tmrAd = nullptr;
    QTimer* m_tmrProgress = nullptr;
    QTimer* m_trTip = nullptr;
    QTimer* m_trStat = nullptr;
    QTimer* m_deactivationCheck = nullptr;
    TfmWeb* m_view = nullptr;
    QWebEngineProfile* m_profile = nullptr;
    TWebFrameSettings m_frameSettings;
    TLumTabControl* m_tbFixed = nullptr;
    TLumTabControl* m_tbList = nullptr;
    QWidget* m_pnlPages = nullptr;
    QStackedLayout* m_pageStack = nullptr;
    TLumPanel* m_pnlMyGames = nullptr;
    QWidget* m_pnlGame = nullptr;
    QWidget* m_pnlBottom = nullptr;
    TLumPanel* m_pnlFlashStop = nullptr;
    QLabel* m_flashPicture = nullptr;
    TLumButton* m_btnFlashStart = nullptr;
    std::vector<std::unique_ptr<TPageObj>> m_pages;
    TPageObj* m_shownPage = nullptr; // the page tab shown last, until it is left
    TPageIdSource m_pageIds;
    int m_lastFixed = kGameCenterTab;
    QImage m_fixedCaptions[2];
    QPointer<TVantor> m_selectedGame;
    TPendingRequest m_request;
    int m_firstShowTab = kGameCenterTab;
    QUrl m_boxLink;
    QRect m_normalGeometry; // before maximising
    int m_adIndex = 0;
    bool m_maximized = false;
    bool m_loggedIn = false;
    bool m_shownOnce = false;
    bool m_requestDone = false; // the pending request has been carried out
    bool m_quitting = false;    // CloseForQuit was called
    bool m_loggedAbsentHooks = false;
    bool m_minimizeAfterFirstShow = false;
    TSkinManager* m_skins = nullptr; // for the full-screen window and its bars
    std::unique_ptr<TfrmPlatform> m_platform;
    std::array<TfmBottom*, 2> m_platformBars{}; // web games', Flash games'
    bool m_fullScreen = false;
    QPointer<TVantor> m_fullScreenGame; // the game in the full-screen window
    QPointer<QWidget> m_fullScreenHome; // the game's panel before it went full screen
};
