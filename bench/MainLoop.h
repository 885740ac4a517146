#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "common/MainThread.h"

// The main thread's loop of a benchmark program: calls posted to the main thread (the
// downloader's callbacks) queue here and run while RunUntil runs.
class TBenchLoop final
{
public:
    using Clock = std::chrono::steady_clock;

    TBenchLoop()
    {
        InstallMainThread(
            [this](std::function<void()> fn)
            {
                std::lock_guard guard(m_lock);
                m_calls.push_back(std::move(fn));
                m_wake.notify_all();
            });
    }
    ~TBenchLoop() { UninstallMainThread(); }
    TBenchLoop(const TBenchLoop&) = delete;
    TBenchLoop& operator=(const TBenchLoop&) = delete;

    // Runs calls until done() holds or the deadline passes; returns done().
    bool RunUntil(const std::function<bool()>& done, Clock::time_point deadline)
    {
        std::unique_lock lock(m_lock);
        while (!done())
        {
            if (m_calls.empty() && m_wake.wait_until(lock, deadline) == std::cv_status::timeout && m_calls.empty())
                return done();
            while (!m_calls.empty())
            {
                auto fn = std::move(m_calls.front());
                m_calls.pop_front();
                lock.unlock();
                fn();
                lock.lock();
            }
        }
        return true;
    }

    // Wakes RunUntil so that it looks at done() again (from any thread).
    void Poke()
    {
        std::lock_guard guard(m_lock);
        m_wake.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_calls;
};
