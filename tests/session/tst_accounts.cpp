#include "session/account.h"
#include "session/accountscache.h"
#include "session/datapaths.h"
#include "session/fileutils.h"
#include "session/globalsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include "../support/picturebytes.h"
#include "../support/warningcounter.h"
#include "sessiontesthelpers.h"

namespace {

QString accountsFile()
{
    return DataPaths::dataDir() + "accounts.xml";
}

Account makeAccount(const QString &name, const QString &passwd, int status, const QString &uid,
    const QImage &avatar = QImage())
{
    Account account;
    account.setAccountName(name);
    account.setPasswd(passwd);
    account.setStatus(status);
    account.setUid(uid);
    account.setAvatar(avatar);
    return account;
}

QImage solidImage(const QColor &colour)
{
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

QByteArray pngBase64(const QImage &image)
{
    return AccountsCache::getImageByteArray(image, "PNG").toBase64();
}

QImage argb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Gives the text to the cache and waits until it is taken: whether it read
// as accounts.
bool readText(AccountsCache &cache, const QByteArray &text)
{
    const auto result = std::make_shared<QVariant>();
    if (!cache.fromStream(text, [result](bool read) { *result = read; }))
        return false;
    return veltotest::waitUntil([&] { return result->isValid(); }) && result->toBool();
}

} // namespace

class TestAccounts : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void accountDefaults();
    void accountValidity_data();
    void accountValidity();

    void xorScrambling_data();
    void xorScrambling();

    // The file is shared with the manager program byte for byte: the exact
    // text for a fixed list, then read back into a fresh cache.
    void exactFileAndReadBack();
    void fileIsPrivate();
    void indexOrderSurvivesRoundTrip();
    void addMovesToFrontAndReplaces();
    void deletePasswordKeepsAccount();
    void deleteAbsentSchedulesNothing();

    void readingEdgeCases();
    void readOffTheMainThread();
    void changesWhileReadingKept();
    void textsBeyondTheBoundRefused();
    void textBeyondASettingsFileRead();
    void cacheGoneWhileReading();
    void pictures_data();
    void pictures();
    void fileThatIsNoFile();
    void invalidAccountsLeftOut();
    void unreadableFileKeptAside_data();
    void unreadableFileKeptAside();
    void writeFailureKeepsList();
    void changeJustBeforeQuitIsWritten();

    void clientModeLoadRequestsInsteadOfReading();
    void clientModeHoldsSavesUntilFirstReply();
    void clientModeReplyBeforePendingSave();

    // The manager may run without any screen: no crash, positions kept as stored.
    void globalSettingsWithoutScreen();

private:
    QString m_nameOf65;
};

void TestAccounts::init()
{
    QFile::remove(accountsFile());
    QFile::remove(accountsFile() + ".bad");
    m_nameOf65 = QString(65, QLatin1Char('n'));
}

// A new record is an online account without name, password or avatar of its own.
void TestAccounts::accountDefaults()
{
    Account account;
    QCOMPARE(account.status(), 1);
    QVERIFY(account.accountName().isEmpty());
    QVERIFY(account.passwd().isEmpty());
    QVERIFY(account.uid().isEmpty());
    const QImage builtIn(":/images/avatar.png");
    QVERIFY(!builtIn.isNull());
    QCOMPARE(account.avatar(), builtIn);

    Account copy = account;
    copy.setAvatar(solidImage(Qt::red));
    copy.setAccountName("changed");
    QCOMPARE(copy.avatar(), solidImage(Qt::red));
    QCOMPARE(account.avatar(), builtIn);
    QVERIFY(account.accountName().isEmpty());
    copy.setAvatar(QImage());
    QCOMPARE(copy.avatar(), builtIn);
}

