#pragma once

#include <atomic>

#include <QWebEngineUrlRequestInterceptor>

class QWebEngineProfile;

// The game's network switch: while it is off, every new network request of the page
// (http, https, ws, wss, ftp) is refused. Connections that are already open keep working,
// and the program's own local schemes (data:, blob:, the player's files) are never
// refused.
class CNetworkSwitch final : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CNetworkSwitch)

public:
    explicit CNetworkSwitch(bool netOn, QObject* parent = nullptr);

    void SetNetOn(bool on);
    bool NetOn() const { return m_netOn.load(); }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    std::atomic<bool> m_netOn;
};

// The profile of a game's pages, and of nothing else: off the record, so nothing (cookies,
// cache, storage) reaches the disk, with the network switch on the profile itself. There it
// sees every request of the game's pages, frames, workers and service workers, WebSockets
// included; a switch on the page would miss the service workers'. Its pages play sound
// without a click first, as games do, and never hand a link to the desktop's opener.
QWebEngineProfile* CreateGameProfile(CNetworkSwitch* netSwitch, QObject* parent);
