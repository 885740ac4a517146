/*
 * The main window: a frameless skinned form with a top strip of buttons and labels, a main panel
 * holding the page tabs above a strip for three bottom bars, and timers for the ad ticker and page
 * progress. Most controls turn clicks into signals for the owner; optional features arrive through
 * SetHooks, and their controls are shown only while the matching hook is present. The selected
 * game drives pausing, sound and which bottom bar RefreshBottomBar shows and binds. The first show
 * centres the window and then, queued, runs the start-up steps once; a close is refused and
 * reported unless CloseForQuit set the quitting flag first.
 */
#include "ui/frmMain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEngineView>
#include <QWindow>

#include "common/CmdLineParser.h"
#include "common/QbLog.h"
#include "hosting/Vantor.h"
#include "skin/LumButton.h"
#include "skin/LumEdit.h"
#include "skin/LumForm.h"
#include "skin/LumLabel.h"
#include "skin/LumPanel.h"
#include "skin/LumPopupMenu.h"
#include "ui/ActiveWindow.h"
#include "ui/BalloonTips.h"
#include "ui/fmBottom.h"
#include "ui/frmPlatform.h"
#include "web/fmWeb.h"

namespace
{
// The window manager sets its active window a moment after the focus moved.
constexpr int kDeactivationCheckMs = 150;
// The ad ticker moves to the next ad link every five seconds once RunFirstShowSteps starts it.
constexpr int kAdIntervalMs = 5000;
// One-second interval shared by the progress, tip and statistics timers.
constexpr int kSecondTimerMs = 1000;

// Creates a control with object name, geometry and anchors set in one step; the default keeps it
// tied to the top-left corner, while the right-placed controls pass akRight | akTop so they follow
// the right edge as the window widens.
template <typename T>
T* Make(QWidget* parent, const char* name, const QRect& bounds, int anchors = akLeft | akTop)
{
    // The parent widget takes ownership under Qt's parent rules, so nothing created here is freed
    // by hand.
    auto* made = new T(parent);
    made->setObjectName(QString::fromLatin1(name));
    made->setGeometry(bounds);
    made->SetAnchors(anchors);
    return made;
}

// Adds a named menu action; the menu owns the returned action, and the name lets
// NamedControlRects-style lookups and skins find it by object name.
QAction* AddItem(QMenu* menu, const QString& text, const char* name)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}
} // namespace

// The skin form comes first so the later controls sit inside its frame; the bars must exist before
// OnSelectedPageChanged is wired to RefreshBottomBar, and the last two calls set the empty-hook
// and logged-out look.
TfrmMain::TfrmMain(const QString& title, const QUrl& home, QWebEngineProfile* profile, const TWebFrameSettings& frame)
    : m_home(home), m_profile(profile), m_frameSettings(frame)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(title);
    // With delete-on-close off, the close() in CloseForQuit only hides the window; the object
    // lives on until its owner deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(kClientWidth, kClientHeight);
    setMinimumSize(kClientWidth, kClientHeight);
    // The skin form's own icon, close box and caption are turned off because the top strip carries
    // its own buttons.
    m_skinForm = new TLumForm(this);
    m_skinForm->setObjectName(QStringLiteral("SkinForm"));
    m_skinForm->SetShowIcon(false);
    m_skinForm->SetShowClose(false);
    m_skinForm->SetShowCaption(false);
    // The skin's frame grows around the client area: the minimum keeps the client's.
    connect(m_skinForm, &TLumForm::OnSkinChangeAfter, this,
            [this]
            {
                // Example: frame margins of 4, 4, 30 and 4 (left, right, top, bottom) raise the
                // minimum to kClientWidth + 8 by kClientHeight + 34.
                const QMargins frame = contentsMargins();
                setMinimumSize(kClientWidth + frame.left() + frame.right(),
                               kClientHeight + frame.top() + frame.bottom());
            });
    BuildControls();
    BuildMenu();

    BuildTabs();
    BuildBottomBars();
    connect(this, &TfrmMain::OnSelectedPageChanged, this, &TfrmMain::RefreshBottomBar);
    // The page-loaded signal carries success (the view did not fail), the URL without its query
    // and the page title.
    connect(m_view, &TfmWeb::OnLoaded, this,
            [this](const QUrl& url)
            { emit OnPageLoaded(!m_view->Failed(), url.toString(QUrl::RemoveQuery), m_view->View()->title()); });

    // Single-shot: each deactivation restarts the 150 ms wait and an activation within it cancels
    // the check.
    m_deactivationCheck = new QTimer(this);
    m_deactivationCheck->setSingleShot(true);
    m_deactivationCheck->setInterval(kDeactivationCheckMs);
    connect(m_deactivationCheck, &QTimer::timeout, this, &TfrmMain::CheckDeactivation);

    UpdateHookedControls();
    RefreshLoginDisplay(false, {}, false);
}

TfrmMain::~TfrmMain()
{
    // The game goes back before the full-screen window (its X parent) is destroyed.
    m_fullScreen = false;
    ReturnFullScreenGame();
}

