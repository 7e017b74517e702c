/*
 * Tests WidgetMessageBox, a skinnable dialog, through its widgets, found by object name, and its
 * static helpers boxHeight, ask and setAsker. QtTest runs the slots in declaration order, and the
 * skin set in skinnedBox stays on the shared ThemeStager instance. So the unskinned check must
 * come first, and later tests see a skinned box. Some cases build the box and inspect its size,
 * mask, labels and icon without showing it. Others drive exec() from the event loop and check the
 * result and the clicked role.
 */
#include "themestager.h"
#include "widgets/stylepushbutton.h"
#include "widgets/widgetmessagebox.h"

#include <QLabel>
#include <QLayout>
#include <QScopeGuard>
#include <QTranslator>
#include <QtTest>

namespace {

// Returns null when the form has no child with this name, so callers that dereference it rely on
// the form providing one.
QPushButton *closeButton(WidgetMessageBox &box)
{
    return box.findChild<QPushButton *>(QStringLiteral("pushButtonClose"));
}

QLabel *label(WidgetMessageBox &box, const char *name)
{
    return box.findChild<QLabel *>(QLatin1String(name));
}

// Mirrors the height rule the box should follow: each row takes the font height plus 10, the text
// area is at least 64, and 110 more is added. Example: a font height of 16 with two rows gives
// (16+10)*2 = 52, raised to 64, for 174 in total.
int expectedHeight(const QFontMetrics &metrics, int rows)
{
    return qMax(64, (metrics.height() + 10) * rows) + 110;
}

// Clicks that end the box: a standard button, the title bar's close button
// or the Escape key.
enum Click { ButtonClick, CloseClick, EscapeKey };

} // namespace

// Registers the flag and enum types so test data columns and QFETCH can carry them.
Q_DECLARE_METATYPE(QDialogButtonBox::StandardButtons)
Q_DECLARE_METATYPE(QDialogButtonBox::StandardButton)

class tst_MessageBox : public QObject
{
    Q_OBJECT

private slots:
    // Runs first: the skin manager has no skin yet.
    void withoutSkinTheBoxIsPlain();
    void skinnedBox();
    void heightFollowsText_data();
    void heightFollowsText();
    void heightUsesTheStyleSheetFont();
    void iconPerType_data();
    void iconPerType();
    void results_data();
    void results();
    void texts_data();
    void texts();
    void askerHook();
};

// Without a skin, the box has no window mask, keeps the fixed width of 340 and leaves the close
// button unstyled.
void tst_MessageBox::withoutSkinTheBoxIsPlain()
{
    WidgetMessageBox box(WidgetMessageBox::Info, "Tip text", QDialogButtonBox::Ok, "Title");
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QVERIFY(box.mask().isEmpty());
    QCOMPARE(box.width(), 340);
    QVERIFY(closeButton(box)->styleSheet().isEmpty());
}

void tst_MessageBox::skinnedBox()
{
    // setSkin reports success. The skin then stays active for every later slot.
    QVERIFY(ThemeStager::instance()->setSkin("veltomanager"));
    WidgetMessageBox box(WidgetMessageBox::Question, "Install?",
        QDialogButtonBox::Yes | QDialogButtonBox::No, "Install flash plugin");
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Border width 3, less one pixel at the top and right.
    QCOMPARE(box.layout()->contentsMargins(), QMargins(3, 2, 2, 3));
    // The close button takes the exact size of the skin's normal-state image.
    QCOMPARE(
        closeButton(box)->size(), QImage(":/skins/default/titleCloseButton_normal.png").size());
    QVERIFY(closeButton(box)->styleSheet().contains("titleCloseButton_hover.png"));
    QCOMPARE(label(box, "labelTitle")->styleSheet(), QStringLiteral("QLabel{font: bold;}"));
    QCOMPARE(label(box, "labelTitle")->text(), QStringLiteral("Install flash plugin"));
    QCOMPARE(box.windowTitle(), QStringLiteral("Install flash plugin"));
    QCOMPARE(label(box, "labelTip")->text(), QStringLiteral("Install?"));
    // The skin picture's shadow corner is see-through, its inside is not.
    QVERIFY(!box.mask().contains(QPoint(0, 0)));
    QVERIFY(box.mask().contains(QPoint(170, box.height() / 2)));
    // A non-zero key shows that a skinned background was built and cached.
    QVERIFY(box.backgroundCacheKey() != 0);

    // Dragged, but neither resized nor maximized.
    box.triggerMaximize();
    QVERIFY(!box.isMaximizedByTitle());
}

