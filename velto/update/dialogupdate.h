#ifndef VELTO_VELTO_UPDATE_DIALOGUPDATE_H
#define VELTO_VELTO_UPDATE_DIALOGUPDATE_H

#include "widgets/framelessdialog.h"

#include <QPointer>
#include <QStringList>

namespace Ui {
class DialogUpdate;
}
class QMovie;
class UpdateChecker;

// The window of the online update: a page each for a running check, the
// download with its progress and release notes, an installation that is
// current, an error, and the finished download with "Install now". It
// follows its checker's signals whether it is shown or not, so it shows the
// last state reached whenever it comes up; three of its slots return the
// checker to idle. Closing it during a forced update asks first.
class DialogUpdate : public FramelessDialog
{
    Q_OBJECT

public:
    enum Page {
        CheckingPage = 0,
        UpdatingPage = 1,
        NewestPage = 2,
        ErrorPage = 3,
        QueryInstallPage = 4,
    };

    static DialogUpdate *instance();

    explicit DialogUpdate(QWidget *parent = nullptr);
    ~DialogUpdate() override;

    // The checker whose flags this dialog reads and which it returns to idle.
    void setChecker(UpdateChecker *checker) { m_checker = checker; }
    QMovie *movie() const { return m_movie; }

signals:
    void installUpdate();
    void forceUpdateDialogClosed();

public slots:
    void onSkinChanged() override;

    void checkStarted();
    void updateChecked(const QString &newVersion, const QStringList &updateTexts);
    void downloadUpdateFileStarted();
    void downloadPatcherStarted();
    void downloadUpdateFileProgress(qint64 bytesRead, qint64 totalBytes);
    void downloadPatcherProgress(qint64 bytesRead, qint64 totalBytes);
    void downloadUpdateFileDone(const QString &fileName);
    void downloadPatcherDone(const QString &fileName);
    void updateError(int code = 0);
    void noNeedUpdate();

    void closeUpdate();
    void onInstallClicked();
    // Escape and a window close end here too: they take the close button's
    // way, so a forced update is never left without the question.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void onCurrentChanged(int index);

private:
    void showProgress(qint64 bytesRead, qint64 totalBytes);
    void dropPendingUpdate();

    Ui::DialogUpdate *ui;
    QMovie *m_movie;
    QPointer<UpdateChecker> m_checker;
};

#endif // VELTO_VELTO_UPDATE_DIALOGUPDATE_H
