#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QString>

class QWidget;
class TCoreManager;
class TGameInfoFetcher;
class TGameManager;
class TInternetDownloader;
class TServerApi;
class TVantor;
struct TGameInfo;
struct TGameItem;

// The launch operations of web and Flash games: find the game (fetching its description
// when the catalogue lacks it), choose its start address and start its host in the game
// panel. Client games start with the transfer manager; here they leave a log line.
// Everything runs on the main thread.
class TGameLauncher final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TGameLauncher)

public:
    // LaunchGame modes: 0 a start from the catalogue or a page, 1 a page's new request (both
    // alike), 2 a saved account of an account group (the signed login address).
    static constexpr int kModeSavedAccount = 2;

    struct TServices
    {
        TGameManager& Games;
        TCoreManager& Hosts;
        TGameInfoFetcher& Fetcher;
        TInternetDownloader& Downloader;
        const TServerApi& Api;
    };
    // What the launcher asks of the program around it.
    struct THooks
    {
        std::function<QWidget*()> GamePanel; // nullptr: no game can start
        std::function<int()> UserId;         // -1 when logged out
        std::function<bool()> TempUser;
        std::function<bool()> Running; // the program's run state is "running"
        // After a web game's first start: its desktop shortcut, later, when the options ask.
        std::function<void(std::int64_t gameId)> ScheduleShortcut;
        std::function<int()> DotsPerInch;                  // the screen's
        std::function<std::filesystem::path()> GameFolder; // the option GamePath (the root)
        // Asks for the game's picture ahead of its start, so its icon is at hand later.
        std::function<void(std::int64_t gameId)> PrefetchIcon;
        // A game was started or chosen for download: it becomes the latest of the user's games.
        std::function<void(std::int64_t gameId)> GamePlayed;
        // Client games: start the installed game file (or its installer); show the game's page
        // and queue its download.
        std::function<bool(const TGameItem& item, bool installer)> LaunchClientGame;
        std::function<void(int kind, int downType, const QString& hash, const QString& name, std::int64_t gameId)>
            StartDownload;
    };

    TGameLauncher(TServices services, THooks hooks, QObject* parent = nullptr);
    ~TGameLauncher() override;

    void OpenGameById(std::int64_t gameId);
    // A page's description of a game to start (command 103, record 701): a JSON object with
    // the objects "info1" and "info2". False when it is not one.
    bool OpenGameFromInfo(const QString& json);
    // The same, read; false when its kind is none that opens.
    bool OpenGameFromInfo(const TGameInfo& info);
    void OpenWebGame(const QString& name, const QString& url, bool newRequest, const QString& forum,
                     const QString& support, const QString& pay, const QString& home, std::int64_t gameId);
    // movieUrl: where a Flash game's movie can be fetched when the catalogue has no address
    // for it yet (a page's description names it).
    void OpenOrDownloadGame(int kind, int downType, const QString& hash, const QString& name, std::int64_t gameId,
                            const QString& movieUrl = {});
    void LaunchGame(const TGameItem& item, int userId, int mode, const std::string& password);

signals:
    // A game's host runs in the panel: a new one, or the running one brought forward.
    void OnGameShown(TVantor* game, bool isNew);

private:
    void LaunchFlashGame(const TGameItem& item);
    // A movie that is not installed yet is fetched from its web address into the game's
    // folder, then started from there.
    void InstallMovie(const TGameItem& item);
    void StartFlashHost(const TGameItem& item, const QString& movie, int width, int height);
    void LaunchWebGame(const TGameItem& item, int userId, int mode, const std::string& password);
    void Played(std::int64_t gameId);
    void Show(TVantor* game, bool isNew);

    TServices m_services;
    THooks m_hooks;
};
