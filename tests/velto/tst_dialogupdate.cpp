/*
 * Each test builds its own DialogUpdate, often with an UpdateChecker as its child, and calls the
 * dialog's slots directly in the order the checker's signals would arrive. Widgets are reached
 * through child() and the current page through page(). The tests share state: the UpdateSettings
 * singleton, whose reversion several tests set to 7 and expect back at 0; the skin that
 * unskinned() installs for every slot after it; and the translator that chineseTexts() adds and
 * removes.
 */
#include "themestager.h"
#include "update/dialogupdate.h"
#include "update/updatechecker.h"
#include "update/updatesettings.h"
#include "widgets/stylepushbutton.h"

#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTranslator>
#include <QtTest>

// The update dialog by object name: its pages as the checker's signals
// arrive, its texts in both languages, and the question that guards a
// forced update.
class tst_DialogUpdate : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs these slots in declaration order, so unskinned() must stay first: it sees the
    // dialog before any skin and installs the skin that the later slots expect.
    void unskinned();
    void formAndPictures();
    void pagesFollowTheChecker();
    void releaseNotes();
    void errorTexts_data();
    void errorTexts();
    void closingOutsideAForcedUpdate();
    void chineseTexts();

private:
    // Looks up a descendant by object name and type; on a miss it warns with the name and returns
    // null, and callers dereference the result straight away.
    template<typename T>
    static T *child(QWidget *dialog, const char *name)
    {
        T *widget = dialog->findChild<T *>(QLatin1String(name));
        if (!widget)
            qWarning("no %s", name);
        return widget;
    }
    // The stacked widget's current index, compared against DialogUpdate's page values;
    // formAndPictures() checks that the pages' order matches those values.
    static int page(QWidget *dialog)
    {
        return child<QStackedWidget>(dialog, "stackedWidget")->currentIndex();
    }
};

// Without its skin the dialog keeps the placeholders and no border.
void tst_DialogUpdate::unskinned()
{
    DialogUpdate dialog;
    QCOMPARE(child<QLabel>(&dialog, "newestUpdateLabel")->text(), QStringLiteral("icon"));
    QCOMPARE(child<QLabel>(&dialog, "updateInfoIconLabel")->text(), QStringLiteral("icon"));
    QCOMPARE(dialog.backgroundCacheKey(), qint64(0));
    // Setting the skin here, after the unskinned checks, is why formAndPictures() can expect a
    // nonzero background cache key.
    QVERIFY(ThemeStager::instance()->setSkin("veltomanager"));
}

