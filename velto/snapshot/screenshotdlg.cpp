/*
 * Runs one screen capture in a full-screen dialog. prepareShot resets the state and schedules
 * shootScreen, which grabs the screen under the pointer and shows a dimmed copy as the background
 * together with a magnifier. A left drag draws the selection, which can then be moved or resized;
 * the cursor shape set on hover decides which. A double click copies the selected pixels to the
 * clipboard and emits screenShotDone, a right click cancels, and the save button writes the pixels
 * to a file and then ends as cancelled. endCapture clears the selection and the mode flags for the
 * next capture.
 */
#include "screenshotdlg.h"

#include <QClipboard>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>

namespace {

// The frozen screen appears a moment after the request, so that whatever
// asked for it (a menu, the hotkey's own feedback) has gone from the screen.
constexpr int kGrabDelayMs = 200;
// The magnifier shows this many screen pixels, the pointer at column 9, row 7.
constexpr int kZoomColumns = 20;
constexpr int kZoomRows = 15;
constexpr int kZoomPointerColumn = 9;
constexpr int kZoomPointerRow = 7;
// Offset of the magnifier from the pointer before the first drag.
constexpr int kZoomOffsetX = 15;
constexpr int kZoomOffsetY = 20;
// Distance of the readout and the button bar from the selection.
constexpr int kGap = 5;

// The red one-pixel outline marks the selection, both on the label picture and on the background
// after release.
QPen outlinePen()
{
    return QPen(QColor(214, 18, 18, 255), 1, Qt::SolidLine);
}

QPen crossHairPen()
{
    return QPen(QColor(111, 200, 202, 255), 2, Qt::SolidLine);
}

// The override cursor stands for the hover mode: updateCursorShape sets it, and presses and
// resizes read it back. Without an override cursor the shape counts as an arrow.
Qt::CursorShape overrideShape()
{
    const QCursor *cursor = QGuiApplication::overrideCursor();
    return cursor ? cursor->shape() : Qt::ArrowCursor;
}

// These four shapes mean resizing; SizeAllCursor means moving and is handled apart from them.
bool isResizeShape(Qt::CursorShape shape)
{
    return shape == Qt::SizeHorCursor || shape == Qt::SizeVerCursor || shape == Qt::SizeFDiagCursor
        || shape == Qt::SizeBDiagCursor;
}

QString askSaveFile(
    QWidget *parent, const QString &caption, const QString &startFile, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, startFile, filter);
}

// Holds the save dialog function, which starts as QFileDialog; it is built on first use.
ScreenShotDlg::SaveFileAsker &saveFileAsker()
{
    static ScreenShotDlg::SaveFileAsker asker = askSaveFile;
    return asker;
}

} // namespace

// Creates the single dialog on the first call and returns the same one from then on. The
// translator is installed before the dialog is built, so the tr() calls in its constructor already
// use it.
ScreenShotDlg *ScreenShotDlg::instance()
{
    static ScreenShotDlg *dialog = [] {
        // Installed even when it does not load, and kept for the life of the
        // process like the dialog.
        auto *translator = new QTranslator(QCoreApplication::instance());
        translator->load(QStringLiteral("snapshot_zh_CN"), QStringLiteral(":/translations"));
        QCoreApplication::installTranslator(translator);
        return new ScreenShotDlg;
    }();
    return dialog;
}

ScreenShotDlg::ScreenShotDlg(QWidget *parent)
    : QDialog(parent)
{
    setupUi(this);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    // The readout text; setInformationText fills in the colour under the pointer and the selection
    // size.
    infoFormat = tr(" Current RGB:\n (%1,%2,%3)\n\n Region:\n (%4,%5)");
    widgetButtons->setStyleSheet(QStringLiteral(
        "QWidget#widgetButtons { background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
        "stop: 0 #70C9CB, stop: 1 #87DADC);}"));
    widgetButtons->hide();
    labelSize->hide();
    labelShot->hide();
    connect(toolButtonSave, &QToolButton::clicked, this, &ScreenShotDlg::saveImage);
}

ScreenShotDlg::~ScreenShotDlg() = default;

// An empty function puts the QFileDialog default back, so the holder is never left empty.
void ScreenShotDlg::setSaveFileAsker(const SaveFileAsker &asker)
{
    saveFileAsker() = asker ? asker : SaveFileAsker(askSaveFile);
}

