/*
 * Splits a download allowance among running transfers, in two groups: non-seed transfers and seed
 * transfers. Divide runs once per pass. It derives the cap from the upload budget and MaxDown,
 * resets the allowance when the cap changes, and, when asked, moves the allowance toward the cap
 * using the measured average. TakeAveragesReset tells the caller, once per reset, to restart its
 * averages. Reset returns every member to its starting state.
 */
#include "download/FtpBandwidth.h"

#include <algorithm>
#include <cstdlib>

void TFtpBandwidth::Reset()
{
    m_allowance = kStartValue;
    m_upBudget = kStartValue;
    m_overdraft = 0;
    m_cap = kUnlimited;
    m_capKnown = false;
    m_capChanged = false;
    m_averagesReset = false;
}

bool TFtpBandwidth::TakeAveragesReset()
{
    const bool reset = m_averagesReset;
    m_averagesReset = false;
    return reset;
}

TFtpBandwidth::TShares TFtpBandwidth::Divide(const TInput& input, bool adjust)
{
    const std::int64_t i = input.Running;
    const std::int64_t j = input.NonSeed;

    // A negative MaxUp means no upload limit. Example: MaxUp 40 with overdraft 10 gives a budget
    // of 30, so the cap is kDownPerUp times 30. MaxDown applies only where it is lower.
    m_upBudget = (input.MaxUp < 0 ? kUnlimitedUpBudget : input.MaxUp) - m_overdraft;
    std::int64_t cap =
        m_upBudget > kUnlimitedCapAbove ? kUnlimited : kDownPerUp * std::max<std::int64_t>(0, m_upBudget);
    if (input.MaxDown >= 0 && (cap == kUnlimited || input.MaxDown < cap))
        cap = input.MaxDown;

    // With no transfers running, the state is reset and empty shares are returned, so the
    // divisions below always have i > 0.
    if (!m_capKnown || cap != m_cap || m_capChanged || i == 0)
    {
        m_cap = cap;
        m_capKnown = true;
        m_capChanged = false;
        m_allowance = cap == kUnlimited ? kMaxAllowance : cap;
        m_averagesReset = true;
        if (i == 0)
            return {};
    }

    if (adjust && cap != kUnlimited)
    {
        const std::int64_t s = input.AverageKiB;
        const std::int64_t difference = std::llabs(s - cap);
        // Example: cap 100, average 115, 3 running. The difference is 15, so the step is 9 and the
        // allowance drops by 9. It is then kept between 100 and 153.
        const std::int64_t step = difference <= 10 ? i : difference <= 20 ? 3 * i : 5 * i;
        if (s > cap)
            m_allowance -= step;
        else if (s < cap)
            m_allowance = std::min(m_allowance + step, kMaxAllowance);
        m_allowance = std::clamp(m_allowance, cap, std::max(cap, cap * 100 / 65));
    }

    TShares shares;
    // bothKinds means some, but not all, running transfers are non-seed, so i - j > 0. Example
    // with a cap: allowance 200, i 4, j 3 gives NonSeed 53 and Seed 40.
    const bool bothKinds = j > 0 && j < i;
    if (bothKinds && cap == kUnlimited)
    {
        shares.NonSeed = (m_allowance - kSeedReserve) / j;
        shares.Seed = kSeedReserve / (i - j);
    }
    else if (bothKinds)
    {
        shares.NonSeed = m_allowance * 80 / 100 / j;
        shares.Seed = m_allowance * 20 / 100 / (i - j);
    }
    else
    {
        shares.NonSeed = shares.Seed = m_allowance / i;
    }
    shares.NonSeed = std::max(shares.NonSeed, kMinGameShare);
    shares.Seed = std::max(shares.Seed, kMinSeedShare);
    return shares;
}

// 0, or anything below kUnlimited, means unlimited. Positive values under 15 are raised to 15, and
// a positive maxUp caps the value at 5 times maxUp.
std::int64_t NormaliseMaxDownBandwide(std::int64_t value, std::int64_t maxUp)
{
    if (value == 0 || value < TFtpBandwidth::kUnlimited)
        value = TFtpBandwidth::kUnlimited;
    else if (value > 0 && value < 15)
        value = 15;
    // Unlimited stays unlimited: the upload budget caps the download anyway.
    if (maxUp > 0 && value > 5 * maxUp)
        value = 5 * maxUp;
    return value;
}