void tst_DialogUpdate::formAndPictures()
{
    DialogUpdate dialog;
    dialog.show();
    QVERIFY(dialog.backgroundCacheKey() != 0);
    // Equal minimum and maximum sizes pin the dialog at 478 by 342.
    QCOMPARE(dialog.minimumSize(), QSize(478, 342));
    QCOMPARE(dialog.maximumSize(), QSize(478, 342));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Online update"));
    QCOMPARE(child<QWidget>(&dialog, "widgetTitleBar")->maximumHeight(), 34);
    QCOMPARE(child<QLabel>(&dialog, "titleLabel")->text(), QStringLiteral("Online update"));
    QCOMPARE(
        child<QLabel>(&dialog, "titleLabel")->styleSheet(), QStringLiteral("QLabel{font: bold;}"));
    QCOMPARE(
        child<QLabel>(&dialog, "checkingLabel")->text(), QStringLiteral("Checking updateing..."));
    QCOMPARE(child<QLabel>(&dialog, "updateInfoTextLabel")->text(),
        QStringLiteral("New edition available, is downloading"));
    QCOMPARE(child<QLabel>(&dialog, "installInfoTextLabel")->text(),
        QStringLiteral("Update download finished, when stalling finished need to restart velto."));
    QCOMPARE(child<QPushButton>(&dialog, "installButton")->text(), QStringLiteral("Install now"));
    QCOMPARE(child<QPushButton>(&dialog, "installButton")->maximumWidth(), 90);
    QCOMPARE(child<QLabel>(&dialog, "errorTextLabel")->text(), QStringLiteral("error text"));
    QCOMPARE(
        child<StylePushButton>(&dialog, "pushButtonClose")->toolTip(), QStringLiteral("Close"));
    QCOMPARE(child<QProgressBar>(&dialog, "progressBarDownload")->isTextVisible(), false);
    QCOMPARE(child<QTextBrowser>(&dialog, "updateInfoBrowser")->horizontalScrollBarPolicy(),
        Qt::ScrollBarAlwaysOff);
    // A new dialog opens on QueryInstallPage, the fifth page in the list below.
    QCOMPARE(page(&dialog), int(DialogUpdate::QueryInstallPage));
    const QStringList pages{
        "pageChecking", "pageUpdating", "pageNewest", "pageUpdateError", "pageQueryInstall"};
    auto *stack = child<QStackedWidget>(&dialog, "stackedWidget");
    for (int i = 0; i < pages.size(); ++i)
        QCOMPARE(stack->widget(i)->objectName(), pages.at(i));

    // The pictures drawn for it, the animation included.
    QVERIFY(dialog.movie()->isValid());
    // The checking animation has 8 frames of 36 by 36 pixels.
    QCOMPARE(dialog.movie()->frameCount(), 8);
    QCOMPARE(dialog.movie()->currentPixmap().size(), QSize(36, 36));
    QCOMPARE(child<QLabel>(&dialog, "label")->pixmap()->size(), QSize(64, 64));
    QCOMPARE(child<QLabel>(&dialog, "updateInfoIconLabel")->pixmap()->size(), QSize(16, 16));
    QCOMPARE(child<QLabel>(&dialog, "installInfoIconLabel")->pixmap()->size(), QSize(16, 16));
    QVERIFY(!child<QLabel>(&dialog, "newestUpdateLabel")->pixmap()->isNull());
}

