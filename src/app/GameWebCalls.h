#pragma once

#include "app/GlobalManager.h"
#include "common/QbLog.h"
#include "hosting/WebCallDispatcher.h"

// The page commands of web games that the launch operations carry out; the other commands
// belong to the web call dispatch and are only logged until it exists.
class TGameWebCalls final : public IWebCallDispatcher
{
public:
    static constexpr int kOpenGame = 103;

    explicit TGameWebCalls(TGlobalManager& manager) : m_manager(manager) {}

    void DoWebCall(std::int64_t hostId, int cmdId, const QString& param, const QString& param2) override
    {
        (void)param2;
        if (cmdId == kOpenGame)
        {
            m_manager.OpenGameFromInfo(param);
            return;
        }
        QbLogFmt("game host %lld: web command %d is not handled in this build", static_cast<long long>(hostId), cmdId);
    }

private:
    TGlobalManager& m_manager;
};
