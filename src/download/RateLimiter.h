#pragma once

#include <chrono>
#include <cstdint>

// Keeps one transfer at or below a number of bytes per second. The receiver reports every
// piece it took and pauses for as long as Account says. The account starts afresh when the
// limit changes, so a new limit holds from the next piece on, and it never saves up more
// than kMaxCredit of unused allowance after a stall, so that a stall is not followed by a
// burst above the limit.
class TRateLimiter final
{
public:
    using Clock = std::chrono::steady_clock;

    // Limits at or above this many bytes per second mean "no limit".
    static constexpr std::int64_t kUnlimited = 2'147'483'647;
    static constexpr Clock::duration kMaxCredit = std::chrono::milliseconds(250);

    // A limit of 0 or less, or kUnlimited and more, removes the limit.
    void SetLimit(std::int64_t bytesPerSecond);
    std::int64_t Limit() const { return m_limit; }
    bool Limited() const { return m_limit < kUnlimited; }

    // Counts bytes received at now; returns how long to pause before taking more (zero
    // when unlimited or within the allowance).
    Clock::duration Account(std::int64_t bytes, Clock::time_point now);

private:
    std::int64_t m_limit = kUnlimited;
    bool m_started = false;
    Clock::time_point m_start;
    double m_bytes = 0; // since m_start
};