// The expected rows are the visual text lines plus one. Three empty lines count as three rows, and
// an empty text counts as one line.
void tst_MessageBox::heightFollowsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("rows");
    QTest::newRow("one short line") << "OK" << 2;
    QTest::newRow("empty text") << "" << 2;
    QTest::newRow("three empty lines") << "\n\n" << 4;
    QTest::newRow("two short lines") << "one\ntwo" << 3;
    // "wide" is a marker that the test replaces with generated text. Its width between 240 and 479
    // pixels is expected to count as two lines.
    QTest::newRow("one line of 240 to 479 pixels") << "wide" << 3;
}

void tst_MessageBox::heightFollowsText()
{
    QFETCH(QString, text);
    QFETCH(int, rows);
    // This probe is built only to read the tip label's font metrics, the font the box itself
    // measures with.
    WidgetMessageBox probe(WidgetMessageBox::Success, QString(), QDialogButtonBox::Ok, QString());
    const QFontMetrics metrics = label(probe, "labelTip")->fontMetrics();
    if (text == "wide") {
        text.clear();
        // Appends x characters until the run reaches 240 pixels. The check below keeps it short of
        // 480, so it stays in the two-line band.
        while (metrics.horizontalAdvance(text) < 240)
            text += QLatin1Char('x');
        QVERIFY(metrics.horizontalAdvance(text) < 480);
    }
    // The static height rule and the size of a constructed box must agree, and the width stays at
    // 340 whatever the text.
    QCOMPARE(WidgetMessageBox::boxHeight(text, metrics), expectedHeight(metrics, rows));
    WidgetMessageBox box(WidgetMessageBox::Success, text, QDialogButtonBox::Ok, QString());
    QCOMPARE(box.size(), QSize(340, expectedHeight(metrics, rows)));
}

// An application style sheet sets the tip's font only when the label is
// polished; the box must be measured with that font, not the default.
void tst_MessageBox::heightUsesTheStyleSheetFont()
{
    // The extra rule reaches the label only while the box is built. Restoring the old sheet right
    // after shows that the height was fixed at construction.
    const QString before = qApp->styleSheet();
    qApp->setStyleSheet(before + "QLabel#labelTip { font-size: 40px; }");
    QFont big = QApplication::font();
    big.setPixelSize(40);
    const QFontMetrics metrics(big);
    WidgetMessageBox box(WidgetMessageBox::Success, "OK", QDialogButtonBox::Ok, QString());
    qApp->setStyleSheet(before);
    // Guards the test itself: with a 40 pixel font, two rows must exceed the 174 minimum, or the
    // default and styled fonts would give the same height.
    QVERIFY(expectedHeight(metrics, 2) > 174);
    QCOMPARE(box.height(), expectedHeight(metrics, 2));
}

// Types are plain ints. An out-of-range type is expected to fall back to the success icon.
void tst_MessageBox::iconPerType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("icon");
    QTest::newRow("success") << 0 << ":/images/success.png";
    QTest::newRow("failed") << 1 << ":/images/failed.png";
    QTest::newRow("question") << 2 << ":/images/question.png";
    QTest::newRow("info") << 3 << ":/images/info.png";
    QTest::newRow("warning") << 4 << ":/images/warning.png";
    QTest::newRow("unknown type") << 7 << ":/images/success.png";
}

void tst_MessageBox::iconPerType()
{
    QFETCH(int, type);
    QFETCH(QString, icon);
    WidgetMessageBox box(type, "text", QDialogButtonBox::Ok, QString());
    const QImage expected = QPixmap(icon).toImage();
    // Confirms the resource loaded, since a missing image would give a null size and make the
    // comparison meaningless.
    QCOMPARE(expected.size(), QSize(48, 48));
    QCOMPARE(label(box, "labelIcon")->pixmap()->toImage(), expected);
}

void tst_MessageBox::results_data()
{
    QTest::addColumn<QDialogButtonBox::StandardButtons>("buttons");
    QTest::addColumn<int>("click");
    QTest::addColumn<QDialogButtonBox::StandardButton>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("role");
    using B = QDialogButtonBox;
    QTest::newRow("ok") << B::StandardButtons(B::Ok) << int(ButtonClick) << B::Ok
                        << int(QDialog::Accepted) << int(B::AcceptRole);
    // Clicking close with only Ok offered must reject with RejectRole. The button column is unused
    // for non-button clicks.
    QTest::newRow("close with only ok")
        << B::StandardButtons(B::Ok) << int(CloseClick) << B::NoButton << int(QDialog::Rejected)
        << int(B::RejectRole);
    QTest::newRow("yes") << (B::Yes | B::No) << int(ButtonClick) << B::Yes << int(QDialog::Accepted)
                         << int(B::YesRole);
    // No rejects the dialog but still reports its own NoRole, not RejectRole.
    QTest::newRow("no") << (B::Yes | B::No) << int(ButtonClick) << B::No << int(QDialog::Rejected)
                        << int(B::NoRole);
    QTest::newRow("cancel") << (B::Ok | B::Cancel) << int(ButtonClick) << B::Cancel
                            << int(QDialog::Rejected) << int(B::RejectRole);
    QTest::newRow("escape") << (B::Yes | B::No) << int(EscapeKey) << B::NoButton
                            << int(QDialog::Rejected) << int(B::RejectRole);
}

