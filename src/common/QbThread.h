#pragma once

#include <atomic>

// A thread of the thread manager: a pool worker, a dedicated thread or a private worker.
// Handlers get it as Sender and poll Terminated() during long work, because threads are
// asked to stop and joined, never killed.
class TQbThread
{
public:
    virtual ~TQbThread() = default;
    TQbThread(const TQbThread&) = delete;
    TQbThread& operator=(const TQbThread&) = delete;

    bool Terminated() const { return m_terminated.load(std::memory_order_acquire); }

protected:
    TQbThread() = default;
    void SetTerminated() { m_terminated.store(true, std::memory_order_release); }

private:
    std::atomic<bool> m_terminated{false};
};

// The TQbThread running the calling code; nullptr on the main thread and on threads the
// thread manager did not start.
TQbThread* CurrentQbThread();
