/*
 * Runs one game in a separate host process whose X window sits inside this widget. StartHost
 * launches the host and sends the portal cookies and the full start address as its first records,
 * then watches both its channel and its process. Every action goes through SendCommand, which
 * holds commands in order while the host is Starting, sends them once it is Ready, and drops them
 * otherwise. The first matching ready record fixes the host window and flushes the queue, and a
 * host that exits or drops its channel turns the game Ended with a restart button. CloseHost and
 * the destructor send the close, arm a kill and move the host window out.
 */
#include "hosting/Vantor.h"

#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include "common/QbLog.h"
#include "hosting/CoreManager.h"
#include "hosting/HostChannel.h"
#include "hosting/HostLaunch.h"
#include "hosting/HostProcessWatch.h"
#include "qtsys/X11Probe.h"

// For example, choice 1 (stretch) gives 2 and choice 2 (design size) gives 3; choice 0, or any
// unknown value, gives 0.
std::uint32_t HostScaleMode(int choice)
{
    switch (choice)
    {
    case 1: return 2;
    case 2: return 3;
    default: return 0;
    }
}

// m_muted starts from the manager's mute-all, so SetAudible keeps the game silent on show until
// SetSound turns sound on.
TVantor::TVantor(TCoreManager& manager, QWidget* panel, TVantorParams params)
    : QWidget(panel), m_manager(manager), m_params(std::move(params)), m_muted(manager.MuteAll())
{
    // The host's window becomes a child of this one: it needs an X window of its own.
    setAttribute(Qt::WA_NativeWindow);
    // Only this widget gets its own X window; the panel and its ancestors are not made native for
    // it.
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    // paintEvent covers every pixel, so the toolkit need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (panel)
    {
        setGeometry(panel->rect());
        // eventFilter follows the panel's resizes so this widget keeps filling it.
        panel->installEventFilter(this);
    }
    show();
}

TVantor::~TVantor()
{
    // Close first, while the channel still exists to carry HC_CLOSE and the kill timer can be
    // armed. Then the host window moves out before our own X window is destroyed.
    CloseHost();
    ReleaseHostWindow();
    // A host on its way out is still reaped (and killed if it hangs) after this game is gone.
    if (m_process && m_process->Running())
    {
        // As a child of this object the watch would be deleted with it. Reparented to the manager,
        // it outlives the game and deletes itself once the exit is reported.
        disconnect(m_process, nullptr, this, nullptr);
        m_process->setParent(&m_manager);
        connect(m_process, &THostProcessWatch::Exited, m_process, &QObject::deleteLater);
    }
    m_manager.Forget(this);
}

pid_t TVantor::ProcessId() const
{
    return m_process ? m_process->ProcessId() : 0;
}

