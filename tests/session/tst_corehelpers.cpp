/*
 * Tests the static helpers of Core, the session object. They cover building JIDs and recognising
 * group or room JIDs, per-account folders under the data folder, digests and GUIDs, display texts
 * and the context they are translated in, image conversions, and the copy, save and open paths for
 * chat pictures. initTestCase sets the XMPP domain and the group and room service hosts that the
 * JID rows depend on, and writes a small PNG that several tests reuse; cleanup drops any save-file
 * hook after each test. Work that Core hands to a worker thread or to the desktop is checked
 * later, through a URL handler, the clipboard, warning counters and QTRY_ waits. Most tests are
 * table-driven: each *_data row feeds one set of comparisons.
 */
#include "../support/picturebytes.h"
#include "../support/warningcounter.h"
#include "pictures/imageutils.h"
#include "session/core.h"
#include "session/fileutils.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImageReader>
#include <QMimeData>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextImageFormat>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <functional>

#include "sessiontesthelpers.h"

namespace {

// What the clipboard holds under a type; empty when it holds nothing.
QByteArray clipboardData(const QString &type)
{
    // The clipboard may hold no MIME data at all, for example right after it is cleared, so a null
    // pointer is checked before reading.
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    return data ? data->data(type) : QByteArray();
}

QString dataHome()
{
    // The per-account folder helpers are expected to build their paths under this folder, so the
    // folder tests compare against it with the relative part appended.
    return qEnvironmentVariable("XDG_DATA_HOME") + "/Velto/Velto/";
}

} // namespace

// Receives what the session asks the desktop to open, instead of a viewer.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // The URLs handed to open(), in the order they arrived; a test compares the whole list to see
    // exactly what reached the desktop and how often.
    QList<QUrl> opened;
public slots:
    // Registered with QDesktopServices::setUrlHandler for the "file" scheme, so opening a local
    // file calls this slot instead of starting a viewer.
    void open(const QUrl &url) { opened.append(url); }
};

// Shows which context a text was translated in: every text comes back as
// "context|source".
class ContextTranslator : public QTranslator
{
public:
    // A QTranslator with no catalogue loaded reports itself empty; this one always reports that it
    // holds texts, since it answers every lookup itself.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
        int n) const override
    {
        // Only the context and the source text matter for these checks. For context "QObject" and
        // source "Busy" the result is "QObject|Busy".
        Q_UNUSED(disambiguation)
        Q_UNUSED(n)
        return QString::fromLatin1(context) + QLatin1Char('|') + QString::fromUtf8(sourceText);
    }
};

// Each private slot is a test case, and a slot ending in _data supplies the rows for the slot of
// the same name.
class TestCoreHelpers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Hooks in these tests capture test locals by reference, so the hook is reset after every test
    // to keep a later test from calling into a finished stack frame.
    void cleanup() { Core::setSaveFileAsker(nullptr); }

    void jids_data();
    void jids();
    void jidsWithoutServiceHosts();

    // Every folder helper gives the path under the data folder, ending with
    // the separator, and leaves the folder made and private.
    void folders_data();
    void folders();
    void unsafeAccountGivesNoPaths();
    void programFolders();

    void md5_data();
    void md5();
    void guidForm();

    void fileSizes_data();
    void fileSizes();
    void statusTexts_data();
    void statusTexts();
    void genderTexts_data();
    void genderTexts();
    void statusIcons_data();
    void statusIcons();
    void staticTextsContext_data();
    void staticTextsContext();

    void grayImage();
    void imageBytes();
    void fileIconLeavesNothingBehind_data();
    void fileIconLeavesNothingBehind();

    void documentImages();
    void copyImage();
    void saveImage_data();
    void saveImage();
    void saveImageDefaultAsksWithDialog();
    void chatPicturesFromPeers_data();
    void chatPicturesFromPeers();
    void chatPicturesKeepTheirSize();
    void urlsContainsFiles();

    void validators_data();
    void validators();

    void urlStart_data();
    void urlStart();
    void urlEnd_data();
    void urlEnd();
    void httpUrl_data();
    void httpUrl();

    void lineBreaks_data();
    void lineBreaks();
    void wrapText_data();
    void wrapText();
    void wrapKeepsSurrogatePairs();

private:
    // Removed with everything in it when the test object is destroyed; every file the tests write
    // goes here.
    QTemporaryDir m_dir;
    // An 8 by 4 green PNG written by initTestCase and read by the image, clipboard, desktop and
    // URL tests.
    QString m_pngPath;
};

void TestCoreHelpers::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The domain completes bare user names into JIDs, and the two hosts decide which JIDs count as
    // group or room JIDs; the jids rows rely on these exact values.
    Core::setXmppDomain("im.velto.test");
    Core::setGroupServiceHost("group.im.velto.test");
    Core::setRoomServiceHost("conference.im.velto.test");
    // ARGB32 with a fill colour gives the picture known pixels, so the imageBytes test can compare
    // it after a PNG round trip.
    QImage image(8, 4, QImage::Format_ARGB32);
    image.fill(QColor(10, 200, 30));
    m_pngPath = m_dir.filePath("picture.png");
    QVERIFY(image.save(m_pngPath));
}

