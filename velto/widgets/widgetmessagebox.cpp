/*
 * Builds and runs the modal message box. The constructor fills the generated form with icon,
 * title, text and buttons, sizes the box from the text, and follows skin changes through
 * ThemeStager. Button clicks set the dialog result and record the clicked button's role, which
 * stays RejectRole when the box is closed any other way. ask runs boxes through a replaceable
 * handler held in a function-local static, which defaults to runBox building and executing a real
 * box.
 */
#include "widgetmessagebox.h"

#include "themestager.h"
#include "ui_messagebox.h"

#include <QAbstractButton>
#include <QFontMetrics>

namespace {

// Each line of the text takes one row for every started 240 pixels.
constexpr int kRowWidth = 240;
// Added to the font's line height for each row.
constexpr int kRowPadding = 10;
// Floor on the height of the text area, whatever the text.
constexpr int kMinTextHeight = 64;
// Title bar, bottom bar and the borders around the text.
constexpr int kChromeHeight = 110;
constexpr int kBoxWidth = 340;

// Success and any value outside the named types show the success image.
QString iconFor(int type)
{
    switch (type) {
    case WidgetMessageBox::Failed:
        return QStringLiteral(":/images/failed.png");
    case WidgetMessageBox::Question:
        return QStringLiteral(":/images/question.png");
    case WidgetMessageBox::Info:
        return QStringLiteral(":/images/info.png");
    case WidgetMessageBox::Warning:
        return QStringLiteral(":/images/warning.png");
    default:
        return QStringLiteral(":/images/success.png");
    }
}

int runBox(
    int type, const QString &text, QDialogButtonBox::StandardButtons buttons, const QString &title)
{
    WidgetMessageBox box(type, text, buttons, title);
    return box.exec();
}

// A function-local static holds the handler, so it exists on first use, before any setAsker call.
WidgetMessageBox::Asker &asker()
{
    static WidgetMessageBox::Asker handler = runBox;
    return handler;
}

} // namespace

WidgetMessageBox::WidgetMessageBox(int type, const QString &text,
    QDialogButtonBox::StandardButtons buttons, const QString &title, QWidget *parent)
    : FramelessDialog(parent)
    , ui(new Ui::MessageBox)
{
    ui->setupUi(this);
    ui->labelIcon->setPixmap(QPixmap(iconFor(type)));
    // Closing with the title bar's close button leaves this role unchanged.
    m_clickedRole = QDialogButtonBox::RejectRole;
    ui->labelTitle->setText(title);
    setWindowTitle(title);
    ui->labelTip->setText(text);
    setContentLayout(ui->verticalLayoutMain);
    ui->buttonBox->setStandardButtons(buttons);

    connect(ui->pushButtonClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &WidgetMessageBox::buttonClicked);
    connect(
        ThemeStager::instance(), &ThemeStager::skinChanged, this, &WidgetMessageBox::onSkinChanged);

    // An application style sheet sets the label's font only when the label
    // is polished; measure with the font it will be shown with.
    ui->labelTip->ensurePolished();
    resize(kBoxWidth, boxHeight(text, ui->labelTip->fontMetrics()));
    setResizable(false);
    onSkinChanged();
}

WidgetMessageBox::~WidgetMessageBox()
{
    delete ui;
}

// Worked example with a font height of 14 and the text "A\nB", where A is 100 pixels wide and B is
// 500: rows = 1 + (0 + 1) + (2 + 1) = 5, and the text height is max(64, (14 + 10) * 5) = 120. The
// box is then 230 high.
int WidgetMessageBox::boxHeight(const QString &text, const QFontMetrics &metrics)
{
    int rows = 1;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines)
        rows += metrics.horizontalAdvance(line) / kRowWidth + 1;
    const int textHeight = qMax(kMinTextHeight, (metrics.height() + kRowPadding) * rows);
    return textHeight + kChromeHeight;
}

void WidgetMessageBox::setAsker(const Asker &handler)
{
    // asker() is never left empty, so ask calls it without a check.
    asker() = handler ? handler : Asker(runBox);
}

int WidgetMessageBox::ask(
    int type, const QString &text, QDialogButtonBox::StandardButtons buttons, const QString &title)
{
    return asker()(type, text, buttons, title);
}

void WidgetMessageBox::onSkinChanged()
{
    // When applyDialogSkin returns false, the margins and the title style are left unchanged.
    if (!applyDialogSkin(QStringLiteral("messageBoxDialog"), ui->pushButtonClose, tr("Close")))
        return;
    // The content, close button included, sits one pixel closer to the top
    // and right border than the border width.
    setExtraMargins(QMargins(0, -1, -1, 0));
    ui->labelTitle->setStyleSheet(QStringLiteral("QLabel{font: bold;}"));
}

void WidgetMessageBox::buttonClicked(QAbstractButton *button)
{
    // Kept apart from the accept or reject result, so callers can tell apart buttons that share a
    // result through clickedRole.
    m_clickedRole = ui->buttonBox->buttonRole(button);
}
