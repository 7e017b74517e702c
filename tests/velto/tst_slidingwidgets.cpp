/*
 * Qt Test cases for a sliding stacked widget and for a push button that takes its look from state
 * images. The Stack fixture builds a shown parent holding a four-page stack. The slide tests drive
 * slideInNext, slideInPrev and slideInIdx, record animationFinished with a QSignalSpy, and compare
 * each page's position, visibility and the current index before and after the animation. The
 * button tests compare the style sheet exactly against sheet(), with imageFile() writing real PNGs
 * wherever the button's size depends on which images load.
 */
#include "widgets/slidingstackedwidget.h"
#include "widgets/stylepushbutton.h"

#include <QImage>
#include <QPointer>
#include <QtTest>

#include <memory>

namespace {

// The entry offsets in slides_data come from this size: a page entering from the right starts at
// (200, 0), one entering from the top at (0, -100).
const QSize PageSize(200, 100);

// A shown four-page stack with fast slides.
struct Stack
{
    Stack()
    {
        parent.resize(PageSize);
        // The stack is a child of parent, so it is destroyed along with parent and is never
        // deleted by hand.
        stack = new SlidingStackedWidget(&parent);
        stack->setGeometry(QRect(QPoint(0, 0), PageSize));
        for (int i = 0; i < 4; ++i)
            stack->addWidget(new QWidget);
        stack->setSpeed(40);
        // Showing the parent is required because isVisible() stays false for every widget whose
        // window has not been shown, and the tests check visibility.
        parent.show();
    }
    QWidget parent;
    SlidingStackedWidget *stack;
};

// Writes a solid red PNG of the given size into the temp folder and returns its path; a second
// call with the same name overwrites the file.
QString imageFile(const QString &name, const QSize &size)
{
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    image.save(path, "PNG");
    return path;
}

// The sections come in normal, pressed, hover order, while setStateImages takes normal, hover,
// pressed, so callers pass the hover and pressed arguments swapped relative to it.
QString sheet(const QString &normal, const QString &pressed, const QString &hover)
{
    return QStringLiteral("QPushButton{border: none;background: transparent;border-image: url(")
        + normal + QStringLiteral(");}QPushButton:pressed{border-image: url(") + pressed
        + QStringLiteral(");}QPushButton:hover:!pressed{border-image: url(") + hover
        + QStringLiteral(");}");
}

} // namespace

class tst_SlidingWidgets : public QObject
{
    Q_OBJECT

private slots:
    void slides_data();
    void slides();
    void slideInProgressIsNotInterrupted();
    void pageRemovedDuringSlide_data();
    void pageRemovedDuringSlide();
    void emptyStackIgnoresRequests();
    void parentlessStackWarns();

    void buttonStyleSheetAndSize_data();
    void buttonStyleSheetAndSize();
    void buttonStyleSheetKeepsPercentSignsOfPaths();
    void buttonToggles();
    void firstImagesWhileInSecondState();
};

// A "to" of -1 means the request must be ignored. enterFrom is where the incoming page sits right
// after the request, before any animation step.
void tst_SlidingWidgets::slides_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("to");
    QTest::addColumn<QPoint>("enterFrom");

    // A default QPoint is (0, 0); it is only a filler for rows that expect no slide.
    const QPoint none;
    const QPoint fromLeft(-PageSize.width(), 0);
    const QPoint fromRight(PageSize.width(), 0);
    const QPoint fromTop(0, -PageSize.height());
    const QPoint fromBottom(0, PageSize.height());
    QTest::newRow("next") << 0 << false << false << "next" << 1 << fromRight;
    QTest::newRow("next, vertical") << 0 << false << true << "next" << 1 << fromTop;
    QTest::newRow("prev") << 2 << false << false << "prev" << 1 << fromLeft;
    QTest::newRow("prev, vertical") << 2 << false << true << "prev" << 1 << fromBottom;
    // Without wrap, a request past either end is dropped.
    QTest::newRow("next after the last, no wrap") << 3 << false << false << "next" << -1 << none;
    QTest::newRow("next after the last, wrap") << 3 << true << false << "next" << 0 << fromRight;
    QTest::newRow("next after the last, wrap, vertical")
        << 3 << true << true << "next" << 0 << fromTop;
    QTest::newRow("prev before the first, no wrap") << 0 << false << false << "prev" << -1 << none;
    QTest::newRow("prev before the first, wrap") << 0 << true << false << "prev" << 3 << fromLeft;
    // Page 3 lies after page 1, yet -1 arrives as a step back.
    QTest::newRow("index -1") << 1 << false << false << "-1" << 3 << fromLeft;
    QTest::newRow("index -1, vertical") << 1 << false << true << "-1" << 3 << fromBottom;
    // Further back than one round still lands on a page, never on none.
    QTest::newRow("index -6 wraps") << 1 << false << false << "-6" << 2 << fromLeft;
    // 6 reduces to 2 (6 - 4). A positive request enters from the right.
    QTest::newRow("index past the end wraps") << 1 << false << false << "6" << 2 << fromRight;
    QTest::newRow("index back") << 3 << false << false << "1" << 1 << fromLeft;
    // Asking for the page already shown starts no slide.
    QTest::newRow("current index") << 2 << false << false << "2" << -1 << none;
}

