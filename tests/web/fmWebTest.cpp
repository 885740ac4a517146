// The browser frame in a real web engine (offscreen): which loads show the failure panel,
// where a page may go, what reaches the owner from window.external, and when the page's
// DownloadInfo is called.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <memory>
#include <vector>

#include "support/qt/QtTestLoop.h"
#include "support/qt/TinyHttpServer.h"
#include "web/WebTestApp.h"
#include "web/fmWeb.h"

namespace
{
struct TCommand
{
    int Id;
    QString Param;
    bool operator==(const TCommand&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TCommand& command)
{
    return out << command.Id << " " << command.Param.toStdString();
}

// A port nobody listens on: taken and given back.
quint16 ClosedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class FrameTest : public ::testing::Test
{
protected:
    FrameTest() : m_app((EnsureWebTestApplication(), 0)) {}

    void SetUp() override
    {
        ASSERT_TRUE(m_server.Listening());
        m_profile = std::make_unique<QWebEngineProfile>();
        TWebFrameSettings settings;
        settings.AllowedOrigins = {Origin("127.0.0.1")};
        settings.ParentId = 1003;
        settings.MaxParamChars = 4096;
        m_frame = std::make_unique<TfmWeb>(m_profile.get(), settings);
        m_frame->resize(400, 300);
        QObject::connect(m_frame.get(), &TfmWeb::OnCommand,
                         [this](int id, const QString& param) {
                             m_commands.push_back({id, param});
                         });
        QObject::connect(m_frame.get(), &TfmWeb::OnTitle, [this](const QString& t) { m_titles.push_back(t); });
        QObject::connect(m_frame.get(), &TfmWeb::OnNewWindow, [this](const QString& u) { m_windows.push_back(u); });
        QObject::connect(m_frame.get(), &TfmWeb::OnOpenLink, [this](const QString& l) { m_links.push_back(l); });
        QObject::connect(m_frame.get(), &TfmWeb::OnLoaded, [this] { ++m_loads; });
    }

    void TearDown() override
    {
        m_frame.reset();
        m_profile.reset();
    }

    QString Origin(const QString& host) const { return QStringLiteral("http://%1:%2").arg(host).arg(m_server.Port()); }
    QUrl Url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const
    {
        return QUrl(m_server.Url(host, path));
    }

    // Navigates and waits for the top document's end, good or bad.
    void Show(const QUrl& url)
    {
        const int before = m_loads;
        m_frame->Navigate(url);
        ASSERT_TRUE(RunQtUntil([&] { return m_loads > before; }, 20000)) << url.toString().toStdString();
    }

    QString Eval(const QString& script)
    {
        QString result;
        bool done = false;
        m_frame->View()->page()->runJavaScript(script,
                                               [&](const QVariant& value)
                                               {
                                                   result = value.toString();
                                                   done = true;
                                               });
        RunQtUntil([&] { return done; }, 10000);
        return result;
    }

    bool PanelShown() const { return m_frame->Failed() && m_frame->FailurePanel()->isVisibleTo(m_frame.get()); }

    int m_app;
    TTinyHttpServer m_server;
    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<TfmWeb> m_frame;
    std::vector<TCommand> m_commands;
    std::vector<QString> m_titles;
    std::vector<QString> m_windows;
    std::vector<QString> m_links;
    int m_loads = 0;
};
} // namespace

TEST_F(FrameTest, FailurePanelShowsForFailedTopDocumentsOnly)
{
    m_server.AddPage("/ok.html", "<title>ok</title>fine");
    m_server.AddPage("/500.html", "<title>broken</title>server error");
    m_server.SetStatus("/500.html", 500);
    m_server.AddPage("/framed.html", "<title>framed</title><iframe src='/missing-child.html'></iframe>");
    struct TCase
    {
        QUrl url;
        bool failed;
    };
    const TCase cases[] = {
        {Url("/ok.html"), false},
        {Url("/missing.html"), true}, // 404
        {Url("/ok.html"), false},
        {Url("/500.html"), true},
        {QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort())), true},
        {Url("/framed.html"), false}, // a sub-frame's 404 is the page's business
    };
    for (const TCase& c : cases)
    {
        Show(c.url);
        RunQtFor(100);
        EXPECT_EQ(PanelShown(), c.failed) << c.url.toString().toStdString();
        EXPECT_EQ(m_frame->View()->isVisibleTo(m_frame.get()), !c.failed) << c.url.toString().toStdString();
    }
    EXPECT_EQ(m_server.Requests("/missing-child.html"), 1);
}

