/*
 * Shows the portal's home page in a web view and reports to the test state: the URL at creation,
 * then the outcome and title after each finished load.
 */
#include "app/PortalWindow.h"

#include <QWebEngineView>

#include "app/TestState.h"

#include "common/QbLog.h"

TPortalWindow::TPortalWindow(const QUrl& home, TTestState& state) : m_view(new QWebEngineView(this)), m_state(state)
{
    setWindowTitle(QStringLiteral("Zenla游戏盒 v%1").arg(QStringLiteral(ZENLA_VERSION)));
    resize(1000, 680);
    setCentralWidget(m_view);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    connect(m_view, &QWebEngineView::loadFinished, this, &TPortalWindow::OnLoadFinished);
    m_state.Set(QStringLiteral("portalUrl"), home.toString());
    m_view->load(home);
}

void TPortalWindow::OnLoadFinished(bool ok)
{
    // The query is stripped so that its parameters stay out of the log.
    const QString url = m_view->url().toString(QUrl::RemoveQuery);
    QbLogFmt("portal page %s: %s", ok ? "loaded" : "failed", url.toUtf8().constData());
    m_state.Set(QStringLiteral("pageLoaded"), ok);
    m_state.Set(QStringLiteral("pageTitle"), m_view->title());
}
