#include <cstdlib>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "support/qt/QtTestLoop.h"
#include "ui/BalloonTips.h"
#include "ui/UiTestApplication.h"

namespace
{
class BalloonTipsTest : public ::testing::Test
{
protected:
    void SetUp() override { EnsureQtApplication(); }
    void TearDown() override
    {
        CloseBalloonTip();
        RunQtFor(20);
    }
};
} // namespace

// Sizes and places from the balloon's rules: the text's size plus 2, rounded up, plus the
// inner margins (3 + 3), plus 15 in height and 22 for a title, at least 200 wide; the
// window adds the outer margins (10 + 10) and the pointer's 20 in height (in width for
// position 4); the pointer's tip (offset 20) touches the point.
TEST_F(BalloonTipsTest, RectanglesForEveryPointerPosition)
{
    struct TCase
    {
        QSizeF Text;
        bool Title;
        int Pointer;
        QRect Window; // for the point (500, 400)
        QRect Body;
    };
    const TCase cases[] = {
        {{100.3, 40.2}, false, 0, {480, 322, 220, 78}, {10, 0, 200, 58}},
        {{100.3, 40.2}, false, 1, {300, 322, 220, 78}, {10, 0, 200, 58}},
        {{100.3, 40.2}, false, 2, {480, 400, 220, 78}, {10, 20, 200, 58}},
        {{100.3, 40.2}, false, 3, {300, 400, 220, 78}, {10, 20, 200, 58}},
        {{100.3, 40.2}, false, 4, {500, 380, 240, 58}, {30, 0, 200, 58}},
        {{100.3, 40.2}, false, 5, {280, 380, 220, 78}, {10, 0, 200, 58}},
        // Wider than the minimum, with a title strip: 274 + 6 = 280 wide, 32 + 15 + 22 high.
        {{271.5, 30.0}, true, 1, {220, 311, 300, 89}, {10, 0, 280, 69}},
        {{400.0, 15.0}, true, 3, {92, 400, 428, 74}, {10, 20, 408, 54}},
    };
    for (const auto& c : cases)
    {
        const auto layout = TBalloonTips::Layout(c.Text, c.Title, static_cast<std::uint8_t>(c.Pointer));
        EXPECT_EQ(layout.Body, c.Body) << c.Pointer;
        EXPECT_EQ(TBalloonTips::WindowRect({500, 400}, layout.WindowSize, static_cast<std::uint8_t>(c.Pointer)),
                  c.Window)
            << c.Pointer;
    }
}

TEST_F(BalloonTipsTest, TheBalloonIsPlacedAndOutlinedAtItsPoint)
{
    TBalloonParams params;
    params.Point = {500, 400};
    params.Pointer = 1;
    params.Text = "正在清理中, 请稍候...";
    params.CloseButton = false;
    TBalloonTips balloon(params, [](const QString&, int) { return QSizeF(100.3, 40.2); });
    EXPECT_EQ(balloon.geometry(), QRect(300, 322, 220, 78));
    // The pointer's tip lies on the outline; the window's corners lie outside it.
    const auto layout = TBalloonTips::Layout({100.3, 40.2}, false, 1);
    const QPainterPath outline = TBalloonTips::Outline(layout, QPoint(200, 78), 1);
    EXPECT_TRUE(outline.contains(QPointF(198, 72)));
    EXPECT_FALSE(outline.contains(QPointF(1, 1)));
    EXPECT_FALSE(outline.contains(QPointF(30, 75)));
    EXPECT_TRUE(outline.contains(QPointF(110, 30)));
}

