// The web game's page-facing parts in a real web engine (offscreen): window.external and
// who gets it, and the network switch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "hosting/HostRecords.h"
#include "qtsys/QtEnvironment.h"
#include "support/qt/QtTestLoop.h"
#include "support/qt/TinyHttpServer.h"
#include "vantor/NetworkSwitch.h"
#include "web/WebCallExternal.h"

namespace
{
// The web engine can start only once per process: one application for every test here.
void EnsureApplication()
{
    // The lambda runs once, the first time any test here needs the application, because it
    // initialises a function-local static. The QApplication is never deleted, so every later test
    // reuses it until the process exits.
    static QApplication* app = []
    {
        // The platform is set to offscreen only when none is chosen, so a caller who sets
        // QT_QPA_PLATFORM keeps that choice. The tests then run without a display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        PrepareQtEnvironment();
        // QApplication keeps references to argc and argv for its whole life, so both are static
        // and outlive this lambda. The argv array ends with the usual null entry.
        static int argc = 1;
        static char name[] = "vantor_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)app;
}

// One WebCall signal as the bridge delivered it: the numeric id and both string parameters. The
// defaulted == lets whole vectors of calls be compared in EXPECT_EQ.
struct TCall
{
    int Id;
    QString Param;
    QString Param2;
    bool operator==(const TCall&) const = default;
};

// Gives gtest a way to print a TCall, so a failed comparison of call lists shows each id and
// parameter.
std::ostream& operator<<(std::ostream& out, const TCall& call)
{
    return out << call.Id << " " << call.Param.toStdString() << " " << call.Param2.toStdString();
}

// Reports a page's findings through a fixed call (999) so the test can read them.
constexpr const char* kGamePage = R"(<!DOCTYPE html><html><body><script>
var ext = window.external;
function report(what) { ext.DoWebCall(999, '"report"', JSON.stringify(what)); }
window.addEventListener('message', function (e) { if (e.data && e.data.frame) report(e.data.frame); });
report({version: ext.GetVersion(), parentId: ext.GetParentID(), ready: ext.ReadyNotify() === undefined,
        qt: typeof qt});
ext.DoWebCall(1, 'a', 'b');
ext.DoWebCall('2', 'a', 'b');
ext.DoWebCall(3, 'a');
ext.DoWebCall(4, 'a', 'b', 'c');
ext.DoWebCall(5.5, 'a', 'b');
ext.DoWebCall(6, null, 'b');
ext.DoWebCall(7, 'a', {});
ext.DoWebCall(4294967296, 'a', 'b');
ext.DoWebCall(-8, '{"x":"|\u0000"}', '');
try { ext.DoWebCall(9, 'x'.repeat(%1), 'y'); } catch (e) { report(e.name); }
window.external = null;
ext.DoWebCall(10, '', '');
%2
</script></body></html>)";

// Loaded by the game page into two iframes on different hosts. A frame that sees DoWebCall calls
// id 20 with its own host. A frame that does not see it posts a hand-made relay message to the top
// window, trying to inject call 666. Either way it posts its findings to the parent, whose message
// listener turns them into a 999 report. The test then expects 20 from the allowed host only, and
// never 666.
constexpr const char* kFramePage = R"(<!DOCTYPE html><html><body><script>
var offered = !!window.external && typeof window.external.DoWebCall === 'function';
if (offered) window.external.DoWebCall(20, location.host, '');
if (!offered) window.top.postMessage('\u0001zenla-webcall\u0001[666,"forged",""]', '*');
window.parent.postMessage({frame: {host: location.host, offered: offered}}, '*');
</script></body></html>)";

class WebGameTest : public ::testing::Test
{
protected:
    // The server needs the application's event loop, so it is made after it.
    WebGameTest() : m_app((EnsureApplication(), 0)) {}

    void SetUp() override
    {
        // Each test depends on the local server, so nothing else runs if it failed to bind.
        ASSERT_TRUE(m_server.Listening());
        m_server.AddPage("/frame.html", kFramePage);
        // Each test gets a fresh default-constructed profile, which is off-the-record. Storage and
        // service workers from one test therefore never reach the next.
        m_profile = std::make_unique<QWebEngineProfile>();
        m_page = std::make_unique<QWebEnginePage>(m_profile.get());
    }

    void TearDown() override
    {
        // The page is deleted before its profile: Qt WebEngine requires a profile to outlive the
        // pages that use it.
        m_page.reset();
        m_profile.reset();
    }

