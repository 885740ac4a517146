/*
 * Starts a child with posix_spawn, its standard output fed through a pipe that the parent reads
 * into a buffer with poll under a deadline. WaitForLine and ReadToEnd pull from that buffer
 * through ReadMore. Wait and Kill both go through Reap, which reaps the child, drains what is left
 * in the pipe, closes it and hands the buffer over as Output. RunChild reads to the end before
 * waiting, with one deadline shared by both steps.
 */
#include "support/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

// The extra entries come first, followed by the whole inherited environment.
std::vector<std::string> WithEnvironment(const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    return env;
}

// The pointers refer into the strings themselves, so the strings must stay alive and unresized
// until the spawn. The trailing null ends the array, as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}
} // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> env = WithEnvironment(extraEnv);
    std::vector<std::string> argStore(args);
    std::vector<char*> envp = Pointers(env);
    std::vector<char*> argv = Pointers(argStore);
    int out[2];
    // Close-on-exec, so no other child started meanwhile holds the write end open.
    if (argStore.empty() || ::pipe2(out, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the target, so the child keeps the pipe as its standard output
    // while its copy of the original write end closes at exec.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0)
    {
        ::close(out[0]);
        return;
    }
    m_pid = pid;
    m_fd = out[0];
}

TChildProcess::~TChildProcess()
{
    Kill();
}

bool TChildProcess::ReadMore(Clock::time_point deadline)
{
    if (m_fd < 0)
        return false;
    for (;;)
    {
        // Truncation to whole milliseconds means less than 1 ms left already counts as the
        // deadline passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[4096];
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

bool TChildProcess::WaitForLine(const std::function<bool(const std::string&)>& wanted, std::string* line,
                                std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;)
    {
        // Only text up to a newline counts as a line. Lines that do not satisfy wanted are
        // discarded, and a last line without a newline is never offered.
        const auto end = m_buffer.find('\n');
        if (end != std::string::npos)
        {
            const std::string next = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            if (wanted(next))
            {
                if (line != nullptr)
                    *line = next;
                return true;
            }
            continue;
        }
        if (!ReadMore(deadline))
            return false;
    }
}

bool TChildProcess::ReadToEnd(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (ReadMore(deadline))
    {
    }
    // ReadMore stops at the end of output or at the deadline; being still before the deadline
    // tells the two apart.
    return Clock::now() < deadline;
}

TChildResult TChildProcess::Kill()
{
    return Reap(true, kChildTimeout);
}

TChildResult TChildProcess::Wait(std::chrono::milliseconds timeout)
{
    return Reap(false, timeout);
}

TChildResult TChildProcess::Reap(bool kill, std::chrono::milliseconds timeout)
{
    TChildResult result;
    // An unstarted or already reaped child gives the default result, ExitCode -1 with no output,
    // so the destructor's Kill after a Wait does nothing.
    if (m_pid <= 0)
        return result;
    if (kill)
        ::kill(m_pid, SIGKILL);
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    for (;;)
    {
        // Polling with WNOHANG every 5 ms lets the timeout be checked; once it passes, the child
        // is killed and reaped with a blocking wait.
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
            break;
        if (done < 0 && errno != EINTR)
            break;
        if (Clock::now() >= deadline)
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
    // What it wrote before it ended.
    while (ReadMore(Clock::now() + std::chrono::milliseconds(100)))
    {
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (WIFEXITED(status))
        result.ExitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.Signal = WTERMSIG(status);
    result.Output = std::move(m_buffer);
    m_buffer.clear();
    return result;
}

TChildResult RunChild(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                      std::chrono::milliseconds timeout)
{
    TChildProcess child(args, extraEnv);
    if (!child.Started())
        return {};
    // Read while it runs, so a child writing much never blocks on a full pipe.
    const auto deadline = Clock::now() + timeout;
    child.ReadToEnd(timeout);
    // One deadline covers both steps: if ReadToEnd used 3 s of a 120 s timeout, Wait gets the
    // remaining 117 s. With no time left, Wait makes one check and then kills the child.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return child.Wait(std::max(left, std::chrono::milliseconds(0)));
}
