#include "skinsinterface.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QPluginLoader>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>

namespace {

const QString pluginPath = QStringLiteral(VELTO_BIN_DIR "/plugins/liblookfolio.so");

const QStringList instanceKeys = {"app", "mainDialog", "chatDialog", "systemSettingsDialog",
    "myInfoDialog", "cardPopup", "updateDialog", "noticeDialog", "invitationGroupMemberDialog",
    "inputDialog", "messageBoxDialog", "avatarEditorDialog", "accountDeleteDialog",
    "contactInfoDialog", "downloadAskDialog", "facesDialog", "aboutDialog", "addContactDialog",
    "addContactInfoDialog", "addContactVerifyInfoDialog", "addContactRefusedDialog",
    "addContactRequestDialog", "searchContactDialog", "addContactSubscribedDialog",
    "anotherClientSigninedDialog", "bindDialog", "reconnectDialog", "unreadMessageBox",
    "conditionSearchPage", "searchContactTableCell", "recommendSearchPage", "searchContactListItem",
    "recommendFriendDialog", "msgManagerDialog", "fileManagerDialog", "shortTipDialog",
    "functionGuideDialog", "msgPushDialog", "veltoSecretaryDialog"};

const QStringList managerKeys = {"app", "updateDialog", "messageBoxDialog"};

QStringList parseWarnings;

void collectParseWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("Could not parse")))
        parseWarnings.append(message);
}

// Every image a skin names, outside the control styles (those are checked
// through the sheets).
QStringList namedImages(const _WidgetSkin &skin)
{
    QStringList paths;
    const auto add = [&](const _StateImages &i) {
        paths << i.normal << i.hover << i.pressed << i.selected << i.disabled << i.readonly
              << i.background;
    };
    for (const _Background &bg : skin.backgrounds)
        paths << bg.file;
    for (const _StateImages &images : skin.stylePushButton)
        add(images);
    for (const _StateImages &images : skin.styleToolButton)
        add(images);
    for (const _BorderImage &style : skin.widgetBorderStyle)
        add(style.images);
    paths += skin.urls.values();
    paths.removeAll(QString());
    return paths;
}

QStringList sheetImages(const QString &sheet)
{
    QStringList paths;
    QRegularExpressionMatchIterator it = QRegularExpression("url\\(([^)]*)\\)").globalMatch(sheet);
    while (it.hasNext())
        paths << it.next().captured(1);
    return paths;
}

} // namespace