void tst_SlidingWidgets::slides()
{
    QFETCH(int, from);
    QFETCH(bool, wrap);
    QFETCH(bool, vertical);
    QFETCH(QString, request);
    QFETCH(int, to);
    QFETCH(QPoint, enterFrom);

    Stack s;
    s.stack->setCurrentIndex(from);
    s.stack->setWrap(wrap);
    s.stack->setVerticalMode(vertical);
    // The spy exists before the request, so it would also count an emission made synchronously
    // inside the slide call.
    QSignalSpy finished(s.stack, &SlidingStackedWidget::animationFinished);

    if (request == QLatin1String("next"))
        s.stack->slideInNext();
    else if (request == QLatin1String("prev"))
        s.stack->slideInPrev();
    else
        s.stack->slideInIdx(request.toInt());

    if (to < 0) {
        QVERIFY(!s.stack->isSliding());
        QCOMPARE(s.stack->currentIndex(), from);
        QCOMPARE(finished.count(), 0);
        return;
    }
    QVERIFY(s.stack->isSliding());
    QWidget *incoming = s.stack->widget(to);
    QWidget *outgoing = s.stack->widget(from);
    // The incoming page is placed at its start offset as soon as the request is made.
    QCOMPARE(incoming->pos(), enterFrom);
    QVERIFY(incoming->isVisible());
    // The page changes only when the slide is over.
    QCOMPARE(s.stack->currentIndex(), from);

    // QTRY_COMPARE spins the event loop, which lets the animation run to its end.
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(s.stack->currentIndex(), to);
    QVERIFY(!s.stack->isSliding());
    QCOMPARE(incoming->pos(), QPoint(0, 0));
    QVERIFY(!outgoing->isVisible());
    // The outgoing page is hidden and put back at the origin, so a later slide starts from a clean
    // layout.
    QCOMPARE(outgoing->pos(), QPoint(0, 0));
}

void tst_SlidingWidgets::slideInProgressIsNotInterrupted()
{
    Stack s;
    QSignalSpy finished(s.stack, &SlidingStackedWidget::animationFinished);
    // The second and third requests arrive while the first slide still runs; ending on page 1, not
    // 2 or 3, shows they were dropped.
    s.stack->slideInNext();
    s.stack->slideInNext();
    s.stack->slideInIdx(3);
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(s.stack->currentIndex(), 1);
    // Afterwards a new slide is taken again.
    s.stack->slideInNext();
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(s.stack->currentIndex(), 2);
}

// Pages may go while a slide runs; the slide ends on the pages it started
// with, never on whatever page took a removed one's index.
void tst_SlidingWidgets::pageRemovedDuringSlide_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("removed");
    QTest::addColumn<bool>("deleted");
    // Going from 3 to 0 depends on setWrap(true) in the test.
    QTest::newRow("outgoing page deleted, wrapping") << 3 << 0 << 3 << true;
    QTest::newRow("outgoing page taken out") << 1 << 2 << 1 << false;
    QTest::newRow("incoming page deleted") << 0 << 1 << 1 << true;
    QTest::newRow("earlier page deleted") << 1 << 2 << 0 << true;
    QTest::newRow("earlier page taken out") << 2 << 3 << 0 << false;
    // Going from 2 to 1 is not (from + 1) % 4, so the test takes slideInPrev.
    QTest::newRow("later page deleted") << 2 << 1 << 3 << true;
}