void TestAccounts::accountValidity_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("passwd");
    QTest::addColumn<bool>("valid");
    QTest::newRow("64 and 64") << QString(64, 'a') << QString(64, 'p') << true;
    QTest::newRow("65-character name") << QString(65, 'a') << "p" << false;
    QTest::newRow("65-character password") << "a" << QString(65, 'p') << false;
    QTest::newRow("empty name") << ""
                                << "p" << false;
    QTest::newRow("empty password") << "a"
                                    << "" << true;
    QTest::newRow("chinese name") << QString::fromUtf8("张三") << "p" << true;
    QTest::newRow("dot dot") << ".."
                             << "p" << false;
    QTest::newRow("dot") << "."
                         << "p" << false;
    QTest::newRow("slash") << "../other"
                           << "p" << false;
    QTest::newRow("backslash") << "a\\b"
                               << "p" << false;
    QTest::newRow("control character") << "a\x01"
                                       << "p" << false;
    QTest::newRow("lone surrogate") << QString("a") + QChar(0xd800) << "p" << false;
}

void TestAccounts::accountValidity()
{
    QFETCH(QString, name);
    QFETCH(QString, passwd);
    QFETCH(bool, valid);
    QCOMPARE(makeAccount(name, passwd, 1, "").isValid(), valid);
}

void TestAccounts::xorScrambling_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("passwd");
    QTest::addColumn<QByteArray>("base64");
    QTest::newRow("plain") << "alice"
                           << "secret" << QByteArray("EgkKEQAV");
    QTest::newRow("password longer than name") << "ab"
                                               << "abc" << QByteArray("AAAC");
    QTest::newRow("name longer than password") << "abcdefgh"
                                               << "xy" << QByteArray("GRs=");
    QTest::newRow("non-ascii") << QString::fromUtf8("张三") << QString::fromUtf8("密码1")
                               << QByteArray("ABMmAxgI1A==");
    QTest::newRow("zero bytes") << "bob"
                                << "bo" << QByteArray("AAA=");
    QTest::newRow("empty password") << "a"
                                    << "" << QByteArray("");
}

void TestAccounts::xorScrambling()
{
    QFETCH(QString, name);
    QFETCH(QString, passwd);
    QFETCH(QByteArray, base64);
    const QByteArray scrambled = AccountsCache::calculateXor(passwd.toUtf8(), name.toUtf8());
    QCOMPARE(scrambled.toBase64(), base64);
    QCOMPARE(AccountsCache::calculateXor(scrambled, name.toUtf8()), passwd.toUtf8());

    AccountsCache writer;
    writer.addAccount(makeAccount(name, passwd, 1, ""));
    AccountsCache reader;
    QVERIFY(readText(reader, writer.toStream()));
    QVERIFY(writer.toStream().contains("<password>" + base64 + "</password>"));
    QCOMPARE(reader.account(name).passwd(), passwd);
}

void TestAccounts::exactFileAndReadBack()
{
    const QImage red = solidImage(QColor(255, 0, 0));
    AccountsCache cache;
    cache.addAccount(makeAccount("bob", "bo", 4, "u-2", red));
    cache.addAccount(makeAccount("x&<y>", "p", 0, "a<b>&c"));
    QTRY_VERIFY(QFileInfo::exists(accountsFile()));

    const QByteArray defaultAvatar = pngBase64(Account().avatar());
    const QByteArray expected = "<accounts>"
                                "<account><accountName>bob</accountName><password>AAA=</password>"
                                "<status>4</status><avatar>"
        + pngBase64(red)
        + "</avatar><uid>u-2</uid></account>"
          "<account><accountName>x&amp;&lt;y&gt;</accountName><password>CA==</password>"
          "<status>0</status><avatar>"
        + defaultAvatar
        + "</avatar><uid>a&lt;b&gt;&amp;c</uid></account>"
          "</accounts>";
    QTRY_COMPARE(fileContent(accountsFile()), expected);
    QCOMPARE(cache.toStream(), expected);

    AccountsCache reader;
    QSignalSpy decoded(&reader, &AccountsCache::avatarDecoded);
    reader.load();
    QTRY_VERIFY(!reader.isReading());
    QCOMPARE(reader.getAccounts(), (QStringList{"x&<y>", "bob"}));
    QTRY_COMPARE(decoded.count(), 2);
    const Account bob = reader.account("bob");
    QCOMPARE(bob.passwd(), QString("bo"));
    QCOMPARE(bob.status(), 4);
    QCOMPARE(bob.uid(), QString("u-2"));
    QCOMPARE(argb(bob.avatar()), argb(red));
    const Account other = reader.account("x&<y>");
    QCOMPARE(other.passwd(), QString("p"));
    QCOMPARE(other.status(), 0);
    QCOMPARE(other.uid(), QString("a<b>&c"));
    // Written with the default picture, read back as a picture of its own.
    QCOMPARE(argb(other.avatar()), argb(Account().avatar()));
    QCOMPARE(reader.toStream(), expected);
}

