/*
 * Runs a web game. Init builds the profile with its network switch, then the page, the
 * window.external bridge and the view. OnCreate, called from Create, sets sound and size, starts
 * the liveness check and reads the records queued before the host started. Cookies from those
 * records raise m_cookiesAwaited, and each cookieAdded of the profile's store lowers it. StartGame
 * loads the page once the count reaches zero or kCookieWaitMs passes, whichever comes first, and
 * m_started makes that happen only once. Later records arrive through OnCopyData; page calls
 * become HM_WEBCALL records and pop-ups become HM_OPENURL records.
 */
#include "vantor/WebBrowerWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include "common/QbLog.h"
#include "hosting/HostChannel.h"
#include "hosting/HostRecords.h"
#include "vantor/NetworkSwitch.h"
#include "web/WebCallExternal.h"

namespace
{
// Scheme and host only: a start address may carry a login token.
QString Loggable(const QUrl& url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}
} // namespace

CWebBrowerWindow::CWebBrowerWindow(const HostConfig& config, QStringList allowedOrigins, int parentId)
    : CGameRunWindow(config),
      m_allowedOrigins(std::move(allowedOrigins)),
      m_parentId(parentId),
      m_url(QString::fromStdString(config.Url))
{
    // Single-shot: the wait ends the cookie phase at most once, and StartGame stops the timer when
    // the last cookie arrives first.
    m_cookieWait.setSingleShot(true);
    m_cookieWait.setInterval(kCookieWaitMs);
    connect(&m_cookieWait, &QTimer::timeout, this,
            [this]
            {
                QbLogFmt("host: %d cookies were not confirmed, starting the game anyway", m_cookiesAwaited);
                StartGame();
            });
}

CWebBrowerWindow::~CWebBrowerWindow()
{
    // Uninit nulls each pointer it deletes, so running it again after main's call deletes nothing
    // twice.
    Uninit();
}

bool CWebBrowerWindow::Init()
{
    if (!m_url.isValid())
    {
        QbLog().Log("host: the game address is not valid");
        return false;
    }
    m_netSwitch = new CNetworkSwitch(Config().NetOn, this);
    m_profile = CreateGameProfile(m_netSwitch, this);
    // Connected before any cookie is set, so every cookie that ApplyCookies counts can be matched
    // by this signal.
    connect(m_profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, this, &CWebBrowerWindow::OnCookieAdded);

    m_page = new QWebEnginePage(m_profile, this);
    // Pages may call window.open; OnNewWindow turns each such request into a record instead of a
    // window.
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    m_page->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, true);
    connect(m_page, &QWebEnginePage::newWindowRequested, this, &CWebBrowerWindow::OnNewWindow);
    connect(m_page, &QWebEnginePage::loadFinished, this,
            [this](bool ok) { QbLogFmt("game page %s", ok ? "loaded" : "failed to load"); });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this,
            [](QWebEnginePage::RenderProcessTerminationStatus, int code)
            { QbLogFmt("game page: the render process ended (%d)", code); });

    // Strict types: the page's DoWebCall takes only an integer command id and two strings,
    // together at most kMaxWebCallChars characters.
    m_external = new TWebCallExternal(m_allowedOrigins, m_parentId, kMaxWebCallChars,
                                      TWebCallExternal::TCallTypes::Strict, this);
    connect(m_external, &TWebCallExternal::WebCall, this, &CWebBrowerWindow::OnWebCall);
    // Attached before the view and before any load, so its scripts are in place for the first
    // document.
    m_external->Attach(m_page);

    m_view = EmbedView(m_page);
    return true;
}

void CWebBrowerWindow::Uninit()
{
    // The page goes before its profile.
    delete m_view;
    m_view = nullptr;
    delete m_page;
    m_page = nullptr;
    delete m_profile;
    m_profile = nullptr;
}

void CWebBrowerWindow::OnCreate()
{
    // Sound and network are set before anything of the game loads.
    SetSound(Config().SoundOn);
    SizeToParent();
    StartLivenessCheck();
    // Records queued before the host started (the portal's cookies) apply first.
    ReadPendingRecords();
    // Example: three queued cookies give a count of 3. Three cookieAdded signals start the game;
    // if only two arrive, the timer starts it after kCookieWaitMs. If every cookie was confirmed
    // while the records were read, the count is already 0 and the game starts here.
    if (m_cookiesAwaited > 0)
        m_cookieWait.start();
    else
        StartGame();
}

void CWebBrowerWindow::StartGame()
{
    // Both the timer and the last confirmed cookie lead here. m_started limits the load to one,
    // and a null page means Uninit has run.
    if (m_started || !m_page)
        return;
    m_started = true;
    m_cookieWait.stop();
    QbLogFmt("host: navigating to %s", Loggable(m_url).toUtf8().constData());
    // m_url may already be the address taken from a queued HC_START_URL record.
    m_page->load(m_url);
    // The view's input widget exists once the page has started; keys typed into the game
    // window go to the page from now on.
    m_view->setFocus();
    SendReady();
}

void CWebBrowerWindow::SetSound(bool on)
{
    if (!m_page)
        return;
    m_page->setAudioMuted(!on);
    QbLogFmt("audio muted: %s", m_page->isAudioMuted() ? "yes" : "no");
}

