/*
 * Tests the global hotkey class in two layers. Table-driven slots call static helpers of the
 * private class directly, checking how Qt keys and modifiers become native key codes, modifier
 * bits and a hotkey id. Another slot checks that the native event filter exists exactly while
 * hotkey objects do. The remaining slots each skip on the platform they don't fit: off X11
 * registration must fail with one warning; under X11 they register sequences, press keys through
 * the external xdotool program and count activated signals with QSignalSpy. The QTRY_ macros spin
 * the event loop so X events can arrive.
 */
#include "qxtglobalshortcut.h"
#include "qxtglobalshortcut_p.h"

#include <QGuiApplication>
#include <QProcess>
#include <QtTest>

#include <memory>

namespace {

bool onX11()
{
    // Qt reports "xcb" as the platform name for its X11 backend, so this is false under offscreen
    // and Wayland.
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Presses keys on the X server the way a user would; several combinations
// are pressed one after another.
bool press(const char *keys)
{
    // A space-separated string becomes several arguments of one xdotool call, so "ctrl+alt+a
    // ctrl+alt+s" presses both combinations in order. execute() returns a negative value when
    // xdotool cannot start or crashes, so any outcome other than exit code 0 gives false.
    const QStringList args =
        QStringList{QStringLiteral("key")} + QString::fromLatin1(keys).split(QLatin1Char(' '));
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

} // namespace

// Runs twice: under Xvfb, where hotkeys really register and fire, and on the
// offscreen platform, where registration has to fail cleanly.
class tst_GlobalShortcut : public QObject
{
    Q_OBJECT

private slots:
    // The slots down to withoutXRegistrationFails don't need X. The ones from pressFiresActivated
    // on skip without it.
    void keyCodes_data();
    void keyCodes();
    void modifierFlags_data();
    void modifierFlags();
    void sequenceSplit_data();
    void sequenceSplit();
    void filterFollowsTheHotkeyObjects();
    void withoutXRegistrationFails();

    void pressFiresActivated();
    void duplicateFailsAndFirstKeepsFiring();
    void disabledHotkeyStaysRegisteredButSilent();
    void newSequenceReleasesTheOldKeys();
    void keysHeldByAnotherProgram();
};

void tst_GlobalShortcut::keyCodes_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<uint>("code");
    // Digits and upper-case letters keep their Qt key value, e.g. Qt::Key_A is 0x41, which is 65.
    QTest::newRow("0") << int(Qt::Key_0) << 48u;
    QTest::newRow("9") << int(Qt::Key_9) << 57u;
    QTest::newRow("A") << int(Qt::Key_A) << 65u;
    QTest::newRow("Z") << int(Qt::Key_Z) << 90u;
    QTest::newRow("space") << int(Qt::Key_Space) << 32u;
    QTest::newRow("asterisk is keypad multiply") << int(Qt::Key_Asterisk) << 106u;
    QTest::newRow("plus is keypad add") << int(Qt::Key_Plus) << 107u;
    QTest::newRow("comma is keypad separator") << int(Qt::Key_Comma) << 108u;
    QTest::newRow("minus is keypad subtract") << int(Qt::Key_Minus) << 109u;
    QTest::newRow("slash is keypad divide") << int(Qt::Key_Slash) << 111u;
    QTest::newRow("escape") << int(Qt::Key_Escape) << 27u;
    QTest::newRow("tab") << int(Qt::Key_Tab) << 9u;
    // Backtab maps to the same code as Tab, and Enter to the same as Return, so either Qt key
    // registers the same native hotkey.
    QTest::newRow("backtab") << int(Qt::Key_Backtab) << 9u;
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << 8u;
    QTest::newRow("return") << int(Qt::Key_Return) << 13u;
    QTest::newRow("enter") << int(Qt::Key_Enter) << 13u;
    QTest::newRow("insert") << int(Qt::Key_Insert) << 45u;
    QTest::newRow("delete") << int(Qt::Key_Delete) << 46u;
    QTest::newRow("pause") << int(Qt::Key_Pause) << 19u;
    QTest::newRow("print") << int(Qt::Key_Print) << 42u;
    QTest::newRow("clear") << int(Qt::Key_Clear) << 12u;
    QTest::newRow("home") << int(Qt::Key_Home) << 36u;
    QTest::newRow("end") << int(Qt::Key_End) << 35u;
    QTest::newRow("left") << int(Qt::Key_Left) << 37u;
    QTest::newRow("up") << int(Qt::Key_Up) << 38u;
    QTest::newRow("right") << int(Qt::Key_Right) << 39u;
    QTest::newRow("down") << int(Qt::Key_Down) << 40u;
    QTest::newRow("page up") << int(Qt::Key_PageUp) << 33u;
    QTest::newRow("page down") << int(Qt::Key_PageDown) << 34u;
    QTest::newRow("F1") << int(Qt::Key_F1) << 112u;
    QTest::newRow("F12") << int(Qt::Key_F12) << 123u;
    QTest::newRow("F24") << int(Qt::Key_F24) << 135u;
    // Keys outside the table, including those past F24, map to 0.
    QTest::newRow("F25 unsupported") << int(Qt::Key_F25) << 0u;
    QTest::newRow("period unsupported") << int(Qt::Key_Period) << 0u;
    // Qt's letter keys are upper-case values, so the lower-case code point 97 is no known key and
    // gives 0.
    QTest::newRow("lower-case letter code unsupported") << int('a') << 0u;
    QTest::newRow("none") << 0 << 0u;
}

void tst_GlobalShortcut::keyCodes()
{
    QFETCH(int, key);
    QFETCH(uint, code);
    QCOMPARE(QxtGlobalShortcutPrivate::nativeKeycode(key), code);
}

void tst_GlobalShortcut::modifierFlags_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<uint>("flags");
    QTest::newRow("none") << 0 << 0u;
    // Each modifier is one bit (alt 1, control 2, shift 4, meta 8), and combinations are the OR of
    // their bits, e.g. control|alt = 2|1 = 3.
    QTest::newRow("shift") << int(Qt::ShiftModifier) << 4u;
    QTest::newRow("control") << int(Qt::ControlModifier) << 2u;
    QTest::newRow("alt") << int(Qt::AltModifier) << 1u;
    QTest::newRow("meta") << int(Qt::MetaModifier) << 8u;
    QTest::newRow("control alt") << int(Qt::ControlModifier | Qt::AltModifier) << 3u;
    QTest::newRow("all four") << int(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier
        | Qt::MetaModifier) << 15u;
    // The keypad modifier adds no bit, so a keypad key carries nothing here beyond its key part.
    QTest::newRow("keypad has no flag") << int(Qt::KeypadModifier) << 0u;
}