void TestCoreHelpers::jids_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("bareJid");
    QTest::addColumn<bool>("group");
    QTest::addColumn<bool>("room");
    QTest::newRow("user name") << "alice"
                               << "alice@im.velto.test" << false << false;
    QTest::newRow("jid kept") << "bob@other.org"
                              << "bob@other.org" << false << false;
    QTest::newRow("group jid") << "g1@group.im.velto.test"
                               << "g1@group.im.velto.test" << true << false;
    QTest::newRow("room jid") << "r1@conference.im.velto.test"
                              << "r1@conference.im.velto.test" << false << true;
    // Without an "@" the text is taken as a user name even when it equals a service host, so it
    // gets the domain appended and is not a group JID.
    QTest::newRow("group host without at") << "group.im.velto.test"
                                           << "group.im.velto.test@im.velto.test" << false << false;
    // The resource after "/" does not stop the bare part from counting as a group JID, and the
    // text is returned unchanged.
    QTest::newRow("member of a group") << "g1@group.im.velto.test/alice"
                                       << "g1@group.im.velto.test/alice" << true << false;
    // Only the domain names the service: the host elsewhere in a JID does not.
    QTest::newRow("host in the user name") << "group.im.velto.test@x"
                                           << "group.im.velto.test@x" << false << false;
    QTest::newRow("host inside another domain")
        << "mallory@evil.group.im.velto.test"
        << "mallory@evil.group.im.velto.test" << false << false;
    QTest::newRow("host in the resource")
        << "bob@im.velto.test/group.im.velto.test"
        << "bob@im.velto.test/group.im.velto.test" << false << false;
    QTest::newRow("host after a second '@'")
        << "g1@evil.example@group.im.velto.test"
        << "g1@evil.example@group.im.velto.test" << false << false;
    QTest::newRow("host after an '@' in the resource")
        << "evil.example/g1@group.im.velto.test"
        << "evil.example/g1@group.im.velto.test" << false << false;
    // The domain is compared with the host without regard to case, while the returned JID keeps
    // the case it came in.
    QTest::newRow("domains compare without case") << "g@GROUP.im.velto.test"
                                                  << "g@GROUP.im.velto.test" << true << false;
    // An empty name is still completed, giving "@im.velto.test" rather than an empty string.
    QTest::newRow("empty") << ""
                           << "@im.velto.test" << false << false;
}

void TestCoreHelpers::jids()
{
    QFETCH(QString, input);
    QFETCH(QString, bareJid);
    QFETCH(bool, group);
    QFETCH(bool, room);
    QCOMPARE(Core::userNameToBareJid(input), bareJid);
    QCOMPARE(Core::isGroupJid(input), group);
    QCOMPARE(Core::isRoomJid(input), room);
}

void TestCoreHelpers::jidsWithoutServiceHosts()
{
    // Until the hosts are configured no JID is a group's or a room's; an
    // empty host would otherwise be found in every JID.
    Core::setGroupServiceHost(QString());
    // Both results are taken before the hosts are restored, so a failing QVERIFY cannot leave the
    // hosts empty for the tests that run after this one.
    Core::setRoomServiceHost(QString());
    const bool group = Core::isGroupJid("alice@im.velto.test");
    const bool room = Core::isRoomJid("alice@im.velto.test");
    Core::setGroupServiceHost("group.im.velto.test");
    Core::setRoomServiceHost("conference.im.velto.test");
    QVERIFY(!group);
    QVERIFY(!room);
}

void TestCoreHelpers::folders_data()
{
    // The helper is named by a string, and callFolderFunction maps the name to the call.
    // "folderMade" is the folder expected to exist afterwards, relative to dataHome().
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("folderMade");
    // With an empty account, settingsDir gives the data folder itself and makes it.
    QTest::newRow("settingsDir empty") << "settingsDir"
                                       << ""
                                       << ""
                                       << "";
    QTest::newRow("settingsDir") << "settingsDir"
                                 << "alice"
                                 << "alice/"
                                 << "alice/";
    // The accounts file sits directly in the data folder and takes no account; only the data
    // folder is expected to be made.
    QTest::newRow("accountsFileName") << "accountsFileName"
                                      << ""
                                      << "accounts.xml"
                                      << "";
    QTest::newRow("databaseFileName") << "databaseFileName"
                                      << "bob"
                                      << "bob/data.dat"
                                      << "bob/";
    QTest::newRow("vCardDir") << "vCardDir"
                              << "carol"
                              << "carol/vCard/"
                              << "carol/vCard/";
    QTest::newRow("workerDir") << "workerDir"
                               << "carol"
                               << "carol/worker/"
                               << "carol/worker/";
    QTest::newRow("imageDir") << "imageDir"
                              << "carol"
                              << "carol/image/"
                              << "carol/image/";
    QTest::newRow("voiceDir") << "voiceDir"
                              << "carol"
                              << "carol/voice/"
                              << "carol/voice/";
    QTest::newRow("roomAvatarDir") << "roomAvatarDir"
                                   << "carol"
                                   << "carol/roomAvatar/"
                                   << "carol/roomAvatar/";
    // Non-ASCII account names are kept as they are in the path and in the folder that is made.
    QTest::newRow("tempDir") << "tempDir" << QString::fromUtf8("王五")
                             << QString::fromUtf8("王五/temp/") << QString::fromUtf8("王五/temp/");
    // An empty account puts the sub-folder straight under the data folder, with no account part.
    QTest::newRow("vCardDir of empty name") << "vCardDir"
                                            << ""
                                            << "vCard/"
                                            << "vCard/";
}

// The fallback text matches no expected path, so a misspelled helper name in a row fails the
// comparison instead of passing unnoticed.
static QString callFolderFunction(const QString &function, const QString &account)
{
    if (function == "settingsDir")
        return Core::settingsDir(account);
    if (function == "accountsFileName")
        return Core::accountsFileName();
    if (function == "databaseFileName")
        return Core::databaseFileName(account);
    if (function == "vCardDir")
        return Core::vCardDir(account);
    if (function == "workerDir")
        return Core::workerDir(account);
    if (function == "imageDir")
        return Core::imageDir(account);
    if (function == "voiceDir")
        return Core::voiceDir(account);
    if (function == "roomAvatarDir")
        return Core::roomAvatarDir(account);
    if (function == "tempDir")
        return Core::tempDir(account);
    return "unknown function";
}

