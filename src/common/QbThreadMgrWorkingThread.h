#pragma once

#include <thread>

#include "common/QbThread.h"

class TQbTaskPool;

// A worker of the pool (or the one worker of a TQbAsyncWorkingThread).
class TQbThreadMgrWorkingThread final : public TQbThread
{
public:
    int Index() const { return m_index; }

private:
    friend class TQbTaskPool;
    explicit TQbThreadMgrWorkingThread(int index) : m_index(index) {}
    void Terminate() { SetTerminated(); }

    const int m_index;
    std::thread m_thread;
};
