/*
 * Plays a Flash movie in a web page shown inside the embedded game window, driven by records from
 * the main program. Init builds the network switch, a profile carrying the host's scheme handler,
 * the page and its view. OnCreate then sizes the window, applies queued records and loads the
 * page. Members hold the page's state (movie, rectangle, scale mode, volume, suspension). LoadPage
 * writes that state into the page's HTML, and once loadFinished sets m_pageReady, ApplyState
 * pushes each later change through the page's zenlaApply function.
 */
#include "vantor/FlashRunWindow.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include <unistd.h>

#include "common/QbLog.h"
#include "hosting/HostChannel.h"
#include "hosting/HostRecords.h"
#include "vantor/FlashLayout.h"
#include "vantor/FlashScheme.h"
#include "vantor/NetworkSwitch.h"

namespace fs = std::filesystem;

namespace
{
// Passes the page's warnings and errors (the player's among them) to the log.
class CFlashPage final : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override
    {
        (void)line;
        (void)source;
        // Info-level messages are dropped. Warnings and errors are cut to 500 characters before
        // the addresses in them are trimmed.
        if (level == InfoMessageLevel)
            return;
        const QString text = CFlashRunWindow::LoggableMessage(message.left(500));
        QbLogFmt("flash page: %s", text.toUtf8().constData());
    }
};

// Scheme and host only: a movie address may carry a login token.
QString Loggable(const QUrl& url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}
} // namespace

QString CFlashRunWindow::LoggableMessage(QString message)
{
    // Group 1 keeps an address up to its first '?' or '#'. The rest, up to a blank or quote, is
    // matched too and replaced, so an address ending in ?token=abc is logged ending in ?...
    // instead.
    static const QRegularExpression query(QStringLiteral(R"(((?:https?|wss?|vantor)://[^\s?#"']*)[?#][^\s"']*)"));
    return message.replace(query, QStringLiteral("\\1?..."));
}

CFlashRunWindow::CFlashRunWindow(const HostConfig& config, fs::path playerFolder)
    : CGameRunWindow(config), m_playerFolder(std::move(playerFolder)), m_soundOn(config.SoundOn)
{
}

CFlashRunWindow::~CFlashRunWindow()
{
    Uninit();
}

QUrl CFlashRunWindow::MovieUrl(const std::string& value, fs::path& movieFolder)
{
    // Cleared first so that a web address or an unusable value leaves no folder from an earlier
    // call.
    movieFolder.clear();
    const QString text = QString::fromStdString(value);
    const QUrl url(text);
    // A web address goes out unchanged; an invalid one gives an empty URL, which LoadPage then
    // reports.
    if (url.scheme() == u"http" || url.scheme() == u"https")
        return url.isValid() ? url : QUrl();
    fs::path file;
    if (url.isLocalFile())
        file = url.toLocalFile().toStdString();
    else if (!text.isEmpty() && text.front() == '/')
        file = value;
    // A path ending in '/' has no file name and is refused like no path at all.
    if (file.empty() || !file.has_filename())
        return {};
    movieFolder = file.parent_path();
    QUrl movie;
    movie.setScheme(CFlashScheme::kName);
    movie.setHost(CFlashScheme::kMovieHost);
    movie.setPath(QStringLiteral("/") + QString::fromStdString(file.filename().string()));
    return movie;
}

bool CFlashRunWindow::Init()
{
    // This must come first: the scheme handler copies m_movieFolder when it is made, so setting
    // the folder afterwards would not reach it.
    m_movie = MovieUrl(Config().Url, m_movieFolder);
    m_netSwitch = new CNetworkSwitch(Config().NetOn, this);
    m_profile = CreateGameProfile(m_netSwitch, this);
    m_scheme = new CFlashScheme(m_playerFolder, m_movieFolder, this);
    m_profile->installUrlSchemeHandler(CFlashScheme::kName, m_scheme);

    m_page = new CFlashPage(m_profile, this);
    m_page->setBackgroundColor(Qt::black);
    m_page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    connect(m_page, &QWebEnginePage::loadFinished, this,
            [this](bool ok)
            {
                QbLogFmt("flash page %s", ok ? "loaded" : "failed to load");
                // A failed load leaves m_pageReady false, so ApplyState stays silent and Reload
                // falls back to a full LoadPage.
                m_pageReady = ok;
                if (ok)
                    ApplyState();
            });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [](QWebEnginePage::RenderProcessTerminationStatus, int code)
            { QbLogFmt("flash page: the render process ended (%d)", code); });

    m_view = EmbedView(m_page);
    return true;
}

void CFlashRunWindow::Uninit()
{
    // The page goes before its profile.
    delete m_view;
    m_view = nullptr;
    delete m_page;
    m_page = nullptr;
    delete m_profile;
    m_profile = nullptr;
}