void TestCoreHelpers::folders()
{
    QFETCH(QString, function);
    QFETCH(QString, account);
    QFETCH(QString, relative);
    QFETCH(QString, folderMade);
    // For example, vCardDir("carol") must give dataHome() + "carol/vCard/", ending with the
    // separator.
    QCOMPARE(callFolderFunction(function, account), dataHome() + relative);
    QVERIFY(QFileInfo(dataHome() + folderMade).isDir());
    // modeOf comes from the session test helpers. 0700 means only the owner can read, write or
    // enter the folder.
    QCOMPARE(modeOf(dataHome() + folderMade), 0700);
    // File-name helpers make the folder, never the file.
    if (!relative.isEmpty() && !relative.endsWith('/'))
        QVERIFY(!QFileInfo::exists(dataHome() + relative));
}

// Account names that could climb out of the data folder or that hold a backslash give empty paths
// from every helper tried, instead of a path outside the account folder.
void TestCoreHelpers::unsafeAccountGivesNoPaths()
{
    for (const QString &name :
        {QStringLiteral(".."), QStringLiteral("../x"), QStringLiteral("a\\b")}) {
        QVERIFY(Core::settingsDir(name).isEmpty());
        QVERIFY(Core::databaseFileName(name).isEmpty());
        QVERIFY(Core::tempDir(name).isEmpty());
    }
    // "../x" resolved against the data folder would land at Velto/x, so this checks that no folder
    // was made there either.
    QVERIFY(!QFileInfo::exists(qEnvironmentVariable("XDG_DATA_HOME") + "/Velto/x"));
}

void TestCoreHelpers::programFolders()
{
    const QString app = QCoreApplication::applicationDirPath();
    // appDir has no trailing separator, while toolsDir and soundDir end with one.
    QCOMPARE(Core::appDir(), app);
    QCOMPARE(Core::toolsDir(), app + "/tools/");
    QCOMPARE(Core::soundDir(), app + "/sound/");
}

void TestCoreHelpers::md5_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digest");
    // The expected digests are fixed hex strings; the helper must return the same lowercase hex
    // form.
    QTest::newRow("empty") << ""
                           << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("abc") << "abc"
                         << "900150983cd24fb0d6963f7d28e17f72";
    // Two non-ASCII rows check that the text is turned into bytes the same way the expected
    // digests were made.
    QTest::newRow("latin-1 bytes")
        << QString::fromUtf8("été") << "70b06e3087350c8c4fc3f13e741879f3";
    QTest::newRow("outside latin-1")
        << QString::fromUtf8("张") << "d1457b72c3fb323a2671125aef3eab5d";
}

void TestCoreHelpers::md5()
{
    QFETCH(QString, text);
    QFETCH(QString, digest);
    QCOMPARE(Core::md5(text), digest);
}

void TestCoreHelpers::guidForm()
{
    // Lowercase hex in the 8-4-4-4-12 grouping with no braces; \A and \z anchor the match to the
    // whole string.
    const QRegularExpression form(
        "\\A[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\z");
    const QString first = Core::getGuid();
    const QString second = Core::getGuid();
    QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(form.match(second).hasMatch(), qPrintable(second));
    // Two calls in a row must not give the same value.
    QVERIFY(first != second);
}

void TestCoreHelpers::fileSizes_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("text");
    // Negative and zero sizes both read "0KB".
    QTest::newRow("negative") << qint64(-5) << "0KB";
    QTest::newRow("zero") << qint64(0) << "0KB";
    // Below 1024 bytes the size is shown in KB with three decimals: 1 byte is 1/1024 = 0.00098,
    // shown as 0.001KB, and 1023 bytes is 0.99902, shown as 0.999KB.
    QTest::newRow("one byte") << qint64(1) << "0.001KB";
    QTest::newRow("512") << qint64(512) << "0.500KB";
    QTest::newRow("1023") << qint64(1023) << "0.999KB";
    // From 1024 bytes on, two decimals are shown.
    QTest::newRow("1024") << qint64(1024) << "1.00KB";
    QTest::newRow("1536") << qint64(1536) << "1.50KB";
    // 1048575 bytes is 1023.999 KB, which rounds to 1024.00KB; the unit changes by the byte count,
    // not by the rounded value.
    QTest::newRow("just below 1MB") << qint64(1048575) << "1024.00KB";
    QTest::newRow("1MB") << qint64(1048576) << "1.00MB";
    QTest::newRow("2.5MB") << qint64(2621440) << "2.50MB";
    QTest::newRow("1GB") << qint64(1073741824) << "1.00GB";
    // GB is the largest unit, so 5 TiB reads as 5120.00GB.
    QTest::newRow("5TB") << qint64(5) * 1024 * 1073741824 << "5120.00GB";
}

void TestCoreHelpers::fileSizes()
{
    QFETCH(qint64, size);
    QFETCH(QString, text);
    QCOMPARE(Core::fileSizeToString(size), text);
}

void TestCoreHelpers::statusTexts_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    // 2 and 3 both read "Away"; 5, 6 and any value outside 1 to 4 read "Offline".
    QTest::newRow("offline") << 0 << "Offline";
    QTest::newRow("online") << 1 << "Online";
    QTest::newRow("away") << 2 << "Away";
    QTest::newRow("xa") << 3 << "Away";
    QTest::newRow("dnd") << 4 << "Busy";
    QTest::newRow("chat") << 5 << "Offline";
    QTest::newRow("invisible") << 6 << "Offline";
    QTest::newRow("negative") << -1 << "Offline";
}

void TestCoreHelpers::statusTexts()
{
    QFETCH(int, status);
    QFETCH(QString, text);
    QCOMPARE(Core::statusToStr(status), text);
}

void TestCoreHelpers::genderTexts_data()
{
    QTest::addColumn<int>("gender");
    QTest::addColumn<QString>("text");
    // Only 2 gives "Female"; 0, 1, 3 and any other value tried give "Male".
    QTest::newRow("0") << 0 << "Male";
    QTest::newRow("1") << 1 << "Male";
    QTest::newRow("2") << 2 << "Female";
    QTest::newRow("3") << 3 << "Male";
}

