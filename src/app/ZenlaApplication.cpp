#include "app/ZenlaApplication.h"

#include <exception>

#include <QClipboard>
#include <QMessageBox>
#include <QMetaObject>

#include <unistd.h>

#include "common/MainThread.h"
#include "common/QbExceptionLog.h"
#include "common/QbLog.h"

TZenlaApplication::TZenlaApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    InstallMainThread([](std::function<void()> call)
                      { QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection); });
}

TZenlaApplication::~TZenlaApplication()
{
    UninstallMainThread();
}

void TZenlaApplication::PrepareEnvironment()
{
    // Embedding game windows, shaped windows and key grabs need X11 (XWayland elsewhere).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // The web engine's sandbox cannot run as root; never switch it off for normal users.
    if (::geteuid() == 0)
    {
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!flags.contains("--no-sandbox"))
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --no-sandbox").trimmed());
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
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
