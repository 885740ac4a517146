/*
 * Builds the embedded operator browser: a view whose page filters navigations, a failure panel
 * stacked with it, and a TWebCallExternal bridge that passes page calls on. Loading notices from
 * the page set m_failed and m_failedUrl, and these choose whether the view or the panel is shown;
 * the panel's refresh button loads m_url again through Navigate. The bridge's ready notice sets
 * m_ready, and each new load start clears it. CallDownloadInfo runs script only while the page is
 * ready and on an allowed origin. Page calls with kTitleCommand become OnTitle; every other call
 * goes out as OnCommand.
 */
#include "web/fmWeb.h"

#include <QContextMenuEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cmath>

#include "common/QbLog.h"
#include "web/WebCallExternal.h"

// The page of a frame: decides where its top document may go.
class TWebFramePage final : public QWebEnginePage
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TWebFramePage)

public:
    TWebFramePage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

signals:
    void OnOpenLink(const QString& link);

protected:
    // Returning false stops the navigation. A zenla: address is never loaded: a user's click in
    // the top document becomes OnOpenLink, and any other use is only logged. Subframes may load
    // any other address. The top document may load only http, https or about:blank.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        const QString scheme = url.scheme().toLower();
        if (scheme == u"zenla")
        {
            // Our own links run as the program's links, and only when a user clicked one.
            if (isMainFrame && type == NavigationTypeLinkClicked)
                emit OnOpenLink(url.toString(QUrl::FullyEncoded));
            else
                QbLog().Log("TfmWeb: a zenla: link that nobody clicked was ignored");
            return false;
        }
        if (!isMainFrame)
            return true;
        if (scheme == u"http" || scheme == u"https" || url == QUrl(QStringLiteral("about:blank")))
            return true;
        // The scheme is cut to 16 characters, so a long scheme cannot flood the log.
        QbLogFmt("TfmWeb: refused to show a %s: address", qPrintable(scheme.left(16)));
        return false;
    }
};

TWebFailurePanel::TWebFailurePanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pnlFailure"));
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor::fromRgba(kBackground));
    colours.setColor(QPalette::WindowText, QColor(0x33, 0x33, 0x33));
    setPalette(colours);
    m_refresh = new QPushButton(QStringLiteral("刷新"), this);
    m_refresh->setObjectName(QStringLiteral("btnRefresh"));
    m_refresh->setCursor(Qt::PointingHandCursor);
    connect(m_refresh, &QPushButton::clicked, this, &TWebFailurePanel::OnRefresh);
    // Starts with null pictures, so the button is sized and placed for the text layout until real
    // pictures are set.
    SetPictures({}, {});
}

void TWebFailurePanel::SetPictures(const QPixmap& failure, const QPixmap& refresh)
{
    m_failure = failure;
    m_refreshPicture = refresh;
    if (m_refreshPicture.isNull())
    {
        m_refresh->setIcon({});
        m_refresh->setFlat(false);
        m_refresh->adjustSize();
    }
    else
    {
        // The strip holds four states side by side. A 200×50 strip gives a 50×50 state, and the
        // icon is its leftmost quarter.
        const QSize state(m_refreshPicture.width() / 4, m_refreshPicture.height());
        m_refresh->setText({});
        m_refresh->setFlat(true);
        m_refresh->setIcon(QIcon(m_refreshPicture.copy(QRect(QPoint(0, 0), state))));
        m_refresh->setIconSize(state);
        // The fixed size equals the icon, so the flat button is just the picture.
        m_refresh->setFixedSize(state);
    }
    PlaceButton();
    update();
}

void TWebFailurePanel::PlaceButton()
{
    if (!m_failure.isNull() && !m_refreshPicture.isNull())
    {
        // Right of the failure picture's middle, a little below the panel's.
        m_refresh->move(m_failure.width() / 2 + width() / 2 - m_refreshPicture.width() / 4,
                        height() / 2 - m_refreshPicture.height() / 2 + 5);
        return;
    }
    // Without pictures: the button under the line of text in the middle.
    m_refresh->move((width() - m_refresh->width()) / 2, height() / 2 + fontMetrics().height());
}

void TWebFailurePanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // With a failure picture only the picture is drawn, centred; the text is drawn only without
    // one.
    if (!m_failure.isNull())
    {
        painter.drawPixmap((width() - m_failure.width()) / 2, (height() - m_failure.height()) / 2, m_failure);
        return;
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(0, height() / 2 - 2 * fontMetrics().height(), width(), 2 * fontMetrics().height()),
                     Qt::AlignCenter, QStringLiteral("页面无法打开，请检查网络后刷新。"));
}

void TWebFailurePanel::resizeEvent(QResizeEvent* event)
{
    // The base handler runs first so that width() and height() already hold the new size when the
    // button is placed.
    QWidget::resizeEvent(event);
    PlaceButton();
}

TfmWeb::TfmWeb(QWebEngineProfile* profile, const TWebFrameSettings& settings, QWidget* parent)
    : QWidget(parent), m_allowedOrigins(settings.AllowedOrigins)
{
    setObjectName(QStringLiteral("fmWeb"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_wb1 = new QWebEngineView(this);
    m_wb1->setObjectName(QStringLiteral("wb1"));
    // The view is the page's parent, so the page goes with the view.
    m_page = new TWebFramePage(profile, m_wb1);
    m_wb1->setPage(m_page);
    m_wb1->setContextMenuPolicy(Qt::NoContextMenu);
    connect(m_wb1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& point)
            {
                // m_popupMenu is a QPointer, so a menu deleted elsewhere reads as null and no menu
                // pops up.
                if (m_popupMenu)
                    m_popupMenu->popup(m_wb1->mapToGlobal(point));
            });
    m_pnlFailure = new TWebFailurePanel(this);
    // If a resource picture does not load, the pixmap is null and SetPictures falls back to the
    // parts of the text layout.
    m_pnlFailure->SetPictures(QPixmap(QStringLiteral(":/web/NAVIGATE_ERROR.png")),
                              QPixmap(QStringLiteral(":/web/REFRESH.png")));
    m_stack->addWidget(m_wb1);
    m_stack->addWidget(m_pnlFailure);
    m_stack->setCurrentWidget(m_wb1);

    QWebEngineSettings* engine = m_page->settings();
    // A failed page shows our panel, not the engine's error text.
    engine->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    engine->setAttribute(QWebEngineSettings::ShowScrollBars, true);

    m_external = new TWebCallExternal(settings.AllowedOrigins, settings.ParentId, settings.MaxParamChars,
                                      TWebCallExternal::TCallTypes::Lenient, this);
    m_external->Attach(m_page);
    connect(m_external, &TWebCallExternal::WebCall, this, &TfmWeb::OnWebCall);
    connect(m_external, &TWebCallExternal::ReadyNotified, this, [this](bool ready) { m_ready = ready; });

    connect(m_page, &QWebEnginePage::loadingChanged, this, &TfmWeb::OnLoadingChanged);
    connect(m_page, &QWebEnginePage::newWindowRequested, this, &TfmWeb::OnNewWindowRequested);
    connect(m_page, &QWebEnginePage::titleChanged, this, &TfmWeb::OnWebTitle);
    connect(m_page, &TWebFramePage::OnOpenLink, this, &TfmWeb::OnOpenLink);
    // Navigate clears the failure state before loading, so the view is shown while the retry
    // loads.
    connect(m_pnlFailure, &TWebFailurePanel::OnRefresh, this, [this] { Navigate(m_url); });
}

TfmWeb::~TfmWeb() = default;

void TfmWeb::Navigate(const QUrl& url)
{
    // The view is shown at once; if the load fails, OnLoadingChanged puts the panel back.
    ShowFailure(false);
    m_url = url;
    m_failed = false;
    m_failedUrl.clear();
    m_navigated = true;
    m_page->load(url);
}

void TfmWeb::SetURL(const QUrl& url)
{
    if (url.toString().compare(m_url.toString(), Qt::CaseInsensitive) == 0)
        return;
    m_url = url;
    // Cleared so that the next Refresh(false) loads the new address.
    m_navigated = false;
}

void TfmWeb::Refresh(bool force)
{
    // An empty address is never loaded, even with force.
    if (!m_url.isEmpty() && (!m_navigated || force))
        Navigate(m_url);
}

void TfmWeb::SetScrollBars(bool on)
{
    m_page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, on);
}