    // The bridge is parented to the page, so the page deletes it and m_external is only a borrowed
    // pointer. 4321 is the value the page later reads back through GetParentID. Every WebCall,
    // including the 999 reports, is appended to m_calls in arrival order. The tests call this
    // before Load, so the page's first script already finds window.external.
    void Attach(const QStringList& origins)
    {
        m_external =
            new TWebCallExternal(origins, 4321, kMaxWebCallChars, TWebCallExternal::TCallTypes::Strict, m_page.get());
        QObject::connect(m_external, &TWebCallExternal::WebCall,
                         [this](int id, const QString& p, const QString& p2) {
                             m_calls.push_back({id, p, p2});
                         });
        m_external->Attach(m_page.get());
    }

    // Spins the event loop until loadFinished fires or 20 seconds pass, and returns false on a
    // failed load or a timeout, since ok stays false. The connection is removed afterwards because
    // the lambda holds references to these locals, which a later signal would otherwise write
    // through.
    bool Load(const QString& url)
    {
        bool done = false;
        bool ok = false;
        const auto connection = QObject::connect(m_page.get(), &QWebEnginePage::loadFinished,
                                                 [&](bool result) { done = true, ok = result; });
        m_page->load(QUrl(url));
        RunQtUntil([&] { return done; }, 20000);
        QObject::disconnect(connection);
        return ok;
    }

    // The page sends JSON.stringify output as the second parameter of call 999. Wrapping it in
    // brackets lets a bare value parse as well as an object: the text "RangeError" with its quotes
    // becomes ["RangeError"], and at(0) gives the string back.
    std::vector<QJsonValue> Reports() const
    {
        std::vector<QJsonValue> reports;
        for (const auto& call : m_calls)
            if (call.Id == 999)
                reports.push_back(QJsonDocument::fromJson(("[" + call.Param2 + "]").toUtf8()).array().at(0));
        return reports;
    }

    // Every relayed call except the 999 reports, in arrival order, so a test can compare the
    // game's real calls exactly.
    std::vector<TCall> Calls() const
    {
        std::vector<TCall> calls;
        for (const auto& call : m_calls)
            if (call.Id != 999)
                calls.push_back(call);
        return calls;
    }

    QString Origin(const QString& host) const { return QStringLiteral("http://%1:%2").arg(host).arg(m_server.Port()); }

    // Exists only so that EnsureApplication runs during member initialisation. Members are built
    // in declaration order, so this one must stay ahead of m_server, which needs the application.
    int m_app;
    TTinyHttpServer m_server;
    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<QWebEnginePage> m_page;
    TWebCallExternal* m_external = nullptr;
    std::vector<TCall> m_calls;
};

TEST_F(WebGameTest, AllowedPagesCallInOrderAndOnlyWellFormedCallsPass)
{
    const QString frames = QStringLiteral("var f = document.createElement('iframe'); f.src = '%1';"
                                          "document.body.appendChild(f);"
                                          "var g = document.createElement('iframe'); g.src = '%2';"
                                          "document.body.appendChild(g);")
                               .arg(m_server.Url("127.0.0.1", "/frame.html"), m_server.Url("localhost", "/frame.html"));
    // QString::arg fills the lowest marker first. %1 becomes kMaxWebCallChars, the length of the
    // repeated string in call 9, and %2 becomes the frame script, which then runs at the end of
    // the game page's script.
    m_server.AddPage("/game.html", QString::fromUtf8(kGamePage).arg(kMaxWebCallChars).arg(frames).toUtf8());
    // The second origin is never loaded. It only shows that extra entries in the list do not get
    // in the way.
    Attach({Origin("127.0.0.1"), QStringLiteral("http://portal.example")});
    ASSERT_TRUE(Load(m_server.Url("127.0.0.1", "/game.html")));
    // Waits for at least four reports: the page's first report, the RangeError from call 9, and
    // one report from each frame.
    ASSERT_TRUE(RunQtUntil([&] { return Reports().size() >= 4; }));
    // Waits another 300 ms so that any late, unexpected call would still appear in the comparisons
    // below.
    RunQtFor(300); // nothing more may arrive

    const auto reports = Reports();
    const QJsonObject first = reports[0].toObject();
    EXPECT_EQ(first["version"].toInt(), 4000);
    EXPECT_EQ(first["parentId"].toInt(), 4321);
    EXPECT_TRUE(first["ready"].toBool());
    EXPECT_EQ(first["qt"].toString(), "undefined"); // the channel is not the page's
    EXPECT_EQ(reports[1].toString(), "RangeError");

    // Frames: the game's own host is offered the bridge and its call is relayed; the other
    // host sees no DoWebCall, and its forged relay message is refused.
    std::map<QString, bool> offered;
    // Reports from index 2 on are the frame reports, which arrive in whatever order the frames
    // finish. Keying them by host makes the check independent of that order.
    for (std::size_t i = 2; i < reports.size(); ++i)
        offered[reports[i].toObject()["host"].toString()] = reports[i].toObject()["offered"].toBool();
    const QString port = QString::number(m_server.Port());
    EXPECT_EQ(offered, (std::map<QString, bool>{{"127.0.0.1:" + port, true}, {"localhost:" + port, false}}));

    const QString withNul = QString::fromUtf16(u"{\"x\":\"|\0\"}", 10);
    // Only calls 1, -8 and 10 pass the strict checks. The string id, the missing or extra
    // argument, 5.5, null, the object and 2^32 are all dropped. Call 10 still arrives after
    // window.external is set to null because the page kept its own reference in ext. The allowed
    // frame's call 20 comes last.
    const std::vector<TCall> expected = {{1, "a", "b"}, {-8, withNul, ""}, {10, "", ""}, {20, "127.0.0.1:" + port, ""}};
    EXPECT_EQ(Calls(), expected);
}

