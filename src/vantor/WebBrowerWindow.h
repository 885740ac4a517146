#pragma once

#include <QStringList>
#include <QTimer>
#include <QUrl>

#include "vantor/GameRunWindow.h"

class CNetworkSwitch;
class TWebCallExternal;
class QWebEngineNewWindowRequest;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

// A web game: the game page in a web view, window.external for the page, pop-ups turned
// into "open this address" records, sound and network switches, and input blocking. The
// page's profile lives in memory only: nothing (cookies, cache, storage) reaches the disk.
class CWebBrowerWindow final : public CGameRunWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CWebBrowerWindow)

public:
    // How long the game waits for the portal's cookies to be stored before it starts anyway.
    static constexpr int kCookieWaitMs = 2000;

    CWebBrowerWindow(const HostConfig& config, QStringList allowedOrigins, int parentId);
    ~CWebBrowerWindow() override;

    bool Init() override;
    void Uninit() override;

protected:
    void OnCreate() override;
    void OnCopyData(quint32 id, const QByteArray& payload) override;
    bool PreTranslateMessage(QEvent* event) override;

private:
    void StartGame();
    void SetSound(bool on);
    void ApplyCookies(const QByteArray& payload);
    void TakeStartUrl(const QByteArray& payload);
    void OnCookieAdded();
    void OnWebCall(int cmdId, const QString& param, const QString& param2);
    void OnNewWindow(QWebEngineNewWindowRequest& request);

    const QStringList m_allowedOrigins;
    const int m_parentId;
    QUrl m_url;
    QWebEngineProfile* m_profile = nullptr;
    QWebEnginePage* m_page = nullptr;
    QWebEngineView* m_view = nullptr;
    TWebCallExternal* m_external = nullptr;
    CNetworkSwitch* m_netSwitch = nullptr;
    bool m_inputBlocked = false;
    bool m_started = false;
    int m_cookiesAwaited = 0;
    QTimer m_cookieWait;
};