// The grab is only scheduled here, while the labels and selection are reset at once. Coordinates
// (0,0,-2,-2) give a width and height of -1: selectedPixels reads that as no selection, and
// updateZoomInLabel as not yet dragged. The override cursor pushed here is popped in endCapture.
void ScreenShotDlg::prepareShot()
{
    QTimer::singleShot(kGrabDelayMs, this, &ScreenShotDlg::shootScreen);
    widgetButtons->hide();
    labelSize->hide();
    labelShot->hide();
    labelZoomIn->show();
    selection.setCoords(0, 0, -2, -2);
    labelSize->setText(
        infoFormat.arg(255).arg(255).arg(255).arg(selection.width()).arg(selection.height()));
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
}

void ScreenShotDlg::shootScreen()
{
    // The screen under the pointer; event positions in the full-screen
    // dialog are pixel positions of this grab.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    screenRect = screen->geometry();
    // Window 0 is this screen as a whole, in the screen's own coordinates.
    desktopPixmap = screen->grabWindow(0, 0, 0, screenRect.width(), screenRect.height());

    // Opaque first, so that halving every colour byte never halves alpha.
    desktopImage = desktopPixmap.toImage().convertToFormat(QImage::Format_RGB32);
    // Makes the dim background by halving every channel; the mask drops the bit each shift moves
    // into the next channel. For example 0xFFC86432 (200,100,50) becomes 0xFF643219 (100,50,25).
    QImage dark = desktopImage.copy();
    for (int y = 0; y < dark.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(dark.scanLine(y));
        for (int x = 0; x < dark.width(); ++x)
            line[x] = 0xff000000u | ((line[x] >> 1) & 0x007f7f7fu);
    }
    darkPixmap = QPixmap::fromImage(dark);

    // The dialog covers the whole grabbed screen, so widget positions equal grab pixels; the
    // magnifier gets the pointer position in those coordinates.
    setBackground(darkPixmap);
    setGeometry(screenRect);
    showFullScreen();
    raise();
    activateWindow();
    updateZoomInLabel(QCursor::pos() - screenRect.topLeft());
    labelZoomIn->show();
}

QPixmap ScreenShotDlg::selectedPixels() const
{
    // QPixmap::copy reads an empty rectangle as "everything".
    return selection.isValid() ? desktopPixmap.copy(selection) : QPixmap();
}

// The outline is drawn on the picture's own border pixels, inside its width and height, so none of
// it falls off the edge.
QPixmap ScreenShotDlg::outlinedSelection() const
{
    QPixmap picture = selectedPixels();
    if (!picture.isNull()) {
        QPainter painter(&picture);
        painter.setPen(outlinePen());
        painter.drawRect(0, 0, picture.width() - 1, picture.height() - 1);
    }
    return picture;
}

void ScreenShotDlg::showSelectionLabel()
{
    // While a drag, move or resize runs, labelShot shows the bright selection over the dim
    // background.
    labelShot->setPixmap(outlinedSelection());
    labelShot->setGeometry(selection);
}

void ScreenShotDlg::setBackground(const QPixmap &picture)
{
    QPalette palette = this->palette();
    // The frozen screen becomes the background brush in every palette group.
    palette.setBrush(QPalette::All, backgroundRole(), QBrush(picture));
    setPalette(palette);
}

void ScreenShotDlg::setInformationText(const QPoint &pos)
{
    // Points outside the grab read as black.
    const QColor colour =
        desktopImage.valid(pos) ? desktopImage.pixelColor(pos) : QColor(Qt::black);
    labelSize->setText(infoFormat.arg(colour.red())
                           .arg(colour.green())
                           .arg(colour.blue())
                           .arg(selection.width())
                           .arg(selection.height()));
}

// The label's default place is above the selection's left end, kGap pixels up. If it runs past the
// right edge it moves to the left of the selection, and if it is above the screen it goes below.
// keepBelow keeps it below even past the bottom; otherwise it falls back to the selection's top.
// Example: top 20 and a label 80 high give y = 20 - 80 - 5 = -65, so y becomes bottom + 5.
void ScreenShotDlg::placeInformationLabel(bool keepBelow)
{
    const int infoW = labelSize->width();
    const int infoH = labelSize->height();
    int x = selection.left();
    int y = selection.top() - infoH - kGap;
    if (selection.left() + infoW > screenRect.width())
        x = selection.left() - infoW;
    if (y < 0) {
        y = selection.bottom() + kGap;
        if (!keepBelow && y + infoH > screenRect.height())
            y = selection.top();
    }
    labelSize->move(x, y);
}

