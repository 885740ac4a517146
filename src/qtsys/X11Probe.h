#pragma once

#include <cstdint>
#include <optional>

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
    // Moves another program's window out of ours to the root window (hidden), so that
    // destroying our window does not destroy it with us. False when it failed.
    bool ReparentToRoot(std::uint32_t window);

private:
    xcb_connection_t* m_connection = nullptr;
};
