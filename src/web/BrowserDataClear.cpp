/*
 * Keeps a copy of a profile's cookies and clears browser data by bit. TCookieKeeper follows the
 * store's added and removed signals. When ClearBrowserData clears only the cache, it asks the
 * keeper found among the profile's direct children to set its copy again at 200, 700, 1500 and
 * 3000 ms.
 */
#include "web/BrowserDataClear.h"

#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>

namespace
{
// When the kept cookies are set again after a cache clear, in ms.
constexpr int kRestoreDelaysMs[] = {200, 700, 1500, 3000};
} // namespace

TCookieKeeper::TCookieKeeper(QWebEngineProfile* profile) : QObject(profile), m_profile(profile)
{
    QWebEngineCookieStore* store = profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this,
            [this](const QNetworkCookie& cookie)
            {
                // Removing any cookie with the same identifier first keeps one entry per name,
                // domain and path, holding the newest value.
                m_cookies.removeIf([&cookie](const QNetworkCookie& kept) { return kept.hasSameIdentifier(cookie); });
                m_cookies.push_back(cookie);
            });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this,
            [this](const QNetworkCookie& cookie)
            { m_cookies.removeIf([&cookie](const QNetworkCookie& kept) { return kept.hasSameIdentifier(cookie); }); });
}

void TCookieKeeper::RestoreAfterCacheClear()
{
    // Each delay sets the whole copy again, so a restart that comes after an earlier pass is still
    // covered by a later one.
    for (const int delay : kRestoreDelaysMs)
        QTimer::singleShot(delay, this, &TCookieKeeper::Restore);
}

void TCookieKeeper::Restore()
{
    for (const QNetworkCookie& cookie : m_cookies)
        m_profile->cookieStore()->setCookie(cookie);
}

bool ClearBrowserData(QWebEngineProfile* profile, const QList<QWebEnginePage*>& pages, std::uint32_t what)
{
    if (!profile)
        return false;
    if (what & kClearHttpCache)
    {
        profile->clearHttpCache();
        if (!(what & kClearCookies))
            if (auto* keeper = profile->findChild<TCookieKeeper*>(QString(), Qt::FindDirectChildrenOnly))
                keeper->RestoreAfterCacheClear();
    }
    if (what & kClearCookies)
        profile->cookieStore()->deleteAllCookies();
    if (what & kClearHistory)
    {
        profile->clearAllVisitedLinks();
        // Only pages of this profile lose their history; pages of other profiles and null entries
        // are skipped.
        for (QWebEnginePage* page : pages)
            if (page && page->profile() == profile)
                page->history()->clear();
    }
    return true;
}