void TestAccounts::fileIsPrivate()
{
    AccountsCache cache;
    cache.addAccount(makeAccount("alice", "secret", 1, ""));
    QTRY_VERIFY(QFileInfo::exists(accountsFile()));
    QCOMPARE(modeOf(accountsFile()), 0600);
    QCOMPARE(modeOf(DataPaths::dataDir()), 0700);
}

void TestAccounts::indexOrderSurvivesRoundTrip()
{
    AccountsCache cache;
    cache.addAccount(makeAccount("C", "", 1, ""));
    cache.addAccount(makeAccount("B", "", 1, ""));
    cache.addAccount(makeAccount("A", "", 1, ""));
    QCOMPARE(cache.getAccounts(), (QStringList{"A", "B", "C"}));
    const QByteArray text = cache.toStream();
    QVERIFY(text.indexOf(">C<") < text.indexOf(">B<"));
    QVERIFY(text.indexOf(">B<") < text.indexOf(">A<"));
    AccountsCache reader;
    QVERIFY(readText(reader, text));
    QCOMPARE(reader.getAccounts(), (QStringList{"A", "B", "C"}));
}

void TestAccounts::addMovesToFrontAndReplaces()
{
    AccountsCache cache;
    cache.addAccount(makeAccount("A", "pa", 1, "ua"));
    cache.addAccount(makeAccount("B", "pb", 1, "ub"));
    cache.addAccount(makeAccount("A", "new", 4, "ua2", solidImage(Qt::blue)));
    QCOMPARE(cache.getAccounts(), (QStringList{"A", "B"}));
    const Account a = cache.account("A");
    QCOMPARE(a.passwd(), QString("new"));
    QCOMPARE(a.status(), 4);
    QCOMPARE(a.uid(), QString("ua2"));
    QCOMPARE(a.avatar(), solidImage(Qt::blue));
    QVERIFY(cache.contains("A"));
    QVERIFY(!cache.contains("a"));
    // An unknown name gives a default record carrying that name.
    const Account unknown = cache.account("nobody");
    QCOMPARE(unknown.accountName(), QString("nobody"));
    QCOMPARE(unknown.status(), 1);
}

void TestAccounts::deletePasswordKeepsAccount()
{
    AccountsCache cache;
    cache.addAccount(makeAccount("A", "secret", 2, "ua", solidImage(Qt::green)));
    cache.deleteAccountPW("A");
    QTRY_VERIFY(fileContent(accountsFile()).contains("<password></password>"));
    AccountsCache reader;
    QSignalSpy decoded(&reader, &AccountsCache::avatarDecoded);
    reader.load();
    QTRY_COMPARE(decoded.count(), 1);
    const Account a = reader.account("A");
    QVERIFY(a.passwd().isEmpty());
    QCOMPARE(a.status(), 2);
    QCOMPARE(a.uid(), QString("ua"));
    QCOMPARE(argb(a.avatar()), argb(solidImage(Qt::green)));

    cache.delAccount("A");
    QTRY_COMPARE(fileContent(accountsFile()), QByteArray("<accounts></accounts>"));
}

