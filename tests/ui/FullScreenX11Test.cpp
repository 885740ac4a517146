// Moving a game into the full-screen window and back on a real X server: the host's window
// is another program's X child of the game's window, and X destroys such a child with its
// parent, so the game's X window must move as it is, never be made anew. The main window's
// full-screen mode on top of that. Run under a virtual display of their own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QWebEngineProfile>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

#include <xcb/xcb.h>

#include "hosting/CoreManager.h"
#include "ui/UiTestApplication.h"
#include "ui/frmMain.h"
#include "ui/frmPlatform.h"

namespace
{
// A second X client, as the game's host is: it owns a window inside ours.
class TOtherClient
{
public:
    TOtherClient() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~TOtherClient() { xcb_disconnect(m_connection); }
    TOtherClient(const TOtherClient&) = delete;
    TOtherClient& operator=(const TOtherClient&) = delete;

    bool Connected() const { return xcb_connection_has_error(m_connection) == 0; }

    xcb_window_t CreateChild(xcb_window_t parent)
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, parent, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(m_connection, window);
        Sync();
        return window;
    }

    // 0 when the window does not exist (any more).
    xcb_window_t ParentOf(xcb_window_t window)
    {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr), &std::free);
        return tree ? tree->parent : 0;
    }

    void Sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

private:
    xcb_connection_t* m_connection;
};

// Lets our own connection send what the toolkit queued.
void Settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    QApplication::sync();
}
} // namespace

TEST(GameMoveOnX, TheHostsWindowMovesAlongIntoTheFullScreenWindowAndBack)
{
    EnsurePlatformApplication("xcb");
    TOtherClient host;
    ASSERT_TRUE(host.Connected()) << "no X display";
    TCoreManager hosts("/nonexistent/Vantor");
    QWidget home;
    home.resize(640, 400);
    auto game = std::make_unique<TVantor>(hosts, &home, TVantorParams{});
    home.show();
    Settle();
    const auto gameWindow = static_cast<xcb_window_t>(game->winId());
    const xcb_window_t hostWindow = host.CreateChild(gameWindow);
    ASSERT_EQ(host.ParentOf(hostWindow), gameWindow);

    auto platform = std::make_unique<TfrmPlatform>();
    platform->CoverScreen(QGuiApplication::primaryScreen());
    platform->show();
    Settle();
    game->MoveToPanel(platform->GameArea());
    Settle();
    host.Sync();
    EXPECT_EQ(game->winId(), gameWindow);
    EXPECT_EQ(host.ParentOf(gameWindow), static_cast<xcb_window_t>(platform->GameArea()->winId()));
    EXPECT_EQ(host.ParentOf(hostWindow), gameWindow) << "the host's window did not come along";

    game->MoveToPanel(&home);
    Settle();
    host.Sync();
    EXPECT_EQ(game->winId(), gameWindow);
    EXPECT_EQ(host.ParentOf(gameWindow), static_cast<xcb_window_t>(home.winId()));
    // The full-screen window goes; the host's window, back in the main window, stays.
    platform.reset();
    Settle();
    host.Sync();
    EXPECT_EQ(host.ParentOf(hostWindow), gameWindow);
}

TEST(MainWindowFullScreen, OnlyAGameTabGoesFullScreenAndEveryWayOutBringsTheGameBack)
{
    EnsurePlatformApplication("xcb");
    TCoreManager hosts("/nonexistent/Vantor");
    TfrmMain form(QStringLiteral("Zenla游戏盒"), QUrl(QStringLiteral("about:blank")),
                  QWebEngineProfile::defaultProfile(), TWebFrameSettings{});
    TMainWindowHooks hooks;
    hooks.RegistrationUrl = [](std::int64_t, std::int64_t, int) { return QUrl(QStringLiteral("about:blank")); };
    form.SetHooks(hooks);
    QSignalSpy counters(&form, &TfrmMain::OnStatCounter);
    const auto switches = [&counters]
    { return std::count_if(counters.begin(), counters.end(), [](const QList<QVariant>& c) { return c.at(0) == 9; }); };
    form.show();
    Settle();

    // A fixed tab and a portal page's tab have no game to show.
    form.SetFullScreen(true);
    EXPECT_FALSE(form.IsFullScreen());
    form.OpenPageTab(QStringLiteral("页面"), QUrl(QStringLiteral("about:blank")), false, false, -30);
    form.ToggleFullScreen();
    EXPECT_FALSE(form.IsFullScreen());
    EXPECT_TRUE(form.isVisible());

    TVantorParams params;
    params.GameId = 7;
    params.HostId = 70;
    params.Kind = TGameKind::Web;
    auto game = std::make_unique<TVantor>(hosts, nullptr, params);
    form.AddGameTab(QStringLiteral("游戏"), game.get(), 7);
    Settle();
    QWidget* home = game->parentWidget();
    const WId window = game->winId();
    ASSERT_NE(home, nullptr);

    const auto enter = [&]
    {
        form.AddGameTab(QStringLiteral("游戏"), game.get(), 7); // selects its tab
        form.SetFullScreen(true);
        Settle();
        ASSERT_TRUE(form.IsFullScreen());
        const TfrmPlatform* platform = form.PlatformWindow();
        ASSERT_NE(platform, nullptr);
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(platform->isVisible());
        EXPECT_EQ(platform->geometry(), form.screen()->geometry());
        EXPECT_EQ(game->parentWidget(), platform->GameArea());
        EXPECT_EQ(game->winId(), window);
        EXPECT_EQ(game->size(), platform->GameArea()->size());
        EXPECT_EQ(platform->GameId(), 7);
    };
    const auto backInItsTab = [&]
    {
        Settle();
        EXPECT_FALSE(form.IsFullScreen());
        EXPECT_TRUE(form.isVisible());
        EXPECT_FALSE(form.PlatformWindow()->isVisible());
        EXPECT_EQ(game->parentWidget(), home);
        EXPECT_EQ(game->winId(), window);
    };

    struct TWayOut
    {
        const char* Name;
        std::function<void()> Leave;
    };
    const TWayOut waysOut[] = {
        {"off", [&] { form.SetFullScreen(false); }},
        {"toggled", [&] { form.ToggleFullScreen(); }},
        {"a page tab opened",
         [&] { form.OpenPageTab(QStringLiteral("新"), QUrl(QStringLiteral("about:blank")), false, false, -31); }},
        {"a fixed tab selected", [&] { form.SelectFixedTab(TfrmMain::kMyGamesTab); }},
        {"the window manager closed the full-screen window", [&] { form.PlatformWindow()->close(); }},
    };
    for (const TWayOut& way : waysOut)
    {
        SCOPED_TRACE(way.Name);
        const auto before = switches();
        enter();
        way.Leave();
        backInItsTab();
        EXPECT_EQ(switches(), before + 2) << "each switch counts";
    }

    // A registration strip over the game keeps it in its tab.
    ASSERT_TRUE(form.ShowOperationStrip(7, 1));
    form.AddGameTab(QStringLiteral("游戏"), game.get(), 7);
    form.SetFullScreen(true);
    EXPECT_FALSE(form.IsFullScreen());
    form.ShowOperationStrip(7, 0);

    // The game removed while in full screen: the main window comes back without it.
    enter();
    game.reset();
    Settle();
    EXPECT_FALSE(form.IsFullScreen());
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.PlatformWindow()->isVisible());
}
