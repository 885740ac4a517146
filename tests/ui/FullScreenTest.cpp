#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>

#include "ui/UiTestApplication.h"
#include "ui/frmPlatform.h"

namespace
{
QWidget* Bar(int width, int height)
{
    auto* bar = new QWidget;
    bar->resize(width, height);
    return bar;
}
} // namespace

TEST(PlatformWindow, CoversItsScreenWithTheGameAboveA47PixelPanelOfCentredBars)
{
    EnsureOffscreenApplication();
    TfrmPlatform platform;
    EXPECT_TRUE(platform.isWindow());
    EXPECT_EQ(platform.parentWidget(), nullptr); // a window of its own
    EXPECT_TRUE(platform.windowFlags().testFlag(Qt::FramelessWindowHint));
    // The game's X parent is a native window.
    EXPECT_TRUE(platform.GameArea()->testAttribute(Qt::WA_NativeWindow));

    QWidget* web = Bar(300, 35);
    QWidget* flash = Bar(420, 35);
    platform.SetBars(web, flash);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    platform.CoverScreen(screen);
    const QRect whole = screen->geometry();
    EXPECT_EQ(platform.geometry(), whole);
    EXPECT_EQ(platform.GameArea()->geometry(), QRect(0, 0, whole.width(), whole.height() - 47));
    EXPECT_EQ(platform.BottomPanel()->geometry(), QRect(0, whole.height() - 47, whole.width(), 47));

    struct TCase
    {
        bool Web;
        QWidget* Shown;
        QWidget* Hidden;
    };
    for (const TCase& check : {TCase{true, web, flash}, TCase{false, flash, web}})
    {
        SCOPED_TRACE(check.Web ? "web bar" : "Flash bar");
        platform.ShowBar(check.Web);
        EXPECT_EQ(check.Shown->parentWidget(), platform.BottomPanel());
        EXPECT_FALSE(check.Shown->isHidden());
        EXPECT_TRUE(check.Hidden->isHidden());
        EXPECT_EQ(check.Shown->geometry().center().x(), platform.BottomPanel()->rect().center().x());
        EXPECT_EQ(check.Shown->y(), (47 - 35) / 2);
    }
    // The bars stay centred when the window changes its size.
    platform.resize(800, 600);
    EXPECT_EQ(flash->geometry().center().x(), platform.BottomPanel()->rect().center().x());
}

TEST(PlatformWindow, ClosingLeavesTheDecisionToItsOwner)
{
    EnsureOffscreenApplication();
    TfrmPlatform platform;
    platform.show();
    QSignalSpy closed(&platform, &TfrmPlatform::OnClosed);
    // The window manager's close: the owner must take the game out before the window
    // goes, so the window itself stays.
    EXPECT_FALSE(platform.close());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(platform.isVisible());
}
