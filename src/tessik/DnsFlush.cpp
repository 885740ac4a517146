/*
 * Asks the resolver to drop its cache by running resolvectl flush-caches as a child process and
 * waiting for it. The child's input and output go to /dev/null and its error output to a pipe,
 * read only after an unsuccessful end to give the reason. The wait polls without blocking up to
 * limit and calls waitQuit between polls so the caller can stop it; a child still running when the
 * wait ends is killed and reaped. Each outcome is a success flag plus, on failure, a reason text.
 */
#include "tessik/DnsFlush.h"

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The child gets the caller's environment through this POSIX variable.
extern char** environ;

namespace
{
// Where Debian (merged /usr or not) puts the tool of the systemd-resolved package.
constexpr std::array kResolvectlPaths{"/usr/bin/resolvectl", "/bin/resolvectl"};
constexpr std::size_t kMaxReason = 200;
constexpr int kPollMs = 20;

std::string FindTool()
{
    // The first listed path this process may execute, or empty text when none is.
    for (const char* path : kResolvectlPaths)
        if (::access(path, X_OK) == 0)
            return path;
    return {};
}

// The first line of what the tool wrote to its error output, bounded.
std::string ReadReason(int fd)
{
    std::string text;
    char buffer[256];
    while (text.size() < kMaxReason)
    {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // The pipe is non-blocking, so an empty pipe ends the loop at once instead of waiting.
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (const auto end = text.find('\n'); end != std::string::npos)
        text.resize(end);
    // A first line longer than the bound is cut to kMaxReason characters.
    if (text.size() > kMaxReason)
        text.resize(kMaxReason);
    return text;
}

class TPipe
{
public:
    // O_CLOEXEC keeps both ends out of the child except the copy dup2 puts on its error output;
    // O_NONBLOCK serves ReadReason.
    TPipe() { m_ok = ::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) == 0; }
    ~TPipe()
    {
        CloseWrite();
        if (m_ok)
            ::close(m_fds[0]);
    }
    TPipe(const TPipe&) = delete;
    TPipe& operator=(const TPipe&) = delete;
    bool Ok() const { return m_ok; }
    int Read() const { return m_fds[0]; }
    int Write() const { return m_fds[1]; }
    void CloseWrite()
    {
        if (m_ok && m_fds[1] >= 0)
            ::close(m_fds[1]);
        // -1 marks the end closed, so the destructor's call closes nothing a second time.
        m_fds[1] = -1;
    }

private:
    int m_fds[2] = {-1, -1};
    bool m_ok = false;
};
} // namespace

TDnsFlushResult FlushResolverCache(const std::string& program, std::chrono::milliseconds limit,
                                   const std::function<bool(int ms)>& waitQuit)
{
    // A given program skips the search but must still be executable.
    const std::string tool = program.empty() ? FindTool() : program;
    if (tool.empty() || ::access(tool.c_str(), X_OK) != 0)
        return {false, "resolvectl is not installed (the systemd-resolved resolver)"};

    TPipe errors;
    if (!errors.Ok())
        return {false, "cannot create a pipe"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors.Write(), STDERR_FILENO);
    // The child starts with default signal handling and an empty mask, whatever the
    // calling thread had.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string argument = "flush-caches";
    char* argv[] = {const_cast<char*>(tool.c_str()), argument.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, tool.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's write end is closed so the pipe reaches end of file once the child's copy is
    // gone.
    errors.CloseWrite();
    if (spawned != 0)
        return {false, "cannot start " + tool};

    int status = 0;
    bool ended = false;
    bool stopped = false;
    // Time is counted in poll steps of kPollMs each, not by the clock: a limit of 1000 ms allows
    // 50 polls.
    for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += std::chrono::milliseconds(kPollMs))
    {
        pid_t result = ::waitpid(pid, &status, WNOHANG);
        while (result < 0 && errno == EINTR)
            result = ::waitpid(pid, &status, WNOHANG);
        if (result < 0)
            return {false, "cannot wait for resolvectl"};
        if (result == pid)
        {
            ended = true;
            break;
        }
        // waitQuit gets the step length; returning true stops the wait early.
        if (waitQuit(kPollMs))
        {
            stopped = true;
            break;
        }
    }
    if (!ended)
    {
        ::kill(pid, SIGKILL);
        // The blocking wait after SIGKILL reaps the child so no zombie is left.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        if (stopped)
            return {false, "stopped"};
        // Whole seconds, truncated: a limit of 2500 ms reads as "2 s".
        return {false, "resolvectl did not end within " + std::to_string(limit.count() / 1000) + " s"};
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {true, {}};
    std::string reason = ReadReason(errors.Read());
    // With nothing on the error output, the exit status or the ending signal becomes the reason.
    if (reason.empty())
        reason = WIFEXITED(status) ? "resolvectl ended with status " + std::to_string(WEXITSTATUS(status))
                                   : "resolvectl ended by signal " + std::to_string(WTERMSIG(status));
    return {false, reason};
}