void TestCoreHelpers::genderTexts()
{
    QFETCH(int, gender);
    QFETCH(QString, text);
    QCOMPARE(Core::genderString(gender), text);
}

// The static texts (the contact-list group names among them, which are also
// the keys contacts are filed under) are translated in the context the
// instance program's catalogue gives them, "QObject", and no other.
void TestCoreHelpers::staticTextsContext_data()
{
    QTest::addColumn<QString>("helper");
    QTest::addColumn<QString>("source");
    QTest::newRow("friends") << "friendsGroupName"
                             << "Friends";
    QTest::newRow("strangers") << "strangerGroupName"
                               << "Strangers";
    QTest::newRow("black list") << "blackListGroupName"
                                << "Black list";
    QTest::newRow("contact staffs") << "contactStaffGroupName"
                                    << "Contact staffs";
    QTest::newRow("status") << "statusToStr"
                            << "Busy";
    QTest::newRow("gender") << "genderString"
                            << "Female";
}

void TestCoreHelpers::staticTextsContext()
{
    QFETCH(QString, helper);
    QFETCH(QString, source);
    // Each helper is wrapped as a function taking no arguments, so one row can name any of them;
    // statusToStr(4) and genderString(2) are fixed to give "Busy" and "Female".
    const QMap<QString, std::function<QString()>> helpers{
        {"friendsGroupName", &Core::friendsGroupName},
        {"strangerGroupName", &Core::strangerGroupName},
        {"blackListGroupName", &Core::blackListGroupName},
        {"contactStaffGroupName", &Core::contactStaffGroupName},
        {"statusToStr", [] { return Core::statusToStr(4); }},
        {"genderString", [] { return Core::genderString(2); }},
    };
    const std::function<QString()> text = helpers.value(helper);
    // With no translator installed the source text comes back as written.
    QCOMPARE(text(), source);
    ContextTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    const QString translated = text();
    // The translator is removed before the comparison, so a failure does not leave it installed
    // for later tests.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(translated, QStringLiteral("QObject|") + source);
}

void TestCoreHelpers::statusIcons_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("resource");
    // 2 and 3 share the away icon, and 5 falls back to the offline icon.
    QTest::newRow("offline") << 0 << ":/images/status_offline.png";
    QTest::newRow("online") << 1 << ":/images/status_online.png";
    QTest::newRow("away") << 2 << ":/images/status_away.png";
    QTest::newRow("xa") << 3 << ":/images/status_away.png";
    QTest::newRow("dnd") << 4 << ":/images/status_busy.png";
    QTest::newRow("chat") << 5 << ":/images/status_offline.png";
}

void TestCoreHelpers::statusIcons()
{
    QFETCH(int, status);
    QFETCH(QString, resource);
    const QPixmap icon = Core::statusIcon(status);
    QVERIFY(!icon.isNull());
    // The icon fits inside 16 by 16 with its aspect ratio kept, so at least one side is exactly
    // 16.
    QVERIFY(icon.width() <= 16 && icon.height() <= 16);
    QVERIFY(icon.width() == 16 || icon.height() == 16);
    // The expected image is built the same way, with a smooth scale of the resource picture, so
    // the comparison is pixel for pixel.
    const QImage expected =
        QPixmap(resource).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage();
    QCOMPARE(icon.toImage(), expected);
}

void TestCoreHelpers::grayImage()
{
    QImage colour(2, 1, QImage::Format_ARGB32);
    // The first pixel is red with alpha 40. Grey is (11 * 255) / 32 = 2805 / 32 = 87, and the
    // alpha is dropped, giving an opaque pixel.
    colour.setPixel(0, 0, qRgba(255, 0, 0, 40));
    colour.setPixel(1, 0, qRgb(10, 20, 30));
    const QImage grey = Core::grayImage(colour);
    // (11 r + 16 g + 5 b) / 32, opaque.
    QCOMPARE(grey.pixel(0, 0), qRgb(87, 87, 87));
    // (11 * 10 + 16 * 20 + 5 * 30) / 32 = 580 / 32 = 18, with the remainder dropped.
    QCOMPARE(grey.pixel(1, 0), qRgb(18, 18, 18));
    // The source picture is left as it was; grayImage works on a copy.
    QCOMPARE(colour.pixel(1, 0), qRgb(10, 20, 30));

    // A palette picture (a GIF avatar) is turned grey too.
    QImage palette(2, 1, QImage::Format_Indexed8);
    // Index 0 is red and index 1 is (10, 20, 30), so the palette picture must give the same greys
    // as the two ARGB pixels above.
    palette.setColorTable({qRgb(255, 0, 0), qRgb(10, 20, 30)});
    palette.setPixel(0, 0, 0);
    palette.setPixel(1, 0, 1);
    const QImage greyPalette = Core::grayImage(palette);
    QCOMPARE(greyPalette.pixel(0, 0), qRgb(87, 87, 87));
    QCOMPARE(greyPalette.pixel(1, 0), qRgb(18, 18, 18));

    QImage already(3, 3, QImage::Format_Grayscale8);
    already.fill(77);
    // A picture that is already 8-bit greyscale comes back equal to the input.
    QCOMPARE(Core::grayImage(already), already);
}

void TestCoreHelpers::imageBytes()
{
    const QImage image(m_pngPath);
    const QByteArray png = Core::getImageByteArray(image, "PNG");
    // A PNG file always begins with these signature bytes, which shows the requested format was
    // used.
    QVERIFY(png.startsWith("\x89PNG"));
    QCOMPARE(Core::getImageFromByteArray(png).convertToFormat(QImage::Format_ARGB32),
        image.convertToFormat(QImage::Format_ARGB32));
    // An unknown format name gives empty bytes, not a picture in some other format.
    QVERIFY(Core::getImageByteArray(image, "no-such-format").isEmpty());
    QVERIFY(Core::getImageFromByteArray("not an image").isNull());
    QVERIFY(Core::getImageFromByteArray(QByteArray()).isNull());
    // Half of a valid PNG is refused as a whole, giving a null image rather than a partly decoded
    // one.
    QVERIFY(Core::getImageFromByteArray(png.left(png.size() / 2)).isNull());
}

