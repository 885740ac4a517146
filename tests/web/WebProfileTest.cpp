/*
 * Tests TWebProfile in two parts: the static DomainMatches rule, checked against a table of cookie
 * domains and hosts, and the profile's cookie lines, which follow the web engine's cookie store
 * for cookies matching the hosts given at construction. Ready turns true only after
 * StartCookieStore or PageLoaded. Cookies set through the store arrive asynchronously, so each
 * check spins the Qt loop until the expected count appears.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QNetworkCookie>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <algorithm>

#include "support/TempFolder.h"
#include "support/qt/QtTestLoop.h"
#include "web/WebProfile.h"
#include "web/WebTestApp.h"

namespace
{
// Fixes the path at / and sets HttpOnly, so only name, value and domain vary between the cookies
// the tests set.
QNetworkCookie Cookie(const char* name, const char* value, const char* domain)
{
    QNetworkCookie cookie(name, value);
    cookie.setDomain(QString::fromUtf8(domain));
    cookie.setPath(QStringLiteral("/"));
    cookie.setHttpOnly(true);
    return cookie;
}
} // namespace

TEST(WebProfile, DomainMatching)
{
    struct TCase
    {
        const char* domain;
        const char* host;
        bool matches;
    };
    const TCase cases[] = {
        {"127.0.0.1", "127.0.0.1", true},
        {".zenla.example", "www.zenla.example", true},
        {"zenla.example", "zenla.example", true},
        {"ZENLA.example", "api.zenla.EXAMPLE", true},
        {"zenla.example", "evilzenla.example", false},
        {"www.zenla.example", "zenla.example", false},
        {"0.0.1", "127.0.0.1", false},
        {"", "zenla.example", false},
        {"example", "zenla.example", true},
        {"other.example", "zenla.example", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TWebProfile::DomainMatches(c.domain, c.host), c.matches) << c.domain << " / " << c.host;
}

// The cookies handed to a game host: the operator's only, each with its domain and path,
// following additions and removals in the store.
TEST(WebProfile, CookieLinesFollowTheStore)
{
    EnsureWebTestApplication();
    TTempFolder folder;
    TWebProfile portal(folder / "Profile", {"127.0.0.1", "www.zenla.example"});
    portal.StartCookieStore();
    ASSERT_TRUE(RunQtUntil([&] { return portal.Ready(); }));
    QWebEngineCookieStore* store = portal.Profile()->cookieStore();
    store->setCookie(Cookie("ZNSID", "s1", "127.0.0.1"), QUrl(QStringLiteral("http://127.0.0.1:8080/")));
    store->setCookie(Cookie("wide", "w1", ".zenla.example"), QUrl(QStringLiteral("http://www.zenla.example/")));
    store->setCookie(Cookie("track", "t1", "other.example"), QUrl(QStringLiteral("http://other.example/")));
    // A lasting cookie keeps its expiry and its Secure flag on the way to the host.
    QNetworkCookie lasting = Cookie("keep", "k1", "www.zenla.example");
    lasting.setHttpOnly(false);
    lasting.setSecure(true);
    lasting.setExpirationDate(QDateTime(QDate(2040, 1, 2), QTime(3, 4, 5), Qt::UTC));
    store->setCookie(lasting, QUrl(QStringLiteral("https://www.zenla.example/")));
    ASSERT_TRUE(RunQtUntil([&] { return portal.CookieLines().size() == 3; }));
    RunQtFor(100); // the foreign one, had it been taken, would be here by now
    auto lines = portal.CookieLines();
    ASSERT_EQ(lines.size(), 3u);
    // Sorting removes any dependence on arrival order; rfind(prefix, 0) == 0 is a prefix test, so
    // whatever follows path=/ is not checked.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines[0].rfind("ZNSID=s1; HttpOnly; domain=127.0.0.1; path=/", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "keep=k1; secure; expires=Mon, 02-Jan-2040 03:04:05 GMT; domain=.www.zenla.example; path=/");
    EXPECT_EQ(lines[2].rfind("wide=w1; HttpOnly; domain=.zenla.example; path=/", 0), 0u) << lines[2];

    // The deleted cookie repeats the name, domain and path it was set with, and its line then
    // leaves the list.
    store->deleteCookie(Cookie("ZNSID", "s1", "127.0.0.1"), QUrl(QStringLiteral("http://127.0.0.1:8080/")));
    ASSERT_TRUE(RunQtUntil([&] { return portal.CookieLines().size() == 2; }));
    EXPECT_EQ(portal.CookieLines()[0].rfind("wide=w1", 0), 0u);
}

// The program's first page starts the store: no blank page of its own is needed then.
TEST(WebProfile, ReadyOnceAPageOfTheOwnerHasLoaded)
{
    EnsureWebTestApplication();
    TTempFolder folder;
    TWebProfile portal(folder / "Profile", {"127.0.0.1"});
    QWebEnginePage page(portal.Profile());
    bool loaded = false;
    QObject::connect(&page, &QWebEnginePage::loadFinished, [&loaded] { loaded = true; });
    page.setHtml(QStringLiteral("<p>game centre</p>"));
    ASSERT_TRUE(RunQtUntil([&] { return loaded; }));
    // A finished load alone does not make the profile ready; the owner's PageLoaded call does,
    // without StartCookieStore.
    EXPECT_FALSE(portal.Ready());
    portal.PageLoaded();
    EXPECT_TRUE(portal.Ready());
    portal.Profile()->cookieStore()->setCookie(Cookie("ZNSID", "s2", "127.0.0.1"),
                                               QUrl(QStringLiteral("http://127.0.0.1:8080/")));
    ASSERT_TRUE(RunQtUntil([&] { return portal.CookieLines().size() == 1; }));
    EXPECT_EQ(portal.CookieLines()[0].rfind("ZNSID=s2;", 0), 0u);
}
