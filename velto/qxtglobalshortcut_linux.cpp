/*
 * Keeps a list of the grabs this process holds, each with its X keycode and modifier mask and the
 * portable codes it came from. registerShortcut turns portable codes into a keysym, then into a
 * keycode of the current keymap, and grabs the combination once per lock variant.
 * unregisterShortcut finds the entry by portable codes and releases every variant. The event
 * filter matches each key press against the list and passes the portable codes on.
 */
#include "qxtglobalshortcut_p.h"

#include <QByteArray>
#include <QX11Info>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <vector>

// X11 backend: each hotkey is a passive key grab on the root window, taken
// through the X connection Qt uses, so that its key presses arrive as native
// events of the GUI thread.

namespace {

// One held combination; nativeKey and nativeMods are the keys that unregisterShortcut and
// activateShortcut look it up by.
struct Grab
{
    xcb_keycode_t keycode;
    quint16 xmods;
    quint32 nativeKey;
    quint32 nativeMods;
};

std::vector<Grab> &grabs()
{
    static std::vector<Grab> list;
    return list;
}

// These modifiers tell hotkeys apart. A press's state is masked with them, so lock keys held at
// the time do not keep it from matching.
constexpr quint16 RelevantMods =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Caps Lock and Num Lock (Mod2 in every usual keymap) must not stop a
// hotkey, so each combination is grabbed with and without them.
constexpr quint16 LockVariants[] = {
    0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// Reverses nativeKeycode: letters give the lowercase keysym, 112 to 135 give F1 to F24 (113 gives
// F2), and the operator codes give keypad keysyms. Anything else gives 0.
xcb_keysym_t keysymFor(quint32 nativeKey)
{
    if (nativeKey >= '0' && nativeKey <= '9')
        return XK_0 + (nativeKey - '0');
    if (nativeKey >= 'A' && nativeKey <= 'Z')
        return XK_a + (nativeKey - 'A');
    if (nativeKey >= 112 && nativeKey <= 135)
        return XK_F1 + (nativeKey - 112);
    switch (nativeKey) {
    case 32:
        return XK_space;
    case 106:
        return XK_KP_Multiply;
    case 107:
        return XK_KP_Add;
    case 108:
        return XK_KP_Separator;
    case 109:
        return XK_KP_Subtract;
    case 111:
        return XK_KP_Divide;
    case 27:
        return XK_Escape;
    case 9:
        return XK_Tab;
    case 8:
        return XK_BackSpace;
    case 13:
        return XK_Return;
    case 45:
        return XK_Insert;
    case 46:
        return XK_Delete;
    case 19:
        return XK_Pause;
    case 42:
        return XK_Print;
    case 12:
        return XK_Clear;
    case 36:
        return XK_Home;
    case 35:
        return XK_End;
    case 37:
        return XK_Left;
    case 38:
        return XK_Up;
    case 39:
        return XK_Right;
    case 40:
        return XK_Down;
    case 33:
        return XK_Prior;
    case 34:
        return XK_Next;
    default:
        return 0;
    }
}

// Alt becomes Mod1 and Meta becomes Mod4.
quint16 xModifiers(quint32 nativeMods)
{
    quint16 x = 0;
    if (nativeMods & 4)
        x |= XCB_MOD_MASK_SHIFT;
    if (nativeMods & 2)
        x |= XCB_MOD_MASK_CONTROL;
    if (nativeMods & 1)
        x |= XCB_MOD_MASK_1;
    if (nativeMods & 8)
        x |= XCB_MOD_MASK_4;
    return x;
}

// A symbol table is built and freed on each call. When the keysym has several keycodes only the
// first is used, and 0 means it has none.
xcb_keycode_t keycodeFor(xcb_connection_t *connection, xcb_keysym_t keysym)
{
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(connection);
    if (!symbols)
        return 0;
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keysym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    xcb_key_symbols_free(symbols);
    return code;
}

// Releases all four lock variants; the flush sends the requests at once, since nothing waits for a
// reply.
void ungrab(xcb_connection_t *connection, xcb_keycode_t keycode, quint16 xmods)
{
    for (quint16 variant : LockVariants)
        xcb_ungrab_key(connection, keycode, QX11Info::appRootWindow(), xmods | variant);
    xcb_flush(connection);
}

} // namespace

bool QxtGlobalShortcutPrivate::registerShortcut(quint32 nativeKey, quint32 nativeMods)
{
    if (!QX11Info::isPlatformX11())
        return false;
    xcb_connection_t *connection = QX11Info::connection();
    const xcb_keysym_t keysym = keysymFor(nativeKey);
    // A key with no keysym, or with no keycode in the keymap, cannot be grabbed.
    const xcb_keycode_t keycode = keysym ? keycodeFor(connection, keysym) : 0;
    if (!connection || keycode == 0)
        return false;
    const quint16 xmods = xModifiers(nativeMods);

    std::vector<xcb_void_cookie_t> cookies;
    // Checked requests return cookies, so each grab's error comes back to its own request rather
    // than as an event.
    for (quint16 variant : LockVariants)
        cookies.push_back(xcb_grab_key_checked(connection, 1, QX11Info::appRootWindow(),
            xmods | variant, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    // Another client holding the combination answers with BadAccess.
    bool ok = true;
    for (const xcb_void_cookie_t &cookie : cookies) {
        if (xcb_generic_error_t *error = xcb_request_check(connection, cookie)) {
            ok = false;
            std::free(error);
        }
    }
    // On any failure every variant is released, including those that succeeded, so no partial grab
    // stays behind.
    if (!ok) {
        ungrab(connection, keycode, xmods);
        return false;
    }
    grabs().push_back({keycode, xmods, nativeKey, nativeMods});
    return true;
}

bool QxtGlobalShortcutPrivate::unregisterShortcut(quint32 nativeKey, quint32 nativeMods)
{
    std::vector<Grab> &list = grabs();
    for (auto it = list.begin(); it != list.end(); ++it) {
        // Only the first matching entry is released. When none matches the result is false, which
        // unsetShortcut reports as a failed unregister.
        if (it->nativeKey == nativeKey && it->nativeMods == nativeMods) {
            // Off X11 the entry is still dropped, without any X call.
            if (QX11Info::isPlatformX11())
                ungrab(QX11Info::connection(), it->keycode, it->xmods);
            list.erase(it);
            return true;
        }
    }
    return false;
}

bool QxtGlobalShortcutEventFilter::nativeEventFilter(
    const QByteArray &eventType, void *message, long *result)
{
    Q_UNUSED(result);
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The high bit marks events sent by another client; it is cleared so those presses match too.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto *press = reinterpret_cast<const xcb_key_press_event_t *>(event);
    const quint16 xmods = press->state & RelevantMods;
    // Copied: a slot run by the activation may change the grabs.
    const std::vector<Grab> list = grabs();
    for (const Grab &grab : list) {
        if (grab.keycode == press->detail && grab.xmods == xmods)
            QxtGlobalShortcutPrivate::activateShortcut(grab.nativeKey, grab.nativeMods);
    }
    // Always false, so Qt still handles the event after any activation.
    return false;
}