void TestCoreHelpers::fileIconLeavesNothingBehind_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("suffix") << "txt";
    QTest::newRow("name") << "report.pdf";
    // A name sent by a peer may hold path parts; asking for its icon must not create anything
    // outside or inside the test folder.
    QTest::newRow("path from a peer") << "../../../escape.txt";
    QTest::newRow("empty") << "";
}

void TestCoreHelpers::fileIconLeavesNothingBehind()
{
    QFETCH(QString, suffix);
    // Calling settingsDir first makes the data folder before the listing is taken, so the listing
    // changes only if fileIcon itself leaves something behind.
    Core::settingsDir();
    // treeOf and testRoot come from the session test helpers; the two listings of the test root
    // must match exactly.
    const QStringList before = treeOf(testRoot());
    const QIcon icon = Core::fileIcon(suffix);
    QVERIFY(!icon.isNull());
    QCOMPARE(treeOf(testRoot()), before);
}

void TestCoreHelpers::documentImages()
{
    UrlCatcher catcher;
    // From here on, opening any local file goes to the catcher instead of a real viewer, until the
    // handler is unset at the end.
    QDesktopServices::setUrlHandler("file", &catcher, "open");

    QTextImageFormat image;
    image.setName(m_pngPath);
    QCOMPARE(Core::documentImagePath(image), m_pngPath);
    // Judged off the main thread: the desktop gets it a little later.
    QVERIFY(Core::openDocumentImage(image));
    // QTRY_COMPARE keeps polling the event loop until the URL arrives or the timeout passes, since
    // the desktop is reached later from the main thread.
    QTRY_COMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(m_pngPath)});

    QTextImageFormat missing;
    // A name pointing at a file that does not exist gives an empty path, and opening it fails at
    // once.
    missing.setName(m_dir.filePath("gone.png"));
    QVERIFY(Core::documentImagePath(missing).isEmpty());
    QVERIFY(!Core::openDocumentImage(missing));

    // A character format that is not an image format has no image name, so both helpers refuse it.
    QTextCharFormat text;
    text.setFontWeight(QFont::Bold);
    QVERIFY(Core::documentImagePath(text).isEmpty());
    QVERIFY(!Core::openDocumentImage(text));

    // A file that exists but is no image is not handed to the desktop, whatever
    // its name says.
    for (const QString &name : {QStringLiteral("run.desktop"), QStringLiteral("fake.png")}) {
        const QString path = m_dir.filePath(name);
        // The file holds desktop-entry text, so neither the ".desktop" name nor the ".png" name
        // makes it an image.
        QVERIFY(writeFile(path, "[Desktop Entry]\nType=Application\nExec=touch pwned\n"));
        QTextImageFormat other;
        other.setName(path);
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("^Core::openDocumentImage: not an image: .*" + name + "$"));
        QVERIFY(!Core::openDocumentImage(other));
    }
    // Only the valid PNG reached the desktop: neither the missing file, the plain text format nor
    // the fake pictures did.
    QCOMPARE(catcher.opened.size(), 1);
    QDesktopServices::unsetUrlHandler("file");
}

void TestCoreHelpers::copyImage()
{
    // The clipboard is cleared first, so the null-image check below shows that the failed calls
    // put nothing there.
    QGuiApplication::clipboard()->clear();
    QVERIFY(!Core::copyImage(QString()));
    QVERIFY(!Core::copyImage(m_dir.filePath("gone.png")));
    const QString notImage = m_dir.filePath("note.txt");
    {
        QFile file(notImage);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hello");
    }
    // A text file is refused even though it exists.
    QVERIFY(!Core::copyImage(notImage));
    QVERIFY(QGuiApplication::clipboard()->image().isNull());

    // Judged off the main thread: the clipboard gets the picture as it came,
    // under its type, a little later.
    QVERIFY(Core::copyImage(m_pngPath));
    QByteArray png;
    QVERIFY(FileUtils::readFile(m_pngPath, &png));
    // The clipboard must hold the file's own bytes under image/png, not a re-encoded picture.
    QTRY_COMPARE(clipboardData("image/png"), png);
}

void TestCoreHelpers::saveImage_data()
{
    QTest::addColumn<QByteArray>("source");
    // The name the hook returns, relative to the temporary folder; an empty name stands for the
    // user cancelling the dialog.
    QTest::addColumn<QString>("target"); // empty: the user cancels
    QTest::addColumn<QByteArray>("format"); // what is written; empty: nothing
    // Whether the written file must equal the source byte for byte; only saving in the picture's
    // own format keeps the bytes.
    QTest::addColumn<bool>("sameBytes");

    const QByteArray png = testing::pictureBytes(Qt::red, "PNG", 8, 8);
    // Two frames: what a GIF shows that its first frame alone does not.
    const QByteArray gif =
        testing::gifWithScreen(8, 8, 8, 8).chopped(1) + testing::gifWithScreen(8, 8, 4, 4).mid(19);
    QTest::newRow("saved as jpg") << png << "copy.jpg" << QByteArray("jpeg") << false;
    QTest::newRow("saved as png: the bytes as they came")
        << png << "copy.png" << QByteArray("png") << true;
    QTest::newRow("a GIF saved as gif: the bytes as they came")
        << gif << "copy.gif" << QByteArray("gif") << true;
    // Saving a GIF under another format re-encodes it, so the bytes differ.
    QTest::newRow("a GIF saved as png") << gif << "gif.png" << QByteArray("png") << false;
    // A link the user's file manager left at the name: replaced, its
    // target never written through, whether the picture is re-encoded or not.
    QTest::newRow("saved as jpg over a link") << png << "linked.jpg" << QByteArray("jpeg") << false;
    QTest::newRow("saved as png over a link") << png << "linked.png" << QByteArray("png") << true;
    QTest::newRow("cancelled") << png << "" << QByteArray() << false;
    // A folder that does not exist makes the write fail on the worker, which is reported by the
    // warning counted below.
    QTest::newRow("unwritable place") << png << "no/such/folder/copy.png" << QByteArray() << false;
}