// The built skin plug-in, loaded the way the skin manager loads it: its
// metadata, the skin sets and dialog keys it knows, and its sheets fed to
// Qt's own style-sheet parser and painted.
class tst_LookfolioPlugin : public QObject
{
    Q_OBJECT

private:
    QPluginLoader loader{pluginPath};
    SkinsInterface *skins = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY2(loader.load(), qPrintable(loader.errorString()));
        skins = qobject_cast<SkinsInterface *>(loader.instance());
        QVERIFY(skins);
    }

    void metadata()
    {
        const QJsonObject meta = loader.metaData();
        QCOMPARE(
            meta.value("IID").toString(), QStringLiteral("com.velto.plugin.SkinsInterface/1.0"));
        QCOMPARE(meta.value("className").toString(), QStringLiteral("Lookfolio"));
        QCOMPARE(meta.value("MetaData").toObject().value("Keys").toArray(),
            QJsonArray{QStringLiteral("lookfolio")});
        QObject *root = loader.instance();
        QCOMPARE(root->metaObject()->className(), "Lookfolio");
        QVERIFY(root->qt_metacast("SkinsInterface"));
        QCOMPARE(root->qt_metacast("SkinsInterface"), root->qt_metacast(SkinsInterface_iid));
        QVERIFY(!root->qt_metacast("ThemeStager"));
    }

    // Both sets load; every dialog key of a set has a valid skin, and every
    // image a skin names is in the plug-in.
    void skinSets_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("instance") << "veltoinstance" << instanceKeys;
        QTest::newRow("manager") << "veltomanager" << managerKeys;
    }

    void skinSets()
    {
        QFETCH(QString, id);
        QFETCH(QStringList, keys);
        QCOMPARE(skins->skinIds(), (QStringList{"veltoinstance", "veltomanager"}));
        QVERIFY(skins->setSkin(id));
        for (const QString &key : keys) {
            const _WidgetSkin skin = skins->widgetSkin(key);
            QVERIFY2(skin.valid, qPrintable(key));
            const QStringList images =
                namedImages(skin) + sheetImages(skins->widgetStyleSheet(key));
            for (const QString &path : images)
                QVERIFY2(!QImage(path).isNull(), qPrintable(key + ": " + path));
            // The frame picture must hold every piece the frameless dialog
            // cuts from it, with centre to spare.
            for (const _Background &bg : skin.backgrounds) {
                const QSize size = QImage(bg.file).size();
                const int b = bg.borderwidth;
                QVERIFY2(size.width() > 2 * b + 2 * qMax(bg.topRadiusX, bg.bottomRadiusX)
                            + bg.leftBarWidth + bg.rightBarWidth,
                    qPrintable(bg.file));
                QVERIFY2(size.height() > 2 * b + bg.topRadiusY + bg.bottomRadiusY + bg.topBarHeight
                            + bg.bottomBarHeight,
                    qPrintable(bg.file));
            }
        }
        QVERIFY(!skins->widgetSkin("noSuchDialog").valid);
        QVERIFY(!skins->setSkin("unknown"));
        QVERIFY(skins->widgetSkin(keys.last()).valid);
    }

    // The skin files whose contents are fixed, as the dialogs read them.
    void fixedSkinContents()
    {
        QVERIFY(skins->setSkin("veltomanager"));
        const QString dir = QStringLiteral(":/skins/default/");
        const _WidgetSkin update = skins->widgetSkin("updateDialog");
        const _Background bg = update.backgrounds.value("bg");
        QCOMPARE(bg.file, dir + "bgUpdateDialog.png");
        QCOMPARE((QList<int>{bg.borderwidth, bg.topRadiusX, bg.topRadiusY, bg.bottomRadiusX,
                     bg.bottomRadiusY, bg.topBarHeight, bg.bottomBarHeight, bg.leftBarWidth,
                     bg.rightBarWidth}),
            (QList<int>{2, 2, 2, 2, 2, 0, 0, 0, 0}));
        const _StateImages close = update.stylePushButton.value("titleCloseButton");
        QCOMPARE((QStringList{close.normal, close.hover, close.pressed}),
            (QStringList{dir + "titleCloseButton_normal.png", dir + "titleCloseButton_hover.png",
                dir + "titleCloseButton_pressed.png"}));

        const _Background tip = skins->widgetSkin("messageBoxDialog").backgrounds.value("bg");
        QCOMPARE(tip.file, dir + "bgDialogTip.png");
        QCOMPARE(tip.borderwidth, 3);
        QCOMPARE(tip.topBarHeight, 40);

        const _WidgetSkin app = skins->widgetSkin("app");
        QCOMPARE(app.pushButtonStyle.images.normal, dir + "pushbutton_normal.png");
        QCOMPARE(app.pushButtonStyle.padding.left, 15);
        QCOMPARE(app.checkBoxStyle.border.width, 17);
        QCOMPARE(app.comboBoxStyle.dropDown.border.width, 27);
        QCOMPARE(app.menuStyle.colors.selected, QStringLiteral("rgb(254, 254, 254)"));
        QCOMPARE(app.scrollBarStyle.horizontal.handle.border.width, 20);
        QCOMPARE(app.font.family, QStringLiteral("微软雅黑"));
        QCOMPARE(
            app.colors.value("clickableLabelNormal").trimmed(), QStringLiteral("rgb(86,176, 175)"));
        QVERIFY(app.colors.value("clickableLabelNormal").startsWith("\n\t"));

        QVERIFY(skins->setSkin("veltoinstance"));
        const _WidgetSkin main = skins->widgetSkin("mainDialog");
        QCOMPARE(main.backgrounds.keys(), (QStringList{"login", "logined"}));
        QCOMPARE(main.stylePushButton.size(), 12);
        QCOMPARE(main.styleToolButton.keys(),
            (QStringList{"shortcut_corp", "shortcut_group", "shortcut_recent", "shortcut_roster"}));
        QCOMPARE(main.urls.size(), 24);
        QCOMPARE(skins->widgetSkin("chatDialog").urls.size(), 9);
        QCOMPARE(skins->widgetSkin("searchContactDialog").colors.size(), 5);
        QCOMPARE(skins->widgetSkin("veltoSecretaryDialog").stylePushButton.size(), 5);
    }

    // Qt's parser accepts every sheet of both sets on every styled class.
    void sheetsParse_data() { skinSets_data(); }

    void sheetsParse()
    {
        QFETCH(QString, id);
        QFETCH(QStringList, keys);
        QVERIFY(skins->setSkin(id));
        parseWarnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectParseWarnings);
        {
            // The watch itself: a sheet Qt cannot read is noticed.
            QPushButton control;
            control.setStyleSheet("QPushButton{color: red;");
            control.ensurePolished();
        }
        const bool watching = !parseWarnings.isEmpty();
        parseWarnings.clear();
        for (const QString &key : keys) {
            QWidget window;
            window.setStyleSheet(skins->widgetStyleSheet(key));
            const QList<QWidget *> widgets = {new QWidget(&window), new QPushButton("OK", &window),
                new QLineEdit(&window), new QTextEdit(&window), new QTextBrowser(&window),
                new QCheckBox("c", &window), new QRadioButton("r", &window),
                new QProgressBar(&window), new QToolButton(&window), new QComboBox(&window),
                new QScrollBar(Qt::Vertical, &window), new QScrollBar(Qt::Horizontal, &window)};
            QMenu *menu = new QMenu(&window);
            menu->addAction("item");
            menu->addSeparator();
            for (QWidget *widget : widgets)
                widget->ensurePolished();
            menu->ensurePolished();
            window.grab();
            menu->grab();
        }
        qInstallMessageHandler(previous);
        QVERIFY(watching);
        QVERIFY2(parseWarnings.isEmpty(), qPrintable(parseWarnings.join('\n')));
    }

    // Widgets styled with the "app" sheet show the skin's images where the
    // sheet puts them: border slices at the edges, the flat middle inside.
    void rendered_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("image");
        QTest::newRow("push button") << "push"
                                     << "pushbutton_normal.png";
        QTest::newRow("disabled push button") << "disabled push"
                                              << "pushbutton_disabled.png";
        QTest::newRow("line edit") << "edit"
                                   << "lineedit_normal.png";
        QTest::newRow("read-only line edit") << "read-only edit"
                                             << "lineedit_readonly.png";
    }

    void rendered()
    {
        QFETCH(QString, kind);
        QFETCH(QString, image);
        QVERIFY(skins->setSkin("veltomanager"));
        QWidget window;
        window.setStyleSheet(skins->widgetStyleSheet("app"));
        QWidget *widget = nullptr;
        if (kind.endsWith("push")) {
            widget = new QPushButton("OK", &window);
        } else {
            auto *edit = new QLineEdit(&window);
            edit->setReadOnly(kind.startsWith("read-only"));
            widget = edit;
        }
        widget->setEnabled(!kind.startsWith("disabled"));
        widget->resize(120, 30);
        const QImage picture(":/skins/default/" + image);
        QVERIFY(!picture.isNull());
        const QImage shot = widget->grab().toImage();
        QCOMPARE(shot.size(), QSize(120, 30));
        const QRgb edge = picture.pixel(0, picture.height() / 2);
        const QRgb middle = picture.pixel(picture.width() / 2, picture.height() / 2);
        QVERIFY(edge != middle);
        QCOMPARE(shot.pixel(0, 15), edge);
        QCOMPARE(shot.pixel(119, 15), edge);
        QCOMPARE(shot.pixel(60, 0), edge);
        QCOMPARE(shot.pixel(6, 15), middle);
        QCOMPARE(shot.pixel(113, 6), middle);
    }
};

QTEST_MAIN(tst_LookfolioPlugin)
#include "tst_lookfolioplugin.moc"
