/*
 * Starts a game host process joined to the main program by a new SOCK_SEQPACKET socket pair. The
 * main program's end is made non-blocking, and the first records are queued on it before the child
 * exists. posix_spawn then runs the host with the number of the other end's descriptor in its
 * command line. TPairGuard closes whatever descriptors it still holds on every early return. On
 * success only the main program's end is kept and handed to the caller.
 */
#include "hosting/HostLaunch.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

namespace
{
std::string SystemError(const char* what, int code)
{
    return std::string(what) + ": " + std::strerror(code);
}

// Closes both ends unless released.
struct TPairGuard
{
    int Fds[2] = {-1, -1};
    ~TPairGuard()
    {
        for (const int fd : Fds)
            if (fd >= 0)
                ::close(fd);
    }
};
} // namespace

std::optional<THostProcess> LaunchHost(const std::filesystem::path& program, THostStart start,
                                       std::span<const TBytes> firstFrames, std::string& error)
{
    TPairGuard pair;
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair.Fds) != 0)
    {
        error = SystemError("socketpair", errno);
        return std::nullopt;
    }
    // Our end never blocks; the host chooses the mode of its own end.
    const int hostEnd = pair.Fds[1];
    const int flags = ::fcntl(pair.Fds[0], F_GETFL);
    if (flags < 0 || ::fcntl(pair.Fds[0], F_SETFL, flags | O_NONBLOCK) != 0)
    {
        error = SystemError("fcntl", errno);
        return std::nullopt;
    }

    // Every frame must fit in the socket buffer at once, because nobody reads yet. With
    // MSG_DONTWAIT a full buffer fails the launch instead of blocking, and a short send count is
    // treated as a failure too.
    for (const auto& frame : firstFrames)
    {
        if (::send(pair.Fds[0], frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
            static_cast<ssize_t>(frame.size()))
        {
            error = SystemError("queueing a record for the host", errno);
            return std::nullopt;
        }
    }

    // The host finds its end by descriptor number. Duplicating the descriptor onto itself keeps
    // that number valid in the child after exec.
    start.Callback = hostEnd;
    const std::string programText = program.string();
    const std::string argument = BuildHostCommandLine(start);
    char* argv[] = {const_cast<char*>(programText.c_str()), const_cast<char*>(argument.c_str()), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // Duplicating the descriptor onto itself clears its close-on-exec flag in the child
    // only; every other descriptor of ours stays closed on exec.
    ::posix_spawn_file_actions_adddup2(&actions, hostEnd, hostEnd);
    // The child starts with no signal blocked and with SIGPIPE and SIGCHLD at their default
    // action, whatever this process has set for them.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    ::posix_spawnattr_setsigmask(&attributes, &noSignals);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, programText.c_str(), &actions, &attributes, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (result != 0)
    {
        // posix_spawn returns the error number instead of setting errno, so result is what gets
        // described.
        error = SystemError(("starting " + programText).c_str(), result);
        return std::nullopt;
    }

    THostProcess process;
    process.ProcessId = pid;
    process.Channel = pair.Fds[0];
    // Clearing the slot keeps the guard from closing the returned end. The host's end is still
    // closed by the guard, because the child holds its own copy.
    pair.Fds[0] = -1; // ours now; the host's end closes with the guard
    return process;
}
