#pragma once

#include <cstdint>

// How the download bandwidth of one second is shared among the running tasks (KiB/s
// throughout; a cap of kUnlimited means none). The download cap follows the upload
// budget (8 KiB down for every KiB up) and the user's download limit; the allowance that
// is shared out starts at the cap and is steered each second by the average download
// speed, up to cap × 100 / 65, so that the tasks' own pauses and start-ups do not leave
// the line below its cap.
class TFtpBandwidth final
{
public:
    static constexpr std::int64_t kUnlimited = -1;
    static constexpr std::int64_t kUnlimitedUpBudget = 2147483647;
    // An upload budget above this leaves the download cap unlimited.
    static constexpr std::int64_t kUnlimitedCapAbove = 0x0FFFFFFF;
    static constexpr std::int64_t kMaxAllowance = 0x7FFFFF00;
    static constexpr std::int64_t kStartValue = 65535; // budget and allowance at activation
    static constexpr std::int64_t kDownPerUp = 8;
    static constexpr std::int64_t kSeedReserve = 25; // KiB/s of seed tasks beside unlimited game tasks
    static constexpr std::int64_t kMinSeedShare = 5;
    static constexpr std::int64_t kMinGameShare = 10;

    struct TShares
    {
        std::int64_t NonSeed = 0; // each running task of TaskType other than 1
        std::int64_t Seed = 0;    // each running seed task (TaskType 1)
    };

    struct TInput
    {
        int Running = 0; // running tasks
        int NonSeed = 0; // of them, those of TaskType other than 1
        std::int64_t MaxUp = kUnlimited;
        std::int64_t MaxDown = kUnlimited;
        std::int64_t AverageKiB = 0; // average download speed since the averages were cleared
    };

    // Activation: every value starts again.
    void Reset();
    // The caps were changed by the user: the allowance starts again at the new cap.
    void FlagCapChange() { m_capChanged = true; }
    void ClearOverdraft() { m_overdraft = 0; }

    // One second's division. adjust: steer the allowance by the average speed (the
    // once-a-second pass); without it the shares of the current allowance are computed,
    // for a task that has just started. Nothing to share when no task runs.
    TShares Divide(const TInput& input, bool adjust);
    // The division started the allowance again: the averages and maxima start again too.
    bool TakeAveragesReset();

    std::int64_t Allowance() const { return m_allowance; }
    std::int64_t Cap() const { return m_cap; }
    std::int64_t UpBudget() const { return m_upBudget; }

private:
    std::int64_t m_allowance = kStartValue;
    std::int64_t m_upBudget = kStartValue;
    std::int64_t m_overdraft = 0;
    std::int64_t m_cap = kUnlimited;
    bool m_capKnown = false;
    bool m_capChanged = false;
    bool m_averagesReset = false;
};

// The user's download limit as the transfer manager keeps it: 0 means unlimited, 1 to 14
// become 15, and with an upload limit set it is cut to 5 × that limit.
std::int64_t NormaliseMaxDownBandwide(std::int64_t value, std::int64_t maxUp);
