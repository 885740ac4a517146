#include "ui/TempLoginReminder.h"

#include "common/Clock.h"

TReminderStep NextTempLoginReminder(std::int64_t elapsedMs, int reminderCount, int stripKind, std::int64_t firstDelayMs,
                                    std::int64_t secondDelayMs)
{
    if (reminderCount >= TTempLoginReminder::kMaxReminders || (stripKind != 0 && stripKind != 3))
        return {};
    if (reminderCount == 0)
    {
        if (elapsedMs >= secondDelayMs)
            return {true, 1, true};
        if (elapsedMs >= firstDelayMs)
            return {true, 0, false};
        return {};
    }
    // The second reminder waits for the second delay; taken literally, "after the first
    // delay with fewer than two reminders" would show it again right after the first closes.
    if (elapsedMs >= secondDelayMs)
        return {true, 0, false};
    return {};
}

TTempLoginReminder::TTempLoginReminder(const IClock& clock) : m_clock(clock), m_openedMs(clock.NowMs())
{
}

TReminderStep TTempLoginReminder::Tick(int stripKind, std::int64_t firstDelayMs, std::int64_t secondDelayMs)
{
    const TReminderStep step =
        NextTempLoginReminder(m_clock.NowMs() - m_openedMs, m_count, stripKind, firstDelayMs, secondDelayMs);
    if (step.Show)
        ++m_count;
    return step;
}
