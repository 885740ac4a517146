#pragma once

#include <cstdint>

#include <QList>
#include <QNetworkCookie>
#include <QObject>

class QWebEnginePage;
class QWebEngineProfile;

// What a cleanup request asks of a web profile (the bits of the cleanup library's browser
// data): 1 the HTTP cache, 2 the cookies, 4 the visited links and the pages' histories.
constexpr std::uint32_t kClearHttpCache = 1;
constexpr std::uint32_t kClearCookies = 2;
constexpr std::uint32_t kClearHistory = 4;

// A copy of a profile's cookies as the engine reports them. Once the HTTP cache is cleared
// the engine restarts the profile's network context, and every cookie held only in memory
// (all of an off-the-record profile's, the session cookies of a stored one) goes with it:
// the copy puts them back. Made a child of the profile; ClearBrowserData finds it there.
class TCookieKeeper final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TCookieKeeper)

public:
    explicit TCookieKeeper(QWebEngineProfile* profile);
    // Sets every kept cookie again a few times over the next seconds: the restart comes
    // once the engine has dropped the cache, with no signal of its own.
    void RestoreAfterCacheClear();
    int Count() const { return static_cast<int>(m_cookies.size()); }

private:
    void Restore();

    QWebEngineProfile* m_profile;
    QList<QNetworkCookie> m_cookies;
};

// Clears what of profile and of its pages. The engine gives no completion signal for the
// HTTP cache: the request, once accepted, counts as done (the engine drops the cache
// before it serves the next request of the profile). Cookies are kept unless asked for
// (through the profile's TCookieKeeper, when it has one). False for a null profile.
bool ClearBrowserData(QWebEngineProfile* profile, const QList<QWebEnginePage*>& pages, std::uint32_t what);
