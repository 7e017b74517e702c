/*
 * Checks that a settings object whose setClient(true) has been called, and which has asked a
 * manager for its copy, merges changes made before the reply arrives with that copy and then sends
 * exactly one save. ManagerEnd listens on a local socket, answers each load request with its copy
 * callback and passes each saved payload to its saved callback. InstanceEnd turns the settings
 * object's loadRequest and saveRequest signals into frames and feeds each Reply frame into
 * fromStream. Both ends use sendFrame and readFrames, and the manager must be listening before the
 * instance connects.
 */
#include "session/account.h"
#include "session/accountscache.h"
#include "session/datapaths.h"
#include "session/globalsettings.h"

#include <QDataStream>
#include <QDomDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

#include "sessiontesthelpers.h"

namespace {

// Each frame starts with the kind as one quint8, followed by the payload.
enum Kind : quint8 { LoadRequest = 1, SaveRequest = 2, Reply = 3 };

// Both ends speak in frames of (kind, bytes) through QDataStream.
void sendFrame(QLocalSocket *socket, Kind kind, const QByteArray &payload = QByteArray())
{
    QDataStream out(socket);
    // QDataStream writes a QByteArray as a 32-bit length and then its bytes, so the reader can
    // tell when a whole frame has arrived.
    out << quint8(kind) << payload;
}

// Calls handle for every whole frame that has arrived on the socket.
void readFrames(QLocalSocket *socket, const std::function<void(Kind, const QByteArray &)> &handle)
{
    QDataStream in(socket);
    for (;;) {
        // If the buffered bytes stop partway through a frame, commitTransaction fails and rewinds
        // to the frame's start, so the rest is read on a later readyRead. The loop also drains
        // several frames that arrived together.
        in.startTransaction();
        quint8 kind = 0;
        QByteArray payload;
        in >> kind >> payload;
        if (!in.commitTransaction())
            return;
        handle(Kind(kind), payload);
    }
}

// The manager's side: answers each load request with its copy of the text and
// hands each saved text on to its owner.
class ManagerEnd : public QObject
{
public:
    // Both callbacks must be set before a client sends anything, because calling an empty
    // std::function throws.
    std::function<QByteArray()> copy;
    std::function<void(const QByteArray &)> saved;

    bool listen()
    {
        // Removes a socket file left over from an earlier run so that listen can bind the same
        // name again.
        QLocalServer::removeServer(name());
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            QLocalSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                readFrames(socket, [this, socket](Kind kind, const QByteArray &payload) {
                    // Each load gets whatever copy() returns at that moment, so later replies show
                    // the owner's latest state.
                    if (kind == LoadRequest)
                        sendFrame(socket, Reply, copy());
                    else if (kind == SaveRequest)
                        saved(payload);
                });
            });
        });
        return m_server.listen(name());
    }

    // Both ends build the name from testRoot(), so they meet on the same path.
    static QString name() { return testRoot() + QStringLiteral("/relay.sock"); }

private:
    QLocalServer m_server;
};

// The instance program's side: relays the requests of one settings object and
// feeds the manager's replies back into it.
template<typename Settings>
class InstanceEnd : public QObject
{
public:
    // settings is not owned here and must outlive this object. The connections end when this
    // object is destroyed, because it is their context.
    explicit InstanceEnd(Settings *settings)
    {
        connect(
            settings, &Settings::loadRequest, this, [this] { sendFrame(&m_socket, LoadRequest); });
        connect(settings, &Settings::saveRequest, this,
            [this](const QByteArray &text) { sendFrame(&m_socket, SaveRequest, text); });
        connect(&m_socket, &QLocalSocket::readyRead, this, [this, settings] {
            readFrames(&m_socket, [settings](Kind kind, const QByteArray &payload) {
                // A QVERIFY inside the lambda only returns from the lambda, but a failure still
                // marks the test as failed.
                if (kind == Reply)
                    QVERIFY(settings->fromStream(payload));
            });
        });
    }

    // Waits up to veltotest::waitTimeout() for the connection.
    bool connectToManager()
    {
        m_socket.connectToServer(ManagerEnd::name());
        return m_socket.waitForConnected(veltotest::waitTimeout());
    }

private:
    QLocalSocket m_socket;
};

Account makeAccount(const QString &name, const QString &passwd)
{
    Account account;
    account.setAccountName(name);
    account.setPasswd(passwd);
    account.setStatus(1);
    return account;
}

// Walks a slash-separated path from the root, taking the first matching child at each step. For
// example, "shortcut/get_message" reaches the root's first <shortcut> and then its first
// <get_message>. The marker strings make a QCOMPARE show why a lookup failed.
QString elementText(const QByteArray &text, const QString &path)
{
    QDomDocument doc;
    if (!doc.setContent(text))
        return QStringLiteral("<unreadable>");
    QDomElement element = doc.documentElement();
    for (const QString &name : path.split(QLatin1Char('/')))
        element = element.firstChildElement(name);
    return element.isNull() ? QStringLiteral("<missing>") : element.text();
}

} // namespace

// An instance program asks the manager for the saved accounts and settings
// when it starts; whatever the user changes before that answer is back must
// reach the manager's files, merged with what they held.
class TestSettingsRelay : public QObject
{
    Q_OBJECT

private slots:
    void accountAddedBeforeFirstReply();
    void settingsChangedBeforeFirstReply();
};