// Top-strip buttons are placed from the right edge: close starts 34 pixels in, maximise 62,
// minimise 90, option 118, then the 60-wide support at 182 and pay at 246, leaving a 4-pixel gap
// between each of the last three.
void TfrmMain::BuildControls()
{
    const int right = kClientWidth;
    constexpr int kRightTop = akRight | akTop;
    m_btnLogo = Make<TLumButton>(this, "btnLogo", QRect(8, 4, 96, 28));
    m_btnLogo->SetHint(QStringLiteral("功能选项"));
    m_btnClose = Make<TLumButton>(this, "btnClose", QRect(right - 6 - 28, 4, 28, 22), kRightTop);
    m_btnClose->SetCaption(QStringLiteral("X"));
    m_btnClose->SetHint(QStringLiteral("关闭"));
    m_btnMaximize = Make<TLumButton>(this, "btnMaximize", QRect(right - 6 - 56, 4, 28, 22), kRightTop);
    m_btnMaximize->SetHint(QStringLiteral("最大化"));
    m_btnMinimize = Make<TLumButton>(this, "btnMinimize", QRect(right - 6 - 84, 4, 28, 22), kRightTop);
    m_btnMinimize->SetCaption(QStringLiteral("_"));
    m_btnMinimize->SetHint(QStringLiteral("最小化"));
    m_btnOption = Make<TLumButton>(this, "btnOption", QRect(right - 6 - 112, 4, 28, 22), kRightTop);
    m_btnOption->SetCaption(QStringLiteral("≡"));
    m_btnOption->SetHint(QStringLiteral("功能选项"));
    m_btnSupport = Make<TLumButton>(this, "btnSupport", QRect(right - 6 - 176, 4, 60, 22), kRightTop);
    m_btnSupport->SetCaption(QStringLiteral("客服中心"));
    m_btnSupport->SetHint(QStringLiteral("客服中心"));
    m_btnOtherPay = Make<TLumButton>(this, "btnOtherPay", QRect(right - 6 - 240, 4, 60, 22), kRightTop);
    m_btnOtherPay->SetCaption(QStringLiteral("快速充值"));
    m_btnOtherPay->SetHint(QStringLiteral("快速充值"));
    for (TLumButton* button :
         {m_btnLogo, m_btnClose, m_btnMaximize, m_btnMinimize, m_btnOption, m_btnSupport, m_btnOtherPay})
        button->SetShowHint(true);

    // Both labels get x 0 and placeholder widths here; PlaceLoginLabels sets their real x and
    // width from the captions.
    m_lbLoginInfo = Make<TLumLabel>(this, "lbLoginInfo", QRect(0, 6, 90, 18), kRightTop);
    m_lbLoginInfo->SetLink(true);
    m_lbLoginInfo->SetAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_lbActivate = Make<TLumLabel>(this, "lbActivate", QRect(0, 6, 60, 18), kRightTop);
    m_lbActivate->SetStyleName(QStringLiteral("Link"));
    m_lbActivate->SetLink(true);
    m_lbActivate->SetCaption(QStringLiteral("免费激活"));
    m_lblAd = Make<TLumLabel>(this, "lblAd", QRect(112, 8, 180, 18));
    m_lblAd->SetStyleName(QStringLiteral("Link"));
    m_lblAd->SetLink(true);
    m_btnAD = Make<TLumButton>(this, "btnAD", QRect(294, 6, 22, 22));
    m_btnAD->SetCaption(QStringLiteral(">"));

    m_pnlMain = Make<TLumPanel>(this, "pnlMain", QRect(0, kTopHeight, kClientWidth, kClientHeight - kTopHeight),
                                akLeft | akTop | akRight | akBottom);
    // A 180-wide left panel with a 5-pixel splitter right after it, both created hidden.
    m_pnlLeft = Make<TLumPanel>(m_pnlMain, "pnlLeft", QRect(0, 0, 180, m_pnlMain->height()), akLeft | akTop | akBottom);
    m_pnlLeft->hide();
    m_spSplit = new QWidget(m_pnlMain);
    m_spSplit->setObjectName(QStringLiteral("spSplit"));
    m_spSplit->setGeometry(180, 0, 5, m_pnlMain->height());
    m_spSplit->hide();
    m_edtFocus = Make<TLumEdit>(this, "edtFocus", QRect(0, 0, 0, 0));

    // Not started here; only RunFirstShowSteps starts it, and only when ad links are hooked.
    m_tmrAd = new QTimer(this);
    m_tmrAd->setObjectName(QStringLiteral("tmrAd"));
    m_tmrAd->setInterval(kAdIntervalMs);
    // All three are created but none is started in this file; only the progress timer gets a
    // handler here.
    for (auto [timer, name] :
         {std::pair{&m_tmrProgress, "tmrProgress"}, std::pair{&m_trTip, "trTip"}, std::pair{&m_trStat, "trStat"}})
    {
        *timer = new QTimer(this);
        (*timer)->setObjectName(QString::fromLatin1(name));
        (*timer)->setInterval(kSecondTimerMs);
    }
    connect(m_tmrProgress, &QTimer::timeout, this,
            [this]
            {
                // Progress is asked for only when the selected page has a web frame, no game host
                // and a positive page id.
                if (const TPageObj* page = SelectedPage(); page && page->Frame() && !page->Host() && page->PageId() > 0)
                    emit OnGamePageProgressDue(page->PageId());
            });
    connect(m_tmrAd, &QTimer::timeout, this,
            [this]
            {
                // Returning on an empty list keeps the modulo below from dividing by zero.
                if (!m_hooks.AdLinks || m_hooks.AdLinks->Count() <= 0)
                    return;
                // Example: with three entries the index runs 0, 1, 2 and then wraps back to 0.
                m_adIndex = (m_adIndex + 1) % m_hooks.AdLinks->Count();
                m_lblAd->SetCaption(m_hooks.AdLinks->Entry(m_adIndex).Text);
            });
    const auto openAd = [this]
    {
        // The index is checked against the current count before an entry is read, so a click on an
        // index past the list's end opens nothing.
        if (m_hooks.AdLinks && m_adIndex < m_hooks.AdLinks->Count())
            emit OnOpenLink(m_hooks.AdLinks->Entry(m_adIndex).Link);
    };
    connect(m_lblAd, &TLumLabel::OnClick, this, openAd);
    connect(m_btnAD, &TLumButton::OnClick, this, openAd);

    // The Shift state is read at click time and passed to the owner with the close request.
    connect(m_btnClose, &TLumButton::OnClick, this,
            [this] { emit OnCloseBox(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier)); });
    connect(m_btnMinimize, &TLumButton::OnClick, this, &TfrmMain::MinimizeWindow);
    connect(m_btnMaximize, &TLumButton::OnClick, this, &TfrmMain::ToggleMaximized);
    connect(m_lbLoginInfo, &TLumLabel::OnClick, this, [this] { emit OnLoginClicked(false); });
    connect(m_lbActivate, &TLumLabel::OnClick, this, &TfrmMain::OnActivateClicked);
    // Pay and support report a statistics counter before the request itself.
    connect(m_btnOtherPay, &TLumButton::OnClick, this,
            [this]
            {
                emit OnStatCounter(5);
                emit OnPayRequested();
            });
    connect(m_btnSupport, &TLumButton::OnClick, this,
            [this]
            {
                emit OnStatCounter(13);
                emit OnSupportRequested();
            });
}