void CWebBrowerWindow::ApplyCookies(const QByteArray& payload)
{
    if (!m_profile)
        return;
    int count = 0;
    for (const std::string& line : DecodeCookies(AsBytes(payload)))
    {
        for (const QNetworkCookie& cookie : QNetworkCookie::parseCookies(QByteArray::fromStdString(line)))
        {
            // A cookie without a domain belongs to the game's own host.
            m_profile->cookieStore()->setCookie(cookie, cookie.domain().isEmpty() ? m_url : QUrl());
            ++count;
        }
    }
    QbLogFmt("host: %d cookies from the main program", count);
    // Only cookies set before the start are awaited; later ones leave the count alone.
    if (!m_started)
        m_cookiesAwaited += count;
}

void CWebBrowerWindow::TakeStartUrl(const QByteArray& payload)
{
    const auto text = DecodeText(AsBytes(payload));
    // After the start, m_url stays the loaded address, which HC_RELOAD loads again.
    if (!text || m_started)
        return;
    // StrictMode makes a malformed address invalid rather than corrected, so it fails the check
    // below.
    const QUrl url(QString::fromStdU16String(*text), QUrl::StrictMode);
    // The same site as the command line's address, for which the page's rights were set.
    if (!url.isValid() || url.scheme() != m_url.scheme() || url.host() != m_url.host() || url.port() != m_url.port())
    {
        QbLog().Log("host: a start address for another site, ignored");
        return;
    }
    // port() is -1 when the address names no port, so an address with an explicit :443 is refused
    // against a command-line address without one.
    m_url = url;
}

void CWebBrowerWindow::OnCookieAdded()
{
    if (m_started || m_cookiesAwaited <= 0)
        return;
    // An active timer means OnCreate is waiting. Before that, reaching zero starts nothing, and
    // OnCreate sees the zero itself.
    if (--m_cookiesAwaited == 0 && m_cookieWait.isActive())
        StartGame();
}

void CWebBrowerWindow::OnCopyData(quint32 id, const QByteArray& payload)
{
    // Only the id is logged, because payloads may hold cookies or a start address.
    QbLogFmt("host command %u", id);
    switch (id)
    {
    case HC_CLOSE: CloseGame(); break;
    case HC_RELOAD:
        if (m_page)
            m_page->load(m_url);
        break;
    case HC_RESIZE:
        if (const auto rect = DecodeResize(AsBytes(payload)))
        {
            // Width and height are taken in qint64 and clamped to 1..QWIDGETSIZE_MAX. Left 100 and
            // Right 740 give 640; Right 50 and Left 100 give -50, which becomes 1.
            const qint64 width = static_cast<qint64>(rect->Right) - rect->Left;
            const qint64 height = static_cast<qint64>(rect->Bottom) - rect->Top;
            resize(static_cast<int>(std::clamp<qint64>(width, 1, QWIDGETSIZE_MAX)),
                   static_cast<int>(std::clamp<qint64>(height, 1, QWIDGETSIZE_MAX)));
        }
        break;
    case HC_SOUND_ON: SetSound(true); break;
    case HC_SOUND_OFF: SetSound(false); break;
    case HC_FOCUS:
        if (windowHandle())
            windowHandle()->requestActivate();
        if (m_view)
            m_view->setFocus();
        break;
    case HC_BLOCK_INPUT: m_inputBlocked = true; break;
    case HC_UNBLOCK_INPUT: m_inputBlocked = false; break;
    case HC_SET_COOKIES: ApplyCookies(payload); break;
    case HC_START_URL: TakeStartUrl(payload); break;
    default: break; // scale mode, detach, attach and the network switch are the Flash host's
    }
}

bool CWebBrowerWindow::PreTranslateMessage(QEvent* event)
{
    // Runs before the block check, so Escape, F3, F4 and F11 still reach the main program while
    // input is blocked.
    if (event->type() == QEvent::KeyPress)
        ForwardKey(static_cast<const QKeyEvent*>(event));
    return !(m_inputBlocked && IsInputEvent(event->type()));
}

void CWebBrowerWindow::OnWebCall(int cmdId, const QString& param, const QString& param2)
{
    TWebCallRecord call;
    // Keeps the low 32 bits of the host id: 0x100000005 becomes 5, and -1 stays -1.
    call.HostId = static_cast<std::int32_t>(static_cast<std::uint64_t>(Config().HostId) & 0xFFFFFFFFu);
    call.CommandId = cmdId;
    call.Param = param.toStdU16String();
    call.Param2 = param2.toStdU16String();
    if (const auto payload = EncodeWebCall(call))
        SendRecord(HM_WEBCALL, *payload);
    else
        QbLogFmt("host: web call %d not sent, its parameters are too long", cmdId);
}

void CWebBrowerWindow::OnNewWindow(QWebEngineNewWindowRequest& request)
{
    // No window opens in the host: the main program decides where the address goes.
    const QUrl url = request.requestedUrl();
    // The fully encoded form is what IsOpenableAddress checks and what the record carries.
    const std::u16string text = url.toString(QUrl::FullyEncoded).toStdU16String();
    if (!IsOpenableAddress(text))
    {
        QbLogFmt("host: pop-up dropped, a '%s' address is not opened", url.scheme().left(20).toUtf8().constData());
        return;
    }
    if (const auto payload = EncodeText(text))
        SendRecord(HM_OPENURL, *payload);
    else
        QbLogFmt("host: pop-up to %s dropped, its address of %zu characters is too long",
                 Loggable(url).toUtf8().constData(), text.size());
}
