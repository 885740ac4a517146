/*
 * Reveals a file in the desktop's file manager through an asynchronous D-Bus ShowItems call, or
 * opens its folder with a supplied callback when there is no bus connection or the call returns an
 * error. The single-argument overload binds the session bus and the desktop's URL handler to that
 * logic. Opening a plain folder goes straight to the desktop's URL handler.
 */
#include "app/FileManagerView.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

#include "common/QbLog.h"

namespace
{
const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kObject = QStringLiteral("/org/freedesktop/FileManager1");
constexpr int kAnswerTimeoutMs = 5000;
} // namespace

void ShowFileInFileManager(const QString& file, const QDBusConnection& bus,
                           std::function<void(const QUrl& folder)> openFolder)
{
    // The folder is worked out before the call so that both the no-bus path and the error reply
    // can fall back to it.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(file).absolutePath());
    if (!bus.isConnected())
    {
        openFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kService, QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id, which is left empty here.
    call << QStringList{QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString(QUrl::FullyEncoded)}
         << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerTimeoutMs));
    // The watcher is the connection's context and deletes itself after the reply, so the lambda,
    // with its copy of openFolder, lives exactly as long as the pending call. A successful reply
    // does nothing further.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder, openFolder = std::move(openFolder)]
                     {
                         const QDBusPendingReply<> reply = *watcher;
                         if (reply.isError())
                         {
                             QbLogFmt("file manager: %s; the folder is opened instead",
                                      qPrintable(reply.error().name()));
                             openFolder(folder);
                         }
                         watcher->deleteLater();
                     });
}

void ShowFileInFileManager(const QString& file)
{
    ShowFileInFileManager(file, QDBusConnection::sessionBus(),
                          [](const QUrl& folder) { QDesktopServices::openUrl(folder); });
}

void OpenFolderInFileManager(const QString& folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}
