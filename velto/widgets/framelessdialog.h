#ifndef VELTO_WIDGETS_FRAMELESSDIALOG_H
#define VELTO_WIDGETS_FRAMELESSDIALOG_H

#include <QDialog>
#include <QMargins>
#include <QPixmap>

class NcFramelessHelper;
class QLayout;
class StylePushButton;

// Base of the manager's own dialogs: a dialog without a system frame whose
// whole look, border and shadow included, comes from one skin picture. The
// picture is cut into pieces once per skin and stretched into a background
// cache once per size; the window mask follows the picture's transparency.
// Subclasses read their skin in onSkinChanged() and call setBorderImage().
class FramelessDialog : public QDialog
{
    Q_OBJECT

public:
    // The nine numbers of a skin background, in this order.
    enum BorderSize {
        BorderWidth,
        TopRadiusX,
        TopRadiusY,
        BottomRadiusX,
        BottomRadiusY,
        TopBarHeight,
        BottomBarHeight,
        LeftBarWidth,
        RightBarWidth,
        BorderSizeCount
    };

    explicit FramelessDialog(QWidget *parent = nullptr);
    ~FramelessDialog() override;

    // `sizes` holds BorderSizeCount numbers. A null picture keeps the
    // previous look.
    void setBorderImage(const QPixmap &picture, const int *sizes);
    void setContentLayout(QLayout *layout);
    void setExtraMargins(const QMargins &margins);
    // False also ends maximizing for good.
    void setResizable(bool resizable);

    bool isMaximizedByTitle() const { return maximized; }
    // Changes whenever the background cache is rebuilt; 0 without a cache.
    qint64 backgroundCacheKey() const;

public slots:
    virtual void triggerMaximize();
    virtual void onSkinChanged() = 0;

protected:
    // The common part of a dialog's skin: the background "bg" of the dialog
    // key becomes the border image and the push button "titleCloseButton"
    // gives the close button its images and tool tip. False, changing
    // nothing, when the skin is not valid.
    bool applyDialogSkin(
        const QString &dialogKey, StylePushButton *closeButton, const QString &closeToolTip);

    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    enum Piece {
        LeftBorder,
        RightBorder,
        TopLeftOuter,
        TopLeftInner,
        TopRightOuter,
        TopRightInner,
        TopOuter,
        TopInner,
        BottomLeftOuter,
        BottomLeftInner,
        BottomRightOuter,
        BottomRightInner,
        BottomOuter,
        BottomInner,
        TopBar,
        BottomBar,
        LeftBar,
        RightBar,
        Center,
        PieceCount
    };

    QMargins borderedMargins() const;
    void cutPieces();
    void rebuildBackground();
    void paintBackground(QPainter &painter, int w, int h) const;

    NcFramelessHelper *helper;
    QRect normalFrameGeometry;
    QPixmap borderImage;
    QPixmap pieces[PieceCount];
    int sizes[BorderSizeCount] = {};
    bool maximized = false;
    bool maximizeAllowed = true;
    QLayout *contentLayout = nullptr;
    QMargins layoutMargins;
    QMargins extraMargins;
    QPixmap *background = nullptr; // owned
};

#endif // VELTO_WIDGETS_FRAMELESSDIALOG_H
