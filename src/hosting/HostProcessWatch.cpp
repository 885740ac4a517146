/*
 * Reaps one child process without blocking the Qt event loop. Where pidfd_open exists, a
 * QSocketNotifier on the process descriptor calls Poll when the process ends. Otherwise a timer
 * calls Poll every kFallbackPollMs. Poll asks waitpid with WNOHANG. Finish stops every source and
 * emits Exited, and m_running makes sure that happens only once.
 */
#include "hosting/HostProcessWatch.h"

#include <cerrno>
#include <csignal>

#include <QSocketNotifier>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/QbLog.h"

namespace
{
constexpr int kFallbackPollMs = 200;

int OpenProcessDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    // The call returns -1 on a kernel without it, and the constructor then falls back to the
    // timer.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}
} // namespace

THostProcessWatch::THostProcessWatch(pid_t pid, QObject* parent) : QObject(parent), m_pid(pid)
{
    m_pidFd = OpenProcessDescriptor(pid);
    if (m_pidFd >= 0)
    {
        m_notifier = new QSocketNotifier(m_pidFd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &THostProcessWatch::Poll);
    }
    else
    {
        connect(&m_poll, &QTimer::timeout, this, &THostProcessWatch::Poll);
        m_poll.start(kFallbackPollMs);
    }
    m_killTimer.setSingleShot(true);
    connect(&m_killTimer, &QTimer::timeout, this,
            [this]
            {
                // Only a process that is still being watched is killed. After SIGKILL the end is
                // noticed and reaped through the usual Poll path.
                if (!m_running)
                    return;
                QbLogFmt("game host %d did not end in time, killing it", static_cast<int>(m_pid));
                ::kill(m_pid, SIGKILL);
            });
    // A process that ended before the watch existed is found at once.
    QMetaObject::invokeMethod(this, &THostProcessWatch::Poll, Qt::QueuedConnection);
}

THostProcessWatch::~THostProcessWatch()
{
    if (m_pidFd >= 0)
        ::close(m_pidFd);
}

void THostProcessWatch::KillAfter(int ms)
{
    if (m_running)
        m_killTimer.start(ms);
}

void THostProcessWatch::Poll()
{
    if (!m_running)
        return;
    int status = 0;
    const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
    if (result == m_pid)
        Finish(status);
    else if (result < 0 && errno == ECHILD)
        Finish(-1);
}

void THostProcessWatch::Finish(int status)
{
    m_running = false;
    m_poll.stop();
    m_killTimer.stop();
    // A process descriptor stays readable after the process has ended. Disabling the notifier
    // stops repeated activations until the destructor closes the descriptor.
    if (m_notifier)
        m_notifier->setEnabled(false);
    emit Exited(status);
}

QString THostProcessWatch::DescribeStatus(int status)
{
    if (status == -1)
        return QStringLiteral("unknown status");
    if (WIFEXITED(status))
        return QStringLiteral("exit code %1").arg(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return QStringLiteral("signal %1").arg(WTERMSIG(status));
    return QStringLiteral("status %1").arg(status);
}