// The bar first goes right-aligned just under the selection, or just to its right when that is off
// screen. covers tests the bar's top-left and bottom-right corners against the magnifier and the
// readout. If the bar would leave the bottom or touch either label, it moves beside the selection,
// bottom-aligned: to the right, else to the left, else right-aligned.
void ScreenShotDlg::placeButtonBar()
{
    const int barW = widgetButtons->width();
    const int barH = widgetButtons->height();
    int x = selection.right() - barW;
    int y = selection.bottom() + kGap;
    if (x < 0)
        x = selection.right() + kGap;
    const auto covers = [&x, &y, barW, barH](const QRect &area) {
        return area.contains(x, y) || area.contains(x + barW, y + barH);
    };
    if (y + barH > screenRect.height() || covers(labelZoomIn->geometry())
        || covers(labelSize->geometry())) {
        x = selection.right() + kGap;
        y = selection.bottom() - barH;
        if (x + barW > screenRect.width())
            x = selection.left() - barW - kGap;
        if (x < 0)
            x = selection.right() - barW;
    }
    widgetButtons->move(x, y);
    widgetButtons->show();
}

void ScreenShotDlg::updateCursorShape(const QPoint &pos)
{
    // Runs only once a selection is fixed and no move or resize is under way, so the mode chosen
    // at the press lasts for the whole drag.
    if (!hasSelection || moving || resizing)
        return;
    const int px = pos.x();
    const int py = pos.y();
    const int x1 = selection.left();
    const int y1 = selection.top();
    const int x2 = selection.right();
    const int y2 = selection.bottom();
    // Edges and corners are two pixels wide: the selection's own edge pixel
    // and the one just outside it.
    const auto near = [](int v, int edge, int outside) { return v == edge || v == outside; };
    Qt::CursorShape shape = Qt::ArrowCursor;
    // Order matters: the interior (strictly inside) is tested first, then the straight edges
    // without their corners, then the two diagonals. Example: with the left edge at 100, px of 99
    // or 100 with py strictly between top and bottom gives the horizontal cursor.
    if (px > x1 && px < x2 && py > y1 && py < y2)
        shape = Qt::SizeAllCursor;
    else if ((near(px, x1, x1 - 1) || near(px, x2, x2 + 1)) && py > y1 && py < y2)
        shape = Qt::SizeHorCursor;
    else if ((near(py, y1, y1 - 1) || near(py, y2, y2 + 1)) && px > x1 && px < x2)
        shape = Qt::SizeVerCursor;
    else if ((near(px, x1, x1 - 1) && near(py, y1, y1 - 1))
        || (near(px, x2, x2 + 1) && near(py, y2, y2 + 1)))
        shape = Qt::SizeFDiagCursor;
    else if ((near(px, x2, x2 + 1) && near(py, y1, y1 - 1))
        || (near(px, x1, x1 - 1) && near(py, y2, y2 + 1)))
        shape = Qt::SizeBDiagCursor;
    QGuiApplication::changeOverrideCursor(QCursor(shape));
    update();
}

// Moves whichever edge the pointer is nearer, in the direction the cursor shape allows. With left
// 100, right 300 and x 150 on a horizontal resize, |150-100| < |150-300|, so the left edge becomes
// 150. A tie moves the right or bottom edge. Diagonal shapes pick their corner by x alone, and
// normalized() swaps edges that have been dragged past each other.
void ScreenShotDlg::resizeSelection(const QPoint &pos)
{
    const int x = pos.x();
    const int y = pos.y();
    int x1 = selection.left();
    int y1 = selection.top();
    int x2 = selection.right();
    int y2 = selection.bottom();
    const bool nearerX1 = qAbs(x - x1) < qAbs(x - x2);
    const bool nearerX2 = qAbs(x - x2) < qAbs(x - x1);
    const bool nearerY1 = qAbs(y - y1) < qAbs(y - y2);
    switch (overrideShape()) {
    case Qt::SizeHorCursor:
        (nearerX1 ? x1 : x2) = x;
        break;
    case Qt::SizeVerCursor:
        (nearerY1 ? y1 : y2) = y;
        break;
    case Qt::SizeFDiagCursor:
        if (nearerX1) {
            x1 = x;
            y1 = y;
        } else {
            x2 = x;
            y2 = y;
        }
        break;
    case Qt::SizeBDiagCursor:
        if (nearerX2) {
            x2 = x;
            y1 = y;
        } else {
            x1 = x;
            y2 = y;
        }
        break;
    default:
        break;
    }
    QRect resized;
    resized.setCoords(x1, y1, x2, y2);
    selection = resized.normalized();
    showSelectionLabel();
    setBackground(darkPixmap);
    placeInformationLabel(false);
    update();
}

