/*
 * The handler writes the signal number as one byte into one end of a socket pair. A notifier on
 * the other end wakes the GUI thread, which drains the bytes and emits OnSignal once for each.
 */
#include "app/UnixSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace
{
// The handler may only write to a descriptor; the GUI thread reads the other end.
int g_signalPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnUnixSignal(int signal)
{
    // errno is restored because write may change it under the code the signal interrupted.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(g_signalPipe[0], &number, 1);
    errno = saved;
}
} // namespace

TUnixSignals::TUnixSignals(QObject* parent) : QObject(parent)
{
    // Non-blocking, so the handler never waits and the read loop ends once the socket is empty; if
    // the pair fails, no handler is installed.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TUnixSignals::OnReadable);
    struct sigaction action
    {
    };
    action.sa_handler = OnUnixSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

TUnixSignals::~TUnixSignals()
{
    // Default handlers come back before the descriptors close, so no handler writes to a closed
    // descriptor.
    for (int signal : kSignals)
        ::signal(signal, SIG_DFL);
    delete m_notifier;
    for (int& fd : g_signalPipe)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TUnixSignals::OnReadable()
{
    unsigned char number = 0;
    while (::read(g_signalPipe[1], &number, 1) == 1)
        emit OnSignal(number);
}