void tst_GlobalShortcut::modifierFlags()
{
    QFETCH(int, modifiers);
    QFETCH(uint, flags);
    QCOMPARE(QxtGlobalShortcutPrivate::nativeModifiers(modifiers), flags);
}

void tst_GlobalShortcut::sequenceSplit_data()
{
    QTest::addColumn<QKeySequence>("sequence");
    QTest::addColumn<uint>("vk");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<uint>("id");
    // The id column is key XOR flags, e.g. 65 ^ 3 = 66 for Ctrl+Alt+A and 123 ^ 4 = 127 for
    // Shift+F12.
    QTest::newRow("Ctrl+Alt+A") << QKeySequence("Ctrl+Alt+A") << 65u << 3u << 66u;
    QTest::newRow("Ctrl+Alt+S") << QKeySequence("Ctrl+Alt+S") << 83u << 3u << 80u;
    QTest::newRow("Ctrl+Alt+X") << QKeySequence("Ctrl+Alt+X") << 88u << 3u << 91u;
    QTest::newRow("Shift+F12") << QKeySequence("Shift+F12") << 123u << 4u << 127u;
    // An unmapped key still keeps its modifier bits, so the id equals the flags: 0 ^ 2 = 2.
    QTest::newRow("Ctrl+period") << QKeySequence("Ctrl+.") << 0u << 2u << 2u;
    QTest::newRow("keypad 5 stays in the key")
        << QKeySequence(Qt::KeypadModifier | Qt::Key_5) << 0u << 0u << 0u;
    // Only the first chord, Ctrl+Q, is used: 81 ^ 2 = 83.
    QTest::newRow("only the first key counts")
        << QKeySequence("Ctrl+Q, Ctrl+W") << 81u << 2u << 83u;
    QTest::newRow("empty") << QKeySequence() << 0u << 0u << 0u;
}

void tst_GlobalShortcut::sequenceSplit()
{
    QFETCH(QKeySequence, sequence);
    QFETCH(uint, vk);
    QFETCH(uint, flags);
    QFETCH(uint, id);
    int key = 0;
    int mods = 0;
    quint32 nativeKey = 0;
    quint32 nativeMods = 0;
    QxtGlobalShortcutPrivate::nativeCodes(sequence, &key, &mods, &nativeKey, &nativeMods);
    QCOMPARE(nativeKey, vk);
    QCOMPARE(nativeMods, flags);
    // Ties the id to the two native parts, which lets the table rows double as worked ids.
    QCOMPARE(nativeKey ^ nativeMods, id);
    // key and mods must recombine into the sequence's first chord. Modifiers with no native bit,
    // such as keypad, must therefore survive in them. An empty sequence has no element to index,
    // so it is expected to give 0.
    QCOMPARE(QKeySequence(key | mods)[0], sequence.isEmpty() ? 0 : sequence[0]);
}