void TestSettingsRelay::accountAddedBeforeFirstReply()
{
    const QString file = DataPaths::dataDir() + QStringLiteral("accounts.xml");
    AccountsCache owner;
    owner.addAccount(makeAccount(QStringLiteral("saved"), QStringLiteral("pw1")));
    owner.addAccount(makeAccount(QStringLiteral("changed"), QStringLiteral("old")));
    // Waits until the owner's file holds its accounts, so the manager's copy starts from data
    // already on disk.
    QTRY_VERIFY(fileContent(file).contains("<accountName>saved</accountName>"));

    ManagerEnd manager;
    manager.copy = [&owner] { return owner.toStream(); };
    // Each save relayed by the instance is merged into the owner and written to the file.
    manager.saved = [&owner](const QByteArray &text) {
        QVERIFY(owner.fromStream(text));
        owner.save();
    };
    QVERIFY(manager.listen());

    AccountsCache cache;
    cache.setClient(true);
    InstanceEnd<AccountsCache> instance(&cache);
    QVERIFY(instance.connectToManager());
    // The spy is created before load so that every save request is counted.
    QSignalSpy saves(&cache, &AccountsCache::saveRequest);

    // All within one pass of the event loop: the reply cannot be in yet.
    cache.load();
    cache.addAccount(makeAccount(QStringLiteral("early"), QStringLiteral("pw2")));
    cache.addAccount(makeAccount(QStringLiteral("changed"), QStringLiteral("new")));
    // Nothing may be sent before the reply arrives, since the merge needs the manager's copy.
    QVERIFY(saves.isEmpty());

    QTRY_COMPARE(saves.size(), 1);
    // This is the merged union: "saved" comes from the manager, and "early" and "changed" come
    // from the instance.
    QCOMPARE(cache.getAccounts(), (QStringList{"changed", "early", "saved"}));
    QTRY_COMPARE(owner.getAccounts(), cache.getAccounts());
    QTRY_COMPARE(fileContent(file), cache.toStream());
    AccountsCache reader;
    reader.load();
    QTRY_VERIFY(!reader.isReading());
    QCOMPARE(reader.account(QStringLiteral("early")).passwd(), QString("pw2"));
    // The instance's change made before the reply wins over the manager's old password.
    QCOMPARE(reader.account(QStringLiteral("changed")).passwd(), QString("new"));
    QCOMPARE(reader.account(QStringLiteral("saved")).passwd(), QString("pw1"));
    // The merge must not trigger a second save within 100 ms.
    QVERIFY(!QTest::qWaitFor([&] { return saves.size() > 1; }, 100));
}

void TestSettingsRelay::settingsChangedBeforeFirstReply()
{
    QByteArray managerCopy = "<globalsettings><auto_signin_account>bob</auto_signin_account>"
                             "<auto_run>false</auto_run><shortcut><snap_shot>Ctrl+1</snap_shot>"
                             "<get_message>Ctrl+2</get_message>"
                             "<show_main_panel>Ctrl+3</show_main_panel></shortcut>"
                             "</globalsettings>";
    QList<QByteArray> savedTexts;
    ManagerEnd manager;
    manager.copy = [&managerCopy] { return managerCopy; };
    manager.saved = [&](const QByteArray &text) {
        managerCopy = text;
        savedTexts.append(text);
    };
    QVERIFY(manager.listen());

    // This is a process-wide singleton, so its state carries over into anything that runs after
    // this test.
    GlobalSettings &settings = GlobalSettings::instance();
    settings.setClient(true);
    InstanceEnd<GlobalSettings> instance(&settings);
    QVERIFY(instance.connectToManager());

    settings.load();
    settings.setShortcutGetMsg(QStringLiteral("Ctrl+9"));
    settings.setMainWindowPos(QPoint(120, 130));
    settings.save();

    // The save made before the reply goes out only once, after the reply has been merged.
    QTRY_COMPARE(savedTexts.size(), 1);
    const QByteArray saved = savedTexts.first();
    QCOMPARE(elementText(saved, "shortcut/get_message"), QString("Ctrl+9"));
    QCOMPARE(elementText(saved, "mainwindow_pos"), QString("120,130"));
    // Fields the instance did not touch keep the manager's values.
    QCOMPARE(elementText(saved, "auto_signin_account"), QString("bob"));
    QCOMPARE(elementText(saved, "auto_run"), QString("false"));
    QCOMPARE(elementText(saved, "shortcut/snap_shot"), QString("Ctrl+1"));
    QCOMPARE(elementText(saved, "shortcut/show_main_panel"), QString("Ctrl+3"));
    // The instance's own state matches what it sent.
    QCOMPARE(settings.toStream(), saved);

    // Once the copy is in, later replies are taken whole and saves go at once.
    settings.setShortcutSnapShot(QStringLiteral("Ctrl+8"));
    settings.save();
    QTRY_COMPARE(savedTexts.size(), 2);
    QCOMPARE(elementText(savedTexts.last(), "shortcut/snap_shot"), QString("Ctrl+8"));
    // This copy lacks get_message, so after load that field becomes empty instead of keeping
    // Ctrl+9.
    managerCopy = "<globalsettings><shortcut><snap_shot>Ctrl+7</snap_shot></shortcut>"
                  "</globalsettings>";
    settings.load();
    QTRY_COMPARE(settings.shortcutSnapShot(), QString("Ctrl+7"));
    QCOMPARE(settings.shortcutGetMsg(), QString());
}

// Runs the test without a GUI application, and the QTRY macros spin its event loop.
QTEST_GUILESS_MAIN(TestSettingsRelay)
#include "tst_settingsrelay.moc"