void ScreenShotDlg::mousePressEvent(QMouseEvent *event)
{
    // A press with the right button held cancels at once.
    if (event->buttons() & Qt::RightButton) {
        reject();
        return;
    }
    const QPoint pos = event->pos();
    // With a selection fixed, a press only starts a move or a resize, chosen by the hover cursor
    // shape; pressPos becomes the reference point for the drag.
    if (hasSelection) {
        const Qt::CursorShape shape = overrideShape();
        if (shape == Qt::SizeAllCursor) {
            pressPos = pos;
            widgetButtons->hide();
            labelShot->show();
            moving = true;
        } else if (isResizeShape(shape)) {
            resizing = true;
            pressPos = pos;
            widgetButtons->hide();
            labelShot->show();
        } else {
            // One selection per capture: a press away from it does nothing.
            return;
        }
        update();
        return;
    }

    // On the first press the selection starts empty at the press point (width -1), so nothing is
    // copied until the drag begins. The readout is kept below the selection.
    pressPos = pos;
    selection.setCoords(pos.x(), pos.y(), pos.x() - 2, pos.y() - 2);
    widgetButtons->hide();
    labelZoomIn->show();
    setBackground(darkPixmap);
    labelShot->setPixmap(selectedPixels());
    labelShot->setGeometry(selection);
    labelShot->show();
    placeInformationLabel(true);
    setInformationText(pos);
    labelSize->show();
    updateZoomInLabel(pos);
    update();
}

void ScreenShotDlg::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->pos();
    if (!hasSelection && (event->buttons() & Qt::LeftButton)) {
        // Spans the press point and the pointer in whichever direction the drag goes.
        selection = QRect(pressPos, pos).normalized();
        showSelectionLabel();
        placeInformationLabel(false);
        update();
    }
    updateCursorShape(pos);
    if (moving) {
        // Moves by the distance since the last event, clamped so the selection stays on screen.
        // Example: a 1920-wide screen and a 400-wide selection allow a left edge from 0 to 1520.
        // pressPos then becomes the current point.
        QPoint topLeft = pos - pressPos + selection.topLeft();
        topLeft.setX(qBound(0, topLeft.x(), screenRect.width() - selection.width()));
        topLeft.setY(qBound(0, topLeft.y(), screenRect.height() - selection.height()));
        selection.moveTopLeft(topLeft);
        showSelectionLabel();
        setBackground(darkPixmap);
        pressPos = pos;
        placeInformationLabel(false);
        update();
    } else if (resizing) {
        resizeSelection(pos);
    }
    if (labelZoomIn->isVisible())
        updateZoomInLabel(pos);
    setInformationText(pos);
}

void ScreenShotDlg::mouseReleaseEvent(QMouseEvent *event)
{
    // Only the left button draws; and a release that arrives after the
    // capture has ended (the second click of a completing double click, the
    // right click that cancelled) must not start the next capture with a
    // selection.
    if (event->button() != Qt::LeftButton || !isVisible())
        return;
    placeButtonBar();
    // A release ends whichever of resize or move ran. The first release fixes the selection from
    // the press point to the release point.
    if (hasSelection) {
        if (resizing)
            resizing = false;
        else
            moving = false;
    } else {
        selection = QRect(pressPos, event->pos()).normalized();
        hasSelection = true;
    }

    // Builds the background after release: the dim screen with the outline one pixel outside the
    // selection and the original pixels pasted inside it, which makes labelShot unnecessary.
    QPixmap picture = darkPixmap.copy();
    {
        QPainter painter(&picture);
        painter.setPen(outlinePen());
        painter.drawRect(QRect(selection.topLeft() - QPoint(1, 1), selection.bottomRight()));
        painter.drawPixmap(selection.topLeft(), selectedPixels());
    }
    setBackground(picture);
    labelShot->hide();
    update();
}