void TfrmMain::BuildMenu()
{
    // The options menu opens from the logo button, the option button and a right click in the
    // caption area.
    m_pmOption = new TLumPopupMenu(this);
    m_pmOption->setObjectName(QStringLiteral("pmOption"));
    m_miLogin = AddItem(m_pmOption, QStringLiteral("登录/注册"), "miLogin");
    QAction* muteAll = AddItem(m_pmOption, QStringLiteral("全部静音"), "miMuteAll");
    muteAll->setVisible(false);
    m_miMultiAccount = AddItem(m_pmOption, QStringLiteral("小号多开"), "miMultiAccount");
    m_miDownloads = AddItem(m_pmOption, QStringLiteral("下载管理"), "miDownloads");
    QAction* settings = AddItem(m_pmOption, QStringLiteral("程序设置"), "miSettings");
    QMenu* about = m_pmOption->addMenu(QStringLiteral("关于"));
    about->setObjectName(QStringLiteral("miAboutMenu"));
    QAction* homePage = AddItem(about, QStringLiteral("官方网站"), "miHomePage");
    m_miUpgrade = AddItem(about, QStringLiteral("在线升级"), "miUpgrade");
    QAction* aboutBox = AddItem(about, QStringLiteral("关于本程序"), "miAbout");
    QMenu* help = m_pmOption->addMenu(QStringLiteral("帮助"));
    help->setObjectName(QStringLiteral("miHelpMenu"));
    // The list of keys: shown for reading, the keys themselves work everywhere.
    for (auto [text, keys] :
         {std::pair{"快速切换", "F3"}, std::pair{"快速切换", "F4"}, std::pair{"全屏/退出全屏", "F11"},
          std::pair{"退出全屏", "Escape"}, std::pair{"老板键", "Alt+B"}})
    {
        // The text after the tab goes to the menu's shortcut column; the items are disabled
        // because they only list keys.
        QAction* item = help->addAction(QString::fromUtf8(text) + QLatin1Char('\t') + QString::fromLatin1(keys));
        item->setEnabled(false);
    }
    m_pmOption->addSeparator();
    QAction* quit = AddItem(m_pmOption, QStringLiteral("退出程序"), "miExit");

    // The menu item sends true and the login label sends false, so the owner can tell the two
    // sources apart.
    connect(m_miLogin, &QAction::triggered, this, [this] { emit OnLoginClicked(true); });
    connect(m_miMultiAccount, &QAction::triggered, this,
            [this]
            {
                // Each hooked item checks its hook at trigger time, since SetHooks can replace or
                // clear hooks after the menu is built.
                if (m_hooks.SideViews)
                    m_hooks.SideViews->ShowGroupManager();
            });
    connect(m_miDownloads, &QAction::triggered, this,
            [this]
            {
                if (m_hooks.SideViews)
                    m_hooks.SideViews->ShowDownloadList();
            });
    connect(settings, &QAction::triggered, this, &TfrmMain::OnSettingsRequested);
    connect(homePage, &QAction::triggered, this, &TfrmMain::OnHomePageRequested);
    connect(m_miUpgrade, &QAction::triggered, this,
            [this]
            {
                if (m_hooks.UpgradeCheck)
                    m_hooks.UpgradeCheck();
            });
    connect(aboutBox, &QAction::triggered, this, &TfrmMain::OnAboutRequested);
    connect(quit, &QAction::triggered, this, &TfrmMain::OnQuitRequested);
    // Pops the menu below the button's bottom-left corner and counts the opening.
    const auto popup = [this](TLumButton* button)
    {
        emit OnStatCounter(6);
        m_pmOption->popup(button->mapToGlobal(QPoint(0, button->height())));
    };
    connect(m_btnLogo, &TLumButton::OnClick, this, [popup, this] { popup(m_btnLogo); });
    connect(m_btnOption, &TLumButton::OnClick, this, [popup, this] { popup(m_btnOption); });
}