// The user's answer comes from the hook, so no dialog runs; the picture is
// written off the main thread.
void TestCoreHelpers::saveImage()
{
    QFETCH(QByteArray, source);
    QFETCH(QString, target);
    QFETCH(QByteArray, format);
    QFETCH(bool, sameBytes);
    const QString path = m_dir.filePath("source");
    QVERIFY(writeFile(path, source));
    const QString elsewhere = m_dir.filePath("elsewhere");
    const QByteArray kept("the user's own file");
    if (target.startsWith("linked")) {
        QVERIFY(writeFile(elsewhere, kept));
        // The target name is made a symbolic link to a file holding the user's text, so the test
        // can check that the save replaces the link and leaves that file alone.
        QVERIFY(QFile::link(elsewhere, m_dir.filePath(target)));
    }
    QStringList asked;
    Core::setSaveFileAsker(
        [&](const QString &caption, const QString &suggested, const QString &filter) {
            // Records the caption, the file name of the suggested path and the filter, so the
            // prompt the user would see can be compared below.
            asked << caption << QFileInfo(suggested).fileName() << filter;
            return target.isEmpty() ? QString() : m_dir.filePath(target);
        });
    // An empty or missing source path fails before the user is asked, which is why asked stays
    // empty after both calls.
    QVERIFY(!Core::saveImage(QString(), "png"));
    QVERIFY(!Core::saveImage(m_dir.filePath("gone.png"), "png"));
    QVERIFY(asked.isEmpty());

    // Counts the write-failure warnings; it is created before the save so a failure reported later
    // on the worker is still counted.
    testing::WarningCounter failed("Core::saveImage: cannot write");
    if (target.startsWith("no/"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Core::saveImage: cannot write"));
    // The return value only says whether the user picked a target. The file itself is written
    // later, so success and failure of the write are checked afterwards.
    QCOMPARE(Core::saveImage(path, ""), !target.isEmpty());
    // Even with an empty format argument the suggested name is "image.png", and the filter offers
    // png, gif and jpg.
    QCOMPARE(asked, (QStringList{"Save Image", "image.png", "Images (*.png *.gif *.jpg)"}));
    if (format.isEmpty()) {
        if (!target.isEmpty())
            QTRY_COMPARE(failed.count(), 1);
        return;
    }
    const QString written = m_dir.filePath(target);
    // The format is read from the written file's contents, so a ".jpg" name holding PNG data would
    // fail here.
    QTRY_COMPARE(QImageReader(written).format(), format);
    QByteArray bytes;
    QTRY_VERIFY(FileUtils::readFile(written, &bytes) && !bytes.isEmpty());
    QCOMPARE(bytes == source, sameBytes);
    QCOMPARE(failed.count(), 0);
    if (target.startsWith("linked")) {
        // The link is gone and a regular file stands in its place, while the file it pointed to
        // still holds the user's text.
        QVERIFY(!QFileInfo(written).isSymLink());
        QVERIFY(FileUtils::readFile(elsewhere, &bytes));
        QCOMPARE(bytes, kept);
    }
}

// Without a hook of its own the session asks through a real save-file dialog.
void TestCoreHelpers::saveImageDefaultAsksWithDialog()
{
    QString title;
    QTimer answer;
    answer.setInterval(10);
    // The dialog runs its own event loop inside saveImage, so the timer is started first and keeps
    // checking every 10 ms until the dialog is visible.
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        answer.stop();
        title = dialog->windowTitle();
        // Rejecting the dialog is the same as the user cancelling, so saveImage returns false.
        dialog->reject();
    });
    answer.start();
    QVERIFY(!Core::saveImage(m_pngPath, "png"));
    QCOMPARE(title, QString("Save Image"));
}

void TestCoreHelpers::chatPicturesFromPeers_data()
{
    QTest::addColumn<QByteArray>("bytes");

    for (const testing::HostilePicture &hostile : testing::hostilePictures()) {
        // Only hostile pictures with no valid size are used here; the others are not expected to
        // be refused by these calls.
        if (!hostile.size.isValid())
            QTest::newRow(hostile.name) << hostile.bytes;
    }
    QByteArray oversized = testing::pictureBytes(Qt::red, "PNG", 8, 8);
    // Ten MiB of zero bytes after a valid PNG pushes the file over the size limit while its first
    // bytes still look like a PNG.
    oversized.append(QByteArray(10 * 1024 * 1024, '\0'));
    QTest::newRow("larger than 10 MiB") << oversized;
}

