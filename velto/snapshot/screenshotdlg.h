#ifndef VELTO_SNAPSHOT_SCREENSHOTDLG_H
#define VELTO_SNAPSHOT_SCREENSHOTDLG_H

#include "ui_screenshotdlg.h"

#include <QDialog>
#include <QImage>
#include <QPixmap>

#include <functional>

// The screen-capture dialog: a full-screen picture of the frozen screen at
// half brightness, on which the user drags out a rectangle that shows at
// full brightness. The rectangle can be moved and resized; a magnifier and a
// colour and size readout follow the pointer. Completing puts the selected
// pixels on the clipboard. One dialog per process (instance()).
class ScreenShotDlg : public QDialog, public Ui::ScreenShotDlg
{
    Q_OBJECT

public:
    static ScreenShotDlg *instance();

    explicit ScreenShotDlg(QWidget *parent = nullptr);
    ~ScreenShotDlg() override;

    // Grabs and shows the screen under the pointer 200 ms from now.
    void prepareShot();

    QRect selectedRect() const { return selection; }
    bool hasSelectedRect() const { return hasSelection; }
    QPixmap desktop() const { return desktopPixmap; }
    QPixmap darkDesktop() const { return darkPixmap; }
    QString informationFormat() const { return infoFormat; }

    // Asks for the file to save the selection to; an empty answer goes on
    // with the capture. Tests answer without a modal file dialog; an empty
    // handler restores the real one.
    using SaveFileAsker = std::function<QString(
        QWidget *parent, const QString &caption, const QString &startFile, const QString &filter)>;
    static void setSaveFileAsker(const SaveFileAsker &asker);

public slots:
    void shootScreen();
    void saveImage();
    void updateZoomInLabel(QPoint pos);
    void accept() override;
    void reject() override;

signals:
    void screenShotDone();
    void screenShotCancelled();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QPixmap selectedPixels() const;
    QPixmap outlinedSelection() const;
    void showSelectionLabel();
    void setBackground(const QPixmap &picture);
    void setInformationText(const QPoint &pos);
    void placeInformationLabel(bool keepBelow);
    void placeButtonBar();
    void updateCursorShape(const QPoint &pos);
    void resizeSelection(const QPoint &pos);
    void endCapture();

    QPixmap desktopPixmap;
    QPixmap darkPixmap;
    QRect selection;
    QPoint pressPos;
    bool hasSelection = false;
    bool moving = false;
    bool resizing = false;
    QString infoFormat;
    QString lastSavePath;
    // The grab as an image, for the colour readout on every mouse move.
    QImage desktopImage;
    // The screen of the running capture, in desktop coordinates.
    QRect screenRect;
};

#endif // VELTO_SNAPSHOT_SCREENSHOTDLG_H