void TfrmMain::SetHooks(TMainWindowHooks hooks)
{
    // Clearing the logged flag makes UpdateHookedControls log the new set of absent hooks once
    // more.
    m_hooks = std::move(hooks);
    m_loggedAbsentHooks = false;
    UpdateHookedControls();
}

// Shows the ad ticker, upgrade, downloads and multi-account controls only for present hooks and
// stops the ticker without ads; the absent list is logged at most once per SetHooks.
void TfrmMain::UpdateHookedControls()
{
    const bool ads = m_hooks.AdLinks != nullptr;
    m_lblAd->setVisible(ads);
    m_btnAD->setVisible(ads);
    if (!ads)
        m_tmrAd->stop();
    m_miUpgrade->setVisible(static_cast<bool>(m_hooks.UpgradeCheck));
    m_miDownloads->setVisible(m_hooks.SideViews != nullptr);
    m_miMultiAccount->setVisible(m_hooks.SideViews != nullptr);
    if (m_loggedAbsentHooks)
        return;
    m_loggedAbsentHooks = true;
    QStringList absent;
    if (!m_hooks.SideViews)
        absent << QStringLiteral("side views");
    if (!m_hooks.AdLinks)
        absent << QStringLiteral("ad links");
    if (!m_hooks.TrayPresent)
        absent << QStringLiteral("tray");
    if (!m_hooks.UpgradeCheck)
        absent << QStringLiteral("upgrade");
    // Transfers count as absent when any one of their four hooks is missing.
    if (!m_hooks.StopGameDownload || !m_hooks.HiddenToTray || !m_hooks.TransferLimitsChanged ||
        !m_hooks.DownloadProgress)
        absent << QStringLiteral("transfers");
    if (!absent.isEmpty())
        QbLogFmt("TfrmMain: not in this build, their controls hidden: %s", qPrintable(absent.join(u", ")));
}

// Example: a temporary user named abc shows as "[abc](临时)" with the activate link beside it;
// logged out, the fixed login caption shows and the link hides.
void TfrmMain::RefreshLoginDisplay(bool loggedIn, const QString& name, bool temporary)
{
    m_loggedIn = loggedIn;
    if (loggedIn)
        m_lbLoginInfo->SetCaption(QLatin1Char('[') + name + QLatin1Char(']') +
                                  (temporary ? QStringLiteral("(临时)") : QString()));
    else
        m_lbLoginInfo->SetCaption(QStringLiteral("[登陆/注册]"));
    // The activate link is shown only for a logged-in temporary account.
    m_lbActivate->setVisible(loggedIn && temporary);
    m_miLogin->setText(loggedIn ? QStringLiteral("更换用户") : QStringLiteral("登陆/注册"));
    if (loggedIn && m_hooks.SideViews)
        m_hooks.SideViews->ReloadAccountData();
    // Placed last because the login width depends on the new caption and on whether the activate
    // link is now visible.
    PlaceLoginLabels();
}

QString TfrmMain::LoginCaption() const
{
    return m_lbLoginInfo->Caption();
}

// Example: with the pay button at x 600, an activate caption 50 wide gives it width 54 at x 544,
// then a 2-pixel gap; a login caption 80 wide puts the login label at x 458 with width 84.
// isVisibleTo keeps this right while the window is still hidden.
void TfrmMain::PlaceLoginLabels()
{
    // Right-aligned to the left of the payment button, 2 pixels apart.
    const QFontMetrics metrics(m_lbLoginInfo->font());
    int x = m_btnOtherPay->x() - 2;
    if (m_lbActivate->isVisibleTo(this))
    {
        const int width = metrics.horizontalAdvance(m_lbActivate->Caption()) + 4;
        x -= width;
        m_lbActivate->setGeometry(x, m_lbActivate->y(), width, m_lbActivate->height());
        x -= 2;
    }
    const int width = metrics.horizontalAdvance(m_lbLoginInfo->Caption()) + 4;
    m_lbLoginInfo->setGeometry(x - width, m_lbLoginInfo->y(), width, m_lbLoginInfo->height());
}

void TfrmMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Pages fill the main panel except the bottom strip of kBottomBarHeight; each bar fills that
    // strip. The checks skip events that arrive before the panels and labels exist.
    if (m_pnlPages && m_pnlMain)
    {
        m_pnlPages->setGeometry(0, 0, m_pnlMain->width(), m_pnlMain->height() - kBottomBarHeight);
        m_pnlBottom->setGeometry(0, m_pnlMain->height() - kBottomBarHeight, m_pnlMain->width(), kBottomBarHeight);
        for (TfmBottom* bar : m_bars)
            if (bar)
                bar->setGeometry(m_pnlBottom->rect());
    }
    if (m_lbLoginInfo)
        PlaceLoginLabels();
}

