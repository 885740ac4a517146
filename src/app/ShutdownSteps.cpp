/*
 * Each Run logs and runs one step, catching every exception so the next step still runs; only the
 * first failure is kept, and Finish rethrows it.
 */
#include "app/ShutdownSteps.h"

#include <utility>

#include "common/QbLog.h"

void TShutdownSteps::Run(const char* step, const std::function<void()>& action)
{
    QbLogFmt("%s: %s", m_owner.c_str(), step);
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        QbLogFmt("%s: %s failed: %s", m_owner.c_str(), step, e.what());
        if (!m_firstFailure)
            m_firstFailure = std::current_exception();
    }
    catch (...)
    {
        QbLogFmt("%s: %s failed", m_owner.c_str(), step);
        if (!m_firstFailure)
            m_firstFailure = std::current_exception();
    }
}

void TShutdownSteps::Finish()
{
    // The exchange clears the stored failure, so a second Finish with no new failure throws
    // nothing.
    if (auto failure = std::exchange(m_firstFailure, nullptr))
        std::rethrow_exception(failure);
}