void TfmWeb::SetPopupMenu(QMenu* menu)
{
    m_popupMenu = menu;
    m_wb1->setContextMenuPolicy(menu ? Qt::CustomContextMenu : Qt::NoContextMenu);
}

bool TfmWeb::TopIsOperators() const
{
    // Uses the page's current address rather than m_url, because links and redirects can take the
    // page elsewhere.
    const QString origin = TWebCallExternal::OriginOf(m_page->url());
    return !origin.isEmpty() && m_allowedOrigins.contains(origin);
}

void TfmWeb::CallDownloadInfo(int code, double rate, double percent)
{
    // NaN or infinity would not print as a JavaScript number, so such calls are dropped.
    if (!m_ready || !TopIsOperators() || !std::isfinite(rate) || !std::isfinite(percent))
        return;
    // Only numbers reach the script; the page's own errors stay in the page.
    const QString script = QStringLiteral("(function () { try { if (typeof window.DownloadInfo === 'function') "
                                          "window.DownloadInfo(%1, %2, %3); } catch (e) {} })();")
                               .arg(code)
                               .arg(static_cast<double>(static_cast<float>(rate)), 0, 'g', 9)
                               .arg(static_cast<double>(static_cast<float>(percent)), 0, 'g', 9);
    // MainWorld is the page's own script world, so the page's window.DownloadInfo is visible to
    // the script.
    m_page->runJavaScript(script, QWebEngineScript::MainWorld);
}

void TfmWeb::OnLoadingChanged(const QWebEngineLoadingInfo& info)
{
    switch (info.status())
    {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        // A new top document: the old one's ready notice does not hold for it.
        m_ready = false;
        return;
    // A stopped load changes nothing and emits nothing.
    case QWebEngineLoadingInfo::LoadStoppedStatus: return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        m_failed = true;
        m_failedUrl = info.url();
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        // An answer with an error status counts as a failure, as a browser's error page would.
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() >= 400)
        {
            m_failed = true;
            m_failedUrl = info.url();
        }
        break;
    }
    // m_failed is cleared only by Navigate. If A fails and a later load of B succeeds, m_failed
    // stays true but B is not m_failedUrl, so the view is shown.
    ShowFailure(m_failed && info.url() == m_failedUrl);
    // Emitted for failed loads as well as successful ones.
    emit OnLoaded(info.url());
}

void TfmWeb::ShowFailure(bool failed)
{
    // The widget is set each time; OnFailedChanged fires only when the shown state flips.
    m_stack->setCurrentWidget(failed ? static_cast<QWidget*>(m_pnlFailure) : static_cast<QWidget*>(m_wb1));
    if (failed == m_failedShown)
        return;
    m_failedShown = failed;
    emit OnFailedChanged(failed);
}

void TfmWeb::OnNewWindowRequested(QWebEngineNewWindowRequest& request)
{
    // The request is left unhandled, so the engine opens no window of its own.
    const QString url = request.requestedUrl().toString(QUrl::FullyEncoded);
    // An empty address or about:blank is dropped without a log line.
    if (url.isEmpty() || request.requestedUrl() == QUrl(QStringLiteral("about:blank")))
        return;
    // A window that a script opens without a click is passed on only while the top document is the
    // operator's.
    if (!request.isUserInitiated() && !TopIsOperators())
    {
        QbLog().Log("TfmWeb: dropped a window that a script opened without a click");
        return;
    }
    emit OnNewWindow(url);
}

void TfmWeb::OnWebCall(int cmdId, const QString& param, const QString&)
{
    if (cmdId != kTitleCommand)
    {
        emit OnCommand(cmdId, param);
        return;
    }
    // A param that is not a JSON object is ignored. An object without a "title" string gives an
    // empty title.
    const QJsonDocument doc = QJsonDocument::fromJson(param.toUtf8());
    if (doc.isObject())
        emit OnTitle(doc.object().value(QStringLiteral("title")).toString());
}

#include "fmWeb.moc"