void CFlashRunWindow::OnCreate()
{
    // Sound is set before the first load, so the page starts muted when the configuration asks for
    // it.
    SetSound(Config().SoundOn);
    SizeToParent();
    StartLivenessCheck();
    // Commands queued before the start (a scale mode, a reload) apply to the first load.
    ReadPendingRecords();
    LoadPage();
    // Ready also when there is no movie to play: the game window exists and takes commands.
    SendReady();
}

void CFlashRunWindow::LoadPage()
{
    if (!m_page)
        return;
    // Set before the checks below, so that even when the page cannot load, a later Reload retries
    // LoadPage instead of ignoring the command.
    m_loadStarted = true;
    if (m_playerFolder.empty())
    {
        QbLog().Log("flash: the player's files are missing, the game window stays empty");
        return;
    }
    if (m_movie.isEmpty())
    {
        QbLog().Log("flash: the movie is neither a web address nor a local file");
        return;
    }
    if (!m_movieFolder.empty())
    {
        std::error_code error;
        // mid(1) drops the path's leading '/', which would otherwise make operator/ discard the
        // folder. The check only logs; the load goes ahead.
        const fs::path file = m_movieFolder / m_movie.path().mid(1).toStdString();
        if (!fs::is_regular_file(file, error))
            QbLogFmt("flash: the movie file %s does not exist", file.string().c_str());
    }
    QFile resource(QStringLiteral(":/vantor/FlashPlayer.html"));
    if (!resource.open(QIODevice::ReadOnly))
    {
        QbLog().Log("flash: the player page is missing");
        return;
    }
    QString html = QString::fromUtf8(resource.readAll());
    // Layout runs first so the rectangle written into the page matches the current size and scale
    // mode. Its ApplyState does nothing here, because both callers of LoadPage reach it with the
    // page not ready.
    Layout();
    // The state goes inside a script element: "</" must not end it early.
    const QString json = StateJson().replace(QStringLiteral("</"), QStringLiteral("<\\/"));
    html.replace(QStringLiteral("/*STATE*/null"), json);
    // The page takes the movie's origin; a local movie's is the host's scheme.
    QUrl base = m_movie;
    base.setQuery(QString());
    base.setFragment(QString());
    QbLogFmt("flash: loading the movie from %s", Loggable(m_movie).toUtf8().constData());
    // Cleared before setHtml so no ApplyState targets the page being replaced until loadFinished
    // reports the new one.
    m_pageReady = false;
    m_page->setHtml(html, base);
}

void CFlashRunWindow::Layout()
{
    // An unusable size or mode leaves m_control as it was: the 300 by 300 start rectangle until a
    // layout succeeds.
    if (const auto rect = FlashLayout(width(), height(), Config().DesignWidth, Config().DesignHeight, m_scaleMode))
        m_control = QRect(rect->X, rect->Y, rect->Width, rect->Height);
    QbLogFmt("flash: movie at %d,%d size %dx%d, scale mode %u", m_control.x(), m_control.y(), m_control.width(),
             m_control.height(), m_scaleMode);
    ApplyState();
}

QString CFlashRunWindow::StateJson() const
{
    // volume is sent as 1 or 0, and suspended follows m_detached, so Detach and Attach reach the
    // player through this same object.
    const QJsonObject state{{"movie", m_movie.toString(QUrl::FullyEncoded)},
                            {"designWidth", Config().DesignWidth},
                            {"designHeight", Config().DesignHeight},
                            {"x", m_control.x()},
                            {"y", m_control.y()},
                            {"width", m_control.width()},
                            {"height", m_control.height()},
                            {"mode", static_cast<int>(m_scaleMode)},
                            {"volume", m_soundOn ? 1 : 0},
                            {"suspended", m_detached}};
    return QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact));
}

void CFlashRunWindow::ApplyState()
{
    // Before loadFinished, the state reaches the page through its HTML instead, so nothing is lost
    // by returning.
    if (!m_page || !m_pageReady)
        return;
    const QString json = StateJson();
    // The typeof test keeps the script from throwing when the page has no zenlaApply; the JSON
    // object works as a script literal as it stands.
    m_page->runJavaScript(QStringLiteral("typeof zenlaApply === 'function' && zenlaApply(%1);").arg(json));
}

void CFlashRunWindow::resizeEvent(QResizeEvent* event)
{
    CGameRunWindow::resizeEvent(event);
    Layout();
}

void CFlashRunWindow::SetSound(bool on)
{
    // Kept even when there is no page, so that StateJson carries it into the first load.
    m_soundOn = on;
    if (!m_page)
        return;
    m_page->setAudioMuted(!on);
    QbLogFmt("audio muted: %s", m_page->isAudioMuted() ? "yes" : "no");
    ApplyState();
}

