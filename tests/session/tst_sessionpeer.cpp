#include "httptestserver.h"
#include "media/chatimagesrv.h"
#include "messaging/chatmessage.h"
#include "messaging/imagetipmessage.h"
#include "messaging/shakemessage.h"
#include "prosodysession.h"
#include "session/clientsettings.h"
#include "transfer/xmpptransferjob.h"
#include "xmpp/xmppconfiguration.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QXmlStreamWriter>
#include <QXmppClient.h>
#include <QXmppElement.h>
#include <QXmppMessage.h>
#include <QXmppPresence.h>
#include <QXmppStanza.h>
#include <QXmppTransferManager.h>
#include <QXmppUtils.h>
#include <QtTest>

namespace {

// What bob sends: a message stanza whose body is written by one of the
// system's message kinds, as a client of the system would send it.
class PayloadStanza : public QXmppStanza
{
public:
    PayloadStanza(const QString &to, const Message &payload)
        : m_payload(payload.clone())
    {
        setTo(to);
    }
    ~PayloadStanza() override { delete m_payload; }
    void toXml(QXmlStreamWriter *writer) const override
    {
        writer->writeStartElement(QStringLiteral("message"));
        writer->writeAttribute(QStringLiteral("to"), to());
        writer->writeAttribute(QStringLiteral("type"), QStringLiteral("chat"));
        m_payload->toXml(writer);
        writer->writeEndElement();
    }

private:
    xmpp::QXmppMessageBody *m_payload;
};

QByteArray pngImage(Qt::GlobalColor color)
{
    QImage image(24, 12, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// The session of a user of the system (alice) against a real XMPP server,
// with bob on a stock QXmpp 1.4 client: sign-in completes with the server's
// payload-less answers to the company requests, chat, nudges and
// subscription requests arrive, image tips go both ways with the images on
// the file cache (a loopback HTTP server) and bob's file offers reach the
// session.
class tst_SessionPeer : public QObject
{
    Q_OBJECT

private:
    ProsodyInfo m_prosody;
    Core *m_core = nullptr;
    QXmppClient *m_bob = nullptr;
    QXmppTransferManager *m_bobTransfers = nullptr;
    HttpTestServer *m_fileCache = nullptr;

    XmppClient *alice() const { return m_core->client(); }
    QString aliceJid() const { return m_prosody.jid(0); }

    // Whether bob's client got a chat from the user with this body; other
    // tests' messages may come before and after it.
    bool bobGotFromAlice(const QSignalSpy &got, const QString &body) const
    {
        for (const QList<QVariant> &signal : got) {
            const QXmppMessage m = signal.first().value<QXmppMessage>();
            if (m.body() == body && m.type() == QXmppMessage::Chat
                && QXmppUtils::jidToBareJid(m.from()) == aliceJid())
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        m_prosody = ProsodyInfo::load();
        QVERIFY(m_prosody.isValid());
        m_fileCache = new HttpTestServer(this);
        QVERIFY(m_fileCache->listen());
        m_fileCache->addUploadRoute(
            QStringLiteral("/QTService/"), QStringLiteral("filename"), QStringLiteral("/img/"));
        Core::setFileCacheUrl(m_fileCache->url());
        m_core = newProsodySession(m_prosody, QStringLiteral("VeltoSession"), this);

        qRegisterMetaType<QXmppMessage>();
        m_bob = new QXmppClient(this);
        m_bobTransfers = new QXmppTransferManager;
        m_bob->addExtension(m_bobTransfers);
        // QXmpp 1.4 offers no loopback host of its own: the server's proxy.
        m_bobTransfers->setProxy(m_prosody.proxyJid);
        m_bobTransfers->setProxyOnly(true);
        QXmppConfiguration config = m_prosody.configuration<QXmppConfiguration>(1, "peer");
        config.setKeepAliveInterval(0);
        m_bob->connectToServer(config);
        QTRY_VERIFY(m_bob->isConnected());
    }

    // Every company request gets Prosody's error without a payload: each
    // counts as answered, and the session signs in.
    void signin()
    {
        QSignalSpy signedIn(m_core, &Core::signined);
        m_core->signin(prosodyAccount(m_prosody, 0));
        QTRY_COMPARE(signedIn.count(), 1);
        QVERIFY(m_core->isSignined());
        QCOMPARE(m_core->myUsername(), m_prosody.accounts.at(0).user);
    }

    // A long CJK text reaches the user whole: 60 KB of UTF-8 spans several
    // TLS records, so the session takes it in several reads, split inside
    // characters.
    void chatFromPeer()
    {
        QVERIFY(m_core->isSignined());
        const QString bobUser = m_prosody.accounts.at(1).user;
        QString text = QStringLiteral("%1 ").arg(QDateTime::currentMSecsSinceEpoch());
        for (int i = 0; i < 20000; ++i)
            text += QChar(0x4e00 + i % 500);

        QSignalSpy chats(m_core, &Core::chatMessageRecieved);
        ChatMessage toAlice(bobUser, QDateTime::currentDateTime());
        toAlice << ChatMessage::_ChatMessagePart{false, text};
        m_bob->sendPacket(PayloadStanza(aliceJid(), toAlice));
        const auto arrived = [&] {
            for (const QList<QVariant> &signal : qAsConst(chats)) {
                const ChatMessage received = signal.first().value<ChatMessage>();
                if (received.friendUserName() == bobUser && received.parts().size() == 1
                    && received.parts().first().data == text)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY(arrived());
    }

    // What the user writes reaches a stock client as a plain chat body.
    // Short: QXmpp 1.4 decodes each read of its socket on its own, so a
    // character split between two reads turns into replacement characters
    // there (the long text goes the other way, to the project's reader).
    void chatToPeer()
    {
        QVERIFY(m_core->isSignined());
        const QString bobUser = m_prosody.accounts.at(1).user;
        const QString text =
            QStringLiteral("你好，鲍勃 %1").arg(QDateTime::currentMSecsSinceEpoch());
        QSignalSpy got(m_bob, &QXmppClient::messageReceived);
        ChatMessage toBob(bobUser, QDateTime::currentDateTime());
        toBob << ChatMessage::_ChatMessagePart{false, text};
        toBob.setDir(Message::DirSend);
        m_core->sendChatMessage(toBob, xmpp::QXmppMessage::Chat);
        QTRY_VERIFY(bobGotFromAlice(got, text));
    }

    void nudge()
    {
        QSignalSpy shakes(m_core, &Core::shakeRecieved);
        m_bob->sendPacket(PayloadStanza(
            aliceJid(), ShakeMessage(m_prosody.accounts.at(1).user, QDateTime::currentDateTime())));
        QTRY_COMPARE(shakes.count(), 1);
    }

    // A request from someone who is not yet a contact both ways reaches the
    // user with its text; bob's presence reaches presence tracking.
    void subscriptionAndPresence()
    {
        const QString bobUser = m_prosody.accounts.at(1).user;
        const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
        m_core->settings()->setAddContactType(2);
        QSignalSpy asked(m_core, &Core::subscribeReceived);
        QXmppPresence request(QXmppPresence::Subscribe);
        request.setTo(aliceJid());
        // The request text travels in the system's <content> element.
        const QString text = QStringLiteral("我是鲍勃 ") + stamp;
        QXmppElement content;
        content.setTagName(QStringLiteral("content"));
        content.setValue(text);
        request.setExtensions({content});
        m_bob->sendPacket(request);
        const auto requestArrived = [&] {
            for (const QList<QVariant> &signal : qAsConst(asked)) {
                if (signal.at(0).toString() == bobUser && signal.at(1).toString() == text)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY(requestArrived());

        QSignalSpy presences(m_core, &Core::presenceReceived);
        QXmppPresence away(QXmppPresence::Available);
        away.setAvailableStatusType(QXmppPresence::Away);
        away.setStatusText(QStringLiteral("开会 ") + stamp);
        away.setTo(aliceJid() + "/VeltoSession");
        m_bob->sendPacket(away);
        const auto awayArrived = [&] {
            for (const QList<QVariant> &signal : qAsConst(presences)) {
                const auto p = signal.first().value<xmpp::QXmppPresence>();
                if (p.from() == m_bob->configuration().jid()
                    && p.status().type() == xmpp::QXmppPresence::Status::Away
                    && p.status().statusText() == away.statusText())
                    return true;
            }
            return false;
        };
        QTRY_VERIFY(awayArrived());
    }

    // An image in what the user writes goes to the file cache; once it is
    // there the peer is told its name.
    void imageToPeer()
    {
        QVERIFY(m_core->isSignined());
        const QString bobUser = m_prosody.accounts.at(1).user;
        const QString name =
            QStringLiteral("for-bob-%1.png").arg(QDateTime::currentMSecsSinceEpoch());
        const QByteArray image = pngImage(Qt::darkCyan);
        QFile file(Core::imageDir(m_core->myUsername()) + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(image), qint64(image.size()));
        file.close();

        QSignalSpy got(m_bob, &QXmppClient::messageReceived);
        ChatMessage toBob(bobUser, QDateTime::currentDateTime());
        toBob << ChatMessage::_ChatMessagePart{false, QStringLiteral("look: ")}
              << ChatMessage::_ChatMessagePart{true, name};
        toBob.setDir(Message::DirSend);
        m_core->sendChatMessage(toBob, xmpp::QXmppMessage::Chat);

        // The tip's body names the file; the chat message holds only a mark
        // where the image stands.
        QTRY_VERIFY(bobGotFromAlice(got, name));
        QCOMPARE(m_fileCache->file(QStringLiteral("/img/") + name), image);
    }

    // bob's tip names an image on the file cache; the session fetches it
    // into the user's image folder under its leaf name only.
    void imageFromPeer_data()
    {
        QTest::addColumn<QString>("tipName");
        QTest::addColumn<QString>("leaf");
        const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
        QTest::newRow("plain") << "from-bob-" + stamp + ".png"
                               << "from-bob-" + stamp + ".png";
        QTest::newRow("with folders") << "../../evil/" + stamp + "-x.png" << stamp + "-x.png";
        QTest::newRow("windows folders") << "..\\..\\" + stamp + "-w.png" << stamp + "-w.png";
    }
    void imageFromPeer()
    {
        QFETCH(QString, tipName);
        QFETCH(QString, leaf);
        QVERIFY(m_core->isSignined());
        const QString bobUser = m_prosody.accounts.at(1).user;
        const QByteArray image = pngImage(Qt::darkMagenta);
        m_fileCache->setFile(QStringLiteral("/img/") + leaf, image);

        QSignalSpy fetched(m_core->chatImageSrv(), &ChatImageSrv::getFinished);
        m_bob->sendPacket(PayloadStanza(aliceJid(), ImageTipMessage(bobUser, tipName)));
        QTRY_VERIFY(std::any_of(fetched.cbegin(), fetched.cend(),
            [&](const QList<QVariant> &signal) { return signal.at(1).toString() == leaf; }));
        const QList<QVariant> done = *std::find_if(fetched.cbegin(), fetched.cend(),
            [&](const QList<QVariant> &signal) { return signal.at(1).toString() == leaf; });
        QCOMPARE(done.at(0).toString(), bobUser);
        QVERIFY(done.at(2).toBool());
        QFile stored(Core::imageDir(m_core->myUsername()) + leaf);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), image);
        QCOMPARE(m_fileCache->requests(QStringLiteral("/img/") + leaf).size(), 1);
    }

    // bob offers a file by stream initiation; the session hands the offer on
    // with a name that cannot leave the folder it is saved in, and the bytes
    // arrive through the server's proxy.
    void fileOfferFromPeer()
    {
        QVERIFY(m_core->isSignined());
        // Connections of this test only.
        QObject scope;
        qRegisterMetaType<xmpp::QXmppTransferJob *>();
        QSignalSpy offers(m_core, &Core::transferRecieved);
        const QByteArray content =
            QStringLiteral("报告 %1").arg(QDateTime::currentMSecsSinceEpoch()).toUtf8();
        auto *source = new QBuffer(&scope);
        source->setData(content);
        QVERIFY(source->open(QIODevice::ReadOnly));
        QXmppTransferFileInfo info;
        info.setName(QStringLiteral("../../报告.txt"));
        info.setSize(content.size());
        QXmppTransferJob *sent =
            m_bobTransfers->sendFile(aliceJid() + QStringLiteral("/VeltoSession"), source, info);
        QVERIFY(sent);
        int bobError = -1;
        connect(sent, &QXmppTransferJob::finished, &scope, [&] { bobError = sent->error(); });

        QTRY_VERIFY(!offers.isEmpty());
        xmpp::QXmppTransferJob *job = nullptr;
        for (const QList<QVariant> &signal : qAsConst(offers)) {
            auto *offered = signal.first().value<xmpp::QXmppTransferJob *>();
            if (offered && offered->fileInfo().size() == content.size()
                && QXmppUtils::jidToBareJid(offered->jid()) == m_prosody.jid(1))
                job = offered;
        }
        QVERIFY(job);
        QCOMPARE(job->fileInfo().name(), QStringLiteral("报告.txt"));

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(job->fileInfo().name());
        int aliceError = -1;
        connect(job, &xmpp::QXmppTransferJob::finished, &scope, [&] { aliceError = job->error(); });
        job->accept(target);
        QTRY_VERIFY(aliceError >= 0 && bobError >= 0);
        QCOMPARE(aliceError, 0);
        QCOMPARE(bobError, 0);
        QFile received(target);
        QVERIFY(received.open(QIODevice::ReadOnly));
        QCOMPARE(received.readAll(), content);
    }
};

QTEST_MAIN(tst_SessionPeer)
#include "tst_sessionpeer.moc"