// Reads keys id, type, name, openlink, innerurl and adurl; openlink arrives Base64-encoded and is
// decoded as UTF-8. Marking the request not done lets the first show carry it out when execute is
// false.
void TfrmMain::ApplyCommandLine(const QString& text, bool execute)
{
    const TCmdLineParser parser(text.toStdString());
    m_request.GameId = parser.GetInt("id");
    m_request.GameType = static_cast<int>(parser.GetInt("type"));
    m_request.GameName = QString::fromStdString(parser.GetStr("name"));
    m_request.OpenLink =
        QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromStdString(parser.GetStr("openlink"))));
    m_request.InnerUrl = QString::fromStdString(parser.GetStr("innerurl"));
    m_request.AdUrl = QString::fromStdString(parser.GetStr("adurl"));
    m_requestDone = false;
    if (execute)
        ExecutePendingRequest();
}

void TfrmMain::ExecutePendingRequest()
{
    // The request is copied and marked done before any signal, so a handler that stores a new
    // request neither alters this run nor has its own request marked done afterwards.
    const TPendingRequest request = m_request;
    m_requestDone = true;
    // The log shows only whether the link and URLs were given, never their text.
    QbLogFmt("TfrmMain.ExecutePendingRequest: id %lld, type %d, name '%s', link %s, innerurl %s, adurl %s",
             static_cast<long long>(request.GameId), request.GameType, qPrintable(request.GameName),
             request.OpenLink.isEmpty() ? "none" : "given", request.InnerUrl.isEmpty() ? "none" : "given",
             request.AdUrl.isEmpty() ? "none" : "given");
    // A positive game id and a link are acted on independently; of the two page URLs the inner one
    // wins and the ad URL is opened only without it.
    if (request.GameId > 0)
        emit OnOpenGameById(request.GameId, request.GameType, request.GameName);
    if (!request.OpenLink.isEmpty())
        emit OnOpenLink(request.OpenLink);
    if (!request.InnerUrl.isEmpty())
        emit OnOpenPage(request.InnerUrl);
    else if (!request.AdUrl.isEmpty())
        emit OnOpenPage(request.AdUrl);
}

void TfrmMain::SetSelectedGame(TVantor* game)
{
    // Setting the same game again sends no change signal.
    if (m_selectedGame == game)
        return;
    m_selectedGame = game;
    emit OnSelectedPageChanged();
}

void TfrmMain::PauseSelectedGame()
{
    // Only a Flash game that is not already paused can be paused.
    if (!m_selectedGame || m_selectedGame->Kind() != TGameKind::Flash || m_selectedGame->Paused())
        return;
    m_selectedGame->Pause();
    // The tab shows the darkened picture in the game's place.
    if (TPageObj* page = m_shownPage; page && page->Host() == m_selectedGame)
        ShowGamePage(*page);
    RefreshBottomBar();
    emit OnSelectedPageChanged();
}

void TfrmMain::ResumeSelectedGame()
{
    // Unlike pausing, resuming is not limited to Flash games: any paused game resumes.
    if (!m_selectedGame || !m_selectedGame->Paused())
        return;
    m_selectedGame->ResumeAndRestore();
    if (TPageObj* page = m_shownPage; page && page->Host() == m_selectedGame)
        ShowGamePage(*page);
    RefreshBottomBar();
    emit OnSelectedPageChanged();
}

void TfrmMain::SetSelectedAudible(bool audible)
{
    if (m_selectedGame)
        m_selectedGame->SetAudible(audible);
}

