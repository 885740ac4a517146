#include "app/ZenlaApplication.h"

#include <exception>

#include <QClipboard>
#include <QMessageBox>
#include <QMetaObject>

#include "common/MainThread.h"
#include "common/QbExceptionLog.h"
#include "common/QbLog.h"

TZenlaApplication::TZenlaApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    InstallMainThread([](std::function<void()> call)
                      { QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection); });
    // The program ends only through the global manager's Quit, never because its last
    // window closed: with "mini:1" that would be any dialog, such as the crash report.
    setQuitOnLastWindowClosed(false);
}

TZenlaApplication::~TZenlaApplication()
{
    UninstallMainThread();
}

bool TZenlaApplication::notify(QObject* receiver, QEvent* event)
{
    try
    {
        return QApplication::notify(receiver, event);
    }
    catch (...)
    {
        const std::string report = ReportException(std::current_exception());
        if (!m_reporting)
            ShowCrashReport(QString::fromStdString(report));
        return false;
    }
}

void TZenlaApplication::ShowCrashReport(const QString& report)
{
    m_reporting = true;
    try
    {
        clipboard()->setText(report);
        QMessageBox::critical(activeWindow(), QStringLiteral("异常"),
                              QStringLiteral("发生异常，以下信息已复制到剪贴板:\r\n%1").arg(report));
    }
    catch (...)
    {
        // A failure while reporting must not start another report.
    }
    m_reporting = false;
}