TEST_F(WebGameTest, PagesOfOtherHostsGetNoDoWebCall)
{
    m_server.AddPage("/other.html", "<script>document.title = typeof (window.external && window.external.DoWebCall) "
                                    "+ ' ' + typeof qt;</script>");
    Attach({Origin("127.0.0.1")});
    ASSERT_TRUE(Load(m_server.Url("localhost", "/other.html")));
    // The title gains a space only once the page script has run, so this waits for that script
    // rather than for the load alone.
    ASSERT_TRUE(RunQtUntil([&] { return m_page->title().contains(' '); }));
    EXPECT_EQ(m_page->title(), "undefined undefined");
    // The page made no call at all, not even a report, since it had no bridge to call.
    EXPECT_TRUE(m_calls.empty());
}

TEST(WebCallExternalTest, OriginsAreWrittenAsBrowsersWriteThem)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"http://Game.Example/play?x=1", "http://game.example"},
        {"http://game.example:80/", "http://game.example"},
        {"https://game.example:443/a", "https://game.example"},
        {"https://game.example:8443/a", "https://game.example:8443"},
        {"http://127.0.0.1:5000/e2e/x.html", "http://127.0.0.1:5000"},
        {"http://[::1]:81/", "http://[::1]:81"},
        {"http://user:pw@game.example/", "http://game.example"},
        {"file:///tmp/game.html", ""},
        {"javascript:alert(1)", ""},
        {"not a url", ""},
    };
    // The cases show the origin rules. The host is lowercased, default ports 80 and 443 are
    // dropped, other ports are kept, IPv6 keeps its brackets, and user info is removed. Non-web
    // schemes and unparsable text give an empty origin.
    for (const auto& [url, origin] : cases)
        EXPECT_EQ(TWebCallExternal::OriginOf(QUrl(QString::fromUtf8(url))), origin) << url;

    // The start address's origin comes first, then the listed ones in their order with trailing
    // slashes removed. g.example, already present from the start address, is not added a second
    // time.
    EXPECT_EQ(TWebCallExternal::BuildAllowedOrigins(
                  QUrl("http://g.example/start"), {"http://api.example/", "http://g.example/", "https://pay.example/"}),
              (QStringList{"http://g.example", "http://api.example", "https://pay.example"}));
}

// Each kind of request a game can make: run(kind, url) makes one and sets the title to
// "kind:ok", "kind:failed" or "kind:timeout" once it settled. The worker is started from a
// blob (no request of its own) and the service worker while the network is on; both then
// make the request themselves.
constexpr const char* kNetPage = R"(<!DOCTYPE html><title>net</title><body><script>
function settle(promise) {
  var timeout = new Promise(function (resolve) { setTimeout(function () { resolve('timeout'); }, 5000); });
  return Promise.race([promise.then(function () { return 'ok'; }, function () { return 'failed'; }), timeout]);
}
function events(target, good, bad) {
  return new Promise(function (resolve, reject) { target['on' + good] = resolve; target['on' + bad] = reject; });
}
function ask(port, url) {
  var channel = new MessageChannel();
  var answer = new Promise(function (resolve, reject) {
    channel.port1.onmessage = function (e) { (e.data === 'ok' ? resolve : reject)(); };
  });
  port.postMessage(url, [channel.port2]);
  return answer;
}
var worker = new Worker(URL.createObjectURL(new Blob(
  ["onmessage = function (e) { fetch(e.data).then(function () { e.ports[0].postMessage('ok'); },"
   + " function () { e.ports[0].postMessage('failed'); }); };"], {type: 'text/javascript'})));
