/*
 * Keeps the update window's page, release notes and progress in step with the checker's signals,
 * and decides how closing behaves. The checker is known only through the QPointer that setChecker
 * fills, so every use is guarded, and without it closing just rejects. After a "current" or error
 * outcome, dropPendingUpdate clears the saved pending update and returns the checker to idle. A
 * finished download also returns the checker to idle but keeps the saved record.
 */
#include "update/dialogupdate.h"

#include "ui_dialogupdate.h"
#include "update/updatechecker.h"
#include "update/updatesettings.h"
#include "widgets/widgetmessagebox.h"

#include <QMovie>

DialogUpdate *DialogUpdate::instance()
{
    // Never destroyed by a static's destructor, which would run after the
    // application object; the manager closes it on its way out.
    static DialogUpdate *dialog = new DialogUpdate;
    return dialog;
}

DialogUpdate::DialogUpdate(QWidget *parent)
    : FramelessDialog(parent)
    , ui(new Ui::DialogUpdate)
    , m_movie(nullptr)
{
    ui->setupUi(this);
    setContentLayout(ui->verticalLayoutMain);
    setWindowTitle(tr("Online update"));

    // Parented to the dialog, so it is freed with it; the ui struct is not a child, hence its
    // delete in the destructor.
    m_movie = new QMovie(QStringLiteral(":/images/loading.gif"), QByteArray(), this);
    ui->animationLabel->setMovie(m_movie);
    m_movie->start();

    setResizable(false);
    // Applied here so that the icons and button styles are in place before the first show.
    onSkinChanged();

    connect(ui->pushButtonClose, &QPushButton::clicked, this, &DialogUpdate::closeUpdate);
    connect(
        ui->stackedWidget, &QStackedWidget::currentChanged, this, &DialogUpdate::onCurrentChanged);
    connect(ui->installButton, &QPushButton::clicked, this, &DialogUpdate::onInstallClicked);
    // The form opens on the install page, where the movie has no place.
    onCurrentChanged(ui->stackedWidget->currentIndex());
}

DialogUpdate::~DialogUpdate()
{
    delete ui;
}

void DialogUpdate::showEvent(QShowEvent *event)
{
    FramelessDialog::showEvent(event);
}

void DialogUpdate::onSkinChanged()
{
    // When the base skin cannot be applied, the icons and styles below are left as they were.
    if (!applyDialogSkin(QStringLiteral("updateDialog"), ui->pushButtonClose, tr("Close")))
        return;
    const QPixmap information(QStringLiteral(":/images/update_information.png"));
    ui->updateInfoIconLabel->setPixmap(information);
    ui->installInfoIconLabel->setPixmap(information);
    ui->newestUpdateLabel->setPixmap(QPixmap(QStringLiteral(":/images/newest_update.png")));
    ui->titleLabel->setStyleSheet(QStringLiteral("QLabel{font: bold;}"));
    // The button is 90 pixels wide; the skin's wide side padding would cut
    // "Install now" in a font of ordinary size.
    ui->installButton->setStyleSheet(
        QStringLiteral("QPushButton{padding-left: 2px;padding-right: 2px;}"));
}

void DialogUpdate::checkStarted()
{
    ui->stackedWidget->setCurrentIndex(CheckingPage);
}

void DialogUpdate::updateChecked(const QString &newVersion, const QStringList &updateTexts)
{
    // Both browsers are cleared first, so an empty list leaves the notes blank rather than showing
    // the previous check's text.
    ui->updateInfoBrowser->clear();
    ui->installInfoBrowser->clear();
    if (updateTexts.isEmpty())
        return;
    const QString header = tr("You'll update to %1 edition. The main update is:").arg(newVersion);
    ui->updateInfoBrowser->append(header);
    ui->installInfoBrowser->append(header);
    // Numbered from 1: texts {"Faster", "Fixes"} become "1. Faster" and "2. Fixes" under the
    // header, in both browsers.
    for (int i = 0; i < updateTexts.size(); ++i) {
        const QString line = QStringLiteral("%1. %2").arg(i + 1).arg(updateTexts.at(i));
        ui->updateInfoBrowser->append(line);
        ui->installInfoBrowser->append(line);
    }
}