// The native filter is there exactly while hotkey objects live.
void tst_GlobalShortcut::filterFollowsTheHotkeyObjects()
{
    // Needs every hotkey object from earlier slots to be gone. The slots before this one create
    // none.
    QVERIFY(!QxtGlobalShortcutPrivate::isFilterInstalled());
    auto first = std::make_unique<QxtGlobalShortcut>();
    auto second = std::make_unique<QxtGlobalShortcut>();
    QVERIFY(QxtGlobalShortcutPrivate::isFilterInstalled());
    first.reset();
    // One remaining object is enough to keep the filter.
    QVERIFY(QxtGlobalShortcutPrivate::isFilterInstalled());
    second.reset();
    QVERIFY(!QxtGlobalShortcutPrivate::isFilterInstalled());
    // A new object after the filter was removed installs it again. Destroying it at scope end
    // leaves none for later slots.
    QxtGlobalShortcut third;
    QVERIFY(QxtGlobalShortcutPrivate::isFilterInstalled());
}

// Offscreen or Wayland: no hotkeys, one clear warning, nothing else.
void tst_GlobalShortcut::withoutXRegistrationFails()
{
    if (onX11())
        QSKIP("an X server is present");
    auto shortcut = std::make_unique<QxtGlobalShortcut>();
    // ignoreMessage has to be armed before the call that emits the warning.
    QTest::ignoreMessage(QtWarningMsg, "QxtGlobalShortcut failed to register: Ctrl+Alt+A");
    QVERIFY(!shortcut->setShortcut(QKeySequence("Ctrl+Alt+A")));
    // The sequence is kept even though registration failed.
    QCOMPARE(shortcut->shortcut(), QKeySequence("Ctrl+Alt+A"));

    // Nothing was registered, so nothing is unregistered either.
    static QStringList warnings;
    warnings.clear();
    // This catches every message, not just warnings, so the exact list comparison also proves that
    // destroying the object emits no unregister message.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { warnings << text; });
    shortcut->setShortcut(QKeySequence("Ctrl+Alt+S"));
    shortcut.reset();
    // The previous handler is restored before QCOMPARE, so test output goes through the normal
    // handler again.
    qInstallMessageHandler(previous);
    QCOMPARE(warnings, QStringList{"QxtGlobalShortcut failed to register: Ctrl+Alt+S"});
}

void tst_GlobalShortcut::pressFiresActivated()
{
    if (!onX11())
        QSKIP("needs an X server");
    QxtGlobalShortcut shortcut;
    QSignalSpy activated(&shortcut, &QxtGlobalShortcut::activated);
    QVERIFY(shortcut.setShortcut(QKeySequence("Ctrl+Alt+A")));
    QVERIFY(press("ctrl+alt+a"));
    // QTRY_COMPARE keeps the event loop running until the X key event has been delivered and
    // turned into a signal.
    QTRY_COMPARE(activated.count(), 1);
    QVERIFY(press("ctrl+alt+a"));
    QTRY_COMPARE(activated.count(), 2);

    QxtGlobalShortcut function;
    QSignalSpy functionActivated(&function, &QxtGlobalShortcut::activated);
    QVERIFY(function.setShortcut(QKeySequence("Shift+F12")));
    QVERIFY(press("shift+F12"));
    QTRY_COMPARE(functionActivated.count(), 1);
    // The Shift+F12 press must reach only its own object, so the first count stays at 2.
    QCOMPARE(activated.count(), 2);
}

// A second hotkey of the same keys fails and, whether it lives on or is
// deleted, leaves the first one working.
void tst_GlobalShortcut::duplicateFailsAndFirstKeepsFiring()
{
    if (!onX11())
        QSKIP("needs an X server");
    QxtGlobalShortcut first;
    QSignalSpy firstActivated(&first, &QxtGlobalShortcut::activated);
    QVERIFY(first.setShortcut(QKeySequence("Ctrl+Alt+A")));

    auto second = std::make_unique<QxtGlobalShortcut>();
    QSignalSpy secondActivated(second.get(), &QxtGlobalShortcut::activated);
    QTest::ignoreMessage(QtWarningMsg, "QxtGlobalShortcut failed to register: Ctrl+Alt+A");
    // The failed duplicate must not disturb the first registration of the same keys.
    QVERIFY(!second->setShortcut(QKeySequence("Ctrl+Alt+A")));
    QVERIFY(press("ctrl+alt+a"));
    QTRY_COMPARE(firstActivated.count(), 1);
    QCOMPARE(secondActivated.count(), 0);

    // Deleting the failed duplicate must not release keys it never held.
    second.reset();
    QVERIFY(press("ctrl+alt+a"));
    QTRY_COMPARE(firstActivated.count(), 2);
}

