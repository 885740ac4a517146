#include "vantor/GameRunWindow.h"

#include <algorithm>
#include <chrono>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWindow>

#include <sys/socket.h>
#include <unistd.h>

#include "common/QbLog.h"
#include "hosting/HostChannel.h"
#include "hosting/HostRecords.h"
#include "vantor/ParentWatch.h"
#include "web/BrowserDataClear.h"

namespace
{
bool IsRecordSocket(int fd)
{
    int type = 0;
    socklen_t size = sizeof(type);
    return fd > 2 && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_SEQPACKET;
}

// The keys the main program handles itself (full screen, boss key...) as Windows
// virtual-key codes; 0 for every other key.
std::uint32_t ForwardedKey(int key)
{
    switch (key)
    {
    case Qt::Key_Escape: return kVkEscape;
    case Qt::Key_F3: return kVkF3;
    case Qt::Key_F4: return kVkF4;
    case Qt::Key_F11: return kVkF11;
    default: return 0;
    }
}
} // namespace

CGameRunWindow::CGameRunWindow(const HostConfig& config) : QWidget(nullptr, Qt::FramelessWindowHint), m_config(config)
{
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::black);
    setPalette(colours);
    setAutoFillBackground(true);
}

CGameRunWindow::~CGameRunWindow()
{
    m_watch.reset();
    qApp->removeEventFilter(this);
}

bool CGameRunWindow::Create()
{
    if (m_config.ParentWnd == 0 || m_config.Url.empty())
    {
        QbLog().Log("host: no parent window or no address");
        return false;
    }
    if (!IsRecordSocket(m_config.Callback))
    {
        QbLogFmt("host: callback %d is not a record channel", m_config.Callback);
        return false;
    }
    if (!CX11Probe().WindowExists(static_cast<std::uint32_t>(m_config.ParentWnd)))
    {
        QbLogFmt("host: parent window %llu does not exist", static_cast<unsigned long long>(m_config.ParentWnd));
        return false;
    }

    m_channel = new THostChannel(m_config.Callback, this);
    connect(m_channel, &THostChannel::RecordReceived, this, &CGameRunWindow::OnCopyData);
    // The channel closes when the main program ends, however it ends. Its window id alone
    // cannot tell: X hands a freed id to the next window made, maybe in another program.
    connect(m_channel, &THostChannel::Closed, this,
            [this]
            {
                if (m_closing)
                    return; // the game is ending anyway, on the main program's command
                QbLog().Log("host: the main program closed the channel, ending");
                ::_exit(kExitParentGone);
            });

    // The native window is made first and reparented while still unmapped, so no window
    // manager ever takes it for a top-level window.
    m_parentWindow.reset(QWindow::fromWinId(static_cast<WId>(m_config.ParentWnd)));
    m_attached = true;
    winId();
    windowHandle()->setParent(m_parentWindow.get());
    move(0, 0);
    qApp->installEventFilter(this);
    OnCreate();
    return true;
}

void CGameRunWindow::ShowGame()
{
    show();
}

void CGameRunWindow::AnswerClearBrowserData(QWebEngineProfile* profile, QWebEnginePage* page, const QByteArray& payload)
{
    const auto request = DecodeBrowserData(std::span(reinterpret_cast<const std::uint8_t*>(payload.constData()),
                                                     static_cast<std::size_t>(payload.size())));
    if (!request)
        return;
    QList<QWebEnginePage*> pages;
    if (page)
        pages.push_back(page);
    const bool done = ClearBrowserData(profile, pages, request->Value);
    QbLogFmt("browser data %u cleared: %s", request->Value, done ? "done" : "no profile");
    SendRecord(HM_BROWSER_DATA_CLEARED, EncodeBrowserData({request->Request, done ? 0u : 1u}));
}

bool CGameRunWindow::SendRecord(std::uint32_t id, std::span<const std::uint8_t> payload)
{
    return m_channel && m_channel->Send(id, payload);
}