bool TfrmMain::TrayPresent() const
{
    // The tray counts as present only if the hook exists, the hook answers yes and the system
    // reports a tray.
    return m_hooks.TrayPresent && m_hooks.TrayPresent() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TfrmMain::ShowMainWindow(bool hide)
{
    if (hide)
    {
        // Hiding mutes and pauses first; in full screen only the full-screen window is hidden and
        // the main window keeps its state.
        SetSelectedAudible(false);
        PauseSelectedGame();
        if (IsFullScreen())
        {
            // Only the full-screen window is seen, and only it goes.
            m_platform->hide();
            return;
        }
        QWidget::hide();
        return;
    }
    if (IsFullScreen())
    {
        m_platform->showFullScreen();
        m_platform->raise();
        m_platform->activateWindow();
        SetSelectedAudible(true);
        return;
    }
    // The minimised bit is cleared before show so the window comes back restored rather than
    // staying iconic.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    SetSelectedAudible(true);
}

void TfrmMain::HideToTray()
{
    // Without a tray the window could not be brought back from hiding, so it is minimised instead.
    if (!TrayPresent())
    {
        QbLog().Log("TfrmMain: no tray icon to return from, the window is minimised instead");
        MinimizeWindow();
        return;
    }
    ShowMainWindow(true);
    if (m_hooks.HiddenToTray)
        m_hooks.HiddenToTray();
}

void TfrmMain::MinimizeWindow()
{
    PauseSelectedGame();
    SetSelectedAudible(false);
    // A window minimised before its first show is mapped normal by the window manager all
    // the same: it is minimised again after that show.
    if (!m_shownOnce)
        m_minimizeAfterFirstShow = true;
    showMinimized();
}

bool TfrmMain::IsMainWindowHidden() const
{
    // Hidden means not visible or minimised, judged on the full-screen window while in full
    // screen.
    if (IsFullScreen())
        return !m_platform->isVisible() || m_platform->isMinimized();
    return !isVisible() || isMinimized();
}

void TfrmMain::ToggleMaximized()
{
    // The normal geometry is saved only when maximising, so restoring returns to the last
    // unmaximised place.
    if (m_maximized)
    {
        m_maximized = false;
        setGeometry(m_normalGeometry);
    }
    else
    {
        // A frameless window is not kept off the panels by the window manager: it covers
        // the work area of its own screen itself.
        const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
        // With no screen at all the window stays as it is and no flag changes.
        if (!on)
            return;
        m_normalGeometry = geometry();
        m_maximized = true;
        setGeometry(on->availableGeometry());
    }
    // While maximised the skin frame can neither resize nor move the window.
    m_skinForm->SetCanSize(!m_maximized);
    m_skinForm->SetCanMove(!m_maximized);
    m_btnMaximize->SetHint(m_maximized ? QStringLiteral("还原") : QStringLiteral("最大化"));
}

bool TfrmMain::InCaptionArea(QPoint position) const
{
    // The caption area is the band from the top edge down to the top of the main panel.
    return position.y() >= 0 && position.y() < m_pnlMain->y();
}

void TfrmMain::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A left double click there toggles maximising, as a title bar would.
    if (event->button() == Qt::LeftButton && InCaptionArea(event->position().toPoint()))
    {
        ToggleMaximized();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void TfrmMain::mousePressEvent(QMouseEvent* event)
{
    // A right click there opens the options menu at the cursor.
    if (event->button() == Qt::RightButton && InCaptionArea(event->position().toPoint()))
    {
        m_pmOption->popup(event->globalPosition().toPoint());
        return;
    }
    QWidget::mousePressEvent(event);
}

// Lists visible named children whose names start with btn, lb, pnl, tb or fm, with their
// rectangles in screen coordinates; top-level windows such as popup menus and names like edtFocus
// or spSplit are left out.
QList<QPair<QString, QRect>> TfrmMain::NamedControlRects() const
{
    QList<QPair<QString, QRect>> rects;
    for (const QWidget* widget : findChildren<QWidget*>())
    {
        if (widget->isWindow() || widget->objectName().isEmpty() || !widget->isVisibleTo(this))
            continue;
        QString name = widget->objectName();
        if (!name.startsWith(u"btn") && !name.startsWith(u"lb") && !name.startsWith(u"pnl") &&
            !name.startsWith(u"tb") && !name.startsWith(u"fm"))
            continue;
        // The bars' buttons share their names: "fmFlashBottom.btnPause".
        if (const auto* bar = qobject_cast<const TfmBottom*>(widget->parentWidget()))
            name = bar->objectName() + QLatin1Char('.') + name;
        rects.append({name, QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size())});
    }
    return rects;
}

bool TfrmMain::event(QEvent* event)
{
    // Focus leaving our windows: whether another program took it is asked of the window
    // manager a moment later, since focus moving into a game's host window (another X
    // client inside ours) also deactivates the application.
    if (event->type() == QEvent::WindowDeactivate && !m_quitting)
        m_deactivationCheck->start();
    else if (event->type() == QEvent::WindowActivate)
        m_deactivationCheck->stop();
    // A modal dialog of ours (settings, a question, the about box) blocks the window: the
    // player turned to it, so a Flash game stops as when another program is active.
    else if (event->type() == QEvent::WindowBlocked && !m_quitting)
        PauseSelectedGame();
    return QWidget::event(event);
}

void TfrmMain::CheckDeactivation()
{
    // The same guard as PauseSelectedGame, checked first so nothing is asked of the window manager
    // when no Flash game could pause.
    if (!m_selectedGame || m_selectedGame->Kind() != TGameKind::Flash || m_selectedGame->Paused())
        return;
    QList<quint64> ours;
    for (const QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->internalWinId())
            ours.append(static_cast<quint64>(window->internalWinId()));
    // The ids of our visible top-level windows are compared with the window manager's active
    // window; only when another program's window is active does the Flash game pause.
    const std::optional<quint64> active = NetActiveWindow();
    if (IsOurWindow(active, ours))
        return;
    QbLog().Log("TfrmMain: another program's window is active, the Flash game pauses");
    PauseSelectedGame();
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A show can also be the window system's own (after the window was hidden and
    // minimised at once), so the state reported is the widget's, not the event's.
    emit OnVisibleChanged(isVisible() && !isMinimized());
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // Centred on its screen at the first show.
    if (const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen())
        move(on->availableGeometry().center() - rect().center());
    // The first show's steps run once, after this show has been handled.
    QMetaObject::invokeMethod(this, &TfrmMain::RunFirstShowSteps, Qt::QueuedConnection);
}

void TfrmMain::SetFirstShow(int fixedTab, const QUrl& boxLink)
{
    // Both values are read only by RunFirstShowSteps, so they take effect only if set before the
    // first show.
    m_firstShowTab = fixedTab;
    m_boxLink = boxLink;
}

// Runs once, queued after the first show: start-up signals, the deferred minimise, the fixed tab,
// the pending request, the login check, the ad ticker, the first-run balloon and, with an empty
// my-games list, the box page.
void TfrmMain::RunFirstShowSteps()
{
    emit OnFirstShow();
    if (m_minimizeAfterFirstShow)
    {
        // The window manager has mapped it normal again: ask for the iconic state anew.
        m_minimizeAfterFirstShow = false;
        // The minimise is asked for again after the same 150 ms delay used for the deactivation
        // check.
        QTimer::singleShot(kDeactivationCheckMs, this,
                           [this]
                           {
                               setWindowState(windowState() & ~Qt::WindowMinimized);
                               showMinimized();
                           });
    }
    emit OnSendPending();
    SelectFixedTab(m_firstShowTab);
    if (m_hooks.SideViews)
        m_hooks.SideViews->SetLeftPanelVisible(true);
    // A request that arrived with this very show has been carried out already.
    if (!m_requestDone)
        ExecutePendingRequest();
    emit OnStartLoginCheck();
    if (m_hooks.AdLinks)
    {
        // The ticker starts at the first entry, or an empty caption when the list is empty, before
        // the list is refreshed.
        m_adIndex = 0;
        m_lblAd->SetCaption(m_hooks.AdLinks->Count() > 0 ? m_hooks.AdLinks->Entry(0).Text : QString());
        m_hooks.AdLinks->Refresh();
        m_tmrAd->start();
    }
    else
        QbLog().Log("TfrmMain: first show: no ad links, the ticker stays hidden");
    if (!m_hooks.FirstRun)
        QbLog().Log("TfrmMain: first show: no statistics, no first-run balloon");
    else if (m_hooks.FirstRun())
        ShowFirstRunBalloon();
    if (!m_hooks.SideViews)
        QbLog().Log("TfrmMain: first show: no side views, the my-games list is not looked at");
    else if (m_hooks.SideViews->MyGamesEmpty() && m_boxLink.isValid())
        OpenPageTab(QStringLiteral("Qb游戏"), m_boxLink, false, false, PageIds::kNews);
}

void TfrmMain::ShowFirstRunBalloon()
{
    // Pointing at the right end of the visible bottom bar (the game bar before the web
    // bar), else near the window's bottom right corner.
    QPoint point = mapToGlobal(QPoint(width() - 40, height() - 25));
    for (const char* name : {"fmGameBottom", "fmWebBottom"})
    {
        const auto* bar = findChild<QWidget*>(QString::fromLatin1(name));
        if (bar && bar->isVisible())
        {
            point = bar->mapToGlobal(QPoint(bar->width() - 40, 5));
            break;
        }
    }
    TBalloonParams params;
    params.Point = point;
    params.Anchor = this;
    params.Pointer = 1;
    // The balloon closes by itself after ten seconds.
    params.AutoCloseMs = 10000;
    params.Text = QStringLiteral("这里可以截图、清理缓存和快速充值哦！");
    ShowBalloonTip(params);
}

void TfrmMain::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Every hide reports not visible; showEvent and changeEvent report the other cases.
    emit OnVisibleChanged(false);
}

