#include <gtest/gtest.h>

#include <QApplication>
#include <QNetworkCookie>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <algorithm>

#include "qtsys/QtEnvironment.h"
#include "support/TempFolder.h"
#include "support/qt/QtTestLoop.h"
#include "web/WebProfile.h"

namespace
{
// The web engine can start only once per process: one application for every test here.
void EnsureApplication()
{
    static QApplication* app = []
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        PrepareQtEnvironment();
        static int argc = 1;
        static char name[] = "web_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
}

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
    EnsureApplication();
    TTempFolder folder;
    TWebProfile portal(folder / "Profile", {"127.0.0.1", "www.zenla.example"});
    ASSERT_TRUE(RunQtUntil([&] { return portal.Ready(); }));
    QWebEngineCookieStore* store = portal.Profile()->cookieStore();
    store->setCookie(Cookie("ZNSID", "s1", "127.0.0.1"), QUrl(QStringLiteral("http://127.0.0.1:8080/")));
    store->setCookie(Cookie("wide", "w1", ".zenla.example"), QUrl(QStringLiteral("http://www.zenla.example/")));
    store->setCookie(Cookie("track", "t1", "other.example"), QUrl(QStringLiteral("http://other.example/")));
    ASSERT_TRUE(RunQtUntil([&] { return portal.CookieLines().size() == 2; }));
    RunQtFor(100); // the third one, had it been taken, would be here by now
    auto lines = portal.CookieLines();
    ASSERT_EQ(lines.size(), 2u);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines[0].rfind("ZNSID=s1; HttpOnly; domain=127.0.0.1; path=/", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("wide=w1; HttpOnly; domain=.zenla.example; path=/", 0), 0u) << lines[1];

    store->deleteCookie(Cookie("ZNSID", "s1", "127.0.0.1"), QUrl(QStringLiteral("http://127.0.0.1:8080/")));
    ASSERT_TRUE(RunQtUntil([&] { return portal.CookieLines().size() == 1; }));
    EXPECT_EQ(portal.CookieLines()[0].rfind("wide=w1", 0), 0u);
}