void DialogUpdate::downloadUpdateFileStarted()
{
    ui->stackedWidget->setCurrentIndex(UpdatingPage);
}

void DialogUpdate::downloadPatcherStarted()
{
    ui->stackedWidget->setCurrentIndex(UpdatingPage);
}

void DialogUpdate::showProgress(qint64 bytesRead, qint64 totalBytes)
{
    // The raw byte counts become the bar's range and value, so 5 MB read of 20 MB shows a quarter.
    ui->progressBarDownload->setRange(0, int(totalBytes));
    ui->progressBarDownload->setValue(int(bytesRead));
}

void DialogUpdate::downloadUpdateFileProgress(qint64 bytesRead, qint64 totalBytes)
{
    showProgress(bytesRead, totalBytes);
}

void DialogUpdate::downloadPatcherProgress(qint64 bytesRead, qint64 totalBytes)
{
    showProgress(bytesRead, totalBytes);
}

void DialogUpdate::downloadUpdateFileDone(const QString &)
{
    // The download is complete, so the checker goes back to idle while the dialog waits on the
    // install question; unlike dropPendingUpdate, this keeps the saved record.
    ui->stackedWidget->setCurrentIndex(QueryInstallPage);
    if (m_checker)
        m_checker->stopChecking();
}

// Nothing to show here: after the patcher the checker goes straight on to the update file, and
// that start moves the page.
void DialogUpdate::downloadPatcherDone(const QString &)
{}

void DialogUpdate::dropPendingUpdate()
{
    UpdateSettings &settings = UpdateSettings::instance();
    // Clearing and saving together mean a later start finds no pending update to offer.
    settings.clear();
    settings.save();
    if (m_checker)
        m_checker->stopChecking();
}

void DialogUpdate::noNeedUpdate()
{
    ui->stackedWidget->setCurrentIndex(NewestPage);
    dropPendingUpdate();
}

void DialogUpdate::updateError(int code)
{
    // Code 0 gets the plain text; any other code is shown, e.g. 3 as "Update error. (error
    // code:3)".
    ui->errorTextLabel->setText(
        code == 0 ? tr("Update error.") : tr("Update error. (error code:%1)").arg(code));
    ui->stackedWidget->setCurrentIndex(ErrorPage);
    dropPendingUpdate();
}

void DialogUpdate::onCurrentChanged(int index)
{
    // Only the checking page shows the animation, so the movie runs only there.
    if (index == CheckingPage)
        m_movie->start();
    else
        m_movie->stop();
}

void DialogUpdate::onInstallClicked()
{
    // accept() runs even while the dialog's signals are blocked, so a caller can mark the dialog
    // done without starting an install through installUpdate.
    accept();
    emit installUpdate();
}

void DialogUpdate::reject()
{
    closeUpdate();
}

void DialogUpdate::closeUpdate()
{
    // Without a checker, or when the update is not forced, closing just rejects and turns
    // interactive mode off, which lets the automatic checks run again.
    if (!m_checker || !m_checker->isForced()) {
        FramelessDialog::reject();
        if (m_checker)
            m_checker->setInteractive(false);
        return;
    }
    const int answer = WidgetMessageBox::ask(WidgetMessageBox::Question,
        tr("You have to complete this update in order to use velto.\n"
           "Are you sure you want to stop this update?"),
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel, tr("Cancel update"));
    // Anything but an accepted answer keeps the dialog open.
    if (answer != QDialog::Accepted)
        return;
    // The base reject is called directly; this class's own reject would come back here and ask
    // again.
    FramelessDialog::reject();
    emit forceUpdateDialogClosed();
}