void ScreenShotDlg::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click with a selection completes the capture.
    if (hasSelection)
        accept();
    else
        QDialog::mouseDoubleClickEvent(event);
}

// Resets everything a capture set, so the next prepareShot starts with no selection, and pops the
// cursor pushed by prepareShot.
void ScreenShotDlg::endCapture()
{
    widgetButtons->hide();
    labelSize->hide();
    labelShot->hide();
    selection.setCoords(0, 0, -2, -2);
    hasSelection = false;
    moving = false;
    resizing = false;
    pressPos = QPoint(0, 0);
    QGuiApplication::restoreOverrideCursor();
}

void ScreenShotDlg::accept()
{
    // The clipboard is cleared and then given the selected pixels as an image. endCapture runs
    // before the signal, so receivers find the dialog reset, and QDialog::accept then closes it.
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setImage(selectedPixels().toImage(), QClipboard::Clipboard);
    endCapture();
    emit screenShotDone();
    QDialog::accept();
}

void ScreenShotDlg::reject()
{
    // Also used after saving, so a saved capture ends as cancelled and leaves the clipboard alone.
    endCapture();
    emit screenShotCancelled();
    QDialog::reject();
}

void ScreenShotDlg::saveImage()
{
    // Starts in the folder of the last saved file, or on the desktop, and suggests the name
    // "untitled".
    const QString folder = lastSavePath.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)
        : QFileInfo(lastSavePath).absolutePath();
    const QString file = saveFileAsker()(this, tr("Save Image"),
        folder + QStringLiteral("/untitled"), tr("PNG (*.png);;JPG(*.jpg *.jpeg)"));
    // An empty answer (the dialog was cancelled) leaves the capture open.
    if (file.isEmpty())
        return;
    // A name without a suffix names no format; it is written as PNG, the
    // first of the offered types, rather than not at all.
    const char *format = QFileInfo(file).suffix().isEmpty() ? "PNG" : nullptr;
    if (!selectedPixels().save(file, format))
        qWarning("ScreenShotDlg::saveImage: could not write %s", qPrintable(file));
    // The path is kept even when writing failed.
    lastSavePath = file;
    reject();
}

void ScreenShotDlg::updateZoomInLabel(QPoint pos)
{
    // Copies a 20x15 pixel block around the pointer, clipped to the grab and drawn at its offset
    // inside a black picture. At pointer (3,2) the source starts at (-6,-5), so the screen's
    // pixels land from (6,5) onward. The block is then stretched to the label size and crossed at
    // its centre.
    const QRect source(
        pos.x() - kZoomPointerColumn, pos.y() - kZoomPointerRow, kZoomColumns, kZoomRows);
    const QRect clipped = source & desktopPixmap.rect();
    // Whatever lies outside the screen stays black.
    QPixmap picture(kZoomColumns, kZoomRows);
    picture.fill(Qt::black);
    if (!clipped.isEmpty()) {
        QPainter painter(&picture);
        painter.drawPixmap(clipped.topLeft() - source.topLeft(), desktopPixmap.copy(clipped));
    }
    QPixmap zoomed =
        picture.scaled(labelZoomIn->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    {
        const int w = zoomed.width();
        const int h = zoomed.height();
        QPainter painter(&zoomed);
        painter.setPen(crossHairPen());
        painter.drawLine(0, h / 2, w, h / 2);
        painter.drawLine(w / 2, 0, w / 2, h);
    }
    labelZoomIn->setPixmap(zoomed);

    const int zoomW = labelZoomIn->width();
    const int zoomH = labelZoomIn->height();
    int x;
    int y;
    // Before a selection is drawn, the magnifier follows the pointer at offset (15,20) and flips
    // to the other side when it would pass the grab's right or bottom edge. Afterwards it sits to
    // the right of the readout at the same height, or to its left when there is no room.
    if (!hasSelection && selection.width() <= 0) {
        x = pos.x() + kZoomOffsetX;
        y = pos.y() + kZoomOffsetY;
        if (x + zoomW > desktopPixmap.width())
            x = pos.x() - zoomW;
        if (y + zoomH > desktopPixmap.height())
            y = pos.y() - zoomH;
    } else {
        x = labelSize->x() + labelSize->width();
        y = labelSize->y();
        if (x + zoomW > screenRect.width())
            x = labelSize->x() - zoomW;
    }
    labelZoomIn->move(x, y);
}