void CFlashRunWindow::Reload()
{
    // The movie starts again from its beginning in the same player element, so its scale
    // mode, layout and volume stay as they are.
    if (!m_page || !m_loadStarted)
        return; // the first load is still to come
    // A page that never loaded, or failed, has no player to restart, so the whole page is built
    // again.
    if (!m_pageReady)
    {
        LoadPage();
        return;
    }
    QbLog().Log("flash: reloading the movie");
    // zenlaLoad restarts the movie; ApplyState then sends the current state once more.
    m_page->runJavaScript(QStringLiteral("typeof zenlaLoad === 'function' && zenlaLoad();"));
    ApplyState();
}

void CFlashRunWindow::Detach()
{
    // Set before StateJson runs below, so the player is told suspended: true. The callback checks
    // it again.
    m_detached = true;
    DetachFromParent();
    if (!m_page || !m_pageReady)
        return;
    // The player stops its movie first; then the page is frozen (its timers and scripts
    // stop), so a paused game uses no processor time. Only a hidden page can be frozen.
    m_page->runJavaScript(QStringLiteral("typeof zenlaApply === 'function' && zenlaApply(%1);").arg(StateJson()),
                          [page = QPointer<QWebEnginePage>(m_page), this](const QVariant&)
                          {
                              // By then the page may be gone, or an Attach may have cleared
                              // m_detached. Freezing in that case would stop a running game.
                              if (page && m_detached)
                              {
                                  page->setLifecycleState(QWebEnginePage::LifecycleState::Frozen);
                                  QbLog().Log("flash: page frozen");
                              }
                          });
}

void CFlashRunWindow::Attach()
{
    m_detached = false;
    // The page is made active before it is shown again, so its scripts run when ApplyState sends
    // suspended: false.
    if (m_page && m_page->lifecycleState() != QWebEnginePage::LifecycleState::Active)
        m_page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
    AttachToParent();
    ApplyState();
}

void CFlashRunWindow::Close()
{
    if (m_detached)
    {
        // A paused game may have its threads stopped: it ends at once, without clean-up.
        QbLog().Log("host: closed while detached, ending");
        ::_exit(kExitParentGone);
    }
    // CloseGame marks the game as closing, so the channel's close no longer ends the process at
    // once, and queues the application's exit.
    CloseGame();
}

void CFlashRunWindow::OnCopyData(quint32 id, const QByteArray& payload)
{
    QbLogFmt("host command %u", id);
    switch (id)
    {
    case HC_CLOSE: Close(); break;
    case HC_RELOAD: Reload(); break;
    case HC_RESIZE:
        if (const auto rect = DecodeResize(AsBytes(payload)))
        {
            // Computed on 64 bits so Right - Left cannot overflow. A reversed rectangle, such as
            // Left 10 and Right 5, gives -5 and is clamped to width 1.
            const qint64 w = static_cast<qint64>(rect->Right) - rect->Left;
            const qint64 h = static_cast<qint64>(rect->Bottom) - rect->Top;
            resize(static_cast<int>(std::clamp<qint64>(w, 1, QWIDGETSIZE_MAX)),
                   static_cast<int>(std::clamp<qint64>(h, 1, QWIDGETSIZE_MAX)));
        }
        break;
    case HC_SOUND_ON: SetSound(true); break;
    case HC_CLEAR_BROWSER_DATA: AnswerClearBrowserData(m_profile, m_page, payload); break;
    case HC_SOUND_OFF: SetSound(false); break;
    case HC_SCALE_MODE:
        // Only modes 0 to 3 are taken; any other value keeps the current mode and layout.
        if (const auto mode = DecodeScaleMode(AsBytes(payload)); mode && *mode <= kScaleNoScale)
        {
            m_scaleMode = *mode;
            Layout();
        }
        break;
    case HC_FOCUS:
        // Focus goes to three levels: the native window, the view widget, and the movie inside the
        // page once it has loaded.
        if (windowHandle())
            windowHandle()->requestActivate();
        if (m_view)
            m_view->setFocus();
        if (m_page && m_pageReady)
            m_page->runJavaScript(QStringLiteral("typeof zenlaFocus === 'function' && zenlaFocus();"));
        break;
    case HC_DETACH: Detach(); break;
    case HC_ATTACH: Attach(); break;
    case HC_NET_ON:
        if (m_netSwitch)
            m_netSwitch->SetNetOn(true);
        break;
    case HC_NET_OFF:
        if (m_netSwitch)
            m_netSwitch->SetNetOn(false);
        break;
    default: break; // input blocking and cookies are the web host's
    }
}

bool CFlashRunWindow::PreTranslateMessage(QEvent* event)
{
    if (event->type() == QEvent::KeyPress)
        ForwardKey(static_cast<QKeyEvent*>(event));
    // Returning true lets every input event go on to the page. Key presses are also copied to the
    // main program, though ForwardKey sends only Escape, F3, F4 and F11.
    return true;
}
