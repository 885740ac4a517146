#pragma once

#include <functional>

#include <QDateTime>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include "ui/BalloonTips.h"

// The screenshot of the game bar ("游戏截图"): a PNG of what the user sees in the selected
// tab, saved in the picture folder under the time it was taken, and a balloon that says
// where it went.

// A picture that could not be taken or saved.
inline const QString kScreenShotFailedText = QStringLiteral("截图失败啦");
// Before the saved file's path.
inline const QString kScreenShotSavedPrefix = QStringLiteral("保存至: ");

// "yyyymmdd-hhmmss.png" of the local time; the n-th shot of the same second (n > 1) gets
// "-n" before the extension.
QString ScreenShotFileName(const QDateTime& time, int number = 1);

// Where a picture was saved: Path is empty and Error says why when it was not.
struct TScreenShotSaved
{
    QString Path;
    QString Error;
    bool Ok() const { return !Path.isEmpty(); }
};

// The most shots of one second that get a name of their own.
constexpr int kMaxScreenShotsPerSecond = 999;

// Saves picture as PNG in folder (created with its parents when missing) under the first
// free name of time. An existing file is never replaced, and a write that fails leaves no
// file behind.
TScreenShotSaved SaveScreenShot(const QImage& picture, const QString& folder, const QDateTime& time);

// The balloon's text for a result: "保存至: " + the path, or "截图失败啦".
QString ScreenShotText(const TScreenShotSaved& saved);

// What a screenshot takes, as the selected tab shows it: a running game's host window, the
// picture a paused Flash game shows, or a rectangle of a window of ours (its whole client
// area when Area is empty).
struct TScreenShotTarget
{
    WId HostWindow = 0;
    QImage Snapshot;
    QPointer<QWidget> Window;
    QRect Area;
};

// Takes the target's picture from the screen; null when it cannot be had.
QImage GrabScreenShot(const TScreenShotTarget& target);

// How long the screen is given to repaint what a closed balloon covered before the grab:
// the X server takes what is on the screen, balloon included.
constexpr int kBalloonGoneMs = 150;

// Takes a screenshot: closes the program's balloon (waiting kBalloonGoneMs when one was
// shown), asks target for what to take, grabs and saves it in folder, and hands the
// result to done. Nothing happens once context is gone.
void TakeScreenShot(QObject* context, std::function<TScreenShotTarget()> target, const QString& folder,
                    std::function<void(const TScreenShotSaved&)> done);
