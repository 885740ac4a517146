#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QApplication>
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
#include "ui/ActiveWindow.h"
#include "ui/MainWindowPageTabs.h"
#include "ui/fmBottom.h"
#include "ui/frmMain.h"
#include "web/fmWeb.h"

namespace
{
// The web engine can start only once per process: one application for every test here.
void EnsureApplication()
{
    static QApplication* app = []
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_SCALE_FACTOR", "1");
        PrepareQtEnvironment();
        static int argc = 1;
        static char name[] = "ui_main_window_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
}

struct TApplicationFirst
{
    TApplicationFirst() { EnsureApplication(); }
};

struct TWindow : TApplicationFirst
{
    TfrmMain Form{QStringLiteral("Zenla游戏盒"), QUrl(QStringLiteral("about:blank")),
                  QWebEngineProfile::defaultProfile(), TWebFrameSettings{}};
};

QStringList ItemTexts(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions())
        if (!action->isSeparator())
            texts << action->text();
    return texts;
}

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
    TWindow window;
    TfrmMain& form = window.Form;
    EXPECT_TRUE(form.isWindow());
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Zenla游戏盒"));
    EXPECT_GE(form.minimumWidth(), TfrmMain::kClientWidth);
    EXPECT_GE(form.minimumHeight(), TfrmMain::kClientHeight);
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
    EXPECT_EQ(ItemTexts(menu),
              (QStringList{QStringLiteral("登陆/注册"), QStringLiteral("全部静音"), QStringLiteral("小号多开"),
                           QStringLiteral("下载管理"), QStringLiteral("程序设置"), QStringLiteral("关于"),
                           QStringLiteral("帮助"), QStringLiteral("退出程序")}));
    auto* upgrade = form.findChild<QAction*>(QStringLiteral("miUpgrade"));
    ASSERT_NE(upgrade, nullptr);
    EXPECT_FALSE(upgrade->isVisible()) << "no upgrade part: its entry is hidden";
    EXPECT_FALSE(form.findChild<QAction*>(QStringLiteral("miMuteAll"))->isVisible());
    EXPECT_FALSE(form.findChild<QAction*>(QStringLiteral("miDownloads"))->isVisible());
    EXPECT_FALSE(form.findChild<QWidget*>(QStringLiteral("lblAd"))->isVisibleTo(&form));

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
        const QWidget* nearest = c.activation ? static_cast<const QWidget*>(activate) : login;
        EXPECT_EQ(nearest->geometry().right() + 1 + 2, pay->x()) << c.caption;
    }
    EXPECT_EQ(sideViews.Reloads, 2) << "the account data reloads on each logged-in refresh";
}

TEST(MainWindow, MaximiseCoversTheWorkAreaAndRestores)
{
    TWindow window;
    TfrmMain& form = window.Form;
    form.show();
    const QRect normal = form.geometry();
    auto* maximize = form.findChild<TLumButton*>(QStringLiteral("btnMaximize"));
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
        form.HideToTray();
        EXPECT_TRUE(form.isVisible()) << c.what << ": the window stays, only minimised";
        EXPECT_TRUE(form.isMinimized()) << c.what;
        EXPECT_EQ(hidden, 0) << c.what;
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
    emit close->OnClick();
    ASSERT_EQ(box.size(), 1);
    EXPECT_FALSE(box.at(0).at(0).toBool()) << "no Shift held";
    EXPECT_FALSE(form.close()) << "the window manager's close is refused";
    EXPECT_EQ(system.size(), 1);
    EXPECT_TRUE(form.isVisible());
    form.CloseForQuit();
    EXPECT_FALSE(form.isVisible());
}

