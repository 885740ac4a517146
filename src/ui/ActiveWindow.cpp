/*
 * Finds the window the window manager marks active, asking the X server over Qt's xcb connection,
 * and tests it against the application's own windows.
 */
#include "ui/ActiveWindow.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

std::optional<quint64> NetActiveWindow()
{
    const auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    static const char kName[] = "_NET_ACTIVE_WINDOW";
    // only_if_exists is 1, so the atom is looked up and not created. A server where nothing ever
    // named it gives XCB_ATOM_NONE.
    auto* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(kName)), kName), nullptr);
    if (!atom)
        return std::nullopt;
    const xcb_atom_t property = atom->atom;
    // xcb replies are allocated with malloc, and the caller frees them with free.
    std::free(atom);
    if (property == XCB_ATOM_NONE)
        return std::nullopt;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    // Asks for one 32-bit item of type WINDOW at offset 0 of the root window's property.
    auto* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<quint64> active;
    // The type, format and length checks reject a property of any other shape, so the read below
    // stays inside the reply.
    if (reply->type == XCB_ATOM_WINDOW && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
    {
        const auto window = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        if (window != XCB_WINDOW_NONE)
            active = window;
    }
    std::free(reply);
    return active;
}

bool IsOurWindow(std::optional<quint64> active, const QList<quint64>& ourWindows)
{
    return active && ourWindows.contains(*active);
}
