#pragma once

#include <QList>
#include <QtGlobal>

#include <optional>

// The window the window manager calls active (the root's _NET_ACTIVE_WINDOW), on the
// application's X connection; none without X, without such a window manager, or when no
// window is active.
std::optional<quint64> NetActiveWindow();

// Whether the active window is one of ours: focus moving into a game's host window (another
// X client inside our window) leaves our top-level window the active one, while activating
// another program's window does not.
bool IsOurWindow(std::optional<quint64> active, const QList<quint64>& ourWindows);
