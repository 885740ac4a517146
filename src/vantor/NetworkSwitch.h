#pragma once

#include <atomic>

#include <QWebEngineUrlRequestInterceptor>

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