void tst_SlidingWidgets::pageRemovedDuringSlide()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, removed);
    QFETCH(bool, deleted);
    Stack s;
    s.stack->setWrap(true);
    s.stack->setCurrentIndex(from);
    // A QPointer turns null when its page is deleted, and the checks below skip any null page.
    QPointer<QWidget> outgoing = s.stack->widget(from);
    QPointer<QWidget> incoming = s.stack->widget(to);
    QPointer<QWidget> gone = s.stack->widget(removed);
    QSignalSpy finished(s.stack, &SlidingStackedWidget::animationFinished);

    // For example, from 3 to 0: (3 + 1) % 4 = 0, so this is a next slide.
    if (to == (from + 1) % 4)
        s.stack->slideInNext();
    else
        s.stack->slideInPrev();
    QVERIFY(s.stack->isSliding());
    if (deleted) {
        delete gone.data();
    } else {
        s.stack->removeWidget(gone);
        // removeWidget leaves the page's parent as it was. Clearing the parent keeps the page out
        // of the window; it is deleted at the end of the test.
        gone->setParent(nullptr);
    }
    QCOMPARE(s.stack->count(), 3);

    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!s.stack->isSliding());
    // A page that was only taken out keeps a non-null QPointer, so it is also compared with gone.
    if (incoming && incoming != gone) {
        QCOMPARE(s.stack->currentWidget(), incoming.data());
        QVERIFY(incoming->isVisible());
        QCOMPARE(incoming->pos(), QPoint(0, 0));
    }
    if (outgoing && outgoing != gone) {
        QCOMPARE(outgoing->pos(), QPoint(0, 0));
        // The outgoing page stays visible, and stays current, only when the incoming page is the
        // one removed.
        QCOMPARE(outgoing->isVisible(), incoming == gone);
        if (incoming == gone)
            QCOMPARE(s.stack->currentWidget(), outgoing.data());
    }
    // Afterwards exactly one page is visible, and it is the current one.
    for (int i = 0; i < s.stack->count(); ++i) {
        QWidget *page = s.stack->widget(i);
        QCOMPARE(page->isVisible(), page == s.stack->currentWidget());
    }
    if (!deleted)
        delete gone.data();
}

// A stack with no pages has index -1, and every request is ignored, even with wrap on.
void tst_SlidingWidgets::emptyStackIgnoresRequests()
{
    QWidget parent;
    SlidingStackedWidget stack(&parent);
    stack.setWrap(true);
    stack.slideInNext();
    stack.slideInPrev();
    stack.slideInIdx(-1);
    stack.slideInIdx(5);
    QVERIFY(!stack.isSliding());
    QCOMPARE(stack.currentIndex(), -1);
}

void tst_SlidingWidgets::parentlessStackWarns()
{
    // ignoreMessage fails the test unless this debug text is printed, so building a stack without
    // a parent must print it.
    QTest::ignoreMessage(QtDebugMsg, "ATTENTION: untested mainwindow case !");
    SlidingStackedWidget stack(nullptr);
    stack.addWidget(new QWidget);
    QCOMPARE(stack.count(), 1);
}

void tst_SlidingWidgets::buttonStyleSheetAndSize_data()
{
    QTest::addColumn<bool>("normalLoads");
    QTest::addColumn<bool>("hoverLoads");
    QTest::addColumn<bool>("pressedLoads");
    QTest::addColumn<QSize>("size");
    // The size comes from the first image that loads, tried in normal, hover, pressed order. It
    // becomes both the minimum and the maximum size.
    QTest::newRow("normal image sets the size") << true << true << true << QSize(24, 20);
    QTest::newRow("else the hover image") << false << true << true << QSize(30, 30);
    QTest::newRow("else the pressed image") << false << false << true << QSize(16, 12);
    // When no image loads, the 77x33 fixed size set by the test stays.
    QTest::newRow("none loads: size left alone") << false << false << false << QSize(77, 33);
}

// The button's look is the exact style sheet built from its images.
void tst_SlidingWidgets::buttonStyleSheetAndSize()
{
    QFETCH(bool, normalLoads);
    QFETCH(bool, hoverLoads);
    QFETCH(bool, pressedLoads);
    QFETCH(QSize, size);
    // This path is expected not to exist, so that image fails to load.
    const QString missing = QDir::tempPath() + QStringLiteral("/missing.png");
    const QString normal = normalLoads ? imageFile("normal.png", {24, 20}) : missing;
    const QString hover = hoverLoads ? imageFile("hover.png", {30, 30}) : missing;
    const QString pressed = pressedLoads ? imageFile("pressed.png", {16, 12}) : missing;

    StylePushButton button;
    button.setFixedSize(77, 33);
    // A new button starts with no style sheet.
    QVERIFY(button.styleSheet().isEmpty());
    button.setStateImages(
        normal, hover, pressed, QStringLiteral("Close"), StylePushButton::FirstState);
    QCOMPARE(button.styleSheet(), sheet(normal, pressed, hover));
    QCOMPARE(button.toolTip(), QStringLiteral("Close"));
    QCOMPARE(button.minimumSize(), size);
    QCOMPARE(button.maximumSize(), size);
    QCOMPARE(button.state(), StylePushButton::FirstState);
}

