/*
 * Grabs one key combination on the whole X display and reports its presses. Register finds the key
 * code of a key symbol, turns the hot key's modifiers into X masks and grabs the combination on
 * the root window four times, once with each mix of Caps Lock and Mod2. If any of the four grabs
 * fails, all four are released. The native event filter is installed for the object's whole life
 * and matches key presses against the stored code and mask. Unregister releases the grabs, and the
 * destructor calls it before removing the filter.
 */
#include "ui/BossKey.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>

#include <xcb/xcb.h>

#include "common/GlobalFunc.h"
#include "common/QbLog.h"

namespace
{
xcb_connection_t* Connection()
{
    // qApp is null outside a running application, and the X11 interface is null on other
    // platforms; either way Register then returns false.
    const auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t RootWindow(xcb_connection_t* connection)
{
    // Only the first screen's root window is used.
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The key that produces a key symbol in any of its columns; 0 when none does.
xcb_keycode_t KeyCodeOf(xcb_connection_t* connection, unsigned long keySym)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // The count of key codes the server reports, for example 8 to 255 gives 248.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<std::uint8_t>(count)),
        nullptr);
    if (!reply)
        return 0;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply);
    // The reply holds one row of perKey symbols for each key code, so the first key code carrying
    // the symbol in any column wins.
    const int perKey = reply->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    for (int key = 0; key < count && !found; ++key)
        for (int column = 0; column < perKey; ++column)
            if (symbols[key * perKey + column] == keySym)
            {
                found = static_cast<xcb_keycode_t>(setup->min_keycode + key);
                break;
            }
    // The reply is allocated by xcb and must be released with free.
    std::free(reply);
    return found;
}

// Lock modifiers must not defeat the combination: it is grabbed with each of them too.
constexpr std::uint16_t kLockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// Used by the filter to drop these lock bits from a press's state.
constexpr unsigned kIgnoredMasks = XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2;
} // namespace

TBossKey::TBossKey(QObject* parent) : QObject(parent)
{
    qApp->installNativeEventFilter(this);
}

TBossKey::~TBossKey()
{
    Unregister();
    qApp->removeNativeEventFilter(this);
}

bool TBossKey::Register(unsigned long keySym, const THotKey& hotKey)
{
    Unregister();
    xcb_connection_t* connection = Connection();
    if (!connection)
        return false;
    // A key symbol of 0 is refused without asking the server.
    const xcb_keycode_t keyCode = keySym ? KeyCodeOf(connection, keySym) : 0;
    if (keyCode == 0)
    {
        QbLogFmt("TBossKey: key symbol 0x%lX has no key on this keyboard", keySym);
        return false;
    }
    std::uint16_t modifiers = 0;
    if (hotKey.Modifiers & kHotKeyControl)
        modifiers |= XCB_MOD_MASK_CONTROL;
    if (hotKey.Modifiers & kHotKeyShift)
        modifiers |= XCB_MOD_MASK_SHIFT;
    if (hotKey.Modifiers & kHotKeyAlt)
        modifiers |= XCB_MOD_MASK_1;

    const xcb_window_t root = RootWindow(connection);
    bool taken = false;
    for (std::uint16_t lock : kLockMasks)
    {
        // A checked request, so a grab refused by the server, for example because another client
        // already holds it, comes back as an error.
        const auto cookie = xcb_grab_key_checked(connection, 1, root, modifiers | lock, keyCode, XCB_GRAB_MODE_ASYNC,
                                                 XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie))
        {
            // The loop goes on, so every cookie is checked and every error is freed.
            taken = true;
            std::free(error);
        }
    }
    if (taken)
    {
        // Releases whichever of the four grabs this client did obtain, so a failed Register leaves
        // nothing half grabbed.
        for (std::uint16_t lock : kLockMasks)
            xcb_ungrab_key(connection, keyCode, root, modifiers | lock);
        // The ungrab requests are unchecked, so nothing else would send them now.
        xcb_flush(connection);
        QbLogFmt("TBossKey: the combination of key symbol 0x%lX is taken by another program", keySym);
        return false;
    }
    // The state is stored only on full success; after a failure Registered stays false, since the
    // Unregister above already cleared it.
    m_keyCode = keyCode;
    m_modifiers = modifiers;
    return true;
}

void TBossKey::Unregister()
{
    if (!m_keyCode)
        return;
    if (xcb_connection_t* connection = Connection())
    {
        for (std::uint16_t lock : kLockMasks)
            xcb_ungrab_key(connection, static_cast<xcb_keycode_t>(m_keyCode), RootWindow(connection),
                           static_cast<std::uint16_t>(m_modifiers | lock));
        xcb_flush(connection);
    }
    m_keyCode = 0;
    m_modifiers = 0;
}

bool TBossKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!m_keyCode || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The high bit marks events sent by another client, so masking it accepts those presses too.
    if ((event->response_type & 0x7F) != XCB_KEY_PRESS)
        return false;
    const auto* key = static_cast<const xcb_key_press_event_t*>(message);
    // Lock bits and the button bits above the low byte are ignored; for example Control with Caps
    // Lock gives state 0x06, which becomes 0x04 and matches Control alone.
    if (key->detail != m_keyCode || (key->state & ~kIgnoredMasks & 0xFF) != m_modifiers)
        return false;
    emit OnPressed();
    // Returning true consumes the press, so Qt does not deliver it to a widget.
    return true;
}
