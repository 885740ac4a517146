#include <csignal>
#include <filesystem>

#include <QGuiApplication>
#include <QImageReader>
#include <QPalette>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TempFolder.h"
#include "support/qt/QtTestLoop.h"
#include "ui/ScreenShot.h"
#include "ui/UiTestApplication.h"

namespace fs = std::filesystem;

namespace
{
class ScreenShotTest : public ::testing::Test
{
protected:
    void SetUp() override { EnsureQtApplication(); }
    void TearDown() override
    {
        CloseBalloonTip();
        RunQtFor(20);
    }

    static QImage Picture(QRgb colour, int size = 40)
    {
        QImage image(size, size, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }

    static std::vector<std::string> Names(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TTempFolder m_root;
};

bool Near(QRgb pixel, QRgb expected)
{
    return std::abs(qRed(pixel) - qRed(expected)) < 12 && std::abs(qGreen(pixel) - qGreen(expected)) < 12 &&
           std::abs(qBlue(pixel) - qBlue(expected)) < 12;
}
} // namespace

// Shots of one second get names of their own: none replaces another, not even a file the
// user put there under the same name.
TEST_F(ScreenShotTest, ShotsOfOneSecondGetNamesOfTheirOwn)
{
    const QDateTime time(QDate(2026, 12, 5), QTime(1, 2, 3));
    struct TCase
    {
        int Number;
        const char* Name;
    };
    for (const TCase& c :
         {TCase{1, "20261205-010203.png"}, TCase{2, "20261205-010203-2.png"}, TCase{12, "20261205-010203-12.png"}})
        EXPECT_EQ(ScreenShotFileName(time, c.Number).toStdString(), c.Name);

    const fs::path folder = m_root / "shots" / "new"; // missing: created
    const QString dir = QString::fromStdString(folder.string());
    const TScreenShotSaved first = SaveScreenShot(Picture(0xFF102030), dir, time);
    const TScreenShotSaved second = SaveScreenShot(Picture(0xFF405060), dir, time);
    ASSERT_TRUE(first.Ok()) << first.Error.toStdString();
    ASSERT_TRUE(second.Ok()) << second.Error.toStdString();
    EXPECT_EQ(first.Path.toStdString(), (folder / "20261205-010203.png").string());
    EXPECT_EQ(second.Path.toStdString(), (folder / "20261205-010203-2.png").string());
    fs::create_directories(folder / "20261205-010203-3.png"); // a folder in the way
    const TScreenShotSaved fourth = SaveScreenShot(Picture(0xFF708090), dir, time);
    EXPECT_EQ(fourth.Path.toStdString(), (folder / "20261205-010203-4.png").string());
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"20261205-010203-2.png", "20261205-010203-3.png",
                                                       "20261205-010203-4.png", "20261205-010203.png"}));
    // Each file holds its own picture as PNG.
    for (const auto& [path, colour] :
         {std::pair{first.Path, 0xFF102030u}, std::pair{second.Path, 0xFF405060u}, std::pair{fourth.Path, 0xFF708090u}})
    {
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), "png");
        EXPECT_EQ(reader.read().pixel(20, 20), colour) << path.toStdString();
    }
    EXPECT_EQ(ScreenShotText(first), QStringLiteral("保存至: ") + first.Path);
}

// A shot that cannot be written says so and leaves nothing behind: no folder can be made,
// the folder is read-only (not for root, who may write anyway), or the disk refuses the
// bytes half-way (a file size limit stands in for a full disk).
TEST_F(ScreenShotTest, AFailedWriteLeavesNoFile)
{
    const QDateTime time(QDate(2026, 12, 5), QTime(1, 2, 3));
    QImage noise(600, 600, QImage::Format_RGB32); // too big for the size limit below, even as PNG
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, static_cast<QRgb>((x * 2654435761u) ^ (y * 40503u) ^ (x * y)));

    m_root.Write("file", "a file, not a folder");
    const auto check = [&](const QString& folder, const QImage& picture, const char* what)
    {
        const TScreenShotSaved saved = SaveScreenShot(picture, folder, time);
        EXPECT_FALSE(saved.Ok()) << what;
        EXPECT_FALSE(saved.Error.isEmpty()) << what;
        EXPECT_EQ(ScreenShotText(saved), QStringLiteral("截图失败啦")) << what;
    };
    check(QString::fromStdString((m_root / "file" / "shots").string()), Picture(0xFF000000), "folder in a file");

    if (::geteuid() != 0)
    {
        fs::create_directories(m_root / "readonly");
        fs::permissions(m_root / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
        check(QString::fromStdString((m_root / "readonly").string()), Picture(0xFF000000), "read-only folder");
        fs::permissions(m_root / "readonly", fs::perms::owner_all);
        EXPECT_TRUE(Names(m_root / "readonly").empty());
    }

    fs::create_directories(m_root / "full");
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
    rlimit limited = old;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    check(QString::fromStdString((m_root / "full").string()), noise, "disk full");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_TRUE(Names(m_root / "full").empty());
}