// A picture in the chat is a file a peer sent: copying, saving or opening it
// reads it as every picture from outside, and refuses it the same way.
void TestCoreHelpers::chatPicturesFromPeers()
{
    QFETCH(QByteArray, bytes);
    const QString path = m_dir.filePath("from-peer.png");
    QVERIFY(writeFile(path, bytes));
    bool asked = false;
    Core::setSaveFileAsker([&](const QString &, const QString &, const QString &) {
        asked = true;
        return m_dir.filePath("saved.png");
    });
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QGuiApplication::clipboard()->clear();
    // One that tells a format the client reads by its first bytes is judged
    // whole on a worker, which walks it: the calls take it, and the worker
    // refuses it, once for each.
    const bool told = bytes.size() <= 10 * 1024 * 1024 && !ImageUtils::formatOf(bytes).isEmpty();
    // Counts every warning starting with "Core::"; when the worker refuses the picture, one
    // warning is expected from each of the three calls.
    testing::WarningCounter refused("Core::");
    QTextImageFormat image;
    image.setName(path);
    if (!told) {
        // When the picture is refused at once, openDocumentImage still warns that the file is not
        // an image, so that message is expected here.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("^Core::openDocumentImage: not an image: .*from-peer.png$"));
    }
    QCOMPARE(Core::copyImage(path), told);
    QCOMPARE(Core::saveImage(path, "png"), told);
    // The user is asked for a target only when the picture passed the first check.
    QCOMPARE(asked, told);
    QCOMPARE(Core::openDocumentImage(image), told);
    if (told)
        QTRY_COMPARE(refused.count(), 3);
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    // After a refusal on either path, the clipboard holds no data, no file was saved and nothing
    // was sent to the desktop.
    QVERIFY(!copied || copied->formats().isEmpty());
    QVERIFY(!QFile::exists(m_dir.filePath("saved.png")));
    QVERIFY(catcher.opened.isEmpty());
    QDesktopServices::unsetUrlHandler("file");
}

// Unlike an avatar, a chat picture is copied and saved at its own size.
void TestCoreHelpers::chatPicturesKeepTheirSize()
{
    const QString path = m_dir.filePath("photo.jpg");
    // 1600 by 1200 is large, so any scaling down on copy or save would show.
    const QByteArray jpeg = testing::pictureBytes(Qt::blue, "JPEG", 1600, 1200);
    QVERIFY(writeFile(path, jpeg));
    QVERIFY(Core::copyImage(path));
    // The JPEG bytes reach the clipboard unchanged under image/jpeg.
    QTRY_COMPARE(clipboardData("image/jpeg"), jpeg);
    Core::setSaveFileAsker(
        [&](const QString &, const QString &, const QString &) { return m_dir.filePath("c.png"); });
    QVERIFY(Core::saveImage(path, "jpg"));
    // The target is named c.png although "jpg" is passed; the saved picture must keep the full
    // 1600 by 1200.
    QTRY_COMPARE(QImageReader(m_dir.filePath("c.png")).size(), QSize(1600, 1200));
}

void TestCoreHelpers::urlsContainsFiles()
{
    const QUrl file = QUrl::fromLocalFile(m_pngPath);
    const QUrl folder = QUrl::fromLocalFile(m_dir.path());
    const QUrl missing = QUrl::fromLocalFile(m_dir.filePath("gone"));
    const QUrl web("http://example.invalid/a.png");
    QVERIFY(!Core::urlsContainsFiles({}));
    // A folder, a missing file and a web URL do not count as files, so a list holding only these
    // gives false.
    QVERIFY(!Core::urlsContainsFiles({folder, missing, web}));
    // One existing local file is enough to make the whole list count.
    QVERIFY(Core::urlsContainsFiles({folder, missing, file}));
}

void TestCoreHelpers::validators_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("mobile");
    QTest::addColumn<bool>("email");
    QTest::addColumn<bool>("passwd");
    // A mobile number has 11 characters and starts with one of the accepted prefixes; 140, 154 and
    // 184 are refused.
    QTest::newRow("mobile 139") << "13912345678" << true << false << true;
    QTest::newRow("mobile 189") << "18900000000" << true << false << true;
    QTest::newRow("mobile 145") << "14500000000" << true << false << true;
    QTest::newRow("prefix 140 refused") << "14012345678" << false << false << true;
    QTest::newRow("prefix 154 refused") << "15412345678" << false << false << true;
    QTest::newRow("prefix 184 refused") << "18412345678" << false << false << true;
    // Only the prefix and the length are checked here, so letters after an accepted prefix still
    // pass as a mobile number.
    QTest::newRow("letters after prefix") << "139abcdefgh" << true << false << true;
    QTest::newRow("12 digits") << "139123456789" << false << false << true;
    QTest::newRow("10 digits") << "1391234567" << false << false << true;
    // An e-mail needs exactly one "@", with text on both sides.
    QTest::newRow("email") << "a.b@c.cn" << false << true << false;
    QTest::newRow("two ats") << "a@b@c" << false << false << false;
    QTest::newRow("no local part") << "@c.cn" << false << false << false;
    QTest::newRow("no domain") << "abc@" << false << false << false;
    // A password has 6 to 15 ASCII letters or digits; symbols, a newline or a non-ASCII letter
    // make it invalid.
    QTest::newRow("passwd 6") << "abc123" << false << false << true;
    QTest::newRow("passwd 15") << "ABCDEFGHIJ12345" << false << false << true;
    QTest::newRow("passwd 5") << "abc12" << false << false << false;
    QTest::newRow("passwd 16") << "ABCDEFGHIJ123456" << false << false << false;
    QTest::newRow("passwd symbol") << "abc12!" << false << false << false;
    QTest::newRow("passwd newline") << "abc123\n" << false << false << false;
    QTest::newRow("passwd non-ascii") << QString::fromUtf8("abc12é") << false << false << false;
    QTest::newRow("empty") << "" << false << false << false;
}

void TestCoreHelpers::validators()
{
    QFETCH(QString, text);
    QFETCH(bool, mobile);
    QFETCH(bool, email);
    QFETCH(bool, passwd);
    QCOMPARE(Core::isValidMobile(text), mobile);
    QCOMPARE(Core::isValidEmail(text), email);
    QCOMPARE(Core::isValidPasswd(text), passwd);
    // An account name is valid when it is a valid mobile number or a valid e-mail address.
    QCOMPARE(Core::isValidAccount(text), mobile || email);
}

