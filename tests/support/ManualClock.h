#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/Clock.h"

// A clock that moves only when the test moves it. Threads blocked in WaitUntil on it are
// woken by Advance, so a timer fires as soon as the test has moved time past it.
class TManualClock final : public IClock
{
public:
    // Starts far from the steady epoch, which some owners use as "at once".
    TManualClock();
    TManualClock(const TManualClock&) = delete;
    TManualClock& operator=(const TManualClock&) = delete;

    TimePoint Now() const override;
    WallTimePoint WallNow() const override;
    void WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline) const override;

    // Moves both the steady and the calendar time forward and wakes every waiter.
    void Advance(std::chrono::nanoseconds by);
    // Sets the calendar time (the steady time does not move).
    void SetWall(WallTimePoint wall);

private:
    struct TWaiter
    {
        std::condition_variable* Changed;
        std::mutex* Lock;
        std::uint64_t Id;
    };

    mutable std::mutex m_lock;
    TimePoint m_now;
    WallTimePoint m_wall;
    mutable std::vector<TWaiter> m_waiters;
    mutable std::uint64_t m_nextId = 0;
};