// Nothing to grab: a null picture is a failure, and the balloon says so.
TEST_F(ScreenShotTest, NothingGrabbedIsAFailure)
{
    TScreenShotSaved result;
    bool done = false;
    QObject context;
    TakeScreenShot(
        &context, [] { return TScreenShotTarget{}; }, QString::fromStdString(m_root.Path().string()),
        [&](const TScreenShotSaved& saved)
        {
            result = saved;
            done = true;
        });
    ASSERT_TRUE(RunQtUntil([&] { return done; }, 3000));
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(ScreenShotText(result), QStringLiteral("截图失败啦"));
    EXPECT_TRUE(Names(m_root.Path()).empty());

    // A paused game's picture is taken as it is.
    const QImage snapshot = Picture(0xFF336699);
    TScreenShotTarget paused;
    paused.Snapshot = snapshot;
    EXPECT_EQ(GrabScreenShot(paused), snapshot);
}

// On a real X display (skipped offscreen): the grab takes what the screen shows in the
// target, a host's window by its X id or a rectangle of ours, and a balloon over it is
// closed before, so the picture shows the game and not the balloon.
TEST_F(ScreenShotTest, GrabsWhatTheScreenShowsWithoutTheBalloon)
{
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X display";
    const auto coloured = [](QWidget& widget, QColor colour, QRect geometry)
    {
        widget.setAutoFillBackground(true);
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, colour);
        widget.setPalette(palette);
        widget.setGeometry(geometry);
        widget.show();
    };
    QWidget window;
    coloured(window, QColor(20, 160, 40), QRect(100, 100, 500, 400));
    QWidget host; // stands in for a game host's window of another process
    coloured(host, QColor(200, 40, 160), QRect(700, 100, 300, 200));
    ASSERT_TRUE(RunQtUntil([&] { return window.windowHandle()->isExposed() && host.windowHandle()->isExposed(); }));
    RunQtFor(300);

    TScreenShotTarget hostTarget;
    hostTarget.HostWindow = host.winId();
    const QImage hostPicture = GrabScreenShot(hostTarget);
    ASSERT_FALSE(hostPicture.isNull());
    EXPECT_EQ(hostPicture.size(), QSize(300, 200));
    EXPECT_TRUE(Near(hostPicture.pixel(150, 100), qRgb(200, 40, 160))) << std::hex << hostPicture.pixel(150, 100);

    // A balloon over the middle of the window's area.
    const QRect area(50, 50, 400, 300);
    TBalloonParams params;
    params.Anchor = &window;
    params.Point = window.mapToGlobal(area.center() + QPoint(0, 60));
    params.Pointer = 1;
    params.Title = "   ";
    params.Text = QStringLiteral("保存至: /tmp/x.png");
    params.Back = 0xFF0000FF;
    TBalloonTips* balloon = ShowBalloonTip(params);
    ASSERT_TRUE(RunQtUntil([&] { return balloon->isVisible() && balloon->windowHandle()->isExposed(); }));
    RunQtFor(300);
    const QPoint underBalloon = balloon->geometry().center() - window.mapToGlobal(area.topLeft());

    TScreenShotSaved result;
    bool done = false;
    TakeScreenShot(
        &window,
        [&]
        {
            TScreenShotTarget target;
            target.Window = &window;
            target.Area = area;
            return target;
        },
        QString::fromStdString(m_root.Path().string()),
        [&](const TScreenShotSaved& saved)
        {
            result = saved;
            done = true;
        });
    EXPECT_EQ(CurrentBalloonTip(), nullptr);
    ASSERT_TRUE(RunQtUntil([&] { return done; }, 3000));
    ASSERT_TRUE(result.Ok()) << result.Error.toStdString();
    const QImage saved(result.Path);
    EXPECT_EQ(saved.size(), area.size());
    EXPECT_TRUE(Near(saved.pixel(underBalloon), qRgb(20, 160, 40))) << std::hex << saved.pixel(underBalloon);
}
