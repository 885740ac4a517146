/*
 * Queues calls posted to the main thread and runs them on whichever thread pumps the loop. Each
 * call runs with the queue lock released, so it may post further calls.
 */
#include "support/TestMainLoop.h"

#include "common/MainThread.h"

TTestMainLoop::TTestMainLoop()
{
    InstallMainThread(
        [this](std::function<void()> fn)
        {
            std::lock_guard guard(m_lock);
            m_calls.push_back(std::move(fn));
            m_wake.notify_all();
        });
}

TTestMainLoop::~TTestMainLoop()
{
    UninstallMainThread();
    RunPending(); // nothing posted may be left behind unrun (it may own a waiter's promise)
}

bool TTestMainLoop::RunOne(std::unique_lock<std::mutex>& lock)
{
    if (m_calls.empty())
        return false;
    auto fn = std::move(m_calls.front());
    m_calls.pop_front();
    // Unlocking here lets fn post more calls without deadlocking on m_lock.
    lock.unlock();
    fn();
    lock.lock();
    return true;
}

int TTestMainLoop::RunPending()
{
    std::unique_lock lock(m_lock);
    int ran = 0;
    while (RunOne(lock))
        ++ran;
    return ran;
}

bool TTestMainLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m_lock);
    for (;;)
    {
        while (RunOne(lock))
        {
        }
        lock.unlock();
        if (done())
            return true;
        lock.lock();
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        // The 5 ms bound means done() is checked again even when nothing is posted, so changes
        // made by other threads are still seen.
        m_wake.wait_for(lock, std::chrono::milliseconds(5));
    }
    lock.unlock();
    return done();
}

void TTestMainLoop::RunFor(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // The extra second leaves the deadline test, not the time-out, to end the run.
    RunUntil([deadline] { return std::chrono::steady_clock::now() >= deadline; }, duration + std::chrono::seconds(1));
}