// The text and the close picture keep clear of the border: the darkest pixels of the text
// lie well inside the body, and the close picture lies inside it, in its title row.
TEST_F(BalloonTipsTest, TextAndClosePictureKeepClearOfTheBorder)
{
    TBalloonParams params;
    params.Point = {600, 400};
    params.Pointer = 1;
    params.Back = 0xFFE4EAF7;
    params.Border = 0xFF8282FC;
    params.TitleBack = 0;
    params.TextWidth = 280;
    params.Title = "   ";
    params.Text = QStringLiteral("保存至: /home/user/Pictures/20261215-010203-2.png and some more words to wrap");
    TBalloonTips balloon(params);
    const QImage image = balloon.grab().toImage();
    const auto layout = TBalloonTips::Layout({0, 0}, true, 1); // only the body's left and top matter
    const QRect body(layout.Body.topLeft(), QSize(balloon.width() - 2 * TBalloonTips::kOuterMarginH,
                                                  balloon.height() - TBalloonTips::kPointerHeight));
    int left = image.width();
    int right = -1;
    for (int y = body.top() + TBalloonTips::kTitleHeight; y < body.bottom(); ++y)
        for (int x = body.left(); x <= body.right(); ++x)
            if (qGray(image.pixel(x, y)) < 100) // the text's colour, not the border's or the body's
            {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, 0) << "no text drawn";
    EXPECT_GE(left - body.left(), 6);
    EXPECT_GE(body.right() - right, 6);
    ASSERT_TRUE(balloon.CloseRect().isValid());
    EXPECT_TRUE(body.adjusted(2, 2, -2, -2).contains(balloon.CloseRect()))
        << balloon.CloseRect().x() << "," << balloon.CloseRect().y() << " in " << body.width();
    EXPECT_LE(balloon.CloseRect().bottom(), body.top() + TBalloonTips::kTitleHeight);
}

// The balloon keeps its place to the anchor window: with flags 12 to its right and bottom
// edges, with flags 3 to its top-left corner.
TEST_F(BalloonTipsTest, FollowsItsAnchorWithFlags3And12)
{
    for (const std::uint8_t flags : {std::uint8_t(3), std::uint8_t(12)})
    {
        QWidget anchor;
        anchor.setGeometry(100, 100, 400, 300);
        anchor.show();
        ASSERT_TRUE(RunQtUntil([&] { return anchor.isVisible(); }));
        TBalloonParams params;
        params.Anchor = &anchor;
        params.Point = anchor.mapToGlobal(QPoint(300, 250));
        params.Pointer = 1;
        params.AnchorFlags = flags;
        params.Text = "tip";
        TBalloonTips* balloon = ShowBalloonTip(params);
        const QPoint start = balloon->pos();

        anchor.move(anchor.pos() + QPoint(50, 20));
        ASSERT_TRUE(RunQtUntil([&] { return balloon->pos() == start + QPoint(50, 20); }, 3000))
            << int(flags) << " at " << balloon->pos().x() << "," << balloon->pos().y();
        anchor.resize(500, 350);
        const QPoint expected = start + QPoint(50, 20) + (flags == 12 ? QPoint(100, 50) : QPoint());
        // A window manager resizes in its own time.
        RunQtUntil([&] { return anchor.size() == QSize(500, 350) && balloon->pos() == expected; }, 3000);
        RunQtFor(100);
        EXPECT_EQ(anchor.size(), QSize(500, 350));
        EXPECT_EQ(balloon->pos(), expected) << int(flags);
        CloseBalloonTip();
    }
}