TEST_F(FrameTest, RefreshRetriesTheStoredAddressAndAGoodLoadHidesThePanel)
{
    Show(Url("/later.html"));
    ASSERT_TRUE(PanelShown());
    auto* refresh = m_frame->FailurePanel()->findChild<QPushButton*>(QStringLiteral("btnRefresh"));
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(m_frame->FailurePanel()->objectName(), "pnlFailure");
    EXPECT_EQ(m_frame->FailurePanel()->palette().color(QPalette::Window), QColor(0xEC, 0xF2, 0xFF));

    // Still failing: the panel stays, and the same address was asked again.
    const int loads = m_loads;
    refresh->click();
    ASSERT_TRUE(RunQtUntil([&] { return m_loads > loads; }, 20000));
    EXPECT_TRUE(PanelShown());
    EXPECT_EQ(m_server.Requests("/later.html"), 2);

    m_server.AddPage("/later.html", "<title>back</title>here now");
    const int again = m_loads;
    refresh->click();
    ASSERT_TRUE(RunQtUntil([&] { return m_loads > again; }, 20000));
    EXPECT_FALSE(PanelShown());
    EXPECT_EQ(m_frame->View()->title(), "back");
}

TEST_F(FrameTest, SetUrlInOtherLetterCaseDoesNotReload)
{
    m_server.AddPage("/Page.html", "<title>p</title>");
    m_frame->SetURL(Url("/Page.html"));
    m_frame->Refresh(false);
    ASSERT_TRUE(RunQtUntil([&] { return m_loads == 1; }, 20000));
    m_frame->SetURL(QUrl(Url("/Page.html").toString().toUpper()));
    m_frame->Refresh(false);
    RunQtFor(500);
    EXPECT_EQ(m_server.Requests("/Page.html"), 1);
    m_frame->Refresh(true);
    ASSERT_TRUE(RunQtUntil([&] { return m_server.Requests("/Page.html") == 2; }, 20000));
}

// The top document goes to web addresses only; a clicked zenla: link goes to the owner.
TEST_F(FrameTest, TopDocumentGoesToWebAddressesOnly)
{
    m_server.AddPage("/start.html",
                     "<title>start</title><style>a{display:block;width:100%;height:100%}</style>"
                     "<body style='margin:0'><a id='z' href='zenla://1001|星|http://127.0.0.1/x?a=1'>z</a>");
    m_server.AddPage("/next.html", "<title>next</title>");
    m_frame->show();
    Show(Url("/start.html"));
    // A link runs only when a person clicks it.
    QWidget* input = m_frame->View()->focusProxy();
    ASSERT_NE(input, nullptr);
    QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(50, 50));
    ASSERT_TRUE(RunQtUntil([&] { return !m_links.empty(); }));
    EXPECT_EQ(m_links, (std::vector<QString>{"zenla://1001|星|http://127.0.0.1/x?a=1"}));

    for (const char* target : {"file:///etc/hostname", "data:text/html,<title>data</title>", "ftp://127.0.0.1/x"})
    {
        Eval(QStringLiteral("location.href = '%1'").arg(QString::fromUtf8(target)));
        RunQtFor(500);
        EXPECT_EQ(m_frame->View()->url(), Url("/start.html")) << target;
    }
    // A script's zenla: address or click is no person's click.
    Eval("location.href = 'zenla://1002|y|http://127.0.0.1/'");
    Eval("document.getElementById('z').click()");
    RunQtFor(300);
    EXPECT_EQ(m_links.size(), 1u);

    Eval(QStringLiteral("location.href = '%1'").arg(Url("/next.html").toString()));
    ASSERT_TRUE(RunQtUntil([&] { return m_frame->View()->title() == "next"; }, 20000));
}

