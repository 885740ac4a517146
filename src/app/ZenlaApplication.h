#pragma once

#include <QApplication>

// The main program's application object. It is the engine's way onto the GUI thread
// (calls are queued on the event loop in the order posted) and turns an exception that
// escapes an event handler into the crash report shown to the user.
class TZenlaApplication final : public QApplication
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TZenlaApplication)

public:
    TZenlaApplication(int& argc, char** argv);
    ~TZenlaApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Environment the program needs before the application object exists: X11, and the
    // web engine's sandbox switch when running as root (where it cannot work).
    static void PrepareEnvironment();

private:
    void ShowCrashReport(const QString& report);

    bool m_reporting = false;
};
