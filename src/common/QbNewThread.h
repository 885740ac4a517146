#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "common/QbExecuteRecord.h"
#include "common/QbThread.h"

class TQbObject;
class TQbThreadMgr;

// Runs one execute record once on a thread of its own. The thread manager keeps it in its
// list until the thread has ended and joins it; a handle kept by the caller may be used
// while the manager exists.
class TQbNewThread final : public TQbThread
{
public:
    ~TQbNewThread() override;

    // Starts a thread created suspended (does nothing otherwise).
    void Resume();
    // Asks the handler to stop (Terminated() turns true) and wakes a suspended thread,
    // which then ends without calling the handler.
    void Terminate();
    bool Finished() const;
    TQbObject* Owner() const { return m_record.Owner; }

private:
    friend class TQbThreadMgr;
    TQbNewThread(TQbThreadMgr& manager, const TQbExecuteRecord& record, bool copyData, bool suspended);

    TQbThreadMgr& m_manager;
    TQbExecuteRecord m_record;
    std::vector<unsigned char> m_copy;
    const std::uint64_t m_token;
    std::thread m_thread;
    // Guarded by the manager's thread-list lock.
    bool m_suspended = false;
    bool m_removed = false;
    bool m_finished = false;
};
