// The reference of the start-up benchmark: the least program that shows the game centre,
// one QWebEngineView in a window of the main window's size, with its web storage in a
// folder of its own (a fresh one per run, as ours starts with a fresh home).
// Usage: bare_startup <page address> <storage folder>
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "qtsys/QtEnvironment.h"

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: bare_startup <page address> <storage folder>\n");
        return 2;
    }
    PrepareQtEnvironment(); // the same platform and engine switches as ours
    QApplication app(argc, argv);
    const QString storage = QString::fromLocal8Bit(argv[2]);
    QWebEngineProfile profile(QStringLiteral("bench"));
    profile.setPersistentStoragePath(storage + QStringLiteral("/storage"));
    profile.setCachePath(storage + QStringLiteral("/cache"));
    QWebEngineView view;
    view.setPage(new QWebEnginePage(&profile, &view));
    view.resize(680, 450);
    view.load(QUrl(QString::fromUtf8(argv[1])));
    view.show();
    // The view (and its page) goes before the profile: it is declared after it.
    return app.exec();
}