void TVantor::StartHost()
{
    // Set even by a failed launch, so StartHost does nothing more until CloseHost clears the flag.
    if (m_hostStarted)
        return;
    THostStart start;
    start.Kind = m_params.Kind == TGameKind::Flash ? THostKind::Flash : THostKind::Web;
    start.ParentWindow = winId();
    start.HostId = m_params.HostId;
    start.Url = m_params.Url.toStdString();
    start.Mute = m_manager.MuteAll();
    if (m_params.Kind == TGameKind::Flash)
    {
        start.DesignWidth = m_params.DesignWidth;
        start.DesignHeight = m_params.DesignHeight;
        // Networking is on when no hook is set; otherwise the hook decides.
        start.EnableNet = !m_manager.Hooks().FlashNetEnabled || m_manager.Hooks().FlashNetEnabled();
    }

    // The portal session goes first, so the game's first page already sees it.
    std::vector<TBytes> firstFrames;
    if (m_manager.Hooks().PortalCookies)
    {
        const std::vector<std::string> cookies = m_manager.Hooks().PortalCookies();
        if (!cookies.empty())
        {
            // An empty result means the cookies do not fit one record; the host then starts
            // without them.
            if (const auto payload = EncodeCookies(cookies))
                firstFrames.push_back(EncodeRecord(HC_SET_COOKIES, *payload));
            else
                QbLog().Log("game host: the portal's cookies do not fit in one record, not sent");
        }
    }

    // The whole start address travels over the private channel; the command line, which
    // every local user can read, names it without its query and fragment.
    if (m_params.Kind == TGameKind::Web)
    {
        const QUrl url(m_params.Url);
        const QString bare = url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
        if (url.isValid() && bare != m_params.Url)
        {
            if (const auto payload = EncodeText(m_params.Url.toStdU16String()))
            {
                firstFrames.push_back(EncodeRecord(HC_START_URL, *payload));
                start.Url = bare.toStdString();
            }
        }
    }

    std::string error;
    const auto process = LaunchHost(m_manager.HostProgram(), start, firstFrames, error);
    m_startTick = static_cast<std::uint32_t>(QDateTime::currentMSecsSinceEpoch());
    // The state stays Created on failure, so every command is dropped and the panel stays black.
    m_hostStarted = true;
    if (!process)
    {
        QbLogFmt("game host %lld could not be started: %s", static_cast<long long>(m_params.HostId), error.c_str());
        return;
    }
    QbLogFmt("game host %lld started, process %d", static_cast<long long>(m_params.HostId),
             static_cast<int>(process->ProcessId));

    // The channel is a child of this game and goes with it.
    m_channel = new THostChannel(process->Channel, this);
    // Records are handled from the event loop, never inside the channel's own signal: a
    // handler may close the game and free the channel.
    connect(m_channel, &THostChannel::RecordReceived, this, &TVantor::OnRecord, Qt::QueuedConnection);
    connect(
        m_channel, &THostChannel::Closed, this, [this] { OnHostGone(QStringLiteral("closed its channel")); },
        Qt::QueuedConnection);
    m_process = new THostProcessWatch(process->ProcessId, this);
    // Both the exit and the channel's close call OnHostGone. Only the first one ends the game; a
    // later one only logs, once the process is no longer running.
    connect(m_process, &THostProcessWatch::Exited, this,
            [this](int status) { OnHostGone(QStringLiteral("ended, ") + THostProcessWatch::DescribeStatus(status)); });
    SetState(TState::Starting);
}

void TVantor::SetState(TState state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit OnStateChanged(this);
}

void TVantor::SendCommand(std::uint32_t id, const TBytes& payload)
{
    switch (m_state)
    {
    // A copy of the payload waits. In Created, Ended and Closed the command is lost.
    case TState::Starting: m_queue.emplace_back(id, payload); break;
    case TState::Ready:
        if (m_channel)
            m_channel->Send(id, payload);
        break;
    default: break; // no host to reach
    }
}

void TVantor::OnRecord(quint32 id, const QByteArray& payload)
{
    if (id != HM_READY)
    {
        m_manager.OnHostRecord(*this, id, payload);
        return;
    }
    // A second ready record, one arriving after close or end, or an undecodable one is ignored.
    const auto ready = DecodeReady(AsBytes(payload));
    if (!ready || m_state != TState::Starting)
        return; // the first ready record fixes the window
    if (ready->HostId != m_params.HostId)
    {
        QbLogFmt("game host %lld: ready record names host %lld, ignored", static_cast<long long>(m_params.HostId),
                 static_cast<long long>(ready->HostId));
        return;
    }
    m_hostWindow = ready->Window;
    QbLogFmt("game host %lld ready, window %llu, %zu commands waiting", static_cast<long long>(m_params.HostId),
             static_cast<unsigned long long>(m_hostWindow), m_queue.size());
    SetState(TState::Ready);
    while (!m_queue.empty())
    {
        // The waiting commands go out in the order they were given.
        const auto [command, bytes] = std::move(m_queue.front());
        m_queue.pop_front();
        m_channel->Send(command, bytes);
    }
}

