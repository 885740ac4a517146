#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// A stand-in for the UI event loop: it installs itself as the main-thread poster for the
// thread that creates it, and runs queued calls when the test pumps it.
class TTestMainLoop final
{
public:
    TTestMainLoop();
    ~TTestMainLoop();
    TTestMainLoop(const TTestMainLoop&) = delete;
    TTestMainLoop& operator=(const TTestMainLoop&) = delete;

    // Runs queued calls until none is left; returns how many ran.
    int RunPending();
    // Runs queued calls as they arrive until done() holds or the time-out passes; returns done().
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Runs queued calls as they arrive for the given time.
    void RunFor(std::chrono::milliseconds duration);

private:
    bool RunOne(std::unique_lock<std::mutex>& lock);

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_calls;
};