void TestAccounts::deleteAbsentSchedulesNothing()
{
    AccountsCache cache;
    cache.setClient(true);
    QVERIFY(readText(cache, "<accounts/>"));
    QSignalSpy saves(&cache, &AccountsCache::saveRequest);
    cache.delAccount("ghost");
    cache.deleteAccountPW("ghost");
    cache.addAccount(makeAccount("real", "", 1, ""));
    // Only the add leads to a save.
    QTRY_COMPARE(saves.size(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(saves.size(), 1);
}

void TestAccounts::readingEdgeCases()
{
    AccountsCache cache;
    cache.addAccount(makeAccount("stale", "", 1, ""));
    const QByteArray text = "<saved xmlns=''>"
                            "<account><password>AAA=</password></account>"
                            "<account><accountName></accountName></account>"
                            "<account><accountName>first</accountName><password>Zg=\n=</password>"
                            "<status>busy</status><uid>1</uid></account>"
                            "<other><accountName>ignored</accountName></other>"
                            "<account><accountName>dup</accountName><uid>early</uid></account>"
                            "<account><accountName>dup</accountName><uid>late</uid></account>"
                            "</saved>";
    QVERIFY(readText(cache, text));
    QCOMPARE(cache.getAccounts(), (QStringList{"dup", "dup", "first"}));
    // The later of two equal names is the one found.
    QCOMPARE(cache.account("dup").uid(), QString("late"));
    const Account first = cache.account("first");
    QCOMPARE(first.status(), 0);
    // "Zg==" with a stray line break is still base64 of "f"; "f" ^ "f" is zero.
    QCOMPARE(first.passwd(), QString());
    QCOMPARE(first.avatar(), Account().avatar());
    QCOMPARE(first.uid(), QString("1"));
}

// The text carries every account's picture in Base64, a megabyte or more:
// the call returns before it is read, and the texts are taken in the order
// given, each before what waits for it.
void TestAccounts::readOffTheMainThread()
{
    AccountsCache cache;
    cache.addAccount(makeAccount("old", "", 1, ""));
    QStringList order;
    QVERIFY(cache.fromStream(
        "<accounts><account><accountName>first</accountName></account></accounts>", [&](bool read) {
            order << QString("first %1 %2").arg(read).arg(cache.getAccounts().join(','));
        }));
    QVERIFY(cache.isReading());
    QCOMPARE(cache.getAccounts(), QStringList{"old"});
    cache.whenRead(&cache, [&] { order << "after first"; });
    QVERIFY(cache.fromStream("<accounts><account>", [&](bool read) {
        order << QString("broken %1 %2").arg(read).arg(cache.getAccounts().join(','));
    }));
    QVERIFY(cache.fromStream(
        "<accounts><account><accountName>third</accountName></account></accounts>"));
    cache.whenRead(&cache, [&] { order << "after third " + cache.getAccounts().join(','); });
    auto *gone = new QObject;
    cache.whenRead(gone, [&] { order << "for an object gone"; });
    delete gone;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^AccountsCache::fromStream"));
    QTRY_VERIFY(!cache.isReading());
    QCOMPARE(order,
        (QStringList{"first 1 first", "after first", "broken 0 first", "after third third"}));
    // Nothing waits: at once.
    cache.whenRead(&cache, [&] { order << "now"; });
    QCOMPARE(order.last(), QString("now"));
}

// A change or a save asked for while a text is being read is not lost to
// it: the change is made again on the list read, which is what is written.
void TestAccounts::changesWhileReadingKept()
{
    AccountsCache cache;
    QVERIFY(cache.fromStream(
        "<accounts><account><accountName>read</accountName></account></accounts>"));
    cache.addAccount(makeAccount("added", "", 1, ""));
    cache.save();
    QCOMPARE(cache.getAccounts(), QStringList{"added"});
    QTRY_VERIFY(!cache.isReading());
    QCOMPARE(cache.getAccounts(), (QStringList{"added", "read"}));
    QTRY_COMPARE(fileContent(accountsFile()), cache.toStream());
}

// What waits to be read is bounded: a text above the bound, or one more
// than the bound can hold beside the one being read, is refused at once.
void TestAccounts::textsBeyondTheBoundRefused()
{
    AccountsCache cache;
    // Two texts refused at once, and the two read, which are no accounts.
    for (int i = 0; i < 4; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^AccountsCache::fromStream"));
    QVERIFY(!cache.fromStream(QByteArray(AccountsCache::maxStreamBytes + 1, ' ')));
    QVERIFY(!cache.isReading());

    const QByteArray largest(AccountsCache::maxStreamBytes, ' ');
    QVERIFY(cache.fromStream(largest));
    QVERIFY(cache.fromStream(largest));
    QVERIFY(!cache.fromStream("<accounts/>"));
    // Two texts at the bound take seconds of a worker each, many on a busy
    // machine.
    QTRY_VERIFY_WITH_TIMEOUT(!cache.isReading(), 4 * veltotest::waitTimeout());
    QVERIFY(readText(cache, "<accounts/>"));
}

// The cache may go while its text is read (the program quits): the text is
// dropped when read, and nothing waits for it.
// A list longer than a settings file may be (pictures make it long) is
// still read whole.
void TestAccounts::textBeyondASettingsFileRead()
{
    AccountsCache cache;
    const QByteArray head = "<accounts><account><accountName>big</accountName></account>";
    const QByteArray tail = "</accounts>";
    const QByteArray text = head + QByteArray(int(FileUtils::maxSettingsFileBytes) + 1, ' ') + tail;
    QVERIFY(readText(cache, text));
    QCOMPARE(cache.getAccounts(), QStringList{"big"});
}

void TestAccounts::cacheGoneWhileReading()
{
    QByteArray text = "<accounts>";
    for (int i = 0; i < 20; ++i) {
        text += "<account><accountName>a" + QByteArray::number(i) + "</accountName><avatar>"
            + testing::pictureBytes(Qt::red, "PNG", 256, 256).toBase64() + "</avatar></account>";
    }
    text += "</accounts>";
    bool taken = false;
    auto *cache = new AccountsCache;
    QVERIFY(cache->fromStream(text, [&](bool) { taken = true; }));
    delete cache;
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QVERIFY(!taken);
}

void TestAccounts::pictures_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QSize>("size");

    QTest::newRow("an avatar") << testing::pictureBytes(Qt::red, "PNG", 48, 32) << QSize(48, 32);
    QTest::newRow("a large photo is scaled down")
        << testing::pictureBytes(Qt::red, "JPEG", 2048, 1024) << QSize(64, 32);
    QTest::newRow("claims 8193 x 8193") << testing::claimingJpeg(8193, 8193) << QSize();
    QTest::newRow("claims 20000 x 20000") << testing::claimingJpeg(20000, 20000) << QSize();
    for (const testing::HostilePicture &hostile : testing::hostilePictures()) {
        QTest::newRow(hostile.name)
            << hostile.bytes
            << (hostile.size.isValid() ? hostile.size.scaled(64, 64, Qt::KeepAspectRatio)
                                       : QSize());
    }
}

// A few hundred bytes in the file (or in the text from the local socket) can
// claim gigapixels, unpack to gigabytes or lie about their size: such a
// picture is refused before it is decoded, and the account shows the
// built-in one. What is taken is decoded off the main thread, at the size an
// avatar is shown; the text keeps the bytes as they came either way.
void TestAccounts::pictures()
{
    QFETCH(QByteArray, picture);
    QFETCH(QSize, size);

    AccountsCache cache;
    QSignalSpy decoded(&cache, &AccountsCache::avatarDecoded);
    testing::WarningCounter refused("AccountsCache::fromStream: refused");
    if (!size.isValid())
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("AccountsCache::fromStream: refused"));
    const QByteArray text = "<accounts><account><accountName>a</accountName><password></password>"
                            "<status>1</status><avatar>"
        + picture.toBase64() + "</avatar><uid></uid></account></accounts>";
    QImage shownFirst;
    QVERIFY(cache.fromStream(text, [&](bool) { shownFirst = cache.account("a").avatar(); }));
    QTRY_COMPARE(decoded.count() + refused.count(), 1);
    QCOMPARE(shownFirst, Account().avatar());
    const QImage avatar = cache.account("a").avatar();
    if (size.isValid())
        QCOMPARE(avatar.size(), size);
    else
        QCOMPARE(avatar, Account().avatar());
    QCOMPARE(cache.toStream(), text);
}

// A device or a pipe in the file's place is not read: it would never end or
// never answer.
void TestAccounts::fileThatIsNoFile()
{
    QFile::remove(accountsFile());
    QVERIFY(QFile::link("/dev/zero", accountsFile()));
    AccountsCache cache;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("FileUtils::readFile: skipped"));
    cache.load();
    QVERIFY(cache.getAccounts().isEmpty());
    QVERIFY(QFile::remove(accountsFile()));
}