void tst_MessageBox::results()
{
    QFETCH(QDialogButtonBox::StandardButtons, buttons);
    QFETCH(int, click);
    QFETCH(QDialogButtonBox::StandardButton, button);
    QFETCH(int, result);
    QFETCH(int, role);
    WidgetMessageBox box(WidgetMessageBox::Question, "Sure?", buttons, "Question");
    // Counts finished to prove the dialog ended exactly once.
    QSignalSpy finished(&box, &QDialog::finished);
    // What the callers do, exec(), ended by the click from the event loop.
    QTimer::singleShot(0, &box, [&] {
        if (click == ButtonClick)
            box.findChild<QDialogButtonBox *>()->button(button)->click();
        else if (click == CloseClick)
            closeButton(box)->click();
        else
            QTest::keyClick(&box, Qt::Key_Escape);
    });
    // Fallback ending: if the click had no effect, exec() returns -1 after ten seconds and the
    // comparison fails instead of hanging.
    QTimer::singleShot(10000, &box, [&box] { box.done(-1); });
    QCOMPARE(box.exec(), result);
    QCOMPARE(finished.count(), 1);
    // Close and Escape report RejectRole like Cancel, so callers can tell dismissal from the No
    // button.
    QCOMPARE(box.clickedRole(), role);
}

void tst_MessageBox::texts_data()
{
    QTest::addColumn<bool>("translated");
    QTest::newRow("English") << false;
    QTest::newRow("Chinese") << true;
}

void tst_MessageBox::texts()
{
    QFETCH(bool, translated);
    // Without translation, the translator stays empty and uninstalled, and every lookup below
    // returns its source text.
    QTranslator translator;
    if (translated) {
        QVERIFY(translator.load("veltomanager_zh", ":/translations"));
        QVERIFY(QCoreApplication::installTranslator(&translator));
    }
    // The box is built after the translator is installed, so its form texts are translated as it
    // sets itself up.
    WidgetMessageBox box(WidgetMessageBox::Info, "text", QDialogButtonBox::Ok, "given title");
    QCOMPARE(
        closeButton(box)->toolTip(), translated ? QStringLiteral("关闭") : QStringLiteral("Close"));
    // The given title replaces the form's own.
    QCOMPARE(label(box, "labelTitle")->text(), QStringLiteral("given title"));
    QCOMPARE(QCoreApplication::translate("MessageBox", "Warm tip"),
        translated ? QStringLiteral("温馨提示") : QStringLiteral("Warm tip"));
    QCOMPARE(QCoreApplication::translate("MessageBox", "Tip"),
        translated ? QStringLiteral("贴士") : QStringLiteral("Tip"));
    QCOMPARE(QCoreApplication::translate("MessageBox", "Dialog"),
        translated ? QStringLiteral("对话") : QStringLiteral("Dialog"));
    // The manager's catalogue also carries the capture tool's texts and the
    // fallback font name of the skins.
    QCOMPARE(QCoreApplication::translate("ScreenShotDlg", "Save Image"),
        translated ? QStringLiteral("保存图片") : QStringLiteral("Save Image"));
    QCOMPARE(QCoreApplication::translate("QObject", "Songti"),
        translated ? QStringLiteral("宋体") : QStringLiteral("Songti"));
    QCoreApplication::removeTranslator(&translator);
}

void tst_MessageBox::askerHook()
{
    QList<QStringList> asked;
    // The installed asker replaces the real dialog for ask(). It records the arguments and returns
    // Accepted without showing anything.
    WidgetMessageBox::setAsker(
        [&asked](int type, const QString &text, QDialogButtonBox::StandardButtons buttons,
            const QString &title) {
            asked << QStringList{QString::number(type), text, QString::number(int(buttons)), title};
            return int(QDialog::Accepted);
        });
    // Clears the hook on every exit from the test, including a failed comparison, so later code
    // shows real boxes again.
    const auto noAsker = qScopeGuard([] { WidgetMessageBox::setAsker({}); });
    QCOMPARE(
        WidgetMessageBox::ask(2, "Would you?", QDialogButtonBox::Yes | QDialogButtonBox::No, "Ask"),
        int(QDialog::Accepted));
    QCOMPARE(asked.size(), 1);
    // Buttons are compared through their integer flag value, turned into a string.
    QCOMPARE(asked.first(),
        (QStringList{"2", "Would you?",
            QString::number(int(QDialogButtonBox::Yes | QDialogButtonBox::No)), "Ask"}));
}

// QTEST_MAIN creates the application and runs the slots. The moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_MAIN(tst_MessageBox)
#include "tst_messagebox.moc"
