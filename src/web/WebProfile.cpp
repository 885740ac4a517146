/*
 * Sets up the one web engine profile shared by the operator's pages and keeps a list of that
 * profile's cookies whose domain matches an operator host. The constructor sets the storage paths,
 * refuses downloads and connects the cookie store's added and removed notices to OnCookieAdded and
 * OnCookieRemoved. The store reports stored cookies only after a page of the profile has loaded.
 * So either the owner calls PageLoaded, or StartCookieStore loads a blank page that calls it.
 * PageLoaded asks the store for all cookies once and sets Ready. Each change to the list emits
 * OnCookiesChanged, and CookieLines turns the list into Set-Cookie lines.
 */
#include "web/WebProfile.h"

#include "web/BrowserDataClear.h"

#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <algorithm>

#include "common/QbLog.h"

namespace
{
// A host with any colon counts as an IPv6 address, and one of only digits and dots counts as IPv4.
// An empty host also passes all_of, but DomainMatches rejects empty names before asking.
bool IsIpAddress(const std::string& host)
{
    return host.find(':') != std::string::npos ||
           std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Lowers ASCII letters only, byte by byte, so UTF-8 bytes above 0x7F pass unchanged and the result
// does not depend on the locale.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// A cookie's identity is its name, domain and path; value and expiry are ignored, so a cookie
// added again with a new value replaces the old entry instead of adding a second one.
bool SameCookie(const QNetworkCookie& a, const QNetworkCookie& b)
{
    return a.name() == b.name() && a.domain() == b.domain() && a.path() == b.path();
}
} // namespace

TWebProfile::TWebProfile(const std::filesystem::path& storageFolder, std::vector<std::string> operatorHosts,
                         QObject* parent)
    : QObject(parent), m_operatorHosts(std::move(operatorHosts))
{
    for (std::string& host : m_operatorHosts)
        host = Lower(host);
    m_profile = new QWebEngineProfile(QStringLiteral("Portal"), this);
    const QString folder = QString::fromStdString(storageFolder.string());
    m_profile->setPersistentStoragePath(folder);
    m_profile->setCachePath(folder + QStringLiteral("/Cache"));
    // Lasting cookies (the portal's "remember me") survive a restart; session cookies end
    // with the program.
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    // Parented to the profile, so it lives as long as the profile does; nothing here keeps a
    // pointer to it.
    new TCookieKeeper(m_profile); // its session cookies outlive a cache clear
    // Pages download nothing: games come through the program's own downloader.
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest* download)
            {
                QbLog().Log("TWebProfile: refused a download that a page started");
                download->cancel();
            });
    QWebEngineCookieStore* store = m_profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, &TWebProfile::OnCookieAdded);
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, &TWebProfile::OnCookieRemoved);
}

TWebProfile::~TWebProfile() = default;

void TWebProfile::StartCookieStore()
{
    // A second call, or a call after PageLoaded, does nothing, so at most one warm-up page is
    // made.
    if (m_storeStarting || m_ready)
        return;
    m_storeStarting = true;
    // The store starts working with the profile's first loaded page: a blank one. The
    // stored cookies then arrive as additions.
    auto* warmUp = new QWebEnginePage(m_profile, this);
    connect(warmUp, &QWebEnginePage::loadFinished, this,
            [this, warmUp]
            {
                // deleteLater rather than delete, because the page is still inside its own
                // loadFinished emission.
                warmUp->deleteLater();
                PageLoaded();
            });
    warmUp->setHtml(QString());
}

void TWebProfile::PageLoaded()
{
    // The owner may report each of its loads, and the warm-up page reports too; only the first
    // call loads the cookies and emits OnReady.
    if (m_ready)
        return;
    // The stored cookies come back through cookieAdded, so they reach m_cookies only through
    // OnCookieAdded's operator filter.
    m_profile->cookieStore()->loadAllCookies();
    m_ready = true;
    emit OnReady();
}

bool TWebProfile::DomainMatches(const std::string& cookieDomain, const std::string& host)
{
    std::string domain = Lower(cookieDomain);
    if (!domain.empty() && domain.front() == '.')
        domain.erase(0, 1);
    const std::string name = Lower(host);
    if (domain.empty() || name.empty())
        return false;
    if (domain == name)
        return true;
    return !IsIpAddress(name) && name.size() > domain.size() && name.ends_with(domain) &&
           name[name.size() - domain.size() - 1] == '.';
}

bool TWebProfile::ForOperator(const QNetworkCookie& cookie) const
{
    const std::string domain = cookie.domain().toStdString();
    return std::any_of(m_operatorHosts.begin(), m_operatorHosts.end(),
                       [&domain](const std::string& host) { return DomainMatches(domain, host); });
}

void TWebProfile::OnCookieAdded(const QNetworkCookie& cookie)
{
    if (!ForOperator(cookie))
        return;
    // Drops an earlier cookie with the same name, domain and path first, so the list holds one
    // entry per identity.
    m_cookies.removeIf([&cookie](const QNetworkCookie& known) { return SameCookie(known, cookie); });
    m_cookies.append(cookie);
    emit OnCookiesChanged();
}

void TWebProfile::OnCookieRemoved(const QNetworkCookie& cookie)
{
    // removeIf returns how many were dropped. A cookie that never passed ForOperator is not in the
    // list, so its removal emits nothing.
    if (m_cookies.removeIf([&cookie](const QNetworkCookie& known) { return SameCookie(known, cookie); }) > 0)
        emit OnCookiesChanged();
}

std::vector<std::string> TWebProfile::CookieLines() const
{
    std::vector<std::string> lines;
    // Taken by value, so setting the path changes this copy and not m_cookies.
    for (QNetworkCookie cookie : m_cookies)
    {
        // A cookie without a path gets "/", so every line names a Path.
        if (cookie.path().isEmpty())
            cookie.setPath(QStringLiteral("/"));
        const QByteArray line = cookie.toRawForm(QNetworkCookie::Full);
        // A value with a line break cannot travel as one line; the store never makes one.
        if (line.contains('\n') || line.contains('\r') || line.contains('\0'))
            continue;
        lines.push_back(line.toStdString());
    }
    return lines;
}
