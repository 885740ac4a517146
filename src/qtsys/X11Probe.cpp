/*
 * Wraps one xcb connection that is opened at construction and closed at destruction. Each query
 * checks the connection first and frees every reply and error it receives, so no call leaves
 * anything allocated.
 */
#include "qtsys/X11Probe.h"

#include <cstdlib>

#include <xcb/xcb.h>

CX11Probe::CX11Probe()
{
    m_connection = xcb_connect(nullptr, nullptr);
}

CX11Probe::~CX11Probe()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool CX11Probe::Connected() const
{
    return m_connection && xcb_connection_has_error(m_connection) == 0;
}

bool CX11Probe::WindowExists(std::uint32_t window)
{
    return WindowSize(window).has_value();
}

std::optional<CX11Probe::TSize> CX11Probe::WindowSize(std::uint32_t window)
{
    if (!Connected() || window == 0)
        return std::nullopt;
    xcb_generic_error_t* error = nullptr;
    xcb_get_geometry_reply_t* reply =
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), &error);
    // Waiting for the geometry reply is a round trip to the server; for a window that is gone the
    // reply is null and the error is freed unread.
    std::free(error);
    if (!reply)
        return std::nullopt;
    const TSize size{reply->width, reply->height};
    std::free(reply);
    return size;
}

bool CX11Probe::ReparentToRoot(std::uint32_t window)
{
    if (!Connected() || window == 0)
        return false;
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (screens.rem == 0)
        return false;
    // The unmap is unchecked and hides the window; only the reparent to the first screen's root
    // decides the result.
    xcb_unmap_window(m_connection, window);
    xcb_generic_error_t* error =
        xcb_request_check(m_connection, xcb_reparent_window_checked(m_connection, window, screens.data->root, 0, 0));
    const bool ok = error == nullptr;
    std::free(error);
    return ok;
}
