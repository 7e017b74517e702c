/*
 * Holds global hotkeys by portable codes. Each QxtGlobalShortcut owns a private part that records
 * the requested key and modifiers, registers the combination with the platform part, and enters it
 * in a process-wide table that maps the native key and native modifiers to the owning object. One
 * native event filter serves every instance; it is installed when the first private part is made
 * and removed when the last is destroyed. The platform filter reports a key press as portable
 * codes to activateShortcut, which looks up the pair and emits activated if that object is
 * enabled.
 */
#include "qxtglobalshortcut.h"

#include "qxtglobalshortcut_p.h"

#include <QAbstractEventDispatcher>
#include <QHash>
#include <QPair>

namespace {

// Modifier bits of a Qt key code; the remaining bits are the key.
constexpr int ModifierMask = 0x1E000000;

using NativePair = QPair<quint32, quint32>;

// Built on first use, so it exists whenever any shortcut touches it.
QHash<NativePair, QxtGlobalShortcut *> &shortcutTable()
{
    static QHash<NativePair, QxtGlobalShortcut *> table;
    return table;
}

QxtGlobalShortcutEventFilter eventFilter;
// Counts living private parts; the filter is installed with the first and removed with the last.
int refCount = 0;
bool filterInstalled = false;

QString portableText(int key, int mods)
{
    return QKeySequence(key | mods).toString(QKeySequence::PortableText);
}

} // namespace

QxtGlobalShortcutPrivate::QxtGlobalShortcutPrivate(QxtGlobalShortcut *q)
    : q(q)
{
    // If no event dispatcher exists at the first construction, nothing is installed until the
    // count falls back to zero and a later instance finds one.
    if (refCount++ == 0) {
        if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance()) {
            dispatcher->installNativeEventFilter(&eventFilter);
            filterInstalled = true;
        }
    }
}

QxtGlobalShortcutPrivate::~QxtGlobalShortcutPrivate()
{
    if (--refCount == 0 && filterInstalled) {
        if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
            dispatcher->removeNativeEventFilter(&eventFilter);
        filterInstalled = false;
    }
}

bool QxtGlobalShortcutPrivate::isFilterInstalled()
{
    return filterInstalled;
}

bool QxtGlobalShortcutPrivate::setShortcut(const QKeySequence &shortcut)
{
    quint32 vk = 0;
    quint32 flags = 0;
    // Also stores the requested key and mods in the members, so shortcut() reports them even when
    // registration fails. Example: Ctrl+Shift+F2 gives native key 113 (112 + 1) and native
    // modifiers 6 (Control 2 + Shift 4).
    nativeCodes(shortcut, &key, &mods, &vk, &flags);
    const NativePair pair(vk, flags);

    // Unsupported keys have no code to register; and keys held by another
    // hotkey of this process stay with it.
    registered = vk != 0 && !shortcutTable().contains(pair) && registerShortcut(vk, flags);
    if (registered)
        shortcutTable().insert(pair, q);
    else
        qWarning("QxtGlobalShortcut failed to register: %s", qPrintable(portableText(key, mods)));
    return registered;
}

bool QxtGlobalShortcutPrivate::unsetShortcut()
{
    bool ok = true;
    if (registered) {
        // Native codes are rebuilt from the stored key and mods. The table entry is removed only
        // if this object owns it, so a duplicate never removes another hotkey's entry.
        const quint32 vk = nativeKeycode(key);
        const quint32 flags = nativeModifiers(mods);
        ok = unregisterShortcut(vk, flags);
        const NativePair pair(vk, flags);
        if (shortcutTable().value(pair) == q)
            shortcutTable().remove(pair);
        if (!ok)
            qWarning(
                "QxtGlobalShortcut failed to unregister: %s", qPrintable(portableText(key, mods)));
        registered = false;
    }
    key = 0;
    mods = 0;
    return ok;
}

void QxtGlobalShortcutPrivate::nativeCodes(
    const QKeySequence &shortcut, int *key, int *mods, quint32 *nativeKey, quint32 *nativeMods)
{
    // Only the first key of the sequence counts. An empty sequence gives 0 for key and native key,
    // which setShortcut refuses.
    const int first = shortcut.isEmpty() ? 0 : shortcut[0];
    *key = first & ~ModifierMask;
    *mods = first & ModifierMask;
    *nativeKey = nativeKeycode(*key);
    *nativeMods = nativeModifiers(*mods);
}

void QxtGlobalShortcutPrivate::activateShortcut(quint32 nativeKey, quint32 nativeMods)
{
    QxtGlobalShortcut *shortcut = shortcutTable().value(NativePair(nativeKey, nativeMods));
    if (shortcut && shortcut->isEnabled())
        emit shortcut->activated();
}

// Alt becomes 1, Control 2, Shift 4 and Meta 8; any other modifier is dropped.
quint32 QxtGlobalShortcutPrivate::nativeModifiers(int modifiers)
{
    quint32 native = 0;
    if (modifiers & Qt::ShiftModifier)
        native |= 4;
    if (modifiers & Qt::ControlModifier)
        native |= 2;
    if (modifiers & Qt::AltModifier)
        native |= 1;
    if (modifiers & Qt::MetaModifier)
        native |= 8;
    return native;
}

quint32 QxtGlobalShortcutPrivate::nativeKeycode(int key)
{
    // Qt's digit and letter keys already equal their ASCII codes. F1 to F24 map to 112 to 135. Any
    // key not listed returns 0, which means unsupported.
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
        return quint32(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return quint32(112 + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Space:
        return 32;
    case Qt::Key_Asterisk:
        return 106;
    case Qt::Key_Plus:
        return 107;
    case Qt::Key_Comma:
        return 108;
    case Qt::Key_Minus:
        return 109;
    case Qt::Key_Slash:
        return 111;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 9;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Delete:
        return 46;
    case Qt::Key_Pause:
        return 19;
    case Qt::Key_Print:
        return 42;
    case Qt::Key_Clear:
        return 12;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    default:
        return 0;
    }
}

QxtGlobalShortcut::QxtGlobalShortcut(QObject *parent)
    : QObject(parent)
    , d(new QxtGlobalShortcutPrivate(this))
{}

QxtGlobalShortcut::~QxtGlobalShortcut()
{
    // The registration is released before the private part is deleted, because that deletion may
    // remove the event filter.
    if (d->key != 0)
        d->unsetShortcut();
    delete d;
}

QKeySequence QxtGlobalShortcut::shortcut() const
{
    return QKeySequence(d->key | d->mods);
}

bool QxtGlobalShortcut::setShortcut(const QKeySequence &shortcut)
{
    // The old combination is released first, so a change never holds two combinations.
    if (d->key != 0)
        d->unsetShortcut();
    return d->setShortcut(shortcut);
}

bool QxtGlobalShortcut::isEnabled() const
{
    return d->enabled;
}

void QxtGlobalShortcut::setEnabled(bool enabled)
{
    // Leaves the registration in place: a disabled shortcut still takes the keys but emits
    // nothing.
    d->enabled = enabled;
}

void QxtGlobalShortcut::setDisabled(bool disabled)
{
    d->enabled = !disabled;
}
