#pragma once

#include <cstdint>

class IClock;

// What the temporary-account reminder does on one tick.
struct TReminderStep
{
    bool Show = false;            // show the registration strip (kind 1)
    int Button = 0;               // its button value
    bool LeaveFullScreen = false; // the strip must be seen: leave full-screen mode first

    bool operator==(const TReminderStep&) const = default;
};

// The reminder that asks a player of a web game under a temporary account to register. It
// runs once per second while the game's tab is selected; its page was opened elapsedMs ago
// and has shown reminderCount reminders. The first reminder comes after firstDelayMs, the
// second after secondDelayMs (the net options' TempLogin "Interval" and "Maximum"); at
// most two per page, never over a strip the player is using (only a hidden strip, kind 0,
// or the save question, kind 3, is replaced). A page that reaches the second delay without
// any reminder gets the urgent form: button value 1, out of full-screen mode.
TReminderStep NextTempLoginReminder(std::int64_t elapsedMs, int reminderCount, int stripKind, std::int64_t firstDelayMs,
                                    std::int64_t secondDelayMs);

// The reminder state of one page: when it opened and how many reminders it has shown.
class TTempLoginReminder final
{
public:
    static constexpr int kIntervalMs = 1000; // trTip
    static constexpr int kMaxReminders = 2;

    explicit TTempLoginReminder(const IClock& clock);

    // One tick: the step to carry out, counted when it shows the strip.
    TReminderStep Tick(int stripKind, std::int64_t firstDelayMs, std::int64_t secondDelayMs);
    int Count() const { return m_count; }
    std::int64_t OpenedMs() const { return m_openedMs; }

private:
    const IClock& m_clock;
    std::int64_t m_openedMs;
    int m_count = 0;
};