void TestAccounts::invalidAccountsLeftOut()
{
    AccountsCache cache;
    cache.addAccount(makeAccount("ok", "", 1, ""));
    cache.addAccount(makeAccount("long", QString(65, 'p'), 1, ""));
    cache.addAccount(makeAccount("..", "", 1, ""));
    // Kept in memory, left out of every written text.
    QCOMPARE(cache.getAccounts(), (QStringList{"..", "long", "ok"}));
    AccountsCache reader;
    QVERIFY(readText(reader, cache.toStream()));
    QCOMPARE(reader.getAccounts(), QStringList{"ok"});
    // Also when such an account arrives in a text.
    QVERIFY(readText(reader,
        "<accounts><account><accountName>../x</accountName></account>"
        "<account><accountName>"
            + m_nameOf65.toUtf8() + "</accountName></account></accounts>"));
    QVERIFY(reader.getAccounts().isEmpty());
}

void TestAccounts::unreadableFileKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("cut off") << QByteArray("<accounts><account><accountName>a</accountN");
    QTest::newRow("not xml") << QByteArray("this is not xml");
    QTest::newRow("mismatched") << QByteArray("<accounts></account>");
    QTest::newRow("two roots") << QByteArray("<accounts/><accounts/>");
}

// An unreadable file is neither lost nor taken for an empty list to save over.
void TestAccounts::unreadableFileKeptAside()
{
    QFETCH(QByteArray, content);
    QVERIFY(writeFile(accountsFile(), content));
    AccountsCache cache;
    cache.load();
    QTRY_VERIFY(!cache.isReading());
    QVERIFY(cache.getAccounts().isEmpty());
    QVERIFY(!QFileInfo::exists(accountsFile()));
    QCOMPARE(fileContent(accountsFile() + ".bad"), content);
    QVERIFY(!readText(cache, content));
}

