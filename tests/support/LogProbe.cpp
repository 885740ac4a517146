/*
 * Helpers for tests that watch the process-wide log: a polling wait, a log reset, and substring
 * counts over its entries.
 */
#include "support/LogProbe.h"

#include <thread>

#include "common/QbLog.h"

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // done() is tried before each deadline check, so a condition that is already true returns at
    // once, even with a zero timeout.
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void FreshLog()
{
    while (QbLog().Count() < TQbLog::kCapacity)
        QbLog().Log("(test: log roll-over)");
    QbLog().Log("(test: start)");
}

int LogCount(std::initializer_list<std::string_view> parts)
{
    int count = 0;
    for (const TLogInfo& entry : QbLog().Entries())
    {
        bool all = true;
        // An entry counts only when it contains every part; an empty list counts every entry.
        for (std::string_view part : parts)
            all = all && entry.Text.find(part) != std::string::npos;
        count += all ? 1 : 0;
    }
    return count;
}

bool LogHas(std::initializer_list<std::string_view> parts)
{
    return LogCount(parts) > 0;
}
