/*
 * Pumps the calling thread's Qt events in slices of at most 10 ms, with 2 ms sleeps between
 * slices, checking the condition before each slice.
 */
#include "support/qt/QtTestLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

bool RunQtUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition())
    {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void RunQtFor(int milliseconds)
{
    // The condition is never true, so this runs the whole time.
    RunQtUntil([] { return false; }, milliseconds);
}