void TVantor::OnHostGone(const QString& reason)
{
    if (m_state == TState::Starting || m_state == TState::Ready)
    {
        QbLogFmt("game host %lld %s; the game ended", static_cast<long long>(m_params.HostId), qPrintable(reason));
        // Pause state, snapshot and window id are reset, so an ended game no longer paints the
        // darkened picture.
        m_queue.clear();
        m_paused = false;
        m_snapshot = QImage();
        m_hostWindow = 0;
        if (m_channel)
        {
            m_channel->deleteLater();
            m_channel = nullptr;
        }
        ShowEnded(true);
        SetState(TState::Ended);
    }
    else if (m_process && !m_process->Running())
        QbLogFmt("game host %lld %s", static_cast<long long>(m_params.HostId), qPrintable(reason));
}

void TVantor::ShowEnded(bool show)
{
    if (!show)
    {
        // Hiding deletes the view with its button; showing builds it only once.
        delete m_endedView;
        m_endedView = nullptr;
        return;
    }
    if (m_endedView)
        return;
    m_endedView = new QWidget(this);
    m_endedView->setObjectName(QStringLiteral("gameEnded"));
    QPalette colours = m_endedView->palette();
    colours.setColor(QPalette::Window, QColor::fromRgb(kEndedBackground));
    colours.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    m_endedView->setPalette(colours);
    m_endedView->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(m_endedView);
    layout->addStretch();
    auto* label = new QLabel(QStringLiteral("游戏已结束"), m_endedView);
    label->setAlignment(Qt::AlignCenter);
    auto* restart = new QPushButton(QStringLiteral("重新开始"), m_endedView);
    restart->setObjectName(QStringLiteral("restartGame"));
    layout->addWidget(label);
    layout->addWidget(restart, 0, Qt::AlignCenter);
    layout->addStretch();
    // Queued: the owner frees this game (and the button) when it starts the new one.
    connect(
        restart, &QPushButton::clicked, this, [this] { emit OnRestartRequested(this); }, Qt::QueuedConnection);
    // The view covers the whole game; resizeEvent keeps it in step.
    m_endedView->setGeometry(rect());
    m_endedView->show();
}

void TVantor::CloseHost()
{
    if (IsHostOpen())
    {
        // A paused Flash game is resumed first. When Ready, its attach and scale mode go out
        // before the close; in Starting they are queued and cleared on the next line.
        if (m_paused)
            ResumeAndRestore();
        m_queue.clear();
        // Straight to the channel: a host that is not ready yet reads it before its game.
        if (m_channel)
            m_channel->Send(HC_CLOSE);
        // From now on SendCommand drops everything, and a later exit only logs.
        SetState(TState::Closed);
        // The host has kCloseGraceMs (2000 ms) to exit on its own before it is killed.
        if (m_process && m_process->Running())
            m_process->KillAfter(kCloseGraceMs);
    }
    // Cleared whatever the state, so StartHost can launch a new host.
    m_hostStarted = false;
}

void TVantor::ReleaseHostWindow()
{
    if (m_hostWindow == 0)
        return;
    // X destroys the children of a destroyed window, whichever program made them: the
    // host's window must not go down with ours.
    CX11Probe().ReparentToRoot(static_cast<std::uint32_t>(m_hostWindow));
    m_hostWindow = 0;
}

void TVantor::Reload()
{
    if (m_paused)
        Resume();
    // A paused game is resumed first, so the reload reaches a host that is attached again.
    SendCommand(HC_RELOAD);
}

void TVantor::SetSound(bool on)
{
    // While paused, the sound request is dropped and m_muted keeps its value.
    if (m_paused)
        return;
    m_muted = !on;
    SendCommand(on ? HC_SOUND_ON : HC_SOUND_OFF);
}

void TVantor::SetAudible(bool audible)
{
    // Sound goes on only if audible and not muted; m_muted itself is never changed here.
    if (IsHostOpen())
        SendCommand(audible && !m_muted ? HC_SOUND_ON : HC_SOUND_OFF);
}

