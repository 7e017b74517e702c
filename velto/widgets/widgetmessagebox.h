#ifndef VELTO_WIDGETS_WIDGETMESSAGEBOX_H
#define VELTO_WIDGETS_WIDGETMESSAGEBOX_H

#include "framelessdialog.h"

#include <QDialogButtonBox>

#include <functional>

namespace Ui {
class MessageBox;
}
class QAbstractButton;

// The manager's modal question and notice box: a skinned frameless dialog
// 340 pixels wide with an icon of one of five kinds, a word-wrapped text and
// a row of standard buttons. Its height follows the length of the text.
class WidgetMessageBox : public FramelessDialog
{
    Q_OBJECT

public:
    enum Type {
        Success = 0,
        Failed = 1,
        Question = 2,
        Info = 3,
        Warning = 4,
    };

    WidgetMessageBox(int type, const QString &text, QDialogButtonBox::StandardButtons buttons,
        const QString &title, QWidget *parent = nullptr);
    ~WidgetMessageBox() override;

    int clickedRole() const { return m_clickedRole; }

    // The height a box gives `text` with the tip label's font: one row per
    // started 240 pixels of each line, one more for the whole text.
    static int boxHeight(const QString &text, const QFontMetrics &metrics);

    // How the manager asks the user: build a box, run it modally and return
    // its result. Tests install their own answer so that nothing blocks in a
    // modal loop; an empty handler restores the real box.
    using Asker = std::function<int(int type, const QString &text,
        QDialogButtonBox::StandardButtons buttons, const QString &title)>;
    static void setAsker(const Asker &asker);
    static int ask(int type, const QString &text, QDialogButtonBox::StandardButtons buttons,
        const QString &title);

public slots:
    void onSkinChanged() override;
    void buttonClicked(QAbstractButton *button);

private:
    Ui::MessageBox *ui;
    int m_clickedRole = QDialogButtonBox::RejectRole;
};

#endif // VELTO_WIDGETS_WIDGETMESSAGEBOX_H