void TestAccounts::writeFailureKeepsList()
{
    // A folder in the file's place makes every write fail.
    QVERIFY(QDir().mkpath(accountsFile()));
    AccountsCache cache;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("FileUtils::writeAtomically"));
    cache.addAccount(makeAccount("A", "", 1, ""));
    QCoreApplication::processEvents();
    QVERIFY(QFileInfo(accountsFile()).isDir());
    QCOMPARE(cache.getAccounts(), QStringList{"A"});
    QVERIFY(QDir().rmdir(accountsFile()));
}

// The save runs on the next pass of the event loop; a change made in the last
// event before the program quits must not be lost with that pass.
void TestAccounts::changeJustBeforeQuitIsWritten()
{
    AccountsCache cache;
    QTimer::singleShot(0, &cache, [&cache] {
        cache.addAccount(makeAccount("late", "pw", 1, "u"));
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    QVERIFY(fileContent(accountsFile()).contains("<accountName>late</accountName>"));
}

void TestAccounts::clientModeLoadRequestsInsteadOfReading()
{
    AccountsCache owner;
    owner.addAccount(makeAccount("saved", "pw", 1, ""));
    QTRY_VERIFY(QFileInfo::exists(accountsFile()));
    const QByteArray onDisk = fileContent(accountsFile());

    AccountsCache cache;
    cache.setClient(true);
    QVERIFY(cache.isClient());
    QSignalSpy loads(&cache, &AccountsCache::loadRequest);
    cache.load();
    QCOMPARE(loads.size(), 1);
    QVERIFY(cache.getAccounts().isEmpty());

    // The owner's reply is applied; changes then travel as whole texts, not to the file.
    QSignalSpy saves(&cache, &AccountsCache::saveRequest);
    QVERIFY(readText(cache, owner.toStream()));
    cache.addAccount(makeAccount("new", "pw2", 2, ""));
    QTRY_COMPARE(saves.size(), 1);
    const QByteArray sent = saves.at(0).at(0).toByteArray();
    QCOMPARE(sent, cache.toStream());
    QCOMPARE(fileContent(accountsFile()), onDisk);

    owner.fromStream(sent);
    owner.save();
    QTRY_COMPARE(fileContent(accountsFile()), sent);
}

// Until the manager's list has arrived, a save would replace the saved
// accounts with whatever little the instance knows: changes wait for that list
// and go back merged with it, in one save.
void TestAccounts::clientModeHoldsSavesUntilFirstReply()
{
    AccountsCache cache;
    cache.setClient(true);
    QSignalSpy saves(&cache, &AccountsCache::saveRequest);
    cache.load();
    cache.addAccount(makeAccount("early", "", 1, ""));
    cache.save();
    QCoreApplication::processEvents();
    QVERIFY(!readText(cache, "<accounts><account>")); // a broken reply does not count
    cache.save();
    QCoreApplication::processEvents();
    QCOMPARE(saves.size(), 0);

    QVERIFY(cache.fromStream(
        "<accounts><account><accountName>kept</accountName></account></accounts>"));
    QTRY_COMPARE(saves.size(), 1);
    QCOMPARE(cache.getAccounts(), (QStringList{"early", "kept"}));
    QCOMPARE(saves.at(0).at(0).toByteArray(), cache.toStream());

    // Later replies replace the list as they are.
    QVERIFY(readText(cache, "<accounts/>"));
    QCoreApplication::processEvents();
    QCOMPARE(saves.size(), 1);
    QVERIFY(cache.getAccounts().isEmpty());
}

// A reply that comes before the save of the early change has run is merged
// all the same, and only one save goes out.
void TestAccounts::clientModeReplyBeforePendingSave()
{
    AccountsCache cache;
    cache.setClient(true);
    QSignalSpy saves(&cache, &AccountsCache::saveRequest);
    cache.addAccount(makeAccount("early", "", 1, ""));
    cache.delAccount("ghost"); // nothing to delete: nothing to hold
    QVERIFY(cache.fromStream("<accounts><account><accountName>ghost</accountName></account>"
                             "</accounts>"));
    QTRY_COMPARE(saves.size(), 1);
    QCOMPARE(cache.getAccounts(), (QStringList{"early", "ghost"}));
    QVERIFY(!QTest::qWaitFor([&] { return saves.size() > 1; }, 50));
}

void TestAccounts::globalSettingsWithoutScreen()
{
    GlobalSettings &settings = GlobalSettings::instance();
    QCOMPARE(settings.mainWindowPos(), QPoint());
    QVERIFY(settings.fromStream("<globalsettings><mainwindow_pos>10,99999</mainwindow_pos>"
                                "</globalsettings>"));
    QCOMPARE(settings.mainWindowPos(), QPoint(10, 99999));
}

QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_accounts.moc"
