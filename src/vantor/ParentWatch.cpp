/*
 * A thread started in the constructor waits one period at a time. The destructor sets m_stop under
 * the lock and wakes the thread, so the join does not wait out a full period.
 */
#include "vantor/ParentWatch.h"

CParentWatch::CParentWatch(std::uint32_t parent, std::chrono::milliseconds period, std::function<void()> onGone)
    : m_parent(parent), m_period(period), m_onGone(std::move(onGone)), m_thread([this] { Run(); })
{
}

CParentWatch::~CParentWatch()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void CParentWatch::Run()
{
    CX11Probe probe;
    std::unique_lock lock(m_lock);
    while (!m_wake.wait_for(lock, m_period, [this] { return m_stop; }))
    {
        // The lock is released around the probe, and m_stop is checked again afterwards so that
        // onGone is not called once stopping has begun.
        lock.unlock();
        const bool exists = probe.WindowExists(m_parent);
        lock.lock();
        if (!exists && !m_stop)
        {
            m_onGone();
            return;
        }
    }
}