TEST_F(BalloonTipsTest, ClosingRules)
{
    QPointer<TBalloonTips> first;
    {
        auto anchor = std::make_unique<QWidget>();
        anchor->show();
        TBalloonParams params;
        params.Anchor = anchor.get();
        params.Text = "one";
        first = ShowBalloonTip(params);
        // The next balloon closes the first.
        params.Text = "two";
        QPointer<TBalloonTips> second = ShowBalloonTip(params);
        EXPECT_FALSE(first->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(first.isNull());
        EXPECT_EQ(CurrentBalloonTip(), second);

        // With a close picture, a click beside it does nothing.
        QMouseEvent beside(QEvent::MouseButtonPress, QPointF(second->width() / 2.0, second->height() / 2.0),
                           second->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(second, &beside);
        EXPECT_EQ(CurrentBalloonTip(), second);
        if (second->CloseRect().isValid())
        {
            QMouseEvent onClose(QEvent::MouseButtonPress, QPointF(second->CloseRect().center()),
                                second->mapToGlobal(QPointF(second->CloseRect().center())), Qt::LeftButton,
                                Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(second, &onClose);
            EXPECT_EQ(CurrentBalloonTip(), nullptr);
        }

        // The anchor's end closes it.
        params.Text = "three";
        first = ShowBalloonTip(params);
    }
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(CurrentBalloonTip(), nullptr);

    // Without a close picture any click closes it; the timer closes it too.
    TBalloonParams params;
    params.CloseButton = false;
    params.Text = "four";
    TBalloonTips* balloon = ShowBalloonTip(params);
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(50, 20), balloon->mapToGlobal(QPointF(50, 20)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(balloon, &click);
    EXPECT_EQ(CurrentBalloonTip(), nullptr);
    params.AutoCloseMs = 150;
    ShowBalloonTip(params);
    EXPECT_NE(CurrentBalloonTip(), nullptr);
    EXPECT_TRUE(RunQtUntil([] { return CurrentBalloonTip() == nullptr; }, 3000));
}

// On a real X display (skipped offscreen): the balloon shows its colours inside its outline
// and lets the window under it show around it. ZENLA_SCREENSHOT_DIR=<dir> keeps the picture.
TEST_F(BalloonTipsTest, ShowsItsColoursInsideItsOutlineOnTheDisplay)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X display";
    QWidget anchor;
    anchor.setAutoFillBackground(true);
    QPalette palette = anchor.palette();
    palette.setColor(QPalette::Window, QColor(200, 30, 30));
    anchor.setPalette(palette);
    anchor.setGeometry(100, 100, 600, 400);
    anchor.show();
    ASSERT_TRUE(RunQtUntil([&] { return anchor.isVisible() && anchor.windowHandle()->isExposed(); }));
    RunQtFor(300);

    TBalloonParams params;
    params.Anchor = &anchor;
    params.Point = anchor.mapToGlobal(QPoint(300, 380));
    params.Pointer = 1;
    params.Border = 0xFF8282FC;
    params.TitleBack = 0;
    params.TitleText = 0xFF363640;
    params.Back = 0xE6E4EAF7;
    params.TextWidth = 280;
    params.AnchorFlags = 12;
    params.Title = "   ";
    params.Text = QStringLiteral("保存至: /home/user/Pictures/20261215-010203.png");
    TBalloonTips* balloon = ShowBalloonTip(params);
    ASSERT_TRUE(RunQtUntil([&] { return balloon->isVisible() && balloon->windowHandle()->isExposed(); }));
    RunQtFor(500);

    const QRect frame = balloon->geometry();
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    if (const QByteArray dir = qgetenv("ZENLA_SCREENSHOT_DIR"); !dir.isEmpty())
        screen.copy(frame.adjusted(-40, -40, 40, 40)).save(QString::fromLocal8Bit(dir) + "/balloon-tip.png");
    const auto near = [](QRgb pixel, QRgb expected)
    {
        return std::abs(qRed(pixel) - qRed(expected)) < 12 && std::abs(qGreen(pixel) - qGreen(expected)) < 12 &&
               std::abs(qBlue(pixel) - qBlue(expected)) < 12;
    };
    const auto layout = TBalloonTips::Layout({0, 0}, true, 1); // only the margins matter here
    const QPoint body = frame.topLeft() + QPoint(layout.Body.left() + 8, 4);
    EXPECT_TRUE(near(screen.pixel(body), qRgb(0xE4, 0xEA, 0xF7))) << std::hex << screen.pixel(body);
    // Left of the pointer, below the body: the anchor's red.
    const QPoint outside = frame.bottomLeft() + QPoint(2, -2);
    EXPECT_TRUE(near(screen.pixel(outside), qRgb(200, 30, 30))) << std::hex << screen.pixel(outside);
    EXPECT_TRUE(balloon->CloseRect().isValid());      // the close picture was found
    EXPECT_NE(QApplication::activeWindow(), balloon); // shown without taking the focus
}