void TVantor::SetGameVisible(bool visible)
{
    SetAudible(visible);
    setVisible(visible);
    if (visible)
        FocusGame();
}

void TVantor::FocusGame()
{
    if (IsHostOpen() && isVisible())
        SendCommand(HC_FOCUS);
}

void TVantor::BlockInput(bool block)
{
    if (IsHostOpen())
        SendCommand(block ? HC_BLOCK_INPUT : HC_UNBLOCK_INPUT);
}

void TVantor::SendResize(const QRect& rect)
{
    if (m_paused)
        return;
    // Edges are left, top, right, bottom with right = left + width. For example, (0,0) and 800x600
    // gives {0,0,800,600}. Dropped while paused.
    SendCommand(HC_RESIZE,
                EncodeResize({rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()}));
}

void TVantor::MoveToPanel(QWidget* panel)
{
    if (!panel || panel == parentWidget())
        return;
    // Changing the parent hides the widget, so its explicit shown state is saved and restored.
    const bool shown = !isHidden();
    if (QWidget* old = parentWidget())
        old->removeEventFilter(this);
    // The toolkit reparents a native widget's X window as it is (it is not destroyed and
    // made anew), so the host's window, a child of it, moves along.
    setParent(panel);
    panel->installEventFilter(this);
    setGeometry(panel->rect());
    setVisible(shown);
    FocusGame();
}

int TVantor::SetScaleMode(int choice)
{
    if (m_params.Kind != TGameKind::Flash)
        return m_scaleMode;
    if (!m_paused)
    {
        // While paused, nothing is sent and the old mode is returned. ResumeAndRestore resends the
        // kept mode after Resume.
        SendCommand(HC_SCALE_MODE, EncodeScaleMode(HostScaleMode(choice)));
        m_scaleMode = choice;
    }
    return m_scaleMode;
}

void TVantor::TakeSnapshot()
{
    QImage picture;
    if (m_hostWindow != 0)
        if (QScreen* screen = this->screen())
            picture = screen->grabWindow(static_cast<WId>(m_hostWindow)).toImage();
    if (picture.isNull())
    {
        picture = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::black);
    }
    picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    // The whole picture is darkened with kPauseShade.
    painter.fillRect(picture.rect(), QColor::fromRgba(kPauseShade));
    m_snapshot = picture;
}

void TVantor::Pause()
{
    if (m_params.Kind != TGameKind::Flash || m_paused)
        return;
    TakeSnapshot();
    // The host hides its window, leaves ours, and stops its movie and page.
    if (m_state == TState::Ready)
        SendCommand(HC_DETACH);
    m_paused = true;
    update();
}

void TVantor::Resume()
{
    if (!m_paused)
        return;
    m_paused = false;
    if (m_state == TState::Ready)
        SendCommand(HC_ATTACH);
    update();
}

void TVantor::ResumeAndRestore()
{
    if (m_params.Kind != TGameKind::Flash)
        return;
    Resume();
    SetScaleMode(m_scaleMode);
}

void TVantor::paintEvent(QPaintEvent* event)
{
    (void)event;
    QPainter painter(this);
    // The paused snapshot is drawn from the top-left over black. Otherwise the widget is plain
    // black under the host's window.
    if (m_paused && !m_snapshot.isNull())
    {
        painter.fillRect(rect(), Qt::black);
        painter.drawImage(QPoint(0, 0), m_snapshot);
    }
    else
        painter.fillRect(rect(), Qt::black);
}

void TVantor::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_endedView)
        m_endedView->setGeometry(rect());
    // The host gets the new size in this widget's own coordinates, starting at 0,0.
    SendResize(QRect(QPoint(0, 0), size()));
    emit OnResized(this);
}

bool TVantor::eventFilter(QObject* watched, QEvent* event)
{
    // The watched event is still passed on, so the panel handles its own resize as usual.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}
