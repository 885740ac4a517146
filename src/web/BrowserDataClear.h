#pragma once

#include <cstdint>

#include <QList>

class QWebEnginePage;
class QWebEngineProfile;

// What a cleanup request asks of a web profile (the bits of the cleanup library's browser
// data): 1 the HTTP cache, 2 the cookies, 4 the visited links and the pages' histories.
constexpr std::uint32_t kClearHttpCache = 1;
constexpr std::uint32_t kClearCookies = 2;
constexpr std::uint32_t kClearHistory = 4;

// Clears what of profile and of its pages. The engine gives no completion signal for the
// HTTP cache: the request, once accepted, counts as done (the engine drops the cache
// before it serves the next request of the profile). Cookies are kept unless asked for.
// False for a null profile.
bool ClearBrowserData(QWebEngineProfile* profile, const QList<QWebEnginePage*>& pages, std::uint32_t what);