void TfrmMain::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // Only a change into or out of the minimised state touches the game; other state changes pass
    // through.
    const bool wasMinimized = change->oldState().testFlag(Qt::WindowMinimized);
    // Iconified by the window manager as well as by our button: the game goes quiet, and
    // plays its sound again when the window comes back.
    if (isMinimized() && !wasMinimized)
    {
        PauseSelectedGame();
        SetSelectedAudible(false);
    }
    else if (!isMinimized() && wasMinimized)
        SetSelectedAudible(true);
    // Reported only while visible, since a hidden window has already reported false from
    // hideEvent.
    if (isVisible())
        emit OnVisibleChanged(!isMinimized());
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // Only a close started by CloseForQuit is accepted.
    if (m_quitting)
    {
        QWidget::closeEvent(event);
        return;
    }
    // Only quitting ends the program; the window manager's close is the owner's decision.
    event->ignore();
    emit OnSystemClose();
}

void TfrmMain::CloseForQuit()
{
    // The flag comes first so closeEvent accepts the close and the deactivation it causes starts
    // no check; the pending check is stopped too.
    m_quitting = true;
    m_deactivationCheck->stop();
    close();
}

void TfrmMain::BuildBottomBars()
{
    // The three bars are stored at their bb index, start hidden and get their skin only through
    // RegisterSkinParts; RefreshBottomBar then shows one.
    for (auto [which, name] :
         {std::pair{bbWeb, "fmWebBottom"}, std::pair{bbGame, "fmGameBottom"}, std::pair{bbFlash, "fmFlashBottom"}})
    {
        auto* bar = new TfmBottom(m_pnlBottom, QString::fromLatin1(name), nullptr);
        bar->setGeometry(m_pnlBottom->rect());
        bar->hide();
        connect(bar, &TfmBottom::OnAction, this, &TfrmMain::OnBarAction);
        m_bars[static_cast<std::size_t>(which)] = bar;
    }
    RefreshBottomBar();
}