// What the operator's pages call arrives in order, with the argument forms that pages
// written for an automation object use; 104 stays in the frame; other documents get nothing.
TEST_F(FrameTest, OperatorPagesCallInOrderOthersNot)
{
    m_server.AddPage("/portal.html", R"(<title>portal</title><script>
var ext = window.external;
document.title = JSON.stringify([ext.DoWebCall(101, '{"uid":5}', ''), ext.DoWebCall('102', 7, ''),
                                 ext.DoWebCall(1.5, '', ''), ext.DoWebCall('x', '', ''), ext.GetParentID(),
                                 typeof qt]);
ext.DoWebCall(104, '{"title":"Caption"}', '');
ext.ReadyNotify(true);
ext.DoWebCall(109, '{}', '');
</script><iframe src='data:text/html,<script>if (window.external.DoWebCall) window.external.DoWebCall(669, "", "");
top.postMessage("\u0001zenla-webcall\u0001[670,\"\",\"\"]", "*")</script>'></iframe><iframe sandbox='allow-scripts' src='/child.html'></iframe>)");
    // Inside a sandbox the document is opaque: no bridge even from the operator's host.
    m_server.AddPage("/child.html", "<script>if (window.external.DoWebCall) window.external.DoWebCall(666, '', '');"
                                    "window.top.postMessage('\\u0001zenla-webcall\\u0001[667,\"\",\"\"]', '*');"
                                    "</script>");
    Show(Url("/portal.html"));
    ASSERT_TRUE(RunQtUntil([&] { return m_commands.size() >= 3; }));
    RunQtFor(500);
    EXPECT_EQ(m_frame->View()->title(), R"(["","","","",1003,"undefined"])");
    const std::vector<TCommand> expected = {{101, "{\"uid\":5}"}, {102, "7"}, {109, "{}"}};
    EXPECT_EQ(m_commands, expected);
    EXPECT_EQ(m_titles, (std::vector<QString>{"Caption"}));
    EXPECT_TRUE(m_frame->IsReady());
    EXPECT_EQ(m_server.Requests("/child.html"), 1);

    m_server.AddPage("/foreign.html", "<title>foreign</title><script>document.title = typeof window.external.DoWebCall"
                                      " + ' ' + typeof qt; window.dispatchEvent(new CustomEvent('zenla-webcall', "
                                      "{detail: '[668,\"\",\"\"]'}));</script>");
    Show(Url("/foreign.html", QStringLiteral("localhost")));
    RunQtFor(300);
    EXPECT_EQ(m_frame->View()->title(), "undefined undefined");
    EXPECT_FALSE(m_frame->IsReady()); // a new document
    EXPECT_EQ(m_commands, expected);
}

TEST_F(FrameTest, DownloadInfoWaitsForTheReadyPage)
{
    const QByteArray page = R"(<title>game</title><script>
window.calls = [];
window.DownloadInfo = function (code, rate, percent) { window.calls.push([code, rate, percent]); };
</script>)";
    m_server.AddPage("/game.html", page);
    m_server.AddPage("/game2.html", page);
    Show(Url("/game.html"));
    m_frame->CallDownloadInfo(1, 10.5, 20);
    EXPECT_FALSE(m_frame->IsReady());
    Eval("window.external.ReadyNotify(true)");
    ASSERT_TRUE(RunQtUntil([&] { return m_frame->IsReady(); }));
    m_frame->CallDownloadInfo(1, 1234.5, 12.25);
    m_frame->CallDownloadInfo(2, 0, 100);
    RunQtFor(200);
    EXPECT_EQ(Eval("JSON.stringify(window.calls)"), "[[1,1234.5,12.25],[2,0,100]]");

    // A page without the function, or whose function throws, is left as it is.
    Eval("window.DownloadInfo = function () { window.thrown = (window.thrown || 0) + 1; throw new Error('x'); }");
    m_frame->CallDownloadInfo(3, 0, 0);
    Eval("delete window.DownloadInfo");
    m_frame->CallDownloadInfo(4, 0, 0);
    RunQtFor(200);
    EXPECT_EQ(Eval("String(window.thrown) + ' ' + window.calls.length"), "1 2");

    // The next document has not said it is ready.
    Show(Url("/game2.html"));
    m_frame->CallDownloadInfo(5, 0, 0);
    RunQtFor(200);
    EXPECT_EQ(Eval("JSON.stringify(window.calls)"), "[]");
    Eval("window.external.ReadyNotify(true)");
    ASSERT_TRUE(RunQtUntil([&] { return m_frame->IsReady(); }));
    m_frame->CallDownloadInfo(6, 1, 2);
    RunQtFor(200);
    EXPECT_EQ(Eval("JSON.stringify(window.calls)"), "[[6,1,2]]");
}