// The web bar under the fixed views: its buttons' requests leave as the window's signals,
// each with its statistics counter.
TEST(MainWindow, WebBarButtonsRequestTheirActions)
{
    TWindow window;
    TfrmMain& form = window.Form;
    form.show();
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
    const TCase cases[] = {
        {TBarAction::Print, "shot", 8}, {TBarAction::Clear, "cleanup", 10},  {TBarAction::ReStart, "", 12},
        {TBarAction::Pay, "pay", 0},    {TBarAction::Support, "support", 0},
    };
    for (const TCase& c : cases)
    {
        std::vector<std::string> fired;
        std::vector<int> counters;
        QObject context;
        QObject::connect(&form, &TfrmMain::OnScreenShotRequest, &context, [&fired] { fired.push_back("shot"); });
        QObject::connect(&form, &TfrmMain::OnCleanupRequest, &context, [&fired] { fired.push_back("cleanup"); });
        QObject::connect(&form, &TfrmMain::OnPayRequested, &context, [&fired] { fired.push_back("pay"); });
        QObject::connect(&form, &TfrmMain::OnSupportRequested, &context, [&fired] { fired.push_back("support"); });
        QObject::connect(&form, &TfrmMain::OnStatCounter, &context, [&counters](int n) { counters.push_back(n); });
        emit bar->Button(c.Action)->OnClick();
        EXPECT_EQ(fired, *c.Signal ? std::vector<std::string>{c.Signal} : std::vector<std::string>{}) << c.Signal;
        EXPECT_EQ(counters, c.Counter ? std::vector<int>{c.Counter} : std::vector<int>{}) << c.Signal;
    }
    // "程序主页" comes back to the game centre from "我的游戏".
    form.SelectFixedTab(TfrmMain::kMyGamesTab);
    emit bar->btnHome()->OnClick();
    EXPECT_EQ(form.FixedTabIndex(), TfrmMain::kGameCenterTab);
    EXPECT_EQ(form.ShownBottomBar(), form.BottomBar(TfrmMain::bbWeb));
}

TEST(ActiveWindow, OursOnlyWhenTheActiveWindowIsOneOfOurTopLevels)
{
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
    EXPECT_TRUE(form.OpenPageTab(QStringLiteral("龙城传说"), kPage, false, false, 7));
    EXPECT_EQ(form.PageTabCount(), 1);
    EXPECT_EQ(form.PageTabIndex(), 0);
    EXPECT_EQ(form.FixedTabIndex(), -1) << "a page tab deselects the fixed tab";
    TfmWeb* frame = form.SelectedPage()->Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(form.ShownPage(), frame);

    EXPECT_FALSE(form.OpenPageTab(QStringLiteral("龙城传说 - 充值"), kPage, false, false, 7));
    EXPECT_EQ(form.PageTabCount(), 1);
    EXPECT_EQ(form.TabCaption(0), QStringLiteral("龙城传说 - 充值"));
    EXPECT_EQ(form.SelectedPage()->Frame(), frame) << "the page keeps its frame";
    EXPECT_FALSE(form.OpenPageTab(QStringLiteral("空"), QUrl(), false, false, 8)) << "an empty address opens nothing";
    EXPECT_EQ(form.PageTabCount(), 1);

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
    for (const int fixed : {TfrmMain::kMyGamesTab, TfrmMain::kGameCenterTab})
    {
        TWindow window;
        TfrmMain& form = window.Form;
        form.SelectFixedTab(fixed);
        form.OpenPageTab(QStringLiteral("A"), kPage, false, false, 11);
        form.OpenPageTab(QStringLiteral("B"), kPage, false, false, 12);
        ASSERT_EQ(form.PageTabIndex(), 1);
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
    form.SelectNextTab(); // no page tabs: nothing
    EXPECT_EQ(form.PageTabIndex(), -1);
    for (const int id : {31, 32, 33})
        form.OpenPageTab(QString::number(id), kPage, false, false, id);
    ASSERT_EQ(form.PageTabIndex(), 2);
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
    form.SelectFixedTab(5); // no such tab
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events.at(0).at(0).toInt(), 4) << "to a lower index";
    EXPECT_EQ(events.at(1).at(0).toInt(), 3) << "to a higher index";
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(1).at(0).toInt(), TfrmMain::kGameCenterTab);
}

TEST(MainWindowPages, APageHoldsAHostOrAFrameNeverBoth)
{
    EnsureApplication();
    TCoreManager hosts("/nonexistent/Vantor");
    QWidget panel;
    TVantor host(hosts, &panel, TVantorParams{});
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