var kinds = {
  fetch: function (url) { return fetch(url); },
  xhr: function (url) {
    var x = new XMLHttpRequest(); var done = events(x, 'load', 'error'); x.open('GET', url); x.send(); return done;
  },
  image: function (url) { var i = new Image(); var done = events(i, 'load', 'error'); i.src = url; return done; },
  iframe: function (url) {
    var f = document.createElement('iframe'); var done = events(f, 'load', 'error');
    f.src = url; document.body.appendChild(f); return done;
  },
  websocket: function (url) { var w = new WebSocket(url); return events(w, 'open', 'close'); },
  worker: function (url) { return ask(worker, url); },
  serviceworker: function (url) {
    return navigator.serviceWorker.ready.then(function (r) { return ask(r.active, url); });
  }
};
function run(kind, url) {
  document.title = 'pending';
  settle(kinds[kind](url)).then(function (result) { document.title = kind + ':' + result; });
}
navigator.serviceWorker.register('/sw.js').then(function () { return navigator.serviceWorker.ready; })
  .then(function () { document.title = 'ready'; }, function (e) { document.title = 'no service worker: ' + e; });
</script></body></html>)";

// Calls skipWaiting on install so the worker becomes active without a reload, which lets
// navigator.serviceWorker.ready settle on the first visit. Each message is a URL to fetch, and the
// result goes back through the port sent with it.
constexpr const char* kServiceWorker = R"(
self.addEventListener('install', function () { self.skipWaiting(); });
self.addEventListener('message', function (e) {
  fetch(e.data).then(function () { e.ports[0].postMessage('ok'); }, function () { e.ports[0].postMessage('failed'); });
});
)";

TEST_F(WebGameTest, NetworkSwitchRefusesEveryKindOfRequestWhileOff)
{
    // The game's own profile, made as the game windows make it.
    m_page.reset();
    // The page goes first because it uses the old profile, and a profile must outlive its pages.
    m_profile.reset();
    auto* netSwitch = new CNetworkSwitch(true);
    m_profile.reset(CreateGameProfile(netSwitch, nullptr));
    // The profile becomes the switch's parent, so deleting the profile in TearDown also deletes
    // the switch.
    netSwitch->setParent(m_profile.get());
    m_page = std::make_unique<QWebEnginePage>(m_profile.get());

    m_server.AddPage("/net.html", kNetPage);
    m_server.AddPage("/sw.js", kServiceWorker, "text/javascript");
    ASSERT_TRUE(Load(m_server.Url("127.0.0.1", "/net.html")));
    // The title leaves "net" once registration settles, changing to "ready" or to an error
    // message. The page and its service worker are fetched before the switch is turned off.
    ASSERT_TRUE(RunQtUntil([&] { return m_page->title() != u"net"; }, 20000));
    ASSERT_EQ(m_page->title(), "ready");

    // Makes one request of the kind; true when it reached the server.
    auto request = [this](const QString& kind, const QString& phase)
    {
        // A separate path for each kind and phase, for example /r/fetch-off, keeps the server's
        // counts for the off and on runs apart.
        const QString path = QStringLiteral("/r/%1-%2").arg(kind, phase);
        QString url = m_server.Url("127.0.0.1", path);
        if (kind == u"websocket")
            url.replace(0, 4, QStringLiteral("ws"));
        // Kind and URL are placed inside single-quoted JavaScript literals. None of the values
        // used here contains a quote.
        m_page->runJavaScript(QStringLiteral("run('%1', '%2');").arg(kind, url));
        // The page gives up on a request after 5 seconds, so within 10 seconds the title normally
        // carries a result. Which result it is does not matter: only the server's count decides.
        RunQtUntil([&] { return m_page->title().startsWith(kind + ':'); }, 10000);
        RunQtFor(100); // a request on its way
        // A request counts only if the server saw it, whatever the page reported.
        return m_server.Requests(path) > 0;
    };
    const QString kinds[] = {"fetch", "xhr", "image", "iframe", "websocket", "worker", "serviceworker"};

    netSwitch->SetNetOn(false);
    for (const QString& kind : kinds)
        EXPECT_FALSE(request(kind, "off")) << kind.toStdString() << " went out while the network was off";
    // A data: URL never leaves the process, so fetching it must still succeed while the switch is
    // off.
    m_page->runJavaScript(QStringLiteral("run('fetch', 'data:text/plain,local');"));
    ASSERT_TRUE(RunQtUntil([&] { return m_page->title().startsWith("fetch:"); }));
    EXPECT_EQ(m_page->title(), "fetch:ok"); // nothing leaves the machine

    netSwitch->SetNetOn(true);
    // Turning the switch back on must let every kind reach the server. This shows the refusals
    // above came from the switch and not from a broken request.
    for (const QString& kind : kinds)
        EXPECT_TRUE(request(kind, "on")) << kind.toStdString() << " did not go out while the network was on";
    m_page.reset(); // before its profile
}
} // namespace