void tst_GlobalShortcut::disabledHotkeyStaysRegisteredButSilent()
{
    if (!onX11())
        QSKIP("needs an X server");
    QxtGlobalShortcut shortcut;
    QSignalSpy activated(&shortcut, &QxtGlobalShortcut::activated);
    QVERIFY(shortcut.setShortcut(QKeySequence("Ctrl+Alt+A")));
    QxtGlobalShortcut marker;
    QSignalSpy markerActivated(&marker, &QxtGlobalShortcut::activated);
    QVERIFY(marker.setShortcut(QKeySequence("Ctrl+Alt+S")));

    // Disabling keeps the X registration, which is why taker's attempt on the same keys still
    // fails.
    shortcut.setDisabled(true);
    QVERIFY(!shortcut.isEnabled());
    // Still held: nobody else may take the keys meanwhile.
    QxtGlobalShortcut taker;
    QTest::ignoreMessage(QtWarningMsg, "QxtGlobalShortcut failed to register: Ctrl+Alt+A");
    QVERIFY(!taker.setShortcut(QKeySequence("Ctrl+Alt+A")));
    // The marker's press, sent after, shows that the first one was seen.
    QVERIFY(press("ctrl+alt+a ctrl+alt+s"));
    QTRY_COMPARE(markerActivated.count(), 1);
    QCOMPARE(activated.count(), 0);

    shortcut.setEnabled(true);
    QVERIFY(press("ctrl+alt+a"));
    QTRY_COMPARE(activated.count(), 1);
}

void tst_GlobalShortcut::newSequenceReleasesTheOldKeys()
{
    if (!onX11())
        QSKIP("needs an X server");
    QxtGlobalShortcut moved;
    QSignalSpy movedActivated(&moved, &QxtGlobalShortcut::activated);
    QVERIFY(moved.setShortcut(QKeySequence("Ctrl+Alt+A")));
    // Registering the new sequence must release Ctrl+Alt+A. Otherwise successor's registration
    // below would fail.
    QVERIFY(moved.setShortcut(QKeySequence("Ctrl+Alt+X")));
    QCOMPARE(moved.shortcut(), QKeySequence("Ctrl+Alt+X"));

    QxtGlobalShortcut successor;
    QSignalSpy successorActivated(&successor, &QxtGlobalShortcut::activated);
    QVERIFY(successor.setShortcut(QKeySequence("Ctrl+Alt+A")));
    QVERIFY(press("ctrl+alt+a"));
    QTRY_COMPARE(successorActivated.count(), 1);
    QVERIFY(press("ctrl+alt+x"));
    QTRY_COMPARE(movedActivated.count(), 1);
    // The old keys now belong only to successor, so the Ctrl+Alt+X press adds nothing to its
    // count.
    QCOMPARE(successorActivated.count(), 1);
}

// Keys grabbed by another program cannot be registered; once it has gone
// they can.
void tst_GlobalShortcut::keysHeldByAnotherProgram()
{
    if (!onX11())
        QSKIP("needs an X server");
    QProcess holder;
    // hotkey_holder writes "registered" once it holds the keys and "activated" for each press it
    // receives.
    holder.start(QStringLiteral(VELTO_BIN_DIR "/hotkey_holder"), {QStringLiteral("Ctrl+Alt+A")});
    QTRY_VERIFY(holder.canReadLine());
    QCOMPARE(holder.readLine().trimmed(), QByteArray("registered"));

    QxtGlobalShortcut shortcut;
    QSignalSpy activated(&shortcut, &QxtGlobalShortcut::activated);
    QTest::ignoreMessage(QtWarningMsg, "QxtGlobalShortcut failed to register: Ctrl+Alt+A");
    // While the other process holds the keys, registration here fails, and the press goes to the
    // holder instead.
    QVERIFY(!shortcut.setShortcut(QKeySequence("Ctrl+Alt+A")));
    QVERIFY(press("ctrl+alt+a"));
    QTRY_VERIFY(holder.canReadLine());
    QCOMPARE(holder.readLine().trimmed(), QByteArray("activated"));

    holder.kill();
    // Waiting for the holder to exit makes sure it is gone before the keys are registered again.
    QVERIFY(holder.waitForFinished(veltotest::waitTimeout()));
    QVERIFY(shortcut.setShortcut(QKeySequence("Ctrl+Alt+A")));
    QVERIFY(press("ctrl+alt+a"));
    QTRY_COMPARE(activated.count(), 1);
}

QTEST_MAIN(tst_GlobalShortcut)
#include "tst_globalshortcut.moc"
