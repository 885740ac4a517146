#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include "common/QbCriticalSection.h"
#include "hosting/Vantor.h"

class IWebCallDispatcher;

// Runs the game hosts: owns every running game (TVantor) and receives their records.
// Everything runs on the main thread; no call ever waits for a host.
class TCoreManager final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TCoreManager)

public:
    // Web host ids are this + 1, + 2, ... in the order of starts, never reused.
    static constexpr std::int64_t kFirstWebHostId = 500;

    // What the manager needs from the program around it; every member may be empty.
    struct THooks
    {
        // A web game's page asked for a new window on this address (record 203).
        std::function<void(const QString& url)> OpenUrl;
        // The portal session's Set-Cookie lines, sent to each new host before its first
        // navigation.
        std::function<std::vector<std::string>()> PortalCookies;
        // Whether Flash games may use the network.
        std::function<bool()> FlashNetEnabled;
    };

    explicit TCoreManager(std::filesystem::path hostProgram, QObject* parent = nullptr);
    // Closes every host.
    ~TCoreManager() override;

    void SetHooks(THooks hooks) { m_hooks = std::move(hooks); }
    const THooks& Hooks() const { return m_hooks; }
    void SetWebCallDispatcher(IWebCallDispatcher* dispatcher) { m_dispatcher = dispatcher; }
    const std::filesystem::path& HostProgram() const { return m_hostProgram; }

    // True with a new game; false with the Flash game of that id that already runs. A game
    // whose host ended is started again (true) in its place.
    bool StartFlashGame(QWidget* panel, const QString& url, TVantor*& game, QSize designSize, std::int64_t gameId);
    // True with a new game; false with the running one of the same game for the same user
    // (only for a game id and a user id above 0; user 0 always gets a new one).
    bool StartWebGame(QWidget* panel, const QString& title, bool tempUser, TVantor*& game, int userId,
                      const TServiceUrls& serviceUrls, const QString& url, std::int64_t gameId);
    TVantor* FindByHostId(std::int64_t hostId);
    void ResizeHost(const QRect& panelRect, std::int64_t hostId);
    bool MuteAll() const { return m_muteAll; }
    void SetMuteAll(bool mute);
    // Closes the game's host and frees it.
    void RemoveGame(std::int64_t hostId);
    // A game that ended starts again in its panel as a new game object (a web game gets a
    // new host id); nullptr when it is not one of ours.
    TVantor* RestartGame(TVantor* game);
    std::vector<TVantor*> Games() const { return m_games; }
    // Asks every running host to clear the browser data of its game (record 122) and
    // returns the hosts asked; each answers through OnBrowserDataCleared.
    std::vector<std::int64_t> ClearBrowserData(std::uint32_t request, std::uint32_t what);

signals:
    void OnGameAdded(TVantor* game);
    void OnGameRemoved(std::int64_t hostId);
    void OnGameStateChanged(TVantor* game);
    // A key press the main program handles itself (Escape, F3, F4, F11 as virtual-key
    // codes) was made in a game (record 201).
    void OnHostKey(quint32 virtualKey);
    // A host's answer to ClearBrowserData (record 123).
    void OnBrowserDataCleared(std::int64_t hostId, std::uint32_t request, bool done);

private:
    friend class TVantor;
    TVantor* AddGame(QWidget* panel, TVantorParams params);
    // The running game for a start request (false), or, when its host has ended, the game
    // started again (true).
    bool Reuse(TVantor* running, TVantor*& game);
    // From a game's channel: records 201, 202, 203 and 123.
    void OnHostRecord(TVantor& game, quint32 id, const QByteArray& payload);
    void Forget(TVantor* game);

    const std::filesystem::path m_hostProgram;
    THooks m_hooks;
    IWebCallDispatcher* m_dispatcher = nullptr;
    bool m_muteAll = false;
    std::vector<TVantor*> m_games;
    std::atomic<std::int64_t> m_nextHostId{kFirstWebHostId};
    TQbCriticalSection m_lock{"TWebPanelManager"};
};
