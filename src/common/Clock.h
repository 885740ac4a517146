#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The program's time. Everything whose behaviour depends on time (timers, delayed tasks,
// retry schedules, dates written to records) reads it from an IClock handed in by its
// owner, so that tests can move time by hand instead of waiting for it.
class IClock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using WallTimePoint = std::chrono::system_clock::time_point;

    virtual ~IClock() = default;

    // Steady time, for timers and time-outs.
    virtual TimePoint Now() const = 0;
    // Calendar time, for dates that are stored or shown.
    virtual WallTimePoint WallNow() const = 0;
    // Blocks on changed (lock held on entry and on return) until it is notified or this
    // clock reaches deadline. It may return early, so callers re-check in a loop.
    virtual void WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                           TimePoint deadline) const = 0;

    // Now() in milliseconds since the clock's epoch.
    std::int64_t NowMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
    }
};

// The machine's clocks.
class TSystemClock final : public IClock
{
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    WallTimePoint WallNow() const override { return std::chrono::system_clock::now(); }
    void WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline) const override
    {
        changed.wait_until(lock, deadline);
    }
};

// The one system clock, for owners that are not given another.
const IClock& SystemClock();
