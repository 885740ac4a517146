#include "ui/frmMain.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QWebEngineView>

#include "common/CmdLineParser.h"
#include "common/QbLog.h"
#include "ui/GamePanel.h"
#include "web/fmWeb.h"

TfrmMain::TfrmMain(const QString& title, const QUrl& home, QWebEngineProfile* profile, const TWebFrameSettings& frame)
    : m_view(new TfmWeb(profile, frame, this))
{
    setWindowTitle(title);
    resize(1000, 680);
    setCentralWidget(m_view);
    // A window of its own: a game's host window is an X child of a native window inside
    // it, and a window that composes a web view on the graphics card does not show such
    // children. The game tabs of this window take its place later.
    m_gamePanel = new TGamePanel(this);
    m_gamePanel->setWindowFlag(Qt::Window);
    m_gamePanel->setWindowTitle(title);
    m_gamePanel->resize(960, 640);
    connect(m_gamePanel, &TGamePanel::OnBackToPortal, this, [this] { ShowGamePanel(false); });
    connect(m_view, &TfmWeb::OnLoaded, this,
            [this](const QUrl& url)
            { emit OnPageLoaded(!m_view->Failed(), url.toString(QUrl::RemoveQuery), m_view->View()->title()); });
    m_view->Navigate(home);
}

void TfrmMain::ShowGamePanel(bool show)
{
    if (!show)
    {
        m_gamePanel->hide();
        ShowMainWindow(false);
        return;
    }
    m_gamePanel->show();
    m_gamePanel->raise();
    m_gamePanel->activateWindow();
}

void TfrmMain::ApplyCommandLine(const QString& text, bool execute)
{
    const TCmdLineParser parser(text.toStdString());
    m_request.GameId = parser.GetInt("id");
    m_request.GameType = static_cast<int>(parser.GetInt("type"));
    m_request.GameName = QString::fromStdString(parser.GetStr("name"));
    m_request.OpenLink =
        QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromStdString(parser.GetStr("openlink"))));
    m_request.InnerUrl = QString::fromStdString(parser.GetStr("innerurl"));
    m_request.AdUrl = QString::fromStdString(parser.GetStr("adurl"));
    m_requestDone = false;
    if (execute)
        ExecutePendingRequest();
}

void TfrmMain::ExecutePendingRequest()
{
    const TPendingRequest request = m_request;
    m_requestDone = true;
    QbLogFmt("TfrmMain.ExecutePendingRequest: id %lld, type %d, name '%s', link %s, innerurl %s, adurl %s",
             static_cast<long long>(request.GameId), request.GameType, qPrintable(request.GameName),
             request.OpenLink.isEmpty() ? "none" : "given", request.InnerUrl.isEmpty() ? "none" : "given",
             request.AdUrl.isEmpty() ? "none" : "given");
    if (request.GameId > 0)
        emit OnOpenGameById(request.GameId, request.GameType, request.GameName);
    if (!request.OpenLink.isEmpty())
        emit OnOpenLink(request.OpenLink);
    if (!request.InnerUrl.isEmpty())
        emit OnOpenPage(request.InnerUrl);
    else if (!request.AdUrl.isEmpty())
        emit OnOpenPage(request.AdUrl);
}

void TfrmMain::OpenPageTab(const QString& title, const QUrl& url, qint64 gameId, bool activate)
{
    QbLogFmt("TfrmMain.OpenPageTab: game %lld", static_cast<long long>(gameId));
    m_view->Navigate(url);
    if (activate)
        m_view->setFocus();
    emit OnPageTabOpened(title, url, gameId);
}

void TfrmMain::ShowMainWindow(bool hide)
{
    if (hide)
    {
        showMinimized();
        QMainWindow::hide();
        return;
    }
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

bool TfrmMain::IsMainWindowHidden() const
{
    return !isVisible() || isMinimized();
}

void TfrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A show can also be the window system's own (after the window was hidden and
    // minimised at once), so the state reported is the widget's, not the event's.
    emit OnVisibleChanged(isVisible() && !isMinimized());
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // The request stored at start-up runs once the window has been shown for the first time.
    QMetaObject::invokeMethod(
        this,
        [this]
        {
            emit OnFirstShow();
            // A request that arrived with this very show has been carried out already.
            if (!m_requestDone)
                ExecutePendingRequest();
        },
        Qt::QueuedConnection);
}

void TfrmMain::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    emit OnVisibleChanged(false);
}

void TfrmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isVisible())
        emit OnVisibleChanged(!isMinimized());
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (m_quitting)
    {
        QMainWindow::closeEvent(event);
        return;
    }
    // Only quitting ends the program; every other close is the owner's decision.
    event->ignore();
    emit OnCloseBox();
}

void TfrmMain::CloseForQuit()
{
    m_quitting = true;
    close();
}

void TfrmMain::ToggleFullScreen()
{
    if (isFullScreen())
    {
        LeaveFullScreen();
        return;
    }
    m_stateBeforeFullScreen = windowState();
    showFullScreen();
}

void TfrmMain::LeaveFullScreen()
{
    if (isFullScreen())
        setWindowState(m_stateBeforeFullScreen & ~Qt::WindowFullScreen);
}
