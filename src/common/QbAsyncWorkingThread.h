#pragma once

#include <memory>

#include "common/Clock.h"
#include "common/QbExecuteRecord.h"
#include "common/QbObject.h"

class TQbTaskPool;

// One private worker with its own queue, for a component that needs a serial lane: tasks
// run one after another in the order posted (among those due), with the same guarantees
// as the thread manager's pool.
class TQbAsyncWorkingThread final : private TQbFreeListener
{
public:
    explicit TQbAsyncWorkingThread(const IClock& clock = SystemClock());
    ~TQbAsyncWorkingThread();

    bool Post(const TQbExecuteRecord& record, int delayMs = 0);
    // Without a Method, also waits for a running task of the owner (see TQbThreadMgr).
    void RemoveTasks(TQbObject* owner, const TQbMethod& method = {});
    int TaskCount(const TQbObject* owner = nullptr, const TQbMethod& method = {}) const;
    void Stop();

private:
    void ObjectFreed(TQbObject* owner) override;

    const std::shared_ptr<TQbTaskPool> m_pool;
};
