/*
 * Names, grabs and saves screenshots. TakeScreenShot closes any balloon and then, on a timer, asks
 * for the target and grabs it through GrabScreenShot. SaveScreenShot stores the grab: it encodes
 * the picture once, then tries the names of that second in order until WriteNewFile writes one.
 * ScreenShotText turns the result into the balloon's text.
 */
#include "ui/ScreenShot.h"

#include <filesystem>
#include <string>

#include <QBuffer>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "common/FileOps.h"

namespace fs = std::filesystem;

QString ScreenShotFileName(const QDateTime& time, int number)
{
    QString name = time.toString(QStringLiteral("yyyyMMdd-hhmmss"));
    // Number 1 has no suffix, so the shot after <stamp>.png in the same second is <stamp>-2.png.
    if (number > 1)
        name += QLatin1Char('-') + QString::number(number);
    return name + QStringLiteral(".png");
}

TScreenShotSaved SaveScreenShot(const QImage& picture, const QString& folder, const QDateTime& time)
{
    TScreenShotSaved saved;
    if (picture.isNull())
    {
        saved.Error = QStringLiteral("no picture");
        return saved;
    }
    // Encoding happens in memory before anything touches the disk, so a picture that cannot be
    // encoded leaves no folder behind.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG"))
    {
        saved.Error = QStringLiteral("the picture cannot be encoded as PNG");
        return saved;
    }
    const fs::path dir = folder.toStdString();
    std::error_code ec;
    // The error goes to ec and the directory test below decides, so a folder that already exists
    // passes.
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec))
    {
        saved.Error = QStringLiteral("cannot create the folder ") + folder;
        return saved;
    }
    // Exists moves on to the next number; a failure stops at once and keeps WriteNewFile's error.
    for (int number = 1; number <= kMaxScreenShotsPerSecond; ++number)
    {
        const fs::path file = dir / ScreenShotFileName(time, number).toStdString();
        std::string error;
        switch (WriteNewFile(file, std::string_view(png.constData(), static_cast<std::size_t>(png.size())), &error))
        {
        case TNewFileResult::Written: saved.Path = QString::fromStdString(file.string()); return saved;
        case TNewFileResult::Exists: continue;
        case TNewFileResult::Failed: saved.Error = QString::fromStdString(error); return saved;
        }
    }
    // Reached only after all 999 names of that second are taken.
    saved.Error = QStringLiteral("every name of this second is taken");
    return saved;
}

QString ScreenShotText(const TScreenShotSaved& saved)
{
    return saved.Ok() ? kScreenShotSavedPrefix + saved.Path : kScreenShotFailedText;
}

QImage GrabScreenShot(const TScreenShotTarget& target)
{
    // A snapshot, from a paused Flash game, wins over any grab.
    if (!target.Snapshot.isNull())
        return target.Snapshot;
    QScreen* screen = target.Window ? target.Window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    // A host window is grabbed whole by its id, whatever the state of our own window.
    if (target.HostWindow != 0)
        return screen->grabWindow(target.HostWindow).toImage();
    if (!target.Window || !target.Window->isVisible())
        return {};
    QWidget* window = target.Window->window();
    // Area is in the top-level window's coordinates, because grabWindow is given that window's id.
    const QRect area = target.Area.isEmpty() ? window->rect() : target.Area;
    return screen->grabWindow(window->winId(), area.x(), area.y(), area.width(), area.height()).toImage();
}

void TakeScreenShot(QObject* context, std::function<TScreenShotTarget()> target, const QString& folder,
                    std::function<void(const TScreenShotSaved&)> done)
{
    // Read before closing, since closing hides the balloon; the wait is needed only when one was
    // visible.
    const bool balloonShown = CurrentBalloonTip() && CurrentBalloonTip()->isVisible();
    CloseBalloonTip();
    // With context as the receiver, the grab is dropped if context is destroyed first.
    QTimer::singleShot(balloonShown ? kBalloonGoneMs : 0, context,
                       [target = std::move(target), folder, done = std::move(done)]
                       {
                           // target is called only when the timer fires, so it describes the tab
                           // as it is after the wait.
                           const QImage picture = GrabScreenShot(target());
                           TScreenShotSaved saved;
                           if (picture.isNull())
                               saved.Error = QStringLiteral("nothing could be grabbed");
                           else
                               saved = SaveScreenShot(picture, folder, QDateTime::currentDateTime());
                           done(saved);
                       });
}
