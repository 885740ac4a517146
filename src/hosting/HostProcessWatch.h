#pragma once

#include <QObject>
#include <QTimer>

#include <sys/types.h>

class QSocketNotifier;

// Watches one started game host and reaps it: its end is noticed as soon as the kernel
// reports it (a process descriptor that becomes readable), without a thread and without
// blocking. Where process descriptors are missing it looks every 200 ms instead.
class THostProcessWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(THostProcessWatch)

public:
    explicit THostProcessWatch(pid_t pid, QObject* parent = nullptr);
    ~THostProcessWatch() override;

    pid_t ProcessId() const { return m_pid; }
    bool Running() const { return m_running; }
    // Ends the process with SIGKILL if it is still running after ms (a host that hangs on
    // its way out); the watch then reaps it as usual.
    void KillAfter(int ms);
    // Looks now whether the process has ended; Exited is emitted when it has.
    void Poll();

    // A readable text of a wait status ("exit code 0", "signal 9").
    static QString DescribeStatus(int status);

signals:
    // The process ended; status as waitpid reports it (-1 when another part of the
    // program reaped it first). Emitted once.
    void Exited(int status);

private:
    void Finish(int status);

    const pid_t m_pid;
    int m_pidFd = -1;
    bool m_running = true;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_poll;
    QTimer m_killTimer;
};