// No frame opens a window: the address goes to the owner; a script of a foreign page opens
// nothing without a click.
TEST_F(FrameTest, NewWindowsGoToTheOwner)
{
    m_server.AddPage("/portal.html", "<title>p</title><script>window.open('/popup.html');</script>");
    Show(Url("/portal.html"));
    ASSERT_TRUE(RunQtUntil([&] { return !m_windows.empty(); }));
    EXPECT_EQ(m_windows, (std::vector<QString>{Url("/popup.html").toString()}));

    m_server.AddPage("/foreign.html", "<title>f</title><script>window.open('/ad.html');</script>");
    Show(Url("/foreign.html", QStringLiteral("localhost")));
    RunQtFor(500);
    EXPECT_EQ(m_windows.size(), 1u);
    EXPECT_EQ(m_server.Requests("/popup.html") + m_server.Requests("/ad.html"), 0);
}

// With pictures, the refresh button shows the first quarter of its picture right of the
// failure picture's middle; without, a text button stays inside the panel.
TEST(FailurePanelTest, RefreshButtonIsPlacedByThePictures)
{
    EnsureWebTestApplication();
    TWebFailurePanel panel;
    panel.resize(800, 600);
    panel.show(); // a hidden widget hears of its resizes only when shown
    QPixmap failure(200, 100);
    failure.fill(Qt::red);
    QPixmap refresh(160, 40); // four states of 40 x 40
    refresh.fill(Qt::blue);
    panel.SetPictures(failure, refresh);
    QPushButton* button = panel.RefreshButton();
    EXPECT_EQ(button->geometry(), QRect(100 + 400 - 40, 300 - 20 + 5, 40, 40));
    panel.resize(1000, 400);
    EXPECT_EQ(button->pos(), QPoint(100 + 500 - 40, 200 - 20 + 5));

    panel.SetPictures({}, {});
    EXPECT_EQ(button->text(), "刷新");
    EXPECT_TRUE(QRect(QPoint(0, 0), panel.size()).contains(button->geometry()));
}

// A page that failed and then loads well by the page's own doing (not through the frame's
// Navigate) shows again.
TEST_F(FrameTest, AGoodLoadOfTheFailedAddressEndsTheFailure)
{
    m_server.AddPage("/start.html", "<title>start</title>");
    Show(Url("/start.html"));
    int loads = m_loads;
    Eval(QStringLiteral("location.href = '%1'").arg(Url("/flaky.html").toString()));
    ASSERT_TRUE(RunQtUntil([&] { return m_loads > loads; }, 20000));
    ASSERT_TRUE(PanelShown());
    m_server.AddPage("/flaky.html", "<title>flaky</title>");
    loads = m_loads;
    m_frame->View()->page()->triggerAction(QWebEnginePage::Reload);
    ASSERT_TRUE(RunQtUntil([&] { return m_loads > loads; }, 20000));
    EXPECT_FALSE(PanelShown());
    EXPECT_EQ(m_server.Requests("/flaky.html"), 2);
}