// A check without a newer build: the moving animation on page 0, then page
// 2 with the animation stopped; the checker is idle again and the record
// dropped.
void tst_DialogUpdate::pagesFollowTheChecker()
{
    DialogUpdate dialog;
    UpdateChecker checker(&dialog);
    // These calls stand in for the checker's signals.
    dialog.checkStarted();
    QCOMPARE(page(&dialog), int(DialogUpdate::CheckingPage));
    QCOMPARE(dialog.movie()->state(), QMovie::Running);
    dialog.downloadPatcherStarted();
    QCOMPARE(page(&dialog), int(DialogUpdate::UpdatingPage));
    QCOMPARE(dialog.movie()->state(), QMovie::NotRunning);
    dialog.downloadPatcherProgress(5, 10);
    auto *progress = child<QProgressBar>(&dialog, "progressBarDownload");
    QCOMPARE(progress->maximum(), 10);
    QCOMPARE(progress->value(), 5);
    // The patcher being done keeps the updating page; the same progress bar then shows the update
    // file's progress, so its value jumps to 300.
    dialog.downloadPatcherDone(QStringLiteral("p"));
    QCOMPARE(page(&dialog), int(DialogUpdate::UpdatingPage));
    dialog.downloadUpdateFileProgress(300, 400);
    QCOMPARE(progress->value(), 300);
    dialog.downloadUpdateFileDone(QStringLiteral("f"));
    QCOMPARE(page(&dialog), int(DialogUpdate::QueryInstallPage));

    // A nonzero reversion makes the reset to 0 done by noNeedUpdate() visible.
    UpdateSettings::instance().setReversion(7);
    dialog.checkStarted();
    QCOMPARE(dialog.movie()->state(), QMovie::Running);
    dialog.noNeedUpdate();
    QCOMPARE(page(&dialog), int(DialogUpdate::NewestPage));
    QCOMPARE(dialog.movie()->state(), QMovie::NotRunning);
    QCOMPARE(UpdateSettings::instance().reversion(), 0);
    QCOMPARE(checker.state(), int(UpdateChecker::Idle));

    // The install button reaches the checker, a child of the dialog, and emits startInstall once
    // while accepting the dialog.
    QSignalSpy installs(&checker, &UpdateChecker::startInstall);
    child<QPushButton>(&dialog, "installButton")->click();
    QCOMPARE(installs.count(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

// Three notes: the header and three numbered lines in both browsers; none:
// both stay empty.
void tst_DialogUpdate::releaseNotes()
{
    DialogUpdate dialog;
    // For version 2.1 and three notes, the text is the header line followed by the notes numbered
    // from 1, the same in both browsers.
    dialog.updateChecked(QStringLiteral("2.1"), {"faster", "fixed", "new"});
    const QString expected = QStringLiteral(
        "You'll update to 2.1 edition. The main update is:\n1. faster\n2. fixed\n3. new");
    QCOMPARE(child<QTextBrowser>(&dialog, "updateInfoBrowser")->toPlainText(), expected);
    QCOMPARE(child<QTextBrowser>(&dialog, "installInfoBrowser")->toPlainText(), expected);
    // An empty list clears both browsers even though a version is given.
    dialog.updateChecked(QStringLiteral("2.2"), {});
    QCOMPARE(child<QTextBrowser>(&dialog, "updateInfoBrowser")->toPlainText(), QString());
    QCOMPARE(child<QTextBrowser>(&dialog, "installInfoBrowser")->toPlainText(), QString());
}

void tst_DialogUpdate::errorTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Code 0 gives the bare message; any other code is appended as "(error code:N)", e.g. 3 or
    // SignatureInvalid's 1002.
    QTest::newRow("no code") << 0 << "Update error.";
    QTest::newRow("host not found") << 3 << "Update error. (error code:3)";
    QTest::newRow("bad signature")
        << int(UpdateChecker::SignatureInvalid) << "Update error. (error code:1002)";
}

void tst_DialogUpdate::errorTexts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    DialogUpdate dialog;
    UpdateChecker checker(&dialog);
    // Starting at reversion 7 shows that an error resets it to 0 and sets the checker back to
    // Idle.
    UpdateSettings::instance().setReversion(7);
    dialog.updateError(code);
    QCOMPARE(child<QLabel>(&dialog, "errorTextLabel")->text(), text);
    QCOMPARE(page(&dialog), int(DialogUpdate::ErrorPage));
    QCOMPARE(UpdateSettings::instance().reversion(), 0);
    QCOMPARE(checker.state(), int(UpdateChecker::Idle));
}

// Outside a forced update the close button only hides the dialog and lets
// automatic checks run again.
void tst_DialogUpdate::closingOutsideAForcedUpdate()
{
    DialogUpdate dialog;
    UpdateChecker checker(&dialog);
    // The checker starts interactive so that the close button's reset to non-interactive can be
    // seen.
    checker.setInteractive(true);
    dialog.show();
    // Outside a forced update, closing must not emit forceUpdateDialogClosed, so the spy's count
    // must stay at 0.
    QSignalSpy abandoned(&dialog, &DialogUpdate::forceUpdateDialogClosed);
    child<QPushButton>(&dialog, "pushButtonClose")->click();
    QVERIFY(!dialog.isVisible());
    QVERIFY(!checker.isInteractive());
    QCOMPARE(abandoned.count(), 0);
}

void tst_DialogUpdate::chineseTexts()
{
    QTranslator translator;
    // The Chinese translation comes from the resource path; it is installed before the dialog is
    // built and removed at the end, so no later slot sees Chinese texts.
    QVERIFY(translator.load(QStringLiteral("veltomanager_zh"), QStringLiteral(":/translations")));
    QCoreApplication::installTranslator(&translator);
    DialogUpdate dialog;
    UpdateChecker checker(&dialog);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("在线升级"));
    QCOMPARE(child<QPushButton>(&dialog, "installButton")->text(), QStringLiteral("立即安装"));
    // The error text keeps the English format with full-width Chinese punctuation around the code.
    dialog.updateError(3);
    QCOMPARE(child<QLabel>(&dialog, "errorTextLabel")->text(),
        QStringLiteral("升级出错。（错误代码：3）"));
    QCoreApplication::removeTranslator(&translator);
}

// QTEST_MAIN makes the application object that the widgets need and runs the slots in order.
QTEST_MAIN(tst_DialogUpdate)
#include "tst_dialogupdate.moc"