void TfrmMain::RegisterSkinParts(TSkinManager& skins)
{
    // Registers each bar with the skin manager and keeps the manager; it reads m_bars, so the bars
    // must already be built.
    m_skins = &skins;
    for (TfmBottom* bar : m_bars)
        skins.RegisterComponent(bar, false);
}

TfmBottom* TfrmMain::BottomBar(int which) const
{
    // Any index outside bbWeb through bbFlash gives nullptr.
    return which >= bbWeb && which <= bbFlash ? m_bars[static_cast<std::size_t>(which)] : nullptr;
}

TfmBottom* TfrmMain::ShownBottomBar() const
{
    // In full screen the player sees the full-screen window's bar, not the hidden window's.
    if (IsFullScreen())
    {
        // Full-screen bars are tested with isVisible, the main window's with isVisibleTo the
        // strip, so the answer holds while the main window itself is hidden.
        for (TfmBottom* bar : m_platformBars)
            if (bar && bar->isVisible())
                return bar;
        return nullptr;
    }
    for (TfmBottom* bar : m_bars)
        if (bar && bar->isVisibleTo(m_pnlBottom))
            return bar;
    return nullptr;
}

void TfrmMain::RefreshBottomBar()
{
    // Returns until the bars exist.
    if (!m_bars[bbWeb])
        return;
    const TBottomBarState state = BottomBarState();
    TVantor* game = state.Game;
    // A Flash kind picks the Flash bar, a game kind the game bar and anything else the web bar.
    const int which = state.Kind == TBottomBarKind::Flash  ? bbFlash
                      : state.Kind == TBottomBarKind::Game ? bbGame
                                                           : bbWeb;
    TfmBottom* shown = m_bars[static_cast<std::size_t>(which)];
    for (TfmBottom* bar : m_bars)
        if (bar != shown)
            bar->hide();
    // Rebinding only when the game or its id changed keeps BindGame's side effects, such as
    // closing the bar's balloon, from running on every refresh.
    if (shown->Game() != game || (game && shown->GameId() != game->GameId()))
        shown->BindGame(game, game ? game->GameId() : 0);
    shown->ShowGameState(IsFullScreen());
    shown->show();
}

void TfrmMain::FocusSelectedGame()
{
    if (TVantor* game = BottomBarState().Game)
        game->FocusGame();
}

QUrl TfrmMain::GameCenterUrl() const
{
    // A trailing slash is added so the relative name is appended: a path of /portal becomes
    // /portal/webgamebox instead of replacing portal.
    QUrl base = m_home;
    if (!base.path().endsWith(QLatin1Char('/')))
        base.setPath(base.path() + QLatin1Char('/'));
    return base.resolved(QUrl(QStringLiteral("webgamebox")));
}

void TfrmMain::OnBarAction(TfmBottom* bar, TBarAction action)
{
    switch (action)
    {
    // Home, pay and support return at once; every other action ends by refreshing the bar and
    // giving the game focus.
    case TBarAction::Home:
        SelectFixedTab(kGameCenterTab);
        m_view->Navigate(GameCenterUrl());
        return;
    case TBarAction::Pay: emit OnPayRequested(); return;
    case TBarAction::Support: emit OnSupportRequested(); return;
    case TBarAction::ReStart:
        emit OnStatCounter(12);
        // Restart reloads the bar's game, else refreshes the selected page's frame when a page tab
        // is selected, else the main web view.
        if (TVantor* game = BottomBarState().Game)
            game->Reload();
        else if (TPageObj* page = PageTabIndex() >= 0 ? SelectedPage() : nullptr; page && page->Frame())
            page->Frame()->Refresh(true);
        else
            m_view->Refresh(true);
        break;
    case TBarAction::Screen: ToggleFullScreen(); break;
    case TBarAction::Volume:
        emit OnStatCounter(11);
        bar->ActOnGame(action);
        break;
    case TBarAction::Pause:
        // Checked: the game runs and the press pauses it; its tab then shows its picture.
        if (bar->btnPause()->Checked())
            PauseSelectedGame();
        else
            ResumeSelectedGame();
        break;
    case TBarAction::Resize: bar->ActOnGame(action); break;
    case TBarAction::Print:
        emit OnStatCounter(8);
        emit OnScreenShotRequest();
        break;
    case TBarAction::Clear:
        emit OnStatCounter(10);
        emit OnCleanupRequest();
        break;
    case TBarAction::OprateTip:
    {
        // The intro is asked for only with the hook present and a game on this bar; no intro means
        // no balloon.
        const std::optional<TGameIntro> intro =
            m_hooks.GameIntro && bar->HasGame() ? m_hooks.GameIntro(bar->GameId()) : std::nullopt;
        if (!intro)
            break;
        const QString text =
            QStringLiteral("游戏介绍：\n\n") + intro->Infors + QStringLiteral("\n\n操作指南：\n\n") + intro->Tips;
        // The balloon points at the top middle of the tip button, has a close button, is 280 wide
        // and never closes by itself.
        bar->ShowBarTip(TfmBottom::TipPoint(bar->btnOprateTip()), true, 280, 0, 1, QStringLiteral("  "), text);
        break;
    }
    }
    // Refreshing after the action shows the check states the game now has, then the game takes the
    // keyboard focus back from the bar.
    RefreshBottomBar();
    FocusSelectedGame();
}
