#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "download/RateLimiter.h"

using namespace std::chrono_literals;
using Clock = TRateLimiter::Clock;

namespace
{
// Pauses are compared in whole microseconds; the limiter computes in doubles.
long long Micros(Clock::duration d)
{
    return std::chrono::round<std::chrono::microseconds>(d).count();
}
} // namespace

TEST(RateLimiterTest, PacesToTheLimit)
{
    TRateLimiter limiter;
    limiter.SetLimit(1000); // bytes per second
    const Clock::time_point t0{};
    // Each step: bytes taken at time, the pause asked for.
    struct TStep
    {
        Clock::duration At;
        long long Bytes;
        Clock::duration Pause;
    };
    const TStep steps[] = {
        {0ms, 500, 500ms},    // half a second's worth at once
        {500ms, 500, 500ms},  // on time: the next half second
        {1000ms, 0, 0ms},     // on time, nothing new
        {1300ms, 100, 0ms},   // behind by less than the credit: 1.1 s allowed by 1.3 s
        {1300ms, 400, 200ms}, // 1.5 s worth
    };
    for (const auto& step : steps)
        EXPECT_EQ(Micros(limiter.Account(step.Bytes, t0 + step.At)), Micros(step.Pause)) << Micros(step.At);
}

TEST(RateLimiterTest, ForgetsMostOfAStall)
{
    TRateLimiter limiter;
    limiter.SetLimit(1000);
    const Clock::time_point t0{};
    EXPECT_EQ(Micros(limiter.Account(100, t0)), 100'000);
    // Ten seconds without data: after the next piece only kMaxCredit (250 ms) of allowance
    // is kept, so of 750 more bytes at once 500 ms worth must wait.
    EXPECT_EQ(Micros(limiter.Account(250, t0 + 10s)), 0);
    EXPECT_EQ(Micros(limiter.Account(750, t0 + 10s)), 500'000);
}

TEST(RateLimiterTest, NewLimitHoldsAtOnceAndExtremesMeanNone)
{
    TRateLimiter limiter;
    const Clock::time_point t0{};
    EXPECT_FALSE(limiter.Limited());
    EXPECT_EQ(limiter.Account(1'000'000'000, t0), Clock::duration::zero());

    limiter.SetLimit(100);
    EXPECT_EQ(Micros(limiter.Account(1000, t0)), 10'000'000);
    // A faster limit replaces the debt of the slow one: from now on 10,000 bytes/s.
    limiter.SetLimit(10'000);
    EXPECT_EQ(Micros(limiter.Account(1000, t0 + 1s)), 100'000);

    for (const std::int64_t none :
         {std::int64_t{0}, std::int64_t{-5}, TRateLimiter::kUnlimited, TRateLimiter::kUnlimited + 1})
    {
        limiter.SetLimit(none);
        EXPECT_FALSE(limiter.Limited()) << none;
        EXPECT_EQ(limiter.Account(1'000'000'000, t0 + 2s), Clock::duration::zero()) << none;
    }
    limiter.SetLimit(TRateLimiter::kUnlimited - 1);
    EXPECT_TRUE(limiter.Limited());
}
