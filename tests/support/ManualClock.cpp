#include "support/ManualClock.h"

#include <algorithm>
#include <thread>

using namespace std::chrono_literals;

TManualClock::TManualClock() : m_now(TimePoint{} + 1000h), m_wall(std::chrono::system_clock::now())
{
}

IClock::TimePoint TManualClock::Now() const
{
    std::lock_guard guard(m_lock);
    return m_now;
}

IClock::WallTimePoint TManualClock::WallNow() const
{
    std::lock_guard guard(m_lock);
    return m_wall;
}

void TManualClock::WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                             TimePoint deadline) const
{
    std::uint64_t id = 0;
    {
        // Registered while the caller holds lock: Advance can only notify once the caller
        // waits (or has gone), so no wake-up falls between the check and the wait.
        std::lock_guard guard(m_lock);
        if (m_now >= deadline)
            return;
        id = ++m_nextId;
        m_waiters.push_back({&changed, lock.mutex(), id});
    }
    changed.wait(lock);
    std::lock_guard guard(m_lock);
    std::erase_if(m_waiters, [&](const TWaiter& waiter) { return waiter.Id == id; });
}

void TManualClock::Advance(std::chrono::nanoseconds by)
{
    std::vector<std::uint64_t> pending;
    {
        std::lock_guard guard(m_lock);
        m_now += std::chrono::duration_cast<TimePoint::duration>(by);
        m_wall += std::chrono::duration_cast<WallTimePoint::duration>(by);
        for (const TWaiter& waiter : m_waiters)
            pending.push_back(waiter.Id);
    }
    // A waiter is notified under its own lock, which it holds from registering until it
    // waits. Its lock is only tried, because a waiter takes m_lock while holding it.
    while (!pending.empty())
    {
        {
            std::lock_guard guard(m_lock);
            std::erase_if(pending,
                          [&](std::uint64_t id)
                          {
                              const auto it = std::find_if(m_waiters.begin(), m_waiters.end(),
                                                           [&](const TWaiter& waiter) { return waiter.Id == id; });
                              if (it == m_waiters.end())
                                  return true; // it has stopped waiting
                              if (!it->Lock->try_lock())
                                  return false;
                              it->Changed->notify_all();
                              it->Lock->unlock();
                              return true;
                          });
        }
        if (!pending.empty())
            std::this_thread::yield();
    }
}

void TManualClock::SetWall(WallTimePoint wall)
{
    std::lock_guard guard(m_lock);
    m_wall = wall;
}
