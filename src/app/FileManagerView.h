#pragma once

#include <functional>

#include <QDBusConnection>
#include <QString>
#include <QUrl>

// Shows a file selected in its folder in the desktop's file manager, asked over the session
// bus (org.freedesktop.FileManager1 ShowItems). When no file manager answers there (no bus,
// no such service, an error), the folder is opened by openFolder instead. The call does not
// block: the answer is awaited in the event loop.
void ShowFileInFileManager(const QString& file, const QDBusConnection& bus,
                           std::function<void(const QUrl& folder)> openFolder);

// The same on the session bus, the folder opened by the desktop's handler for folders.
void ShowFileInFileManager(const QString& file);

// Opens a folder with the desktop's handler for folders.
void OpenFolderInFileManager(const QString& folder);
