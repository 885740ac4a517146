#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QList>
#include <QNetworkCookie>
#include <QObject>

class QWebEngineProfile;

// The web profile of the operator's pages in the main program. The portal pages and the
// hidden login check share it, so the portal's login session is one session; its cookies
// and cache live in storageFolder. The profile's cookies are followed as the store reports
// them, so that a game host can be given the portal's session before its first page.
class TWebProfile final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TWebProfile)

public:
    // operatorHosts: the hosts of the operator's servers (deploy.ini); only their cookies
    // are handed on.
    TWebProfile(const std::filesystem::path& storageFolder, std::vector<std::string> operatorHosts,
                QObject* parent = nullptr);
    ~TWebProfile() override;

    QWebEngineProfile* Profile() const { return m_profile; }
    // The cookie store answers only once a page of the profile has loaded: until then
    // CookieLines knows nothing of the stored cookies. The owner says when a page of its
    // own has loaded (PageLoaded), or has a blank page loaded for the store
    // (StartCookieStore, once). Ready follows.
    void PageLoaded();
    void StartCookieStore();
    bool Ready() const { return m_ready; }

    // The profile's cookies for the operator's hosts as Set-Cookie header values, each
    // naming its Domain and Path (the form record 120 carries to a game host).
    std::vector<std::string> CookieLines() const;

    // Whether a cookie of that domain is sent to host (RFC 6265 domain matching; a
    // leading '.' is ignored; an IP address matches only itself).
    static bool DomainMatches(const std::string& cookieDomain, const std::string& host);

signals:
    void OnReady();
    void OnCookiesChanged();

private:
    void OnCookieAdded(const QNetworkCookie& cookie);
    void OnCookieRemoved(const QNetworkCookie& cookie);
    bool ForOperator(const QNetworkCookie& cookie) const;

    std::vector<std::string> m_operatorHosts;
    QWebEngineProfile* m_profile = nullptr;
    QList<QNetworkCookie> m_cookies;
    bool m_storeStarting = false;
    bool m_ready = false;
};
