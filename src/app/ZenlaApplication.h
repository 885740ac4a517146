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

private:
    void ShowCrashReport(const QString& report);

    bool m_reporting = false;
};
