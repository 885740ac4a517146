#include "download/RateLimiter.h"

void TRateLimiter::SetLimit(std::int64_t bytesPerSecond)
{
    const std::int64_t limit = bytesPerSecond <= 0 || bytesPerSecond >= kUnlimited ? kUnlimited : bytesPerSecond;
    if (limit == m_limit)
        return;
    m_limit = limit;
    m_started = false; // the next piece opens a new account at the new rate
}

TRateLimiter::Clock::duration TRateLimiter::Account(std::int64_t bytes, Clock::time_point now)
{
    if (!Limited())
        return Clock::duration::zero();
    if (!m_started)
    {
        m_started = true;
        m_start = now;
        m_bytes = 0;
    }
    m_bytes += static_cast<double>(bytes);
    // When the bytes so far may be taken: m_start + m_bytes / limit.
    const auto allowed = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(m_bytes / static_cast<double>(m_limit)));
    const auto due = m_start + allowed;
    if (now - due > kMaxCredit)
    {
        // Behind the allowance for a while (a slow server, a stall): forget all but
        // kMaxCredit of it by moving the account's start.
        m_start += (now - due) - kMaxCredit;
        return Clock::duration::zero();
    }
    return due > now ? due - now : Clock::duration::zero();
}