void TestCoreHelpers::urlStart_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("prefix");
    // When no link start is found the result is -1, and the prefix argument is left as it was.
    QTest::newRow("none keeps prefix") << "no link here" << -1 << "unchanged";
    QTest::newRow("www") << "see www.a.cn" << 4 << "www.";
    QTest::newRow("http before www") << "go http://www.a.cn" << 3 << "http://";
    QTest::newRow("https") << "https://a.cn" << 0 << "https://";
    // Prefixes are matched without regard to case, and the lowercase form is returned.
    QTest::newRow("case-insensitive") << "x HTTP://A" << 2 << "http://";
    QTest::newRow("earliest wins") << "www.b https://c" << 0 << "www.";
    QTest::newRow("later http") << "https://a http://b" << 0 << "https://";
}

void TestCoreHelpers::urlStart()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QFETCH(QString, prefix);
    QString found = "unchanged";
    QCOMPARE(Core::urlStartIndex(text, found), index);
    QCOMPARE(found, prefix);
}

void TestCoreHelpers::urlEnd_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("index");
    QTest::newRow("space") << "www.a.cn next" << 0 << 8;
    QTest::newRow("line feed") << "a\nb" << 0 << 1;
    QTest::newRow("carriage return") << "ab\r" << 0 << 2;
    // A tab does not end a URL, so with no other end the result is -1.
    QTest::newRow("tab is not an end") << "a\tb" << 0 << -1;
    QTest::newRow("at start") << " a" << 0 << 0;
    // The search begins at the given start index: in "a b c" from 2 the first space found is at 3.
    QTest::newRow("after start") << "a b c" << 2 << 3;
    QTest::newRow("none") << "abc" << 0 << -1;
}

void TestCoreHelpers::urlEnd()
{
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, index);
    QCOMPARE(Core::urlEndIndex(text, start), index);
}

void TestCoreHelpers::httpUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("url");
    QTest::newRow("plain") << "http://a.cn/x?y=1"
                           << "http://" << true;
    // The text must be longer than the prefix; the prefix alone is not a URL.
    QTest::newRow("prefix only") << "http://"
                                 << "http://" << false;
    // Unlike urlStartIndex, the prefix match here is case-sensitive.
    QTest::newRow("case-sensitive prefix") << "HTTP://a"
                                           << "http://" << false;
    // Characters up to code 254 are accepted; code 255 and anything beyond, such as Chinese
    // characters, make the text not a URL.
    QTest::newRow("latin-1 254") << QString("http://a") + QChar(254) << "http://" << true;
    QTest::newRow("code 255") << QString("http://a") + QChar(255) << "http://" << false;
    QTest::newRow("chinese") << QString::fromUtf8("www.中文.cn") << "www." << false;
}

void TestCoreHelpers::httpUrl()
{
    QFETCH(QString, text);
    QFETCH(QString, prefix);
    QFETCH(bool, url);
    QCOMPARE(Core::isHttpUrl(text, prefix), url);
}

void TestCoreHelpers::lineBreaks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("replaced");
    QTest::newRow("none") << "abc"
                          << "abc";
    QTest::newRow("lf") << "a\nb"
                        << "a<br>b";
    // "\r\n" is one break, while "\n\r" is two, since a carriage return counts on its own only
    // when no line feed follows it.
    QTest::newRow("crlf is one") << "a\r\nb"
                                 << "a<br>b";
    QTest::newRow("cr") << "a\rb"
                        << "a<br>b";
    QTest::newRow("lf cr is two") << "a\n\rb"
                                  << "a<br><br>b";
    // "\r\n", then "\n", then "\r" give three breaks.
    QTest::newRow("mixed") << "\r\n\n\r"
                           << "<br><br><br>";
}

void TestCoreHelpers::lineBreaks()
{
    QFETCH(QString, text);
    QFETCH(QString, replaced);
    QCOMPARE(Core::replacedNewLine(text, "<br>"), replaced);
    // The second identical call must give the same text.
    QCOMPARE(Core::replacedNewLine(text, "<br>"), replaced);
}

void TestCoreHelpers::wrapText_data()
{
    QTest::addColumn<QString>("text");
    // The pixel width passed in is this number times the advance of "a" in the system fixed font,
    // so the rows do not depend on the font's size.
    QTest::addColumn<int>("widthInChars"); // the width, in advances of "a"
    QTest::addColumn<QString>("wrapped");
    QTest::newRow("empty") << "" << 3 << "";
    QTest::newRow("exact width") << "aaaaaa" << 3 << "aaa\naaa";
    QTest::newRow("rest line") << "aaaaaaa" << 3 << "aaa\naaa\na";
    QTest::newRow("one per line") << "aaaa" << 1 << "a\na\na\na";
    QTest::newRow("shorter than width") << "aa" << 5 << "aa";
    // Even with zero width each line holds at least one character, so the text never loops or
    // disappears.
    QTest::newRow("wider character alone") << "aaa" << 0 << "a\na\na";
}

void TestCoreHelpers::wrapText()
{
    QFETCH(QString, text);
    QFETCH(int, widthInChars);
    QFETCH(QString, wrapped);
    const QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A fixed-width font gives every letter the same advance, so three advances fit exactly three
    // characters.
    const int advance = QFontMetrics(font).horizontalAdvance(QLatin1Char('a'));
    QVERIFY(advance > 0);
    QCOMPARE(Core::wrapText(font, text, widthInChars * advance), wrapped);
}

// Cutting between the halves of an emoji would leave two broken lines.
void TestCoreHelpers::wrapKeepsSurrogatePairs()
{
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80");
    // A width of 1 pixel forces a break after every character; each emoji is two UTF-16 units and
    // must stay whole on its own line.
    const QString wrapped = Core::wrapText(QFont(), emoji + emoji + emoji, 1);
    QCOMPARE(wrapped, emoji + "\n" + emoji + "\n" + emoji);
}

QTEST_MAIN(TestCoreHelpers)
#include "tst_corehelpers.moc"