// Skin file names may hold "%2" and the like (URL-escaped names): each path
// goes into the sheet as it is, never taken for a placeholder.
void tst_SlidingWidgets::buttonStyleSheetKeepsPercentSignsOfPaths()
{
    const QString normal = QStringLiteral("skin%20one/close%2.png");
    const QString hover = QStringLiteral("skin%20one/close_hover%1.png");
    const QString pressed = QStringLiteral("skin%20one/close_down%3.png");
    StylePushButton button;
    button.setStateImages(normal, hover, pressed, QString(), StylePushButton::FirstState);
    QCOMPARE(button.styleSheet(), sheet(normal, pressed, hover));
}

void tst_SlidingWidgets::buttonToggles()
{
    StylePushButton button;
    QSignalSpy changed(&button, &StylePushButton::stateChanged);
    button.setStateImages(
        "max.png", "max_hover.png", "max_down.png", "Maximize", StylePushButton::FirstState);
    const QString first = sheet("max.png", "max_down.png", "max_hover.png");

    // A plain image button: clicks do not toggle.
    button.click();
    QCOMPARE(changed.count(), 0);
    QCOMPARE(button.state(), StylePushButton::FirstState);

    // Adding second-state images gives the button two states, and from then on each click toggles
    // between them.
    button.setStateImages("restore.png", "restore_hover.png", "restore_down.png", "Restore",
        StylePushButton::SecondState);
    QCOMPARE(button.stateCount(), 2);
    // Nothing shows until the state changes.
    QCOMPARE(button.styleSheet(), first);

    button.click();
    QCOMPARE(changed.count(), 1);
    // The signal's first argument is the state just entered.
    QCOMPARE(changed.at(0).at(0).value<StylePushButton::State>(), StylePushButton::SecondState);
    QCOMPARE(button.styleSheet(), sheet("restore.png", "restore_down.png", "restore_hover.png"));
    QCOMPARE(button.toolTip(), QStringLiteral("Restore"));

    button.click();
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).value<StylePushButton::State>(), StylePushButton::FirstState);
    QCOMPARE(button.styleSheet(), first);
    QCOMPARE(button.toolTip(), QStringLiteral("Maximize"));

    // Setting the current state again changes nothing and emits nothing.
    button.setStyleSheet(QString());
    button.setState(StylePushButton::FirstState);
    QCOMPARE(button.styleSheet(), QString());
    QCOMPARE(changed.count(), 2);
}

void tst_SlidingWidgets::firstImagesWhileInSecondState()
{
    StylePushButton button;
    QSignalSpy changed(&button, &StylePushButton::stateChanged);
    button.setStateImages("a.png", "a_h.png", "a_p.png", "A", StylePushButton::FirstState);
    button.setStateImages("b.png", "b_h.png", "b_p.png", "B", StylePushButton::SecondState);
    button.click();
    QCOMPARE(button.state(), StylePushButton::SecondState);

    // Unlike second-state images, first-state images replace the sheet at once even while in
    // SecondState, and the state stays SecondState.
    button.setStateImages("c.png", "c_h.png", "c_p.png", "C", StylePushButton::FirstState);
    QCOMPARE(button.styleSheet(), sheet("c.png", "c_p.png", "c_h.png"));
    QCOMPARE(button.state(), StylePushButton::SecondState);

    // Toggling back to FirstState shows the newer "c" images and the "C" tooltip, not the "a"
    // ones.
    button.click();
    QCOMPARE(button.state(), StylePushButton::FirstState);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).value<StylePushButton::State>(), StylePushButton::FirstState);
    QCOMPARE(button.styleSheet(), sheet("c.png", "c_p.png", "c_h.png"));
    QCOMPARE(button.toolTip(), QStringLiteral("C"));
}

// QTEST_MAIN creates the application object that the widgets need, then runs every private slot in
// declaration order, feeding each _data table to its test.
QTEST_MAIN(tst_SlidingWidgets)
#include "tst_slidingwidgets.moc"
