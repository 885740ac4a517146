#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// How long a test waits for a child before it gives up: far beyond any healthy run, even
// under a sanitizer on a loaded machine, yet short enough that a hang fails the test.
inline constexpr std::chrono::seconds kChildTimeout{120};

struct TChildResult
{
    int ExitCode = -1;  // when it exited
    int Signal = 0;     // when a signal ended it
    std::string Output; // its standard output
};

// Runs a program to its end with extra "NAME=value" environment entries and collects its
// standard output (standard error stays the test's). A child still running after the
// timeout is killed (Signal SIGKILL).
TChildResult RunChild(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
                      std::chrono::milliseconds timeout = kChildTimeout);

// A running child whose standard output the test reads line by line; killed and reaped
// when it goes, so a failed assertion never leaves a process behind.
class TChildProcess final
{
public:
    explicit TChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {});
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // Reads lines until one satisfies wanted (the line goes to *line); false when the child
    // closed its output first or the timeout passed.
    bool WaitForLine(const std::function<bool(const std::string&)>& wanted, std::string* line = nullptr,
                     std::chrono::milliseconds timeout = kChildTimeout);
    // Reads all it writes until it closes its output; false when the timeout passed first.
    bool ReadToEnd(std::chrono::milliseconds timeout = kChildTimeout);
    // SIGKILL, then reaps it.
    TChildResult Kill();
    // Waits for its end; killed when the timeout passes first.
    TChildResult Wait(std::chrono::milliseconds timeout = kChildTimeout);

private:
    // Reads what is there within the deadline; false at the end of output or the deadline.
    bool ReadMore(std::chrono::steady_clock::time_point deadline);
    TChildResult Reap(bool kill, std::chrono::milliseconds timeout);

    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_buffer;
};
