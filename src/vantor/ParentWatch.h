#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "qtsys/X11Probe.h"

// Checks every period whether the parent window still exists and calls onGone (on the
// watch thread, once) when it does not. The check runs on its own thread so that it also
// ends a host whose user interface hangs.
class CParentWatch final
{
public:
    CParentWatch(std::uint32_t parent, std::chrono::milliseconds period, std::function<void()> onGone);
    ~CParentWatch(); // stops the thread
    CParentWatch(const CParentWatch&) = delete;
    CParentWatch& operator=(const CParentWatch&) = delete;

private:
    void Run();

    const std::uint32_t m_parent;
    const std::chrono::milliseconds m_period;
    const std::function<void()> m_onGone;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};
