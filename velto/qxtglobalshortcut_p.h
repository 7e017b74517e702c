#ifndef VELTO_VELTO_QXTGLOBALSHORTCUT_P_H
#define VELTO_VELTO_QXTGLOBALSHORTCUT_P_H

#include <QAbstractNativeEventFilter>
#include <QtGlobal>

class QKeySequence;
class QxtGlobalShortcut;

// Hotkeys are kept by portable codes: the Windows virtual-key code and
// modifier flags of the combination. Each platform file turns them into its
// own registration and turns its key events back into them.
class QxtGlobalShortcutPrivate
{
public:
    explicit QxtGlobalShortcutPrivate(QxtGlobalShortcut *q);
    ~QxtGlobalShortcutPrivate();

    bool setShortcut(const QKeySequence &shortcut);
    bool unsetShortcut();

    bool enabled = true;
    int key = 0;
    int mods = 0;
    // Only a registration that succeeded is released again, so that a
    // failed duplicate never takes the keys from the hotkey that holds them.
    bool registered = false;
    QxtGlobalShortcut *q;

    // Splits the first key of the sequence into key and modifiers and turns
    // both into their portable codes.
    static void nativeCodes(
        const QKeySequence &shortcut, int *key, int *mods, quint32 *nativeKey, quint32 *nativeMods);
    static quint32 nativeKeycode(int key);
    static quint32 nativeModifiers(int modifiers);
    static void activateShortcut(quint32 nativeKey, quint32 nativeMods);
    static bool isFilterInstalled();

private:
    // Platform part (qxtglobalshortcut_<platform>.cpp).
    static bool registerShortcut(quint32 nativeKey, quint32 nativeMods);
    static bool unregisterShortcut(quint32 nativeKey, quint32 nativeMods);
};

class QxtGlobalShortcutEventFilter : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;
};

#endif // VELTO_VELTO_QXTGLOBALSHORTCUT_P_H
