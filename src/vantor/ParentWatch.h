#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

struct xcb_connection_t;

// Questions about X windows of other programs, on a private X connection (so they work
// from any thread and whatever state the toolkit's connection is in).
class CX11Probe final
{
public:
    CX11Probe(); // connects to $DISPLAY
    ~CX11Probe();
    CX11Probe(const CX11Probe&) = delete;
    CX11Probe& operator=(const CX11Probe&) = delete;

    bool Connected() const;
    // False when the window does not exist (or the display is gone).
    bool WindowExists(std::uint32_t window);
    struct TSize
    {
        int Width = 0;
        int Height = 0;
    };
    std::optional<TSize> WindowSize(std::uint32_t window);

private:
    xcb_connection_t* m_connection = nullptr;
};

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
