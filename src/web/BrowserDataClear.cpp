#include "web/BrowserDataClear.h"

#include <QWebEngineCookieStore>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>

bool ClearBrowserData(QWebEngineProfile* profile, const QList<QWebEnginePage*>& pages, std::uint32_t what)
{
    if (!profile)
        return false;
    if (what & kClearHttpCache)
        profile->clearHttpCache();
    if (what & kClearCookies)
        profile->cookieStore()->deleteAllCookies();
    if (what & kClearHistory)
    {
        profile->clearAllVisitedLinks();
        for (QWebEnginePage* page : pages)
            if (page && page->profile() == profile)
                page->history()->clear();
    }
    return true;
}