void CGameRunWindow::SendReady()
{
    const TBytes payload = EncodeReady({m_config.HostId, static_cast<std::uint64_t>(winId())});
    SendRecord(HM_READY, payload);
    QbLogFmt("host %lld ready, window %llu", static_cast<long long>(m_config.HostId),
             static_cast<unsigned long long>(winId()));
}

void CGameRunWindow::ReadPendingRecords()
{
    if (m_channel)
        m_channel->ReadPending();
}

void CGameRunWindow::SizeToParent()
{
    if (const auto size = CX11Probe().WindowSize(static_cast<std::uint32_t>(m_config.ParentWnd)))
        resize(std::max(size->Width, 1), std::max(size->Height, 1));
}

void CGameRunWindow::StartLivenessCheck()
{
    m_watch = std::make_unique<CParentWatch>(static_cast<std::uint32_t>(m_config.ParentWnd),
                                             std::chrono::milliseconds(kParentCheckMs),
                                             []
                                             {
                                                 QbLog().Log("host: the parent window is gone, ending");
                                                 ::_exit(kExitParentGone);
                                             });
}

void CGameRunWindow::DetachFromParent()
{
    m_attached = false;
    hide();
    if (windowHandle())
        windowHandle()->setParent(nullptr);
}

void CGameRunWindow::AttachToParent()
{
    m_attached = true;
    if (windowHandle())
        windowHandle()->setParent(m_parentWindow.get());
    move(0, 0);
    show();
}

void CGameRunWindow::CloseGame()
{
    m_closing = true;
    DetachFromParent();
    QMetaObject::invokeMethod(
        qApp, [] { QApplication::exit(0); }, Qt::QueuedConnection);
}

void CGameRunWindow::ForwardKey(const QKeyEvent* key)
{
    const std::uint32_t code = ForwardedKey(key->key());
    if (code == 0)
        return;
    // X key codes are evdev codes + 8, and evdev codes of these keys equal the PC scan codes.
    const std::uint32_t scan = key->nativeScanCode() > 8 ? (key->nativeScanCode() - 8) & 0xFF : 0;
    TKeyRecord record;
    record.Window = static_cast<std::uint32_t>(winId());
    record.VirtualKey = code;
    record.KeyData = 1 | (scan << 16) | (key->isAutoRepeat() ? 1u << 30 : 0);
    record.Time = static_cast<std::uint32_t>(key->timestamp());
    const QPoint cursor = QCursor::pos();
    record.X = cursor.x();
    record.Y = cursor.y();
    SendRecord(HM_KEY, EncodeKey(record));
}

bool CGameRunWindow::IsInputEvent(QEvent::Type type)
{
    switch (type)
    {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease: return true;
    default: return false;
    }
}

bool CGameRunWindow::event(QEvent* event)
{
    // The toolkit makes the native window anew when the web view first needs an OpenGL
    // surface; the new window must become the parent's child before it is ever mapped.
    if (event->type() == QEvent::WinIdChange && m_attached && windowHandle() &&
        windowHandle()->parent() != m_parentWindow.get())
    {
        windowHandle()->setParent(m_parentWindow.get());
        QbLogFmt("host: game window %llu placed in the parent window", static_cast<unsigned long long>(winId()));
    }
    return QWidget::event(event);
}

bool CGameRunWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Input reaches the game window's QWindow first, before any widget sees it.
    if (watched != windowHandle())
        return false;
    if (!IsInputEvent(event->type()))
        return false;
    if (!PreTranslateMessage(event))
        return true;
    // The parent is another program's window that does not hand the keyboard focus on to
    // embedded windows: a click into the game makes the game window the active one, so the
    // page gets the keys typed while the pointer is over it.
    if (event->type() == QEvent::MouseButtonPress && QGuiApplication::focusWindow() != windowHandle())
        windowHandle()->requestActivate();
    return false;
}

QWebEngineView* CGameRunWindow::EmbedView(QWebEnginePage* page)
{
    auto* view = new QWebEngineView(this);
    view->setPage(page);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    setFocusProxy(view);
    return view;
}
