/*
 * Google Test cases drive the main window TfrmMain under an offscreen Qt application: its named
 * controls, option menu, login caption, maximise, tray and close behaviour, first-show steps,
 * bottom bars, page tabs, game tabs and skinning. Each test builds a fresh window through TWindow,
 * so the application exists before any widget. The window's optional collaborators arrive as a
 * TMainWindowHooks value given to SetHooks; the fakes here record what the window asks of them
 * into counters or step lists. Results are read back through the window's accessors, findChild by
 * object name, and QSignalSpy or lambdas connected to its signals.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWindow>

#include "common/QbExceptionLog.h"
#include "hosting/CoreManager.h"
#include "qtsys/QtEnvironment.h"
#include "skin/LumButton.h"
#include "skin/LumLabel.h"
#include "skin/LumPopupMenu.h"
#include "skin/SkinManager.h"
#include "ui/ActiveWindow.h"
#include "ui/BalloonTips.h"
#include "ui/MainWindowPageTabs.h"
#include "ui/OperateTip.h"
#include "ui/UiTestApplication.h"
#include "ui/fmBottom.h"
#include "ui/frmMain.h"
#include "web/fmWeb.h"

namespace
{
struct TApplicationFirst
{
    // A base class is constructed before the members of the derived class, so deriving from this
    // guarantees the offscreen application is set up before TWindow's Form member is built.
    TApplicationFirst() { EnsureOffscreenApplication(); }
};

struct TWindow : TApplicationFirst
{
    // Built with a blank page and the default web profile, so no network page is needed; the title
    // set here is the one the first test compares against windowTitle().
    TfrmMain Form{QStringLiteral("Zenla游戏盒"), QUrl(QStringLiteral("about:blank")),
                  QWebEngineProfile::defaultProfile(), TWebFrameSettings{}};
};

// Collects the visible captions of a menu in order, skipping separators; a submenu's entry is an
// action too, so it is listed by its text.
QStringList ItemTexts(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions())
        if (!action->isSeparator())
            texts << action->text();
    return texts;
}

// Side views that do nothing except count ReloadAccountData calls; MyGamesEmpty always answers
// true.
class TFakeSideViews final : public ISideViews
{
public:
    void ShowMyGames(QWidget*) override {}
    void SetLeftPanelMode(int) override {}
    void SetLeftPanelVisible(bool) override {}
    void ShowDownloadList() override {}
    void ShowGroupManager() override {}
    void ReloadAccountData() override { ++Reloads; }
    bool MyGamesEmpty() const override { return true; }
    int Reloads = 0;
};
} // namespace

TEST(MainWindow, IsAFramelessSkinnedWindowWithItsNamedControls)
{
    // The window sets its client size as a minimum, hence GE rather than EQ against kClientWidth
    // and kClientHeight.
    TWindow window;
    TfrmMain& form = window.Form;
    EXPECT_TRUE(form.isWindow());
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Zenla游戏盒"));
    EXPECT_GE(form.minimumWidth(), TfrmMain::kClientWidth);
    EXPECT_GE(form.minimumHeight(), TfrmMain::kClientHeight);
    // Every listed control must exist as a child with that exact object name; the streamed name
    // tells which lookup failed.
    for (const char* name :
         {"btnClose", "btnMaximize", "btnMinimize", "btnLogo", "btnOption", "btnOtherPay", "btnSupport", "lbLoginInfo",
          "lbActivate", "lblAd", "btnAD", "pnlMain", "spSplit", "pnlLeft", "edtFocus"})
        EXPECT_NE(form.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    for (const char* name : {"tmrAd", "tmrProgress", "trTip", "trStat"})
        EXPECT_NE(form.findChild<QTimer*>(QString::fromLatin1(name)), nullptr) << name;
    const auto* close = form.findChild<TLumButton*>(QStringLiteral("btnClose"));
    EXPECT_EQ(close->Hint(), QStringLiteral("关闭"));
    EXPECT_EQ(form.findChild<TLumButton*>(QStringLiteral("btnMinimize"))->Hint(), QStringLiteral("最小化"));
}

TEST(MainWindow, MenuHoldsItsItemsAndHidesThoseWithoutTheirPart)
{
    TWindow window;
    TfrmMain& form = window.Form;
    const TLumPopupMenu& menu = form.OptionMenu();
    EXPECT_EQ(menu.objectName(), QStringLiteral("pmOption"));
    // Only the visible text of the menu's entries is compared here; entries hidden for lack of a
    // hook are checked separately below by their object names.
    EXPECT_EQ(ItemTexts(menu),
              (QStringList{QStringLiteral("登陆/注册"), QStringLiteral("全部静音"), QStringLiteral("小号多开"),
                           QStringLiteral("下载管理"), QStringLiteral("程序设置"), QStringLiteral("关于"),
                           QStringLiteral("帮助"), QStringLiteral("退出程序")}));
    // Before SetHooks the window has no UpgradeCheck and no side views, so the entries that depend
    // on them start hidden.
    auto* upgrade = form.findChild<QAction*>(QStringLiteral("miUpgrade"));
    ASSERT_NE(upgrade, nullptr);
    EXPECT_FALSE(upgrade->isVisible()) << "no upgrade part: its entry is hidden";
    EXPECT_FALSE(form.findChild<QAction*>(QStringLiteral("miMuteAll"))->isVisible());
    EXPECT_FALSE(form.findChild<QAction*>(QStringLiteral("miDownloads"))->isVisible());
    EXPECT_FALSE(form.findChild<QWidget*>(QStringLiteral("lblAd"))->isVisibleTo(&form));

    // Giving an UpgradeCheck and side views makes their entries visible; triggering the upgrade
    // entry must run the hook exactly once.
    TFakeSideViews sideViews;
    TMainWindowHooks hooks;
    int checks = 0;
    hooks.UpgradeCheck = [&checks] { ++checks; };
    hooks.SideViews = &sideViews;
    form.SetHooks(std::move(hooks));
    EXPECT_TRUE(upgrade->isVisible());
    EXPECT_TRUE(form.findChild<QAction*>(QStringLiteral("miDownloads"))->isVisible());
    upgrade->trigger();
    EXPECT_EQ(checks, 1);

    const auto* help = form.findChild<QMenu*>(QStringLiteral("miHelpMenu"));
    ASSERT_NE(help, nullptr);
    const QStringList keys = ItemTexts(*help);
    // The help submenu holds five visible entries; only the shortcut suffix of the third and the
    // prefix of the fifth are fixed by this test.
    ASSERT_EQ(keys.size(), 5);
    EXPECT_TRUE(keys[2].endsWith(QStringLiteral("\tF11")));
    EXPECT_TRUE(keys[4].startsWith(QStringLiteral("老板键")));
}

TEST(MainWindow, LoginCaptionAndActivationLink)
{
    TWindow window;
    TfrmMain& form = window.Form;
    TFakeSideViews sideViews;
    TMainWindowHooks hooks;
    hooks.SideViews = &sideViews;
    form.SetHooks(std::move(hooks));
    const auto* login = form.findChild<TLumLabel*>(QStringLiteral("lbLoginInfo"));
    const auto* activate = form.findChild<TLumLabel*>(QStringLiteral("lbActivate"));
    const auto* item = form.findChild<QAction*>(QStringLiteral("miLogin"));
    struct TCase
    {
        bool loggedIn;
        const char* name;
        bool temporary;
        const char* caption;
        bool activation;
        const char* menu;
    };
    // Columns: logged in, user name, temporary account, expected caption, activation link visible,
    // menu entry text. A name passed while logged out is ignored and the login prompt shows.
    const TCase cases[] = {
        {false, "", false, "[登陆/注册]", false, "登陆/注册"},
        {true, "玩家", false, "[玩家]", false, "更换用户"},
        {true, "guest7", true, "[guest7](临时)", true, "更换用户"},
        {false, "guest7", true, "[登陆/注册]", false, "登陆/注册"},
    };
    for (const TCase& c : cases)
    {
        form.RefreshLoginDisplay(c.loggedIn, QString::fromUtf8(c.name), c.temporary);
        EXPECT_EQ(login->Caption(), QString::fromUtf8(c.caption));
        EXPECT_EQ(activate->isVisibleTo(&form), c.activation) << c.caption;
        EXPECT_EQ(item->text(), QString::fromUtf8(c.menu));
        // Right-aligned left of the payment button, 2 pixels apart.
        const auto* pay = form.findChild<QWidget*>(QStringLiteral("btnOtherPay"));
        // The rightmost visible label sits against the payment button: QRect::right() is x + width
        // - 1, so a label at x 100 and width 50 has right() 149 and the button must start at 149 +
        // 1 + 2 = 152.
        const QWidget* nearest = c.activation ? static_cast<const QWidget*>(activate) : login;
        EXPECT_EQ(nearest->geometry().right() + 1 + 2, pay->x()) << c.caption;
    }
    // Two of the four cases are logged in, so ReloadAccountData runs twice; logged-out refreshes
    // do not reload.
    EXPECT_EQ(sideViews.Reloads, 2) << "the account data reloads on each logged-in refresh";
}

TEST(MainWindow, MaximiseCoversTheWorkAreaAndRestores)
{
    TWindow window;
    TfrmMain& form = window.Form;
    form.show();
    // The normal geometry is captured after show so the restore can be compared against it
    // exactly.
    const QRect normal = form.geometry();
    auto* maximize = form.findChild<TLumButton*>(QStringLiteral("btnMaximize"));
    // Maximising fills the screen's available geometry (the work area, not the whole screen) and
    // flips the maximise button's hint; toggling again restores the saved rectangle and hint.
    form.ToggleMaximized();
    EXPECT_TRUE(form.IsMaximized());
    EXPECT_EQ(form.geometry(), form.screen()->availableGeometry());
    EXPECT_EQ(maximize->Hint(), QStringLiteral("还原"));
    form.ToggleMaximized();
    EXPECT_FALSE(form.IsMaximized());
    EXPECT_EQ(form.geometry(), normal);
    EXPECT_EQ(maximize->Hint(), QStringLiteral("最大化"));
}

TEST(MainWindow, HidingToTheTrayMinimisesWithoutATray)
{
    struct TCase
    {
        const char* what;
        bool hook;
        bool trayAnswer;
    };
    // The offscreen platform has no system tray: a hook that says "present" still has
    // nothing to return from.
    const TCase cases[] = {{"no tray part", false, false},
                           {"tray part without icon", true, false},
                           {"tray part, platform without tray", true, true}};
    // Each case gets a new window so the minimised state of one case cannot leak into the next.
    for (const TCase& c : cases)
    {
        TWindow window;
        TfrmMain& form = window.Form;
        int hidden = 0;
        TMainWindowHooks hooks;
        if (c.hook)
            hooks.TrayPresent = [&c] { return c.trayAnswer; };
        hooks.HiddenToTray = [&hidden] { ++hidden; };
        form.SetHooks(std::move(hooks));
        form.show();
        // In every case the window ends up minimised but still visible, and HiddenToTray is never
        // called, because no tray is available to hide into.
        form.HideToTray();
        EXPECT_TRUE(form.isVisible()) << c.what << ": the window stays, only minimised";
        EXPECT_TRUE(form.isMinimized()) << c.what;
        EXPECT_EQ(hidden, 0) << c.what;
        // ShowMainWindow brings the minimised window back to the normal state.
        form.ShowMainWindow(false);
        EXPECT_FALSE(form.isMinimized()) << c.what;
    }
}

TEST(MainWindow, CloseBoxAndWindowManagerCloseLeaveTheDecisionToTheOwner)
{
    TWindow window;
    TfrmMain& form = window.Form;
    form.show();
    QSignalSpy box(&form, &TfrmMain::OnCloseBox);
    QSignalSpy system(&form, &TfrmMain::OnSystemClose);
    auto* close = form.findChild<TLumButton*>(QStringLiteral("btnClose"));
    // The close button only emits OnCloseBox; its argument is false because no Shift key was held.
    emit close->OnClick();
    ASSERT_EQ(box.size(), 1);
    EXPECT_FALSE(box.at(0).at(0).toBool()) << "no Shift held";
    // A window-manager close is refused (close() returns false) and reported as OnSystemClose,
    // leaving the choice to whoever listens; only CloseForQuit actually hides the window.
    EXPECT_FALSE(form.close()) << "the window manager's close is refused";
    EXPECT_EQ(system.size(), 1);
    EXPECT_TRUE(form.isVisible());
    form.CloseForQuit();
    EXPECT_FALSE(form.isVisible());
}

namespace
{
// Side views and ad links that write down what the first show asks of them.
class TStepSideViews final : public ISideViews
{
public:
    // Both fakes keep a reference to the caller's step list, so the caller's vector must outlive
    // them.
    TStepSideViews(std::vector<std::string>& steps, bool empty) : m_steps(steps), m_empty(empty) {}
    void ShowMyGames(QWidget*) override {}
    void SetLeftPanelMode(int) override {}
    // Records whether the window asked for the left panel to be shown or hidden.
    void SetLeftPanelVisible(bool visible) override { m_steps.push_back(visible ? "left panel" : "no left panel"); }
    void ShowDownloadList() override {}
    void ShowGroupManager() override {}
    void ReloadAccountData() override {}
    // Reading the emptiness of My Games is itself logged as a step, so the order of the question
    // is tested too; the push is allowed in a const method because the member is a reference to a
    // non-const vector.
    bool MyGamesEmpty() const override
    {
        m_steps.push_back("my games");
        return m_empty;
    }

private:
    std::vector<std::string>& m_steps;
    bool m_empty;
};

class TStepAdLinks final : public IAdLinks
{
public:
    explicit TStepAdLinks(std::vector<std::string>& steps) : m_steps(steps) {}
    // Two ad entries whose captions are "ad 0" and "ad 1"; the first one is expected to end up on
    // the ad label.
    int Count() const override { return 2; }
    TAdLink Entry(int index) const override { return {QStringLiteral("ad %1").arg(index), {}, {}}; }
    // Only Refresh is logged, as the step "ads".
    void Refresh() override { m_steps.push_back("ads"); }

private:
    std::vector<std::string>& m_steps;
};

// Runs the queued work of the event loop for a while.
void Settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // processEvents is called with a 20 ms cap per round until the total wait reaches ms, so
    // deferred or timer-driven work has a chance to run.
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
} // namespace

TEST(MainWindow, FirstShowRunsItsStepsOnceInOrder)
{
    struct TCase
    {
        const char* what;
        bool hooks;
        bool firstRun;
        bool myGamesEmpty;
        std::vector<std::string> steps;
    };
    // Order the first show must follow when every hook is present: the signals and hook calls are
    // appended by the connected lambdas and fakes as they happen.
    const std::vector<std::string> allSteps{"pending", "tab 0", "left panel", "request",
                                            "login",   "ads",   "first run",  "my games"};
    const TCase cases[] = {
        {"every part there, first run, no games", true, true, true, allSteps},
        {"every part there, a later run with games", true, false, false, allSteps},
        {"no parts: their steps are left out", false, false, false, {"pending", "tab 0", "request", "login"}},
    };
    const QUrl boxLink(QStringLiteral("about:blank#boxlink"));
    for (const TCase& c : cases)
    {
        TWindow window;
        TfrmMain& form = window.Form;
        std::vector<std::string> steps;
        TStepSideViews sideViews(steps, c.myGamesEmpty);
        TStepAdLinks adLinks(steps);
        if (c.hooks)
        {
            TMainWindowHooks hooks;
            hooks.SideViews = &sideViews;
            hooks.AdLinks = &adLinks;
            // Logs the step and answers whether this is the program's first run, which decides
            // below whether a balloon tip appears.
            hooks.FirstRun = [&steps, &c]
            {
                steps.push_back("first run");
                return c.firstRun;
            };
            form.SetHooks(std::move(hooks));
        }
        // The first-show target and the command-line page are set before showing; the signals are
        // connected afterwards but still catch every step because the steps run only once the show
        // has been handled.
        form.SetFirstShow(TfrmMain::kMyGamesTab, boxLink);
        form.ApplyCommandLine(QStringLiteral("innerurl:http://page.test/"), false);
        QObject::connect(&form, &TfrmMain::OnSendPending, [&steps] { steps.push_back("pending"); });
        QObject::connect(&form, &TfrmMain::OnFixedTabSelected,
                         [&steps](int index) { steps.push_back("tab " + std::to_string(index)); });
        QObject::connect(&form, &TfrmMain::OnOpenPage, [&steps] { steps.push_back("request"); });
        QObject::connect(&form, &TfrmMain::OnStartLoginCheck, [&steps] { steps.push_back("login"); });

        form.show();
        // The steps are queued rather than run inside show(), so the list is still empty here and
        // fills only after Settle lets the event loop run.
        EXPECT_TRUE(steps.empty()) << c.what << ": the steps wait until the show has been handled";
        Settle(300);
        EXPECT_EQ(steps, c.steps) << c.what;
        // Shown again later: nothing of the first show repeats.
        form.hide();
        form.show();
        Settle(300);
        EXPECT_EQ(steps, c.steps) << c.what << ": once only";

        // A page tab is opened only when side views report My Games as empty; with no hooks
        // nothing reports that, so no tab opens.
        const bool boxPage = c.hooks && c.myGamesEmpty;
        ASSERT_EQ(form.PageTabCount(), boxPage ? 1 : 0) << c.what;
        if (boxPage)
        {
            EXPECT_EQ(form.PageOfTab(0)->PageId(), PageIds::kNews);
            EXPECT_EQ(form.TabCaption(0), QStringLiteral("Qb游戏"));
        }
        const TBalloonTips* balloon = CurrentBalloonTip();
        // The balloon appears exactly when the FirstRun hook exists and answers true; its text and
        // 10000 ms auto-close are fixed.
        EXPECT_EQ(balloon != nullptr, c.hooks && c.firstRun) << c.what;
        if (balloon)
        {
            EXPECT_EQ(balloon->Params().Text, QStringLiteral("这里可以截图、清理缓存和快速充值哦！"));
            EXPECT_EQ(balloon->Params().AutoCloseMs, 10000);
        }
        // The balloon is closed after each case so the next case starts with no current balloon.
        CloseBalloonTip();
        if (c.hooks)
        {
            EXPECT_EQ(form.findChild<TLumLabel*>(QStringLiteral("lblAd"))->Caption(), QStringLiteral("ad 0"));
        }
    }
}

// The web bar under the fixed views: its buttons' requests leave as the window's signals,
// each with its statistics counter.
TEST(MainWindow, WebBarButtonsRequestTheirActions)
{
    TWindow window;
    TfrmMain& form = window.Form;
    form.show();
    // With no game tab, the shown bottom bar is the web bar; it must be flush with the bottom of
    // the page area and as wide as it.
    TfmBottom* bar = form.ShownBottomBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar, form.BottomBar(TfrmMain::bbWeb));
    EXPECT_FALSE(bar->HasGame());
    EXPECT_EQ(bar->mapTo(form.PageArea(), QPoint(0, bar->height())), QPoint(0, form.PageArea()->height()))
        << "at the bottom of the page area";
    EXPECT_EQ(bar->width(), form.PageArea()->width());
    struct TCase
    {
        TBarAction Action;
        const char* Signal; // "" for none
        int Counter;        // 0 for none
    };
    // Each bar action maps to at most one window signal and at most one statistics counter;
    // ReStart raises only its counter, Pay and Support only their signal.
    const TCase cases[] = {
        {TBarAction::Print, "shot", 8}, {TBarAction::Clear, "cleanup", 10},  {TBarAction::ReStart, "", 12},
        {TBarAction::Pay, "pay", 0},    {TBarAction::Support, "support", 0},
    };
    for (const TCase& c : cases)
    {
        std::vector<std::string> fired;
        std::vector<int> counters;
        // The connections use this per-iteration context object, so they are dropped when it is
        // destroyed at the end of the iteration and earlier cases cannot add to later results.
        QObject context;
        QObject::connect(&form, &TfrmMain::OnScreenShotRequest, &context, [&fired] { fired.push_back("shot"); });
        QObject::connect(&form, &TfrmMain::OnCleanupRequest, &context, [&fired] { fired.push_back("cleanup"); });
        QObject::connect(&form, &TfrmMain::OnPayRequested, &context, [&fired] { fired.push_back("pay"); });
        QObject::connect(&form, &TfrmMain::OnSupportRequested, &context, [&fired] { fired.push_back("support"); });
        QObject::connect(&form, &TfrmMain::OnStatCounter, &context, [&counters](int n) { counters.push_back(n); });
        emit bar->Button(c.Action)->OnClick();
        // An empty Signal string means no signal is expected, which is tested by its first
        // character.
        EXPECT_EQ(fired, *c.Signal ? std::vector<std::string>{c.Signal} : std::vector<std::string>{}) << c.Signal;
        EXPECT_EQ(counters, c.Counter ? std::vector<int>{c.Counter} : std::vector<int>{}) << c.Signal;
    }
    // "程序主页" comes back to the game centre from "我的游戏".
    form.SelectFixedTab(TfrmMain::kMyGamesTab);
    emit bar->btnHome()->OnClick();
    EXPECT_EQ(form.FixedTabIndex(), TfrmMain::kGameCenterTab);
    EXPECT_EQ(form.ShownBottomBar(), form.BottomBar(TfrmMain::bbWeb));
}

// A web game's tab: the game bar bound to it; "操作提示" shows the catalogue's introduction
// of the game in a balloon, and nothing for a game the catalogue does not have; "游戏静音"
// counts and mutes.
TEST(MainWindow, GameBarOfAGameTabActsOnItsGame)
{
    TWindow window;
    TfrmMain& form = window.Form;
    // The host program path does not exist, yet StartWebGame still returns a game object for the
    // window to bind to.
    TCoreManager hosts("/nonexistent/Vantor");
    TVantor* game = nullptr;
    hosts.StartWebGame(form.GameArea(), QStringLiteral("仙境"), false, game, 0, {},
                       QStringLiteral("http://127.0.0.1:1/"), 31);
    ASSERT_NE(game, nullptr);
    // The hook captures known by reference, so resetting it later turns the answer for id 31 into
    // nullopt without new hooks.
    std::optional<TGameIntro> known = TGameIntro{QStringLiteral("仙侠"), QStringLiteral("方向键移动")};
    TMainWindowHooks hooks;
    hooks.GameIntro = [&known](std::int64_t id) { return id == 31 ? known : std::nullopt; };
    form.SetHooks(std::move(hooks));
    form.show();
    // Adding a game tab switches the shown bottom bar to the game bar, bound to that game and its
    // id.
    form.AddGameTab(QStringLiteral("仙境"), game, 31);
    TfmBottom* bar = form.ShownBottomBar();
    ASSERT_EQ(bar, form.BottomBar(TfrmMain::bbGame));
    EXPECT_EQ(bar->Game(), game);
    EXPECT_EQ(bar->GameId(), 31);
    EXPECT_TRUE(bar->btnOprateTip()->isEnabled());

    emit bar->btnOprateTip()->OnClick();
    const TBalloonTips* tip = CurrentBalloonTip();
    ASSERT_NE(tip, nullptr);
    // The balloon text is the introduction and the operation guide joined with fixed headings and
    // blank lines; it has a close button, 280 pixel text width, no auto-close and pointer style 1.
    EXPECT_EQ(tip->Params().Text, QStringLiteral("游戏介绍：\n\n仙侠\n\n操作指南：\n\n方向键移动"));
    EXPECT_EQ(tip->Params().Title, QStringLiteral("  "));
    EXPECT_TRUE(tip->Params().CloseButton);
    EXPECT_EQ(tip->Params().TextWidth, 280);
    EXPECT_LE(tip->Params().AutoCloseMs, 0);
    EXPECT_EQ(tip->Params().Pointer, 1);
    CloseBalloonTip();
    known.reset();
    emit bar->btnOprateTip()->OnClick();
    // With no introduction from the hook, clicking shows nothing at all rather than an empty
    // balloon.
    EXPECT_EQ(CurrentBalloonTip(), nullptr) << "no catalogue item, no balloon";

    std::vector<int> counters;
    QObject::connect(&form, &TfrmMain::OnStatCounter, [&counters](int n) { counters.push_back(n); });
    // The volume button raises counter 11, mutes the game and stays checked.
    emit bar->btnVolume()->OnClick();
    EXPECT_EQ(counters, std::vector<int>{11});
    EXPECT_TRUE(game->Muted());
    EXPECT_TRUE(bar->btnVolume()->Checked());
}

TEST(ActiveWindow, OursOnlyWhenTheActiveWindowIsOneOfOurTopLevels)
{
    // IsOurWindow answers true only when the active window handle is present and in the list of
    // this process's top-level handles.
    const QList<quint64> ours{0x1400007, 0x1400020};
    EXPECT_TRUE(IsOurWindow(0x1400007, ours));
    EXPECT_FALSE(IsOurWindow(0x2200003, ours)) << "another client's window";
    EXPECT_FALSE(IsOurWindow(std::nullopt, ours)) << "no active window";
}

namespace
{
const QUrl kPage(QStringLiteral("about:blank"));
} // namespace

TEST(MainWindowPages, PageIdsCountDownFromMinusTwentyOne)
{
    // Generated page ids start at -21 and count down by one; every fixed page id is above -20, so
    // generated ids can never collide with them.
    TPageIdSource ids;
    EXPECT_EQ(ids.Next(), -21);
    EXPECT_EQ(ids.Next(), -22);
    for (const std::int64_t fixed : {PageIds::kLogin, PageIds::kSmallGames, PageIds::kActivation, PageIds::kNews})
        EXPECT_GT(fixed, -20);
}

TEST(MainWindowPages, OpeningTheSamePageReusesItsTabAndRetitlesIt)
{
    TWindow window;
    TfrmMain& form = window.Form;
    // OpenPageTab returns true only when it creates a tab; the new tab is selected and the fixed
    // tab is deselected (index -1).
    EXPECT_TRUE(form.OpenPageTab(QStringLiteral("龙城传说"), kPage, false, false, 7));
    EXPECT_EQ(form.PageTabCount(), 1);
    EXPECT_EQ(form.PageTabIndex(), 0);
    EXPECT_EQ(form.FixedTabIndex(), -1) << "a page tab deselects the fixed tab";
    TfmWeb* frame = form.SelectedPage()->Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(form.ShownPage(), frame);

    // The same page id reuses its tab: it returns false, renames the tab and keeps the existing
    // web frame.
    EXPECT_FALSE(form.OpenPageTab(QStringLiteral("龙城传说 - 充值"), kPage, false, false, 7));
    EXPECT_EQ(form.PageTabCount(), 1);
    EXPECT_EQ(form.TabCaption(0), QStringLiteral("龙城传说 - 充值"));
    EXPECT_EQ(form.SelectedPage()->Frame(), frame) << "the page keeps its frame";
    // An empty URL opens nothing and returns false.
    EXPECT_FALSE(form.OpenPageTab(QStringLiteral("空"), QUrl(), false, false, 8)) << "an empty address opens nothing";
    EXPECT_EQ(form.PageTabCount(), 1);

    // OpenNewPageTab always makes a new tab with a fresh id, even for the same caption and URL,
    // and lets that tab's caption follow the document title.
    const std::int64_t first = form.OpenNewPageTab(QStringLiteral("新闻"), kPage, false);
    const std::int64_t second = form.OpenNewPageTab(QStringLiteral("新闻"), kPage, false);
    EXPECT_EQ(first, -21);
    EXPECT_EQ(second, -22);
    EXPECT_EQ(form.PageTabCount(), 3);
    EXPECT_EQ(form.PageTabIndex(), 2);
    EXPECT_TRUE(form.PageOfTab(2)->CaptionFollowsTitle);
    EXPECT_FALSE(form.PageOfTab(0)->CaptionFollowsTitle);
}

TEST(MainWindowPages, ClosingTheSelectedLastTabReturnsToTheFixedTabOfBefore)
{
    // Run with both fixed tabs so the test proves the earlier fixed tab is remembered rather than
    // a default being restored.
    for (const int fixed : {TfrmMain::kMyGamesTab, TfrmMain::kGameCenterTab})
    {
        TWindow window;
        TfrmMain& form = window.Form;
        form.SelectFixedTab(fixed);
        form.OpenPageTab(QStringLiteral("A"), kPage, false, false, 11);
        form.OpenPageTab(QStringLiteral("B"), kPage, false, false, 12);
        ASSERT_EQ(form.PageTabIndex(), 1);
        // Closing the selected tab moves the selection to a neighbour; only closing the last page
        // tab brings the fixed tab back.
        form.CloseTab(1);
        EXPECT_EQ(form.PageTabIndex(), 0) << "a neighbour takes the selection";
        EXPECT_EQ(form.FixedTabIndex(), -1);
        form.CloseTab(0);
        EXPECT_EQ(form.PageTabCount(), 0);
        EXPECT_EQ(form.FixedTabIndex(), fixed);
        EXPECT_EQ(form.ShownPage()->objectName(),
                  fixed == TfrmMain::kMyGamesTab ? QStringLiteral("pnlMyGames") : QStringLiteral("fmGameCenter"));
    }
}

TEST(MainWindowPages, CommandsByPageIdTouchOnlyThatTab)
{
    TWindow window;
    TfrmMain& form = window.Form;
    form.OpenPageTab(QStringLiteral("A"), kPage, false, false, 21);
    form.OpenPageTab(QStringLiteral("B"), kPage, false, false, 22);
    // Commands naming an unknown page id return false and leave the tabs unchanged.
    EXPECT_FALSE(form.CloseTabOfPage(99));
    EXPECT_FALSE(form.SetTabCaption(99, QStringLiteral("X")));
    EXPECT_EQ(form.PageTabCount(), 2);
    EXPECT_TRUE(form.SetTabCaption(21, QStringLiteral("A2")));
    EXPECT_EQ(form.TabCaption(0), QStringLiteral("A2"));
    EXPECT_TRUE(form.CloseTabOfPage(21));
    EXPECT_EQ(form.PageTabCount(), 1);
    EXPECT_EQ(form.PageOfTab(0)->PageId(), 22);
}

TEST(MainWindowPages, F3AndF4StepThroughThePageTabsAndWrap)
{
    TWindow window;
    TfrmMain& form = window.Form;
    // With no page tabs, stepping does nothing and the page tab index stays -1.
    form.SelectNextTab(); // no page tabs: nothing
    EXPECT_EQ(form.PageTabIndex(), -1);
    for (const int id : {31, 32, 33})
        form.OpenPageTab(QString::number(id), kPage, false, false, id);
    ASSERT_EQ(form.PageTabIndex(), 2);
    // From the last of three tabs, next wraps to 0; from 0, previous wraps to 2, then steps back
    // to 1.
    form.SelectNextTab();
    EXPECT_EQ(form.PageTabIndex(), 0);
    form.SelectPreviousTab();
    EXPECT_EQ(form.PageTabIndex(), 2);
    form.SelectPreviousTab();
    EXPECT_EQ(form.PageTabIndex(), 1);
}

TEST(MainWindowPages, FixedTabChangesReportTheirDirection)
{
    TWindow window;
    TfrmMain& form = window.Form;
    QSignalSpy events(&form, &TfrmMain::OnStatEvent);
    QSignalSpy stored(&form, &TfrmMain::OnFixedTabSelected);
    form.SelectFixedTab(TfrmMain::kMyGamesTab);
    form.SelectFixedTab(TfrmMain::kGameCenterTab);
    // Index 5 names no fixed tab, so it raises neither a statistics event nor a selection signal;
    // only the first two calls count.
    form.SelectFixedTab(5); // no such tab
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events.at(0).at(0).toInt(), 4) << "to a lower index";
    EXPECT_EQ(events.at(1).at(0).toInt(), 3) << "to a higher index";
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(1).at(0).toInt(), TfrmMain::kGameCenterTab);
}

TEST(MainWindowPages, APageHoldsAHostOrAFrameNeverBoth)
{
    EnsureOffscreenApplication();
    TCoreManager hosts("/nonexistent/Vantor");
    QWidget panel;
    TVantor host(hosts, &panel, TVantorParams{});
    // A page holds either a host or a web frame: setting one while the other is held throws
    // EAssertionFailed, and DropFrame clears the frame so a host can be set.
    TPageObj page(5, 0);
    page.SetFrame(new TfmWeb(QWebEngineProfile::defaultProfile(), TWebFrameSettings{}, &panel));
    EXPECT_THROW(page.SetHost(&host), EAssertionFailed);
    page.DropFrame();
    page.SetHost(&host);
    EXPECT_EQ(page.Host(), &host);
    EXPECT_THROW(page.SetFrame(new TfmWeb(QWebEngineProfile::defaultProfile(), TWebFrameSettings{}, &panel)),
                 EAssertionFailed);
}

TEST(MainWindowPages, PageCommandsReachTheTabsOfTheirPageId)
{
    TWindow window;
    TfrmMain& form = window.Form;
    TMainWindowPageTabs tabs(form);

    // 102: a game's page under the game id; a page naming no game gets a fresh id.
    tabs.OpenPageTab("龙城传说", "http://127.0.0.1:1/minihome/GamePage.aspx?id=7", 7);
    tabs.OpenPageTab("新闻", "http://127.0.0.1:1/news", 0);
    ASSERT_EQ(form.PageTabCount(), 2);
    EXPECT_EQ(form.PageOfTab(0)->PageId(), 7);
    EXPECT_EQ(form.TabCaption(0), QStringLiteral("龙城传说"));
    EXPECT_FALSE(form.PageOfTab(0)->CaptionFollowsTitle) << "the caption the page asked for stays";
    EXPECT_EQ(form.PageOfTab(1)->PageId(), -21);
    EXPECT_EQ(form.PageTabIndex(), 1) << "the opened tab is selected";
    tabs.OpenPageTab("", "http://127.0.0.1:1/other", 0);
    EXPECT_EQ(form.PageOfTab(2)->PageId(), -22) << "every page without a game has a tab of its own";
    // An empty caption lets the tab caption follow the document's title, while a given caption
    // stays fixed.
    EXPECT_TRUE(form.PageOfTab(2)->CaptionFollowsTitle) << "no caption given: the document's title";

    // The same game again reuses its tab.
    tabs.OpenPageTab("龙城传说 - 充值", "http://127.0.0.1:1/pay", 7);
    EXPECT_EQ(form.PageTabCount(), 3);
    EXPECT_EQ(form.TabCaption(0), QStringLiteral("龙城传说 - 充值"));
    EXPECT_EQ(form.PageTabIndex(), 0);

    // 115 and 114 by page id; an unknown id touches nothing.
    EXPECT_TRUE(tabs.SetTabCaption(-21, "今日新闻"));
    EXPECT_EQ(form.TabCaption(1), QStringLiteral("今日新闻"));
    EXPECT_FALSE(tabs.SetTabCaption(99, "X"));
    EXPECT_FALSE(tabs.CloseTabOfPage(99));
    EXPECT_TRUE(tabs.CloseTabOfPage(-21));
    EXPECT_EQ(form.PageTabCount(), 2);
    EXPECT_EQ(form.TabOfPage(-21), -1);

    // 112/113: a portal page is no web game tab: nothing shown, nothing closed.
    for (const int kind : {2, 3})
    {
        EXPECT_FALSE(tabs.ShowOperationStrip(7, kind, "张三", "龙城传说"));
        EXPECT_FALSE(tabs.ShowOperationStrip(99, kind, "张三", "龙城传说"));
    }
    EXPECT_EQ(form.PageTabCount(), 2);
}

namespace
{
// A window whose games are started by a host manager without a host program: the games
// exist (as in a start that failed) and their tabs behave as with a running host.
struct TGameWindow : TWindow
{
    // Declared in the derived struct, so it is built after Form and destroyed before it.
    TCoreManager Hosts{"/nonexistent/Vantor"};
    std::vector<QUrl> Registrations;
    std::vector<int> Buttons;

    TGameWindow()
    {
        // Wires the host manager to the window both ways: each added game gets a tab with its
        // title and id, and a host the window drops is removed from the manager.
        QObject::connect(&Hosts, &TCoreManager::OnGameAdded, &Form,
                         [this](TVantor* game) { Form.AddGameTab(game->Params().Title, game, game->GameId()); });
        QObject::connect(&Form, &TfrmMain::OnRemoveHost, &Hosts, &TCoreManager::RemoveGame);
    }
    // Starts a web game with a fixed title; userId distinguishes runs of the same game, and the
    // game reaches a tab through the OnGameAdded connection.
    TVantor* Web(std::int64_t gameId, int userId = 0)
    {
        TVantor* game = nullptr;
        Hosts.StartWebGame(Form.GameArea(), QStringLiteral("龙城传说"), false, game, userId, {},
                           QStringLiteral("http://127.0.0.1:1/game"), gameId);
        return game;
    }
    TVantor* Flash(std::int64_t gameId)
    {
        TVantor* game = nullptr;
        Hosts.StartFlashGame(Form.GameArea(), QStringLiteral("file:///movie.swf"), game, QSize(640, 480), gameId);
        return game;
    }
    void WithRegistrationPage()
    {
        // Starts from the window's current hooks so adding RegistrationUrl keeps those already
        // set.
        TMainWindowHooks hooks = Form.Hooks();
        // Records each requested button value and builds a local URL whose query carries the page
        // id, game id and button, so the test can read them back from the strip's frame.
        hooks.RegistrationUrl = [this](std::int64_t pageId, std::int64_t gameId, int button)
        {
            Buttons.push_back(button);
            return QUrl(QStringLiteral("http://127.0.0.1:1/api/activeUser/regActive.aspx?pageid=%1&gameid=%2&button=%3")
                            .arg(pageId)
                            .arg(gameId)
                            .arg(button));
        };
        Form.SetHooks(std::move(hooks));
    }
};
} // namespace

TEST(MainWindowGameTabs, AGameTabShowsItsHostAndLeavingAFlashTabPausesIt)
{
    TGameWindow window;
    TfrmMain& form = window.Form;
    // The added game becomes a web-game tab under its game id, selected, with the game area shown
    // and the game bottom bar.
    TVantor* web = window.Web(7);
    ASSERT_EQ(form.PageTabCount(), 1);
    EXPECT_EQ(form.PageOfTab(0)->PageId(), 7);
    EXPECT_EQ(form.PageOfTab(0)->Kind(), TPageKind::WebGame);
    EXPECT_EQ(form.TabCaption(0), QStringLiteral("龙城传说"));
    EXPECT_EQ(form.ShownPage(), form.GameArea());
    EXPECT_FALSE(web->isHidden());
    EXPECT_EQ(form.SelectedGame(), web);
    EXPECT_EQ(form.BottomBarState().Kind, TBottomBarKind::Game);
    // The host's window is a child of the main window's page area, not of a window apart.
    EXPECT_EQ(web->window(), &form);

    TVantor* flash = window.Flash(9);
    ASSERT_EQ(form.PageTabCount(), 2);
    EXPECT_EQ(form.PageTabIndex(), 1);
    EXPECT_EQ(form.PageOfTab(1)->Kind(), TPageKind::FlashGame);
    // Only the selected game's host is visible; selecting the Flash tab hides the web host.
    EXPECT_TRUE(web->isHidden()) << "one game seen at a time";
    EXPECT_FALSE(flash->isHidden());
    EXPECT_EQ(form.BottomBarState().Kind, TBottomBarKind::Flash);

    // Leaving the Flash tab pauses it; a fixed tab has no selected game and the web bar.
    form.SelectFixedTab(TfrmMain::kMyGamesTab);
    EXPECT_TRUE(flash->Paused());
    EXPECT_TRUE(flash->isHidden());
    EXPECT_EQ(form.SelectedGame(), nullptr);
    EXPECT_EQ(form.BottomBarState().Kind, TBottomBarKind::Web);

    // Back on it: the darkened picture with its button, until the button resumes the game.
    form.SelectNextTab();
    form.SelectNextTab();
    ASSERT_EQ(form.SelectedGame(), flash);
    EXPECT_TRUE(flash->Paused());
    // Returning to a paused Flash tab shows the pause panel with its start button instead of the
    // game area until ResumeSelectedGame is called.
    EXPECT_EQ(form.ShownPage()->objectName(), QStringLiteral("pnlFlashStop"));
    EXPECT_TRUE(form.BottomBarState().Paused);
    auto* start = form.findChild<TLumButton*>(QStringLiteral("btnFlashStart"));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->parentWidget(), form.ShownPage());
    form.ResumeSelectedGame();
    EXPECT_FALSE(flash->Paused());
    EXPECT_EQ(form.ShownPage(), form.GameArea());
    EXPECT_FALSE(flash->isHidden());

    // The window's own pause (minimising, another program active) shows the picture as well;
    // a web game has no pause.
    form.PauseSelectedGame();
    EXPECT_TRUE(flash->Paused());
    EXPECT_EQ(form.ShownPage()->objectName(), QStringLiteral("pnlFlashStop"));
    form.SelectPreviousTab();
    form.PauseSelectedGame();
    EXPECT_FALSE(web->Paused());
    EXPECT_EQ(form.ShownPage(), form.GameArea());
}

TEST(MainWindowGameTabs, AModalDialogPausesTheSelectedFlashGame)
{
    TGameWindow window;
    TfrmMain& form = window.Form;
    form.show();
    // Events are processed once so the queued first-show steps run before the game is started.
    QApplication::processEvents(); // the first show's steps
    TVantor* flash = window.Flash(9);
    ASSERT_EQ(form.SelectedGame(), flash);
    QApplication::processEvents();
    ASSERT_FALSE(flash->Paused());
    {
        // The modal dialog is scoped so it is destroyed before the resume; while it is shown the
        // Flash game is paused and the pause panel replaces the game area.
        QDialog dialog(&form);
        dialog.setModal(true);
        dialog.show();
        QApplication::processEvents();
        EXPECT_TRUE(flash->Paused()) << "a modal dialog over the window pauses the Flash game";
        EXPECT_EQ(form.ShownPage()->objectName(), QStringLiteral("pnlFlashStop"));
    }
    form.ResumeSelectedGame();
    // A dialog that does not block the window leaves the game running.
    QDialog free(&form);
    free.show();
    QApplication::processEvents();
    EXPECT_FALSE(flash->Paused());
}

TEST(MainWindowGameTabs, GameTabsAreReusedAndNeverEndAnotherGame)
{
    TGameWindow window;
    TfrmMain& form = window.Form;
    // The game's portal page becomes the game's tab.
    form.OpenPageTab(QStringLiteral("龙城传说"), kPage, false, false, 7);
    TVantor* web = window.Web(7, 42);
    ASSERT_EQ(form.PageTabCount(), 1);
    EXPECT_EQ(form.PageOfTab(0)->Host(), web);
    EXPECT_EQ(form.PageOfTab(0)->Frame(), nullptr);

    // The same game again: its tab, selected, no second one.
    form.SelectFixedTab(TfrmMain::kGameCenterTab);
    // Adding the same game again returns false and selects its existing tab instead of making a
    // second one.
    EXPECT_FALSE(form.AddGameTab(QStringLiteral("龙城传说"), web, 7));
    EXPECT_EQ(form.PageTabCount(), 1);
    EXPECT_EQ(form.PageTabIndex(), 0);
    EXPECT_EQ(form.SelectedGame(), web);

    // Another user's run of the same game keeps the first one and gets a fresh id.
    TVantor* second = window.Web(7, 0);
    ASSERT_NE(second, web);
    ASSERT_EQ(form.PageTabCount(), 2);
    EXPECT_EQ(form.PageOfTab(0)->Host(), web);
    EXPECT_EQ(form.PageOfTab(1)->PageId(), -21);
    EXPECT_EQ(window.Hosts.Games().size(), 2U);

    // A game's page opened on its game tab replaces the game: its host goes.
    form.OpenPageTab(QStringLiteral("龙城传说 - 充值"), kPage, false, false, 7);
    EXPECT_NE(form.PageOfTab(0)->Frame(), nullptr);
    EXPECT_EQ(form.PageOfTab(0)->Kind(), TPageKind::Page);
    EXPECT_EQ(window.Hosts.Games().size(), 1U);
}

TEST(MainWindowGameTabs, ClosingGameTabsRemovesTheirHostsAndAGoneHostClosesItsTab)
{
    for (const int fixed : {TfrmMain::kMyGamesTab, TfrmMain::kGameCenterTab})
    {
        TGameWindow window;
        TfrmMain& form = window.Form;
        form.SelectFixedTab(fixed);
        window.Web(7);
        TVantor* flash = window.Flash(9);
        // Closing a game tab removes its host through OnRemoveHost, so only the Flash game remains
        // and becomes selected.
        form.CloseTab(form.TabOfPage(7));
        EXPECT_EQ(window.Hosts.Games(), std::vector<TVantor*>{flash});
        EXPECT_EQ(form.SelectedGame(), flash);
        // The selected last tab: the fixed tab of before comes back.
        form.CloseTab(0);
        EXPECT_TRUE(window.Hosts.Games().empty());
        EXPECT_EQ(form.PageTabCount(), 0);
        EXPECT_EQ(form.FixedTabIndex(), fixed);
        EXPECT_EQ(form.SelectedGame(), nullptr);
    }

    // A game removed elsewhere (the host manager) takes its tab with it.
    TGameWindow window;
    TfrmMain& form = window.Form;
    TVantor* web = window.Web(7);
    window.Hosts.RemoveGame(web->HostId());
    // Queued events are run before the checks so the removal has reached the window.
    QCoreApplication::processEvents();
    EXPECT_EQ(form.PageTabCount(), 0);
    EXPECT_EQ(form.SelectedGame(), nullptr);
}

TEST(MainWindowGameTabs, OperationStripOnlyOverWebGameTabs)
{
    TGameWindow window;
    TfrmMain& form = window.Form;
    TMainWindowPageTabs tabs(form);
    window.Web(7);
    window.Flash(9);
    form.OpenPageTab(QStringLiteral("新闻"), kPage, false, false, 21);
    struct TCase
    {
        std::int64_t PageId;
        int Kind;
        bool Shown;
        const char* Text;
    };
    // Only the web game tab 7 shows a strip, with kind 2 or 3 text built from the user and game
    // names; the Flash tab, the plain page and the unknown id all return false.
    for (const TCase& c : {TCase{7, 2, true, "张三用户，您在玩的是龙城传说，祝您游戏愉快！"},
                           TCase{7, 3, true, "您现在使用的是试玩账号，要保存当前游戏记录吗？"}, TCase{9, 2, false, ""},
                           TCase{9, 3, false, ""}, TCase{21, 2, false, ""}, TCase{21, 3, false, ""},
                           TCase{99, 2, false, ""}, TCase{99, 3, false, ""}})
    {
        SCOPED_TRACE(testing::Message() << "page " << c.PageId << " kind " << c.Kind);
        EXPECT_EQ(tabs.ShowOperationStrip(c.PageId, c.Kind, "张三", "龙城传说"), c.Shown);
        if (c.Shown)
        {
            const TfmOperateTip* strip = form.PageOfTab(form.TabOfPage(c.PageId))->Strip();
            ASSERT_NE(strip, nullptr);
            EXPECT_EQ(strip->Kind(), c.Kind);
            EXPECT_EQ(strip->Text(), QString::fromUtf8(c.Text));
            // Kinds 2 and 3 keep the strip at one line of height.
            EXPECT_EQ(strip->height(), TfmOperateTip::kLineHeight);
        }
        EXPECT_EQ(form.PageTabCount(), 3) << "never a close";
    }
    EXPECT_EQ(form.PageOfTab(form.TabOfPage(9))->Strip(), nullptr);

    // Kind 1 needs its registration page; "保存" of kind 3 asks for it with button value 1.
    TfmOperateTip* strip = form.PageOfTab(form.TabOfPage(7))->Strip();
    // Kind 1 needs the RegistrationUrl hook; without it the call fails and the strip keeps kind 3.
    EXPECT_FALSE(form.ShowOperationStrip(7, 1));
    EXPECT_EQ(strip->Kind(), 3) << "without a registration page the strip stays as it was";
    window.WithRegistrationPage();
    // The save click asks for the registration page with button value 1, switches the strip to
    // kind 1 at registration height and loads the built URL in its frame.
    emit strip->OnSaveClicked();
    EXPECT_EQ(strip->Kind(), 1);
    EXPECT_EQ(window.Buttons, std::vector<int>{1});
    EXPECT_EQ(strip->height(), TfmOperateTip::kRegistrationHeight);
    ASSERT_NE(strip->RegistrationFrame(), nullptr);
    EXPECT_TRUE(strip->RegistrationFrame()->URL().toString().contains(u"pageid=7&gameid=7&button=1"));
    // Kind 0 hides it.
    EXPECT_TRUE(form.ShowOperationStrip(7, 0));
    EXPECT_EQ(strip->Kind(), 0);
    EXPECT_TRUE(strip->isHidden());
}

namespace
{
// Counts the skin changes that reach a widget.
struct TSkinChangeCounter final : QObject
{
    int Count = 0;
    // Counts skin-change events and returns false, so they still reach the widget.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == TSkinChangedEvent::EventType())
            ++Count;
        return false;
    }
};
} // namespace

TEST(MainWindowGameTabs, TheDefaultSkinDrawsThePauseButtonOfAPausedGame)
{
    TWindow window;
    TSkinManager skins;
    // The skin is loaded from the source tree so the test reads the same skin definition the build
    // ships.
    ASSERT_TRUE(skins.LoadSkin(QStringLiteral("Zenla"), std::filesystem::path(ZENLA_SKIN_SOURCE_DIR)));
    auto* start = window.Form.findChild<TLumButton*>(QStringLiteral("btnFlashStart"));
    ASSERT_NE(start, nullptr);
    TSkinChangeCounter changes;
    start->installEventFilter(&changes);
    // The form is registered with the skin manager before the skin is selected, so the change
    // reaches children inside the page area, including the hidden pause button.
    skins.RegisterComponent(&window.Form, false);
    skins.SelectSkin(0, 0, true, false, 0);
    QCoreApplication::processEvents();
    EXPECT_GT(changes.Count, 0) << "the skin's changes reach the controls inside the page area";
    start->removeEventFilter(&changes);
    const TSkinItem item = skins.GetSkinItem(start);
    // The skin item bound to the pause panel's start button must name its image; an absent value
    // compares as an empty string and fails.
    EXPECT_EQ(item.Text("Image").value_or(QString()), QStringLiteral("ImgPause.png"));
}
