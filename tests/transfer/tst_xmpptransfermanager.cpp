/*
 * Drives the transfer manager against a scripted far end: each slot sends the peer's stanzas by
 * hand through the session's server and reads back the IQs the manager sent, covering stream
 * initiation offers, in-band and SOCKS5 bytestreams, refusals, limits and time-outs. init() builds
 * a fresh signed-in session and manager for every slot and collects the manager's fileReceived
 * jobs and log texts into members, and cleanup() deletes the session, with the manager and its
 * jobs going with it. Helpers build offer, in-band and stream-host stanzas, wait for IQs by type
 * and child, and act as a SOCKS5 target against the manager's own listening servers. barrier()
 * relies on stanzas being handled in arrival order to tell when everything sent before it has been
 * processed.
 */
#include "transfer/xmpptransfermanager.h"
#include "transfertestsupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using xmpp::QXmppTransferJob;
using xmpp::QXmppTransferManager;

// Lets QSignalSpy hold job pointers from jobStarted and jobFinished; the run-time registration is
// done once in initTestCase.
Q_DECLARE_METATYPE(xmpp::QXmppTransferJob *)

namespace {

// The sender of every scripted stanza unless a test rewrites the from attribute; a full JID with a
// resource, so the bare form can stand for all of its resources in receiverEnds.
const QString peer = QStringLiteral("bob@example.org/pc");
// This side's full JID as the manager sees it: the to of scripted offers and an input of
// streamAddressHash, whose argument order decides the hash.
const QString self = QStringLiteral("alice@example.org/Velto");
// Namespaces compared with what the manager sends; ibbNs and socksNs double as the stream-method
// values a peer offers or chooses.
const char siNs[] = "http://jabber.org/protocol/si";
const char ftNs[] = "http://jabber.org/protocol/si/profile/file-transfer";
const char ibbNs[] = "http://jabber.org/protocol/ibb";
const char socksNs[] = "http://jabber.org/protocol/bytestreams";
// error is both a signal taking an Error and, as the job->error() calls show, a getter, so
// QOverload picks the signal for QSignalSpy.
const auto jobError = QOverload<QXmppTransferJob::Error>::of(&QXmppTransferJob::error);

// Builds a stream initiation set from the peer: the iq id, the si id that becomes the job's sid,
// raw file attributes spliced in unescaped (callers quote their own values, e.g. name='a'
// size='3'), and one option per method.
QByteArray offerXml(const QString &id, const QString &sid, const QString &fileAttributes,
    const QStringList &methods, const QString &profile = QString::fromLatin1(ftNs))
{
    // Options keep the order of methods: {ibbNs, socksNs} lists in-band first.
    QString options;
    for (const QString &method : methods)
        options += QStringLiteral("<option><value>%1</value></option>").arg(method);
    // The seven-argument arg fills %1 to %7 in one pass, so a percent sign inside a value is not
    // read as a placeholder.
    return QStringLiteral(
        "<iq type='set' id='%1' from='%2' to='%3'>"
        "<si xmlns='http://jabber.org/protocol/si' id='%4' profile='%5'>"
        "<file xmlns='http://jabber.org/protocol/si/profile/file-transfer' %6/>"
        "<feature xmlns='http://jabber.org/protocol/feature-neg'>"
        "<x xmlns='jabber:x:data' type='form'>"
        "<field var='stream-method' type='list-single'>%7</field></x></feature></si></iq>")
        .arg(id, peer, self, sid, profile, fileAttributes, options)
        .toUtf8();
}

// Lower-case hex MD5, the form of the file element's hash attribute; 32 characters for any input,
// empty data included.
QString md5Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

} // namespace

// The engine against a scripted peer: the exact stanzas of stream
// initiation, in-band and SOCKS5 bytestreams, their refusals and limits.
class tst_XmppTransferManager : public QObject
{
    Q_OBJECT

private:
    // Made in init, deleted in cleanup or earlier by endedJobsStay; its server is the scripted far
    // end every helper talks through.
    Session *session = nullptr;
    // Added to the session's client as an extension and never deleted here; cleanup only forgets
    // it.
    QXmppTransferManager *manager = nullptr;
    // Jobs announced by fileReceived, in arrival order; incoming() returns the newest one.
    QList<QXmppTransferJob *> received;
    // Every log text the manager emitted in this slot, matched whole with contains() or by
    // substring with filter().
    QStringList log;
    // One directory for the whole run: files from earlier slots stay, and writeFile truncates a
    // name written before.
    QTemporaryDir dir;

    // Counts are cumulative over the slot, so callers wanting a new IQ pass the earlier count plus
    // one; an empty name matches an IQ of that type whatever its child.
    bool waitForIq(
        const QString &type, const QString &name, int count = 1, const QString &ns = QString())
    {
        return veltotest::waitUntil(
            [&] { return sentIqs(session->server, type, name, ns).size() >= count; });
    }

    // Returns the full path; the bytes reach the disk when file closes on return, before any
    // caller uses the path.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return file.fileName();
    }

    // An incoming offer from the peer, taken by the manager.
    QXmppTransferJob *incoming(const QString &sid, const QByteArray &content,
        const QStringList &methods, bool withHash = true)
    {
        // received only grows, so a larger size after the send means this offer was taken even
        // while earlier jobs are still listed.
        const int before = received.size();
        // size is the byte count, e.g. 3 for "abc"; the name is always f.bin, which
        // queuedEndListeners expects to read back.
        QString attributes = QStringLiteral("name='f.bin' size='%1'").arg(content.size());
        // Without the hash the offer carries only name and size, leaving the receiver no digest to
        // compare.
        if (withHash)
            attributes += QStringLiteral(" hash='%1'").arg(md5Hex(content));
        // The iq id is offer- plus the sid, the id decline and answer checks look for, e.g.
        // offer-s3.
        session->server.send(offerXml(QStringLiteral("offer-") + sid, sid, attributes, methods));
        veltotest::waitUntil([&] { return received.size() > before; });
        // nullptr when the manager refused the offer or did not announce it within the wait.
        return received.size() > before ? received.last() : nullptr;
    }

    // An offer of a small file over SOCKS5 from another peer.
    void offerFromPeer(const QString &from, const QString &sid)
    {
        // offerXml always writes peer as the sender, so the from attribute is swapped by plain
        // text replacement; the sid doubles as the iq id.
        session->server.send(QString::fromUtf8(
            offerXml(sid, sid, "name='a' size='3'", {QString::fromLatin1(socksNs)}))
                                 .replace(QStringLiteral("from='%1'").arg(peer),
                                     QStringLiteral("from='%1'").arg(from))
                                 .toUtf8());
    }

    // The peer accepts the last offer sent, choosing the given method.
    void acceptLastOffer(const char *method)
    {
        // The answer is matched to the offer by id, taking the latest si set this side sent.
        const QString id = sentIqs(session->server, QStringLiteral("set"), QStringLiteral("si"))
                               .last()
                               .attribute("id");
        // A submit form with one stream-method value, the peer's choice; it need not be one that
        // was offered, which noSharedMethod uses.
        session->server.send(QStringLiteral(
            "<iq type='result' id='%1' from='%2'><si xmlns='http://jabber.org/protocol/si'>"
            "<feature xmlns='http://jabber.org/protocol/feature-neg'><x xmlns='jabber:x:data' "
            "type='submit'><field var='stream-method'><value>%3</value></field></x></feature>"
            "</si></iq>")
                                 .arg(id, peer, QString::fromLatin1(method))
                                 .toUtf8());
    }

    // An outgoing offer answered by the peer with the given method.
    QXmppTransferJob *outgoing(const QByteArray &content, const char *method)
    {
        // Counted first so the wait below sees this job's offer even when the slot already sent
        // others.
        const int before =
            sentIqs(session->server, QStringLiteral("set"), QStringLiteral("si")).size();
        // sendFile returns before the offer is out: the digest is taken off the main thread first.
        QXmppTransferJob *job =
            manager->sendFile(peer, writeFile(QStringLiteral("out.bin"), content));
        // nullptr when no new offer came, so callers check the job before using it.
        if (!waitForIq(QStringLiteral("set"), QStringLiteral("si"), before + 1))
            return nullptr;
        acceptLastOffer(method);
        // Returns once the answer moved the job out of OfferState; it may already have failed, so
        // callers check its state or error themselves.
        veltotest::waitUntil([&] { return job->state() != QXmppTransferJob::OfferState; });
        return job;
    }

    // A peer's SOCKS5 greeting and CONNECT request for the stream address
    // hash on the local server at port; the server's answer to the request is
    // left on the socket.
    bool socksRequest(QTcpSocket &socket, quint16 port, const QString &hash, quint16 targetPort = 0)
    {
        // port is one of the manager's listening servers; data written before the connection is up
        // is buffered and sent once it is.
        socket.connectToHost(QHostAddress::LocalHost, port);
        // Version 5 greeting offering a single method, no authentication.
        socket.write(QByteArray::fromHex("050100"));
        // The server reads the greeting and the request one at a time.
        veltotest::waitUntil([&] { return socket.bytesAvailable() >= 2; });
        // The server must choose version 5 and no authentication; any other answer ends the
        // handshake here with false.
        if (socket.read(2) != QByteArray::fromHex("0500"))
            return false;
        // CONNECT with a domain-name address of 0x28 = 40 bytes, the length of a hex SHA-1 hash,
        // followed by the port high byte first: targetPort 1 adds bytes 00 01.
        QByteArray request = QByteArray::fromHex("0501000328") + hash.toLatin1();
        request += char(targetPort >> 8);
        request += char(targetPort & 0xff);
        socket.write(request);
        // Returns before any reply; socksReply reads it.
        return true;
    }

    // The local server's answer to a CONNECT for a stream address hash, or
    // what came before the socket closed.
    QByteArray socksReply(QTcpSocket &socket)
    {
        // A reply echoing the 40-byte address: four header bytes, a length byte, the address and
        // two port bytes, 4 + 1 + 40 + 2 = 47.
        const int size = 7 + 40;
        // Also stops once the socket leaves ConnectedState, so a refusal followed by a close still
        // yields what came.
        veltotest::waitUntil([&] {
            return socket.bytesAvailable() >= size
                || socket.state() != QAbstractSocket::ConnectedState;
        });
        // May return fewer than 47 bytes; callers compare only the first two, version and reply
        // code, 05 00 for success and 05 02 for not allowed.
        return socket.read(size);
    }

    // Everything sent before it was handled once the manager answers a
    // stanza sent after: stanzas are taken in order.
    void barrier()
    {
        // Static, so barrier ids stay unique across slots even though each slot has a new session.
        static int count = 0;
        const QString id = QStringLiteral("barrier-%1").arg(++count);
        // An in-band open for a sid no job owns; whatever the manager answers, an answer with this
        // id proves the stanzas sent earlier were handled.
        session->server.send(QStringLiteral("<iq type='set' id='%1' from='%2'><open "
                                            "xmlns='http://jabber.org/protocol/ibb' sid='none' "
                                            "block-size='4096'/></iq>")
                                 .arg(id, peer)
                                 .toUtf8());
        // A null element means no reply with this id came within the wait.
        QVERIFY(!session->server.iqWithId(id.toUtf8()).isNull());
    }

    // An in-band IQ from the peer holding child, and the manager's reply.
    QDomElement sendIbb(const QString &id, const QString &child)
    {
        // Each caller passes its own id, so the reply read back belongs to this stanza.
        session->server.send(QStringLiteral("<iq type='set' id='%1' from='%2'>%3</iq>")
                                 .arg(id, peer, child)
                                 .toUtf8());
        return session->server.iqWithId(id.toUtf8());
    }
    // The manager takes block sizes up to 4096 and refuses 4097, as inBandReceive checks.
    static QString ibbOpen(const QString &sid, int blockSize)
    {
        return QStringLiteral("<open xmlns='http://jabber.org/protocol/ibb' sid='%1' "
                              "block-size='%2'/>")
            .arg(sid)
            .arg(blockSize);
    }
    // seq is text so malformed values such as +0 or an empty string go out as they are; text is
    // the base64 payload.
    static QString ibbData(const QString &sid, const QString &seq, const QString &text)
    {
        return QStringLiteral(
            "<data xmlns='http://jabber.org/protocol/ibb' sid='%1' seq='%2'>%3</data>")
            .arg(sid, seq, text);
    }
    // Closes the in-band stream with this sid.
    static QString ibbClose(const QString &sid)
    {
        return QStringLiteral("<close xmlns='http://jabber.org/protocol/ibb' sid='%1'/>").arg(sid);
    }

    // The manager's listening SOCKS5 servers.
    QList<QTcpServer *> listening() const
    {
        // Found as QTcpServer children of the manager; only listening ones count, so a server that
        // stopped after its job's answer is left out.
        QList<QTcpServer *> servers;
        const QList<QTcpServer *> all = manager->findChildren<QTcpServer *>();
        for (QTcpServer *server : all) {
            if (server->isListening())
                servers << server;
        }
        return servers;
    }

    // An outgoing SOCKS5 job whose stream-host offer went out; its offer.
    QXmppTransferJob *offered(const QByteArray &content, QDomElement *offer)
    {
        // Counted first so the wait sees this job's stream-host list rather than an earlier one.
        const int before = sentIqs(session->server, "set", "query", socksNs).size();
        QXmppTransferJob *job = outgoing(content, socksNs);
        // The list goes out only after the si answer; nullptr when either step did not come.
        if (!job || !waitForIq("set", "query", before + 1, socksNs))
            return nullptr;
        *offer = sentIqs(session->server, "set", "query", socksNs).last();
        return job;
    }

    // The target's result naming the host it connected through, matched to the offer by id;
    // hostUsed is self for this side's own server or the proxy's JID.
    void answerOffer(const QDomElement &offer, const QString &hostUsed)
    {
        session->server.send(QStringLiteral("<iq type='result' id='%1' from='%2'><query "
                                            "xmlns='http://jabber.org/protocol/bytestreams'>"
                                            "<streamhost-used jid='%3'/></query></iq>")
                                 .arg(offer.attribute("id"), peer, hostUsed)
                                 .toUtf8());
    }

    // The proxy names itself as a stream host at 127.0.0.1.
    void answerProxyQuery(const QDomElement &query, const QString &proxyJid, quint16 port)
    {
        // %2 is used twice, so the proxy JID is both the sender and the stream host's jid; the
        // numeric port goes through a second arg call.
        session->server.send(
            QStringLiteral("<iq type='result' id='%1' from='%2'><query "
                           "xmlns='http://jabber.org/protocol/bytestreams'>"
                           "<streamhost jid='%2' host='127.0.0.1' port='%3'/></query></iq>")
                .arg(query.attribute("id"), proxyJid)
                .arg(port)
                .toUtf8());
    }

    // A protocol error is reported once with the warning logged; the job
    // stays in StartState until the user aborts it.
    void reportedNotEnded(
        QXmppTransferJob *job, QSignalSpy &errors, QSignalSpy &finished, const QString &logged)
    {
        // The error signal comes once while finished does not: the job waits in StartState; abort
        // then ends it once, and its error becomes AbortError.
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().value<QXmppTransferJob::Error>(),
            QXmppTransferJob::ProtocolError);
        QVERIFY(log.contains(logged));
        QCOMPARE(job->state(), QXmppTransferJob::StartState);
        QCOMPARE(finished.count(), 0);
        job->abort();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job->error(), QXmppTransferJob::AbortError);
    }

    // findChildren searches recursively, so a socket held by any descendant of owner counts; used
    // to wait until a job let its connection go.
    static bool connectedSocket(const QObject *owner)
    {
        const QList<QTcpSocket *> sockets = owner->findChildren<QTcpSocket *>();
        for (const QTcpSocket *socket : sockets) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                return true;
        }
        return false;
    }

    // Counts this process's open descriptors, Linux only; System keeps entries that link to
    // sockets and pipes, which have no file behind them.
    static int openFiles()
    {
        return QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
            .size();
    }

    // Hosts are (jid, (host, port)) entries listed in order, the order the target tries them; the
    // set comes from peer with the stream's sid and tcp mode.
    void sendStreamHosts(const QString &id, const QString &sid,
        const QList<QPair<QString, QPair<QString, quint16>>> &hosts)
    {
        QString list;
        for (const auto &host : hosts)
            list += QStringLiteral("<streamhost jid='%1' host='%2' port='%3'/>")
                        .arg(host.first, host.second.first)
                        .arg(host.second.second);
        session->server.send(QStringLiteral("<iq type='set' id='%1' from='%2'>"
                                            "<query xmlns='http://jabber.org/protocol/bytestreams' "
                                            "sid='%3' mode='tcp'>%4</query></iq>")
                                 .arg(id, peer, sid, list)
                                 .toUtf8());
    }

private slots:
    void initTestCase()
    {
        // Error and State are read back from spies with value<>(), and queued signals carrying
        // them need the types registered.
        qRegisterMetaType<xmpp::QXmppTransferJob *>();
        qRegisterMetaType<xmpp::QXmppTransferJob::Error>();
        qRegisterMetaType<xmpp::QXmppTransferJob::State>();
        // Every slot writes into dir, so a failed temporary directory stops the run here.
        QVERIFY(dir.isValid());
    }

    void init()
    {
        // A new session per slot, so sent IQ counts and ids start from nothing.
        session = new Session;
        QVERIFY(session->signIn());
        manager = new QXmppTransferManager;
        // This side offers only the loopback address as its stream host, so the tests' own sockets
        // can reach it; socksInitiator later swaps in an empty list.
        manager->setLocalAddressSource([] { return QList<QHostAddress>{QHostAddress::LocalHost}; });
        session->client.addExtension(manager);
        // received and log belong to the test object and outlive slots, hence the clearing.
        received.clear();
        log.clear();
        // Connected to each new manager; incomingRefusals disconnects it so the manager has no one
        // to hand offers to.
        connect(manager, &QXmppTransferManager::fileReceived, this,
            [this](QXmppTransferJob *job) { received << job; });
        connect(manager, &QXmppLoggable::logMessage, this,
            [this](QXmppLogger::MessageType, const QString &text) { log << text; });
    }

    void cleanup()
    {
        // The manager is not deleted separately: it goes with the session, as endedJobsStay shows
        // by counting destroyed jobs.
        delete session;
        session = nullptr;
        manager = nullptr;
    }

    // The offer is what a standard peer reads: profile, file description with
    // the MD5 of the content, and a form listing the stream methods.
    void offerForm_data()
    {
        QTest::addColumn<int>("methods");
        QTest::addColumn<QStringList>("options");
        // SocksMethod is what a new manager offers, so that row leaves the setting alone.
        QTest::newRow("default: SOCKS5 only")
            << int(QXmppTransferJob::SocksMethod) << QStringList{QString::fromLatin1(socksNs)};
        QTest::newRow("both: in-band first")
            << int(QXmppTransferJob::AnyMethod)
            << QStringList{QString::fromLatin1(ibbNs), QString::fromLatin1(socksNs)};
    }
    void offerForm()
    {
        QFETCH(int, methods);
        QFETCH(QStringList, options);
        // Only rows that differ from the default change the supported methods.
        if (methods != int(QXmppTransferJob::SocksMethod))
            manager->setSupportedMethods(QXmppTransferJob::Methods(methods));
        QSignalSpy started(manager, &QXmppTransferManager::jobStarted);
        const QString path = writeFile(QStringLiteral("hello.txt"), "hello");
        QXmppTransferJob *job = manager->sendFile(peer, path);
        QVERIFY(job);
        // jobStarted follows the digest, taken off the main thread, so it comes on a later turn of
        // the event loop.
        QTRY_COMPARE(started.count(), 1);
        // The URL is built from the plain path in tolerant mode, not with fromLocalFile.
        QCOMPARE(job->localFileUrl(), QUrl(path, QUrl::TolerantMode));
        QVERIFY(waitForIq(QStringLiteral("set"), QStringLiteral("si")));

        const QDomElement iq = sentIqs(session->server, "set", "si").last();
        QCOMPARE(iq.attribute("to"), peer);
        const QDomElement si = iq.firstChildElement("si");
        QCOMPARE(si.namespaceURI(), QString::fromLatin1(siNs));
        QCOMPARE(si.attribute("profile"), QString::fromLatin1(ftNs));
        // The sid is 32 characters and is the job's own.
        QCOMPARE(si.attribute("id").size(), 32);
        QCOMPARE(si.attribute("id"), job->sid());
        QVERIFY(!si.hasAttribute("mime-type"));
        const QDomElement file = si.firstChildElement();
        QCOMPARE(file.tagName(), QStringLiteral("file"));
        QCOMPARE(file.namespaceURI(), QString::fromLatin1(ftNs));
        QCOMPARE(file.attribute("name"), QStringLiteral("hello.txt"));
        QCOMPARE(file.attribute("size"), QStringLiteral("5"));
        // The MD5 of the five bytes hello.
        QCOMPARE(file.attribute("hash"), QStringLiteral("5d41402abc4b2a76b9719d911017c592"));
        // The file's date in UTC, with milliseconds allowed but not required.
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{3})?Z$")
                    .match(file.attribute("date"))
                    .hasMatch());
        // nextSiblingElement checks order, not only presence: feature must come right after file.
        const QDomElement feature = file.nextSiblingElement();
        QCOMPARE(feature.tagName(), QStringLiteral("feature"));
        QCOMPARE(feature.namespaceURI(), QStringLiteral("http://jabber.org/protocol/feature-neg"));
        const QDomElement x = feature.firstChildElement("x");
        QCOMPARE(x.namespaceURI(), QStringLiteral("jabber:x:data"));
        QCOMPARE(x.attribute("type"), QStringLiteral("form"));
        const QDomElement field = x.firstChildElement("field");
        QCOMPARE(field.attribute("var"), QStringLiteral("stream-method"));
        QCOMPARE(field.attribute("type"), QStringLiteral("list-single"));
        // Collects option values in document order, so the comparison also checks that in-band
        // comes before SOCKS5.
        QStringList offered;
        for (QDomElement o = field.firstChildElement("option"); !o.isNull();
             o = o.nextSiblingElement("option"))
            offered << o.firstChildElement("value").text();
        QCOMPARE(offered, options);
    }

    // Jobs that cannot be offered come back without a word to the peer.
    void sendFileRefusals()
    {
        // Both entry points return null for an empty JID and log each time, hence the count of 2.
        QVERIFY(!manager->sendFile(QString(), writeFile("a.txt", "a")));
        QVERIFY(!manager->createJob(QString(), writeFile("a.txt", "a")));
        QCOMPARE(log.count("Refusing to send file to an empty jid"), 2);

        QSignalSpy started(manager, &QXmppTransferManager::jobStarted);
        QSignalSpy managerFinished(manager, &QXmppTransferManager::jobFinished);
        const QString missing = dir.filePath("missing.txt");
        // A missing file still gives a job, which ends with FileAccessError without ever starting.
        QXmppTransferJob *job = manager->sendFile(peer, missing);
        QVERIFY(job);
        QVERIFY(log.contains("Could not read from " + missing));
        QSignalSpy states(job, &QXmppTransferJob::stateChanged);
        QSignalSpy errors(job, jobError);
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        // Announced later, so that a caller connecting after the call hears it.
        QCOMPARE(finished.count(), 0);
        QTRY_COMPARE(finished.count(), 1);
        // One state change only, to FinishedState, since the job never started.
        QCOMPARE(states.count(), 1);
        QCOMPARE(errors.first().first().value<QXmppTransferJob::Error>(),
            QXmppTransferJob::FileAccessError);
        // A job that never started is announced by neither jobStarted nor jobFinished.
        QCOMPARE(started.count(), 0);
        QCOMPARE(managerFinished.count(), 0);

        // A named pipe chosen as the file: opening it would wait for a
        // writer on the main thread (for ever, with none). Only a regular
        // file is offered or prepared.
        const QString pipe = dir.filePath("pipe");
        // 0 means the pipe was made.
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        // Opened by nobody, each open would wait for ever: a writer lets a
        // waiting one return, late, so that the test ends either way.
        std::atomic_bool done{false};
        // Idle for 20 turns of 100 ms, about two seconds, then opens the pipe for writing without
        // blocking every 100 ms: that releases a reader stuck in open, so the slot cannot hang,
        // while a manager that never opens the pipe returns in well under the 1000 ms allowed.
        QThread *writer = QThread::create([pipe, &done] {
            for (int turn = 0; !done; ++turn) {
                QThread::msleep(100);
                const int fd = turn < 20
                    ? -1
                    : ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        });
        writer->start();
        // Both calls are timed together; under a second shows neither one opened the pipe.
        QElapsedTimer clock;
        clock.start();
        QXmppTransferJob *piped = manager->sendFile(peer, pipe);
        QXmppTransferJob *prepared = manager->createJob(peer, pipe);
        const qint64 took = clock.elapsed();
        // done stops the writer's loop, and wait joins the thread before done and the captures go
        // out of scope.
        done = true;
        writer->wait();
        delete writer;
        // The elapsed milliseconds are printed when the check fails.
        QVERIFY2(took < 1000, qPrintable(QString::number(took)));
        QVERIFY(piped);
        QVERIFY(prepared);
        // Each call logs its refusal once.
        QCOMPARE(log.count("Could not read from " + pipe), 2);
        QSignalSpy pipedEnd(piped, &QXmppTransferJob::finished);
        QTRY_COMPARE(pipedEnd.count(), 1);
        QCOMPARE(piped->error(), QXmppTransferJob::FileAccessError);
        QCOMPARE(started.count(), 0);
        // The prepared job never ends by itself, so it is deleted here; the piped one ended with
        // FileAccessError.
        delete prepared;
    }

    // The file's digest is taken off the main thread: sendFile returns
    // before it, and the offer carrying it goes out once it is there, unless
    // the job was aborted or deleted meanwhile (then nothing goes out).
    void offerAfterDigest_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("nothing") << "nothing";
        QTest::newRow("aborted") << "abort";
        QTest::newRow("deleted") << "delete";
    }
    void offerAfterDigest()
    {
        QFETCH(QString, meanwhile);
        // 8 MiB, so the digest takes long enough for the abort or delete below to come first; i *
        // 31 + i / 4096 varies the bytes so the digest is not of a constant fill.
        QByteArray content(8 * 1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i * 31 + i / 4096);
        QSignalSpy started(manager, &QXmppTransferManager::jobStarted);
        QXmppTransferJob *job = manager->sendFile(peer, writeFile("big.bin", content));
        QVERIFY(job);
        // When sendFile returns the size is known but the digest and the offer are not.
        QCOMPARE(started.count(), 0);
        QVERIFY(job->fileHash().isEmpty());
        QCOMPARE(job->fileSize(), content.size());
        if (meanwhile == "nothing") {
            QVERIFY(waitForIq("set", "si"));
            QCOMPARE(started.count(), 1);
            const QDomElement file = sentIqs(session->server, "set", "si")
                                         .last()
                                         .firstChildElement("si")
                                         .firstChildElement("file");
            // The offered hash is the digest of the whole content, and the job keeps it as raw
            // bytes.
            QCOMPARE(file.attribute("hash"), md5Hex(content));
            QCOMPARE(job->fileHash().toHex(), md5Hex(content).toLatin1());
            return;
        }
        if (meanwhile == "abort") {
            QSignalSpy finished(job, &QXmppTransferJob::finished);
            // Abort while the digest is still being taken.
            job->abort();
            QTRY_COMPARE(finished.count(), 1);
            QCOMPARE(job->error(), QXmppTransferJob::AbortError);
        } else {
            // Deleted while the worker may still be hashing its file.
            delete job;
        }
        // Digests are taken one after another: once a later file's offer is
        // out, whatever the worker handed back for this one has come.
        QXmppTransferJob *later = manager->sendFile(peer, writeFile("later.bin", "later"));
        // Waits for any si set; the first one out must be the later job's, since the first job
        // sends none.
        QVERIFY(waitForIq("set", "si"));
        barrier();
        const QList<QDomElement> offers = sentIqs(session->server, "set", "si");
        // Exactly one offer went out: none for the aborted or deleted job.
        QCOMPARE(offers.size(), 1);
        QCOMPARE(offers.first().firstChildElement("si").attribute("id"), later->sid());
        // jobStarted came once, for the later job.
        QCOMPARE(started.count(), 1);
    }

    // Digests of large files take seconds each: they neither wait behind
    // the work of Qt's shared pool nor hold it up (a receiver waits on the
    // main thread for its own hashing there).
    void digestBesideBusySharedPool()
    {
        QThreadPool *shared = QThreadPool::globalInstance();
        QSemaphore release;
        // Fills every thread of the global pool with tasks that block on the semaphore, so nothing
        // queued there can run until they are released.
        for (int i = 0; i < shared->maxThreadCount(); ++i)
            shared->start([&release] { release.acquire(); });
        QXmppTransferJob *job = manager->sendFile(peer, writeFile("busy.bin", "busy"));
        QVERIFY(job);
        // The result is checked only after the pool is released, so a failure does not leave
        // blocked threads behind.
        const bool offered = veltotest::waitUntil(
            [this] { return !sentIqs(session->server, "set", "si").isEmpty(); });
        // One release per blocked task, the same count started above.
        release.release(shared->maxThreadCount());
        QVERIFY(shared->waitForDone(veltotest::waitTimeout()));
        QVERIFY(offered);
        QCOMPARE(job->fileHash().toHex(), md5Hex("busy").toLatin1());
    }

    // createJob prepares an outgoing job and offers nothing.
    void createJobOffersNothing()
    {
        // Two jobs for one path get different sids.
        const QString path = writeFile("c.txt", "hello");
        QSignalSpy started(manager, &QXmppTransferManager::jobStarted);
        QXmppTransferJob *first = manager->createJob(peer, path);
        QXmppTransferJob *second = manager->createJob(peer, path);
        QCOMPARE(first->direction(), QXmppTransferJob::OutgoingDirection);
        QCOMPARE(first->state(), QXmppTransferJob::OfferState);
        QCOMPARE(first->sid().size(), 32);
        QVERIFY(first->sid() != second->sid());
        QCOMPARE(first->fileName(), QStringLiteral("c.txt"));
        QCOMPARE(first->fileSize(), 5);
        // Taken on a worker, as for an offer.
        QTRY_COMPARE(first->fileHash().toHex(), QByteArray("5d41402abc4b2a76b9719d911017c592"));
        // The job's date is the file's modification time.
        QCOMPARE(first->fileDate(), QFileInfo(path).lastModified());
        // A short pause lets any offer that was wrongly queued go out before checking that none
        // did.
        QTest::qWait(50);
        QCOMPARE(started.count(), 0);
        QVERIFY(sentIqs(session->server, "set", "si").isEmpty());
    }

    // Offers the engine cannot take get an error and never reach the user.
    void incomingRefusals_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("methods");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("condition");
        // The over-255 row uses 86 copies of a character that takes three bytes in UTF-8: 86 * 3 =
        // 258 bytes.
        const QString ft = QString::fromLatin1(ftNs);
        const QString sized = QStringLiteral("name='a' size='3'");
        const QStringList socks{QString::fromLatin1(socksNs)};
        // Only in-band is offered while the manager supports SOCKS5 alone by default.
        QTest::newRow("only in-band, not allowed")
            << ft << sized << QStringList{QString::fromLatin1(ibbNs)} << true << "400"
            << "bad-request";
        QTest::newRow("unknown profile") << "urn:example:other" << sized << socks << true << "400"
                                         << "bad-request";
        QTest::newRow("no size") << ft << "name='a'" << socks << true << "400"
                                 << "bad-request";
        QTest::newRow("size not a number") << ft << "name='a' size='3x'" << socks << true << "400"
                                           << "bad-request";
        // A name made only of parent references leaves no leaf to save under.
        QTest::newRow("name with no safe leaf")
            << ft << "name='../..' size='3'" << socks << true << "400"
            << "bad-request";
        // Names that read otherwise than they are, or that Windows would
        // save elsewhere or under another name.
        QTest::newRow("right-to-left override in the name")
            << ft << QString::fromUtf8("name='photo\u202Egpj.exe' size='3'") << socks << true
            << "400"
            << "bad-request";
        QTest::newRow("zero-width space in the name")
            << ft << QString::fromUtf8("name='a\u200B.txt' size='3'") << socks << true << "400"
            << "bad-request";
        QTest::newRow("name with a trailing dot")
            << ft << "name='setup.exe.' size='3'" << socks << true << "400"
            << "bad-request";
        QTest::newRow("name of spaces") << ft << "name='   ' size='3'" << socks << true << "400"
                                        << "bad-request";
        // A drive letter without a separator would save relative to that drive.
        QTest::newRow("name on a drive")
            << ft << "name='C:evil.txt' size='3'" << socks << true << "400"
            << "bad-request";
        QTest::newRow("line separator in the name")
            << ft << QString::fromUtf8("name='a\u2028b.txt' size='3'") << socks << true << "400"
            << "bad-request";
        QTest::newRow("division slash in the name")
            << ft << QString::fromUtf8("name='a\u2215b.txt' size='3'") << socks << true << "400"
            << "bad-request";
        // A trailing no-break space hides the real end of the name.
        QTest::newRow("trailing no-break space")
            << ft << QString::fromUtf8("name='a.exe\u00A0' size='3'") << socks << true << "400"
            << "bad-request";
        // The file system would refuse it only when the file is written.
        QTest::newRow("name over 255 bytes in UTF-8")
            << ft << QStringLiteral("name='%1' size='3'").arg(QString(86, QChar(0x5F20))) << socks
            << true << "400"
            << "bad-request";
        // Everything is valid but nothing listens for fileReceived: refused as forbidden, 403, not
        // as bad-request, 400.
        QTest::newRow("nobody receives") << ft << sized << socks << false << "403"
                                         << "forbidden";
    }
    void incomingRefusals()
    {
        QFETCH(QString, profile);
        QFETCH(QString, file);
        QFETCH(QStringList, methods);
        QFETCH(bool, listening);
        QFETCH(QString, code);
        QFETCH(QString, condition);
        if (!listening)
            disconnect(manager, &QXmppTransferManager::fileReceived, this, nullptr);
        session->server.send(offerXml("o1", "s1", file, methods, profile));
        // An empty name matches any error IQ.
        QVERIFY(waitForIq("error", QString()));
        const QDomElement reply = sentIqs(session->server, "error").last();
        QCOMPARE(reply.attribute("id"), QStringLiteral("o1"));
        QCOMPARE(reply.attribute("to"), peer);
        const QDomElement error = reply.firstChildElement("error");
        QCOMPARE(error.attribute("code"), code);
        QCOMPARE(error.attribute("type"), QStringLiteral("cancel"));
        // The condition is found by its tag name inside error.
        QVERIFY(!error.firstChildElement(condition).isNull());
        // A refused offer never reaches fileReceived.
        QVERIFY(received.isEmpty());
    }

    // Offers waiting for the user are bounded, in all and per peer: the
    // ones beyond wait for an answer to an earlier one, refused meanwhile.
    // An offer the user leaves unanswered is declined in time and gives its
    // place back.
    void waitingOffersBounded_data()
    {
        QTest::addColumn<int>("peers");
        QTest::addColumn<int>("perPeer");
        QTest::addColumn<int>("taken");
        QTest::addColumn<bool>("answered");
        // One peer offering 12: the rows fix the per-peer limit at 8, so 4 are refused.
        QTest::newRow("one peer") << 1 << 12 << 8 << true;
        // Ten peers offering 8 each: 64 of the 80 are taken, the limit in all, so 16 are refused.
        QTest::newRow("many peers") << 10 << 8 << 64 << true;
        QTest::newRow("one peer, unanswered") << 1 << 12 << 8 << false;
        QTest::newRow("many peers, unanswered") << 10 << 8 << 64 << false;
    }
    void waitingOffersBounded()
    {
        QFETCH(int, peers);
        QFETCH(int, perPeer);
        QFETCH(int, taken);
        QFETCH(bool, answered);
        // Long enough for every offer to be in before the first expires.
        const int offerTimeoutMs = 3000;
        if (!answered)
            manager->setOfferTimeout(offerTimeoutMs);
        auto offerFrom = [&](int from, const QString &sid) {
            // Each peer has its own JID, peer0 to peer9, so the per-peer count is kept apart.
            offerFromPeer(QStringLiteral("peer%1@example.org/pc").arg(from), sid);
        };
        for (int p = 0; p < peers; ++p) {
            for (int i = 0; i < perPeer; ++i)
                offerFrom(p, QStringLiteral("o%1-%2").arg(p).arg(i));
        }
        // Every offer has been handled once the barrier's answer is in.
        barrier();
        QCOMPARE(received.size(), taken);
        QList<QDomElement> refusals;
        // The barrier's own error answer is left out by its id.
        for (const QDomElement &error : sentIqs(session->server, "error")) {
            if (!error.attribute("id").startsWith("barrier"))
                refusals << error;
        }
        // Every offer past the limits is refused: 12 - 8 = 4 for one peer, 80 - 64 = 16 for many.
        QCOMPARE(refusals.size(), peers * perPeer - taken);
        // Each refusal carries resource-constraint, telling the peer the refusal is about room,
        // not the file.
        for (const QDomElement &refusal : refusals)
            QVERIFY(!refusal.firstChildElement("error")
                         .firstChildElement("resource-constraint")
                         .isNull());
        // One log line for the whole burst of refusals, not one per offer.
        QCOMPARE(log.filter("Refusing offers from").size(), 1);

        // Once the user has answered one, or the offers waited too long, the
        // peer is heard again.
        const QString from = received.first()->jid();
        if (answered) {
            // The abort declines that offer, one more error; with the barrier's answer that makes
            // two past the refusals.
            received.first()->abort();
            QVERIFY(waitForIq("error", QString(), refusals.size() + 2));
        } else {
            // Waits for the refusals, the barrier's answer and one forbidden decline per taken
            // offer; the wait is the offer time-out plus the usual margin.
            QVERIFY(veltotest::waitUntil(
                [&] {
                    return sentIqs(session->server, "error").size() == refusals.size() + 1 + taken;
                },
                offerTimeoutMs + veltotest::waitTimeout()));
            int declined = 0;
            // Declines are errors whose id comes from an offer (starting with o) and that carry
            // forbidden; refusals carry resource-constraint and the barrier's id starts with b.
            for (const QDomElement &error : sentIqs(session->server, "error")) {
                declined += error.attribute("id").startsWith('o')
                    && !error.firstChildElement("error").firstChildElement("forbidden").isNull();
            }
            QCOMPARE(declined, taken);
            // The offer time-out is logged in whole seconds: 3000 ms reads 3 s.
            QCOMPARE(log.filter("waited 3 s for an answer: declined").size(), taken);
            // Their places come back while the application still holds them.
            for (const QXmppTransferJob *job : qAsConst(received))
                QCOMPARE(job->error(), QXmppTransferJob::AbortError);
            // Declined jobs are still children of the manager while the application holds them, so
            // all taken ones are found.
            QCOMPARE(manager->findChildren<QXmppTransferJob *>().size(), taken);
        }
        // Recovers the peer's number from its JID: peer3@... has @ at 5, so mid(4, 1) gives 3.
        offerFrom(from.mid(4, from.indexOf('@') - 4).toInt(), QStringLiteral("again"));
        // The same peer is heard again: its new offer is taken.
        QTRY_COMPARE(received.size(), taken + 1);
    }

    // An ended job leaves the manager's list but stays the application's:
    // offers ended by their peers' departure are each told once, the ones
    // the application deletes as they end go, the ones it keeps stay whole,
    // and those go with the manager.
    void endedJobsStay()
    {
        // 2000 peers, enough that a job touched after its end shows up.
        const int pairs = 2000;
        QList<QXmppTransferJob::Error> ends;
        QList<QPointer<QXmppTransferJob>> held;
        int gone = 0;
        // QPointer goes null when its job is destroyed, and each destruction is counted.
        connect(manager, &QXmppTransferManager::fileReceived, this, [&](QXmppTransferJob *job) {
            held << job;
            connect(job, &QObject::destroyed, this, [&] { ++gone; });
        });
        // The application lets every other one go as it is told its end.
        connect(manager, &QXmppTransferManager::jobFinished, this, [&](QXmppTransferJob *job) {
            ends << job->error();
            if (ends.size() % 2)
                delete job;
        });
        // Each peer offers once and then goes offline, so every offer ends by its peer's
        // departure; with offers false only the presences are sent again.
        auto sendPairs = [&](bool offers) {
            for (int i = 0; i < pairs; ++i) {
                const QString from = QStringLiteral("peer%1@example.org/pc").arg(i);
                if (offers)
                    offerFromPeer(from, QStringLiteral("o%1").arg(i));
                session->server.send(
                    QStringLiteral("<presence type='unavailable' from='%1'/>").arg(from).toUtf8());
            }
        };
        sendPairs(true);
        // All offers and presences have been handled once the barrier is answered.
        barrier();
        QCOMPARE(held.size(), pairs);
        QTRY_COMPARE(ends.size(), pairs);
        // Every end is an abort.
        QCOMPARE(ends.count(QXmppTransferJob::AbortError), pairs);
        QCOMPARE(gone, pairs / 2);
        // The peers leave again: nothing is told twice.
        sendPairs(false);
        barrier();
        // A short pause for any end announced late.
        QTest::qWait(50);
        QCOMPARE(ends.size(), pairs);
        QCOMPARE(gone, pairs / 2);
        int kept = 0;
        // Kept jobs are whole after their end: state, error and the offered name still read back.
        for (const QPointer<QXmppTransferJob> &job : qAsConst(held)) {
            if (!job)
                continue;
            ++kept;
            QCOMPARE(job->state(), QXmppTransferJob::FinishedState);
            QCOMPARE(job->error(), QXmppTransferJob::AbortError);
            QCOMPARE(job->fileName(), QStringLiteral("a"));
        }
        QCOMPARE(kept, pairs / 2);
        // Only kept jobs remain the manager's children; deleted ones left with their delete.
        QCOMPARE(manager->findChildren<QXmppTransferJob *>().size(), kept);

        // Deleting the session takes the manager and with it the 1000 kept jobs, so all 2000 are
        // gone.
        delete session;
        session = nullptr;
        QCOMPARE(gone, pairs);
    }

    // A job held by the application across its end (an offer's dialog left
    // open, a finished row in a list) is still there to read and to call,
    // however it ended, and the application deletes it when it likes.
    void heldAcrossItsEnd_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("error");
        // registered says whether the manager announces the end through jobFinished: jobs that
        // never started, unreadable or prepared, are not.
        QTest::addColumn<bool>("registered");
        QTest::newRow("offer declined for want of an answer")
            << "unanswered" << int(QXmppTransferJob::AbortError) << true;
        QTest::newRow("offer whose peer went offline")
            << "offline" << int(QXmppTransferJob::AbortError) << true;
        QTest::newRow("offer aborted") << "abort" << int(QXmppTransferJob::AbortError) << true;
        QTest::newRow("sent file that cannot be read")
            << "unreadable" << int(QXmppTransferJob::FileAccessError) << false;
        QTest::newRow("prepared job aborted")
            << "prepared" << int(QXmppTransferJob::AbortError) << false;
    }
    void heldAcrossItsEnd()
    {
        QFETCH(QString, how);
        QFETCH(int, error);
        QFETCH(bool, registered);
        // 200 ms, so the unanswered row ends quickly.
        manager->setOfferTimeout(200);
        QSignalSpy managerFinished(manager, &QXmppTransferManager::jobFinished);
        QXmppTransferJob *job = nullptr;
        // Each way of making the job picks its own route to its end.
        if (how == "unreadable")
            job = manager->sendFile(peer, dir.filePath("missing.bin"));
        else if (how == "prepared")
            job = manager->createJob(peer, writeFile("prepared.bin", "abc"));
        else
            job = incoming("held", "abc", {QString::fromLatin1(socksNs)});
        QVERIFY(job);
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        QSignalSpy gone(job, &QObject::destroyed);
        // The peer's unavailable presence ends its offer.
        if (how == "offline")
            session->server.send(
                QStringLiteral("<presence type='unavailable' from='%1'/>").arg(peer).toUtf8());
        else if (how == "abort" || how == "prepared")
            job->abort();
        QTRY_COMPARE(finished.count(), 1);
        // The unanswered offer is declined to the peer as forbidden, under the offer's iq id.
        if (how == "unanswered") {
            QVERIFY(waitForIq("error", QString()));
            const QDomElement decline = sentIqs(session->server, "error").last();
            QCOMPARE(decline.attribute("id"), QStringLiteral("offer-held"));
            QVERIFY(!decline.firstChildElement("error").firstChildElement("forbidden").isNull());
        }
        // Turns of the event loop later, the dialog is answered.
        QTest::qWait(100);
        QCOMPARE(gone.count(), 0);
        // The job reads as ended, with the row's error, its peer and its file name still there.
        QCOMPARE(job->state(), QXmppTransferJob::FinishedState);
        QCOMPARE(int(job->error()), error);
        QCOMPARE(job->jid(), peer);
        QVERIFY(!job->fileName().isEmpty());
        const QString late = dir.filePath("late.bin");
        // accept and abort on an ended job do nothing: no second end and no file at the accepted
        // path.
        job->accept(late);
        job->abort();
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(job->state(), QXmppTransferJob::FinishedState);
        QVERIFY(!QFileInfo::exists(late));
        // At most one jobFinished per job.
        QCOMPARE(managerFinished.count(), registered ? 1 : 0);

        // The delete takes effect at once; the barrier then shows the manager goes on handling
        // stanzas without touching the job.
        delete job;
        QCOMPARE(gone.count(), 1);
        barrier();
    }

    // The application may delete a job from a slot of its end, or before
    // its end; either way the manager drops it, and what the peer sends for
    // it later finds none.
    void deletedByTheApplication_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("in a slot of finished") << "finished";
        QTest::newRow("in a slot of jobFinished") << "jobFinished";
        QTest::newRow("before its end") << "before";
    }
    void deletedByTheApplication()
    {
        QFETCH(QString, when);
        QSignalSpy managerFinished(manager, &QXmppTransferManager::jobFinished);
        QXmppTransferJob *job = incoming("deleted", "abc", {QString::fromLatin1(socksNs)});
        QVERIFY(job);
        // Accepted, so the job is past its offer when it is deleted or aborted.
        job->accept(dir.filePath("deleted.bin"));
        QSignalSpy gone(job, &QObject::destroyed);
        // Either slot deletes the job while the end is still being announced.
        if (when == "finished")
            connect(job, &QXmppTransferJob::finished, this, [job] { delete job; });
        else if (when == "jobFinished")
            connect(manager, &QXmppTransferManager::jobFinished, this,
                [](QXmppTransferJob *ended) { delete ended; });
        // Deleted without an end; otherwise the abort ends it and the slot deletes it.
        if (when == "before")
            delete job;
        else
            job->abort();
        QTRY_COMPARE(gone.count(), 1);
        // A job deleted before its end never gives jobFinished.
        QCOMPARE(managerFinished.count(), when == "before" ? 0 : 1);
        // Stream hosts for the deleted job's sid find no job and are answered not-acceptable.
        sendStreamHosts("late", "deleted", {{"live@example.org", {"127.0.0.1", deadPort()}}});
        const QDomElement refusal = session->server.iqWithId("late");
        QCOMPARE(refusal.attribute("type"), QStringLiteral("error"));
        QVERIFY(!refusal.firstChildElement("error").firstChildElement("not-acceptable").isNull());
        // The manager keeps no child job.
        QVERIFY(manager->findChildren<QXmppTransferJob *>().isEmpty());
    }

    // A slot connected to the end of a job reads it whole however it is
    // connected: one queued (a relay through the event loop) runs after the
    // signal, and the job is still there after it, until the application
    // deletes it (run under AddressSanitizer, an earlier delete is a use after
    // free).
    void queuedEndListeners()
    {
        QXmppTransferJob *job = incoming("queued", "abc", {QString::fromLatin1(socksNs)});
        QVERIFY(job);
        const QPointer<QXmppTransferJob> guard(job);
        QStringList heard;
        // Queued: the slot runs on a later turn of the event loop, after the signal returned.
        connect(
            manager, &QXmppTransferManager::jobFinished, this,
            [&](QXmppTransferJob *ended) {
                heard << QStringLiteral("jobFinished %1 %2")
                             .arg(ended->fileName())
                             .arg(ended->error());
            },
            Qt::QueuedConnection);
        // The job's own finished, queued too, capturing the raw pointer.
        connect(
            job, &QXmppTransferJob::finished, this,
            [&, job] {
                heard << QStringLiteral("finished %1 %2").arg(job->fileName()).arg(job->state());
            },
            Qt::QueuedConnection);
        job->abort();
        QTRY_COMPARE(heard.size(), 2);
        // jobFinished is heard before finished, and each reads the name and the number of the
        // job's error or state as the job has them then.
        QCOMPARE(heard,
            QStringList(
                {QStringLiteral("jobFinished f.bin 1"), QStringLiteral("finished f.bin 3")}));
        QTest::qWait(50);
        // The job still exists after both slots ran, until the delete below.
        QVERIFY(guard);
        QCOMPARE(job->error(), QXmppTransferJob::AbortError);
        delete job;
        QVERIFY(!guard);
    }

    // The application gets the offered name's leaf, composed: a name sent
    // decomposed is the same name as the composed file beside it.
    void offeredName_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "report.pdf"
                               << "report.pdf";
        // Slash and backslash both separate folders: only c.txt is kept.
        QTest::newRow("in folders") << "a/b\\c.txt"
                                    << "c.txt";
        // e with a combining acute accent becomes the one precomposed character.
        QTest::newRow("decomposed")
            << QString::fromUtf8("Cafe\u0301.txt") << QString::fromUtf8("Caf\u00E9.txt");
        // Three conjoining jamo compose to one Hangul syllable.
        QTest::newRow("hangul, decomposed")
            << QString::fromUtf8("\u1112\u1161\u11AB.txt") << QString::fromUtf8("\uD55C.txt");
    }
    void offeredName()
    {
        QFETCH(QString, offered);
        QFETCH(QString, name);
        session->server.send(offerXml("named", "named",
            QStringLiteral("name='%1' size='3'").arg(offered), {QString::fromLatin1(socksNs)}));
        // The offer is taken, not refused.
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first()->fileName(), name);
    }

    // An offer of both methods gets SOCKS5; accepting answers once, in form.
    void acceptAnswersOnce()
    {
        // The peer offers both methods while this side supports SOCKS5 only.
        QXmppTransferJob *job =
            incoming("s2", "abc", {QString::fromLatin1(ibbNs), QString::fromLatin1(socksNs)});
        QVERIFY(job);
        // Supported methods changed after the offer was taken leave its chosen method as it was.
        manager->setSupportedMethods(QXmppTransferJob::AnyMethod);
        QCOMPARE(job->method(), QXmppTransferJob::SocksMethod);
        QCOMPARE(job->direction(), QXmppTransferJob::IncomingDirection);
        QCOMPARE(job->fileSize(), 3);
        QSignalSpy started(manager, &QXmppTransferManager::jobStarted);
        QSignalSpy urls(job, &QXmppTransferJob::localFileUrlChanged);
        const QString target = dir.filePath("accepted.bin");
        // The second accept is ignored: one URL change, no file at other.bin, one jobStarted.
        job->accept(target);
        job->accept(dir.filePath("other.bin"));
        // StartState until a stream arrives.
        QCOMPARE(job->state(), QXmppTransferJob::StartState);
        QCOMPARE(urls.count(), 1);
        QCOMPARE(job->localFileUrl(), QUrl::fromLocalFile(target));
        QVERIFY(!QFile::exists(dir.filePath("other.bin")));
        QCOMPARE(started.count(), 1);
        QVERIFY(waitForIq("result", "si"));
        // A pause so a second answer, if one went out, would be counted.
        QTest::qWait(50);
        const QList<QDomElement> answers = sentIqs(session->server, "result", "si");
        QCOMPARE(answers.size(), 1);
        // The answer carries the offer's iq id.
        QCOMPARE(answers.first().attribute("id"), QStringLiteral("offer-s2"));
        const QDomElement si = answers.first().firstChildElement("si");
        QCOMPARE(si.attribute("profile"), QString::fromLatin1(ftNs));
        const QDomElement x = si.firstChildElement("feature").firstChildElement("x");
        QCOMPARE(x.attribute("type"), QStringLiteral("submit"));
        QCOMPARE(x.firstChildElement("field").attribute("var"), QStringLiteral("stream-method"));
        QCOMPARE(x.firstChildElement("field").firstChildElement("value").text(),
            QString::fromLatin1(socksNs));
        // A received file is never made runnable.
        QCOMPARE(QFile::permissions(target)
                & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther | QFile::ExeUser),
            QFile::Permissions());
    }

    // Aborting before accepting declines the offer once.
    void abortBeforeAccept()
    {
        QXmppTransferJob *job = incoming("s3", "abc", {QString::fromLatin1(socksNs)});
        QVERIFY(job);
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        // The second abort is ignored: one finished signal and one decline.
        job->abort();
        job->abort();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job->error(), QXmppTransferJob::AbortError);
        QVERIFY(waitForIq("error", QString()));
        QTest::qWait(50);
        const QList<QDomElement> errors = sentIqs(session->server, "error");
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().attribute("id"), QStringLiteral("offer-s3"));
        // The decline is 403.
        QCOMPARE(
            errors.first().firstChildElement("error").attribute("code"), QStringLiteral("403"));
        // Outgoing jobs cannot be accepted.
        QXmppTransferJob *out = manager->createJob(peer, writeFile("d.txt", "d"));
        // accept on an outgoing job is ignored; it stays in OfferState.
        out->accept(dir.filePath("never.bin"));
        QCOMPARE(out->state(), QXmppTransferJob::OfferState);
    }

    // With no method this side can offer, or a peer choosing one it did not
    // offer, no byte can ever move: the job ends with a protocol error.
    void noSharedMethod_data()
    {
        QTest::addColumn<bool>("offered");
        QTest::newRow("this side supports none") << false;
        QTest::newRow("the answer names one not offered") << true;
    }
    void noSharedMethod()
    {
        QFETCH(bool, offered);
        // NoMethod leaves nothing to list in the offer.
        if (!offered)
            manager->setSupportedMethods(QXmppTransferJob::NoMethod);
        QSignalSpy started(manager, &QXmppTransferManager::jobStarted);
        QXmppTransferJob *job = manager->sendFile(peer, writeFile("e.txt", "abc"));
        QVERIFY(job);
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        if (offered) {
            QVERIFY(waitForIq("set", "si"));
            // The peer picks in-band, which the default SOCKS5-only offer did not list.
            acceptLastOffer(ibbNs);
        }
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job->error(), QXmppTransferJob::ProtocolError);
        if (offered) {
            // The unsupported answer is logged.
            QVERIFY(log.contains("QXmppTransferManager received an unsupported method"));
        } else {
            // With no method to offer, no si goes out and the job never starts.
            QCOMPARE(started.count(), 0);
            QVERIFY(sentIqs(session->server, "set", "si").isEmpty());
        }
    }

    // A job under way must move a block's worth within its idle time: a peer
    // sending a byte now and then does not keep it open.
    void idleNeedsProgress_data()
    {
        QTest::addColumn<int>("blockBytes");
        QTest::addColumn<bool>("ends");
        // One byte every 300 ms is far below a 4096-byte block per 1500 ms idle time, so the job
        // ends.
        QTest::newRow("a byte now and then") << 1 << true;
        // A whole block every 300 ms is progress enough to keep it open.
        QTest::newRow("4 KiB now and then") << 4096 << false;
    }
    void idleNeedsProgress()
    {
        QFETCH(int, blockBytes);
        QFETCH(bool, ends);
        const int idleMs = 1500;
        // 1500 ms idle time; the loop sends every fifth of it, 300 ms.
        manager->setIdleTimeout(idleMs);
        manager->setSupportedMethods(QXmppTransferJob::InBandMethod);
        // 100000 bytes cannot all arrive: the loop sends about 6000 / 300 = 20 blocks of at most
        // 4096 bytes, 81920, so the job is still under way unless idle time ends it.
        const QByteArray content(100000, 'p');
        // No hash is offered.
        QXmppTransferJob *job = incoming("slow", content, {QString::fromLatin1(ibbNs)}, false);
        QVERIFY(job);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // Accepting into a device writes the bytes there instead of a file.
        job->accept(&buffer);
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        // The open must be taken, starting the transfer.
        QCOMPARE(
            sendIbb("open", ibbOpen("slow", 4096)).attribute("type"), QStringLiteral("result"));
        // Each turn sends the same first blockBytes of the content as base64.
        const QString block = QString::fromLatin1(content.left(blockBytes).toBase64());
        QElapsedTimer clock;
        clock.start();
        // The peer's pace, for several idle times.
        for (int seq = 0; finished.isEmpty() && clock.elapsed() < 4 * idleMs; ++seq) {
            // Runs for four idle times, 6000 ms, or until the job ends, one block per turn with
            // seq counting up from 0.
            sendIbb(QStringLiteral("b%1").arg(seq), ibbData("slow", QString::number(seq), block));
            QTest::qWait(idleMs / 5);
        }
        if (!ends) {
            // Steady progress kept the job in TransferState for the whole run.
            QCOMPARE(finished.count(), 0);
            QCOMPARE(job->state(), QXmppTransferJob::TransferState);
            job->abort();
            return;
        }
        QCOMPARE(finished.count(), 1);
        // An idle end is a protocol error, logged with the peer and the idle time in milliseconds.
        QCOMPARE(job->error(), QXmppTransferJob::ProtocolError);
        QVERIFY(log.contains(QStringLiteral("Nothing moved in the transfer with %1 for %2 ms")
                                 .arg(peer)
                                 .arg(idleMs)));
    }

    // The digest offered is of the bytes offered, those of the file's size
    // when it was opened, whatever the file became before it was read.
    void digestOfOfferedBytes_data()
    {
        // Bytes added to the file (removed when negative).
        QTest::addColumn<int>("change");
        // 1000 bytes appended after the job was made.
        QTest::newRow("grown") << 1000;
        // Cut by 500 bytes after the job was made.
        QTest::newRow("shrunk") << -500;
    }
    void digestOfOfferedBytes()
    {
        QFETCH(int, change);
        // Digests are taken one after another: a large file's holds the
        // small one's back while the small file changes.
        QFile large(dir.filePath("large.bin"));
        QVERIFY(large.open(QIODevice::WriteOnly));
        QVERIFY(large.resize(qint64(256) * 1024 * 1024));
        large.close();
        QXmppTransferJob *first = manager->sendFile(peer, large.fileName());
        QVERIFY(first);
        const QByteArray content(1000, 'd');
        const QString path = writeFile("changing.bin", content);
        // Its size, 1000, is read by sendFile; its digest waits behind the large file's.
        QXmppTransferJob *job = manager->sendFile(peer, path);
        QVERIFY(job);
        QFile file(path);
        // Grows to 2000 bytes or shrinks to 500 before the worker reads it.
        if (change > 0) {
            QVERIFY(file.open(QIODevice::Append));
            file.write(QByteArray(change, 'e'));
            file.close();
        } else {
            QVERIFY(file.resize(content.size() + change));
        }
        // Aborting the large job lets the worker move on to the small one.
        first->abort();
        QDomElement offered;
        // Searches every offer for this job's sid, since the large job's offer may or may not be
        // among them.
        QVERIFY(veltotest::waitUntil([&] {
            for (const QDomElement &offer : sentIqs(session->server, "set", "si")) {
                if (offer.firstChildElement("si").attribute("id") == job->sid())
                    offered = offer.firstChildElement("si").firstChildElement("file");
            }
            return !offered.isNull();
        }));
        // The offered size stays 1000 either way.
        QCOMPARE(offered.attribute("size"), QString::number(content.size()));
        // Grown: only the first 1000 bytes are hashed, giving the original content's digest.
        // Shrunk: fewer bytes than offered can be read, and no hash is offered.
        QCOMPARE(offered.attribute("hash"), change > 0 ? md5Hex(content) : QString());
        job->abort();
    }

    // In-band reception: block size limits and the final check against the
    // offered size and digest.
    void inBandReceive_data()
    {
        QTest::addColumn<QByteArray>("offered");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("error");
        // All ten bytes arrive as offered and match the digest.
        QTest::newRow("whole") << QByteArray("0123456789") << QByteArray("0123456789")
                               << int(QXmppTransferJob::NoError);
        // Ten bytes, the offered size, but the digest does not match.
        QTest::newRow("corrupt, right size") << QByteArray("0123456789") << QByteArray("0123456780")
                                             << int(QXmppTransferJob::FileCorruptError);
        // Five of ten bytes, then close: short.
        QTest::newRow("short") << QByteArray("0123456789") << QByteArray("01234")
                               << int(QXmppTransferJob::FileCorruptError);
        // Ten bytes against five offered.
        QTest::newRow("longer than offered") << QByteArray("01234") << QByteArray("0123456789")
                                             << int(QXmppTransferJob::FileCorruptError);
    }
    void inBandReceive()
    {
        QFETCH(QByteArray, offered);
        QFETCH(QByteArray, sent);
        QFETCH(int, error);
        manager->setSupportedMethods(QXmppTransferJob::InBandMethod);
        QXmppTransferJob *job = incoming("ib", offered, {QString::fromLatin1(ibbNs)});
        QVERIFY(job);
        // Only in-band was offered and supported.
        QCOMPARE(job->method(), QXmppTransferJob::InBandMethod);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        job->accept(&buffer);
        QSignalSpy finished(job, &QXmppTransferJob::finished);

        // 4097 is one past the 4096 limit: refused as modify, resource-constraint, and the job
        // stays in StartState so the peer may open again.
        QDomElement reply = sendIbb("big", ibbOpen("ib", 4097));
        QCOMPARE(reply.attribute("type"), QStringLiteral("error"));
        QCOMPARE(reply.firstChildElement("error").attribute("type"), QStringLiteral("modify"));
        QVERIFY(
            !reply.firstChildElement("error").firstChildElement("resource-constraint").isNull());
        QCOMPARE(job->state(), QXmppTransferJob::StartState);
        // A 4-byte block size is taken and starts the transfer.
        QCOMPARE(sendIbb("small", ibbOpen("ib", 4)).attribute("type"), QStringLiteral("result"));
        QCOMPARE(job->state(), QXmppTransferJob::TransferState);

        int seq = 0;
        // 4-byte slices with seq 0, 1, 2: ten bytes go as 4, 4 and 2. Sending stops once the job
        // ended, e.g. when more than offered came.
        for (int at = 0; at < sent.size() && finished.isEmpty(); at += 4, ++seq) {
            sendIbb(QStringLiteral("d%1").arg(seq),
                ibbData(
                    "ib", QString::number(seq), QString::fromLatin1(sent.mid(at, 4).toBase64())));
        }
        // The close triggers the check against size and digest.
        sendIbb("end", ibbClose("ib"));
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(int(job->error()), error);
        // Never more than the offered size reaches the device, even when the peer sent more.
        QVERIFY(buffer.data().size() <= offered.size());
        if (error == QXmppTransferJob::NoError)
            QCOMPARE(buffer.data(), offered);
    }

    // A block whose sequence is not a number of 0 to 65535 or not the next
    // one, whose payload is not padded base64, or which is larger than the
    // agreed block size, is refused; the stream is closed and the file given
    // up, nothing of the block stored.
    void inBandMalformedBlock_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<QString>("seq");
        QTest::addColumn<QString>("text");
        // The error's type and condition; empty when the block is taken.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("condition");
        const QString cancel = QStringLiteral("cancel");
        const QString bad = QStringLiteral("bad-request");
        // A well-formed first block.
        QTest::newRow("well formed") << 0 << "0"
                                     << "QUJD" << QString() << QString();
        // The next block after one already taken.
        QTest::newRow("next after one") << 1 << "1"
                                        << "REVG" << QString() << QString();
        // 65536 is one past the 16-bit range 0 to 65535.
        QTest::newRow("sequence past 16 bits") << 0 << "65536"
                                               << "QUJD" << cancel << bad;
        QTest::newRow("negative sequence") << 0 << "-65536"
                                           << "QUJD" << cancel << bad;
        QTest::newRow("sequence not a number") << 0 << "abc"
                                               << "QUJD" << cancel << bad;
        // An empty seq attribute is not a number.
        QTest::newRow("empty sequence") << 0 << ""
                                        << "QUJD" << cancel << bad;
        // A sign is refused even on a value that would be in range.
        QTest::newRow("signed sequence") << 0 << "+0"
                                         << "QUJD" << cancel << bad;
        QTest::newRow("garbage in the payload") << 0 << "0"
                                                << "!!%%QUJD" << cancel << bad;
        // Padding is allowed only at the end.
        QTest::newRow("padding inside the payload") << 0 << "0"
                                                    << "QQ==QUJD" << cancel << bad;
        // One character cannot hold a byte: base64 needs at least two.
        QTest::newRow("one character") << 0 << "0"
                                       << "Q" << cancel << bad;
        // Five characters, one past a whole group of four.
        QTest::newRow("one character past a whole block") << 0 << "0"
                                                          << "QUJDR" << cancel << bad;
        QTest::newRow("one character and padding") << 0 << "0"
                                                   << "Q===" << cancel << bad;
        // Unpadded text is refused even though it could be decoded.
        QTest::newRow("without padding") << 0 << "0"
                                         << "QUI" << cancel << bad;
        // The second character sets bits past the one byte the padding says is there.
        QTest::newRow("bits past the last byte") << 0 << "0"
                                                 << "QR==" << cancel << bad;
        // Eight characters with one pad give 5 bytes, one more than the 4 agreed at open, so the
        // error is modify.
        QTest::newRow("larger than the agreed block")
            << 0 << "0"
            << "QUJDREU=" << QStringLiteral("modify") << bad;
        const QString unexpected = QStringLiteral("unexpected-request");
        // seq 0 again after block 0 was taken.
        QTest::newRow("repeated sequence") << 1 << "0"
                                           << "REVG" << cancel << unexpected;
        // seq 1 before any block.
        QTest::newRow("skipped sequence") << 0 << "1"
                                          << "QUJD" << cancel << unexpected;
        // seq 2 after only block 0.
        QTest::newRow("skipped after one") << 1 << "2"
                                           << "REVG" << cancel << unexpected;
    }
    void inBandMalformedBlock()
    {
        QFETCH(int, before);
        QFETCH(QString, seq);
        QFETCH(QString, text);
        QFETCH(QString, type);
        QFETCH(QString, condition);
        manager->setSupportedMethods(QXmppTransferJob::InBandMethod);
        // Six bytes, two blocks of three in the rows.
        QXmppTransferJob *job = incoming("bad", "ABCDEF", {QString::fromLatin1(ibbNs)});
        QVERIFY(job);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        job->accept(&buffer);
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        // A 4-byte block size, which the larger row exceeds.
        QCOMPARE(sendIbb("open", ibbOpen("bad", 4)).attribute("type"), QStringLiteral("result"));
        QCOMPARE(job->state(), QXmppTransferJob::TransferState);
        // Rows with before = 1 send block 0 first and expect it taken.
        if (before)
            QCOMPARE(sendIbb("first", ibbData("bad", "0", "QUJD")).attribute("type"),
                QStringLiteral("result"));
        // What the buffer must already hold: three bytes when the first block was sent, nothing
        // otherwise.
        const QByteArray kept = QByteArray("ABC").left(3 * before);

        // A refused block logs a warning from the in-band handler, expected so it does not count
        // as a failure.
        if (!type.isEmpty())
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression("QXmppTransferManager::ibbDataIqReceived: .* in-band block"));
        const QDomElement reply = sendIbb("block", ibbData("bad", seq, text));
        QVERIFY(!reply.isNull());
        if (type.isEmpty()) {
            QCOMPARE(reply.attribute("type"), QStringLiteral("result"));
            // A taken block is appended to what came before.
            QCOMPARE(buffer.data(), kept + QByteArray::fromBase64(text.toLatin1()));
            QCOMPARE(job->state(), QXmppTransferJob::TransferState);
            return;
        }
        QCOMPARE(reply.attribute("type"), QStringLiteral("error"));
        QCOMPARE(reply.firstChildElement("error").attribute("type"), type);
        QVERIFY(!reply.firstChildElement("error").firstChildElement(condition).isNull());
        // After refusing the block the manager closes the stream itself.
        QVERIFY(waitForIq("set", "close", 1, ibbNs));
        QCOMPARE(sentIqs(session->server, "set", "close")
                     .last()
                     .firstChildElement("close")
                     .attribute("sid"),
            QStringLiteral("bad"));
        // The job ends as corrupt and none of the refused block's bytes reach the buffer.
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job->error(), QXmppTransferJob::FileCorruptError);
        QCOMPARE(buffer.data(), kept);
    }

    // A file accepted by its path is written beside it and takes the path's
    // place once whole: a link there is replaced, never written through, and
    // a file there stays as it was when the transfer fails.
    void acceptWritesBeside_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("end");
        // Every kind of path contents crossed with every ending, nine rows.
        for (const char *existing : {"nothing", "file", "link"}) {
            for (const char *end : {"whole", "short", "abort"})
                QTest::addRow("%s there, %s", existing, end) << existing << end;
        }
    }
    void acceptWritesBeside()
    {
        QFETCH(QString, existing);
        QFETCH(QString, end);
        // Fresh folders, so nothing left by another row is counted.
        QTemporaryDir folder;
        QTemporaryDir elsewhere;
        const QString path = folder.filePath("link.txt");
        const QString outside = elsewhere.filePath("outside.txt");
        // Gives (none) when the name cannot be opened, e.g. a link whose target is gone, so
        // absence compares as a value.
        auto read = [](const QString &name) {
            QFile file(name);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
        };
        {
            QFile file(outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("outside");
        }
        if (existing == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
        } else if (existing == "link") {
            // A link to a file in another folder, which a write through the link would change.
            QVERIFY(QFile::link(outside, path));
        }
        // What the path reads before the transfer; a failed one must leave it so.
        const QByteArray before = read(path);

        manager->setSupportedMethods(QXmppTransferJob::InBandMethod);
        const QByteArray content("received");
        QXmppTransferJob *job = incoming("beside", content, {QString::fromLatin1(ibbNs)});
        QVERIFY(job);
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        job->accept(path);
        QCOMPARE(job->state(), QXmppTransferJob::StartState);
        // The URL is the path given, not the file the bytes are written to.
        QCOMPARE(job->localFileUrl(), QUrl::fromLocalFile(path));
        QCOMPARE(
            sendIbb("open", ibbOpen("beside", 4096)).attribute("type"), QStringLiteral("result"));
        // Short sends 4 of the 8 offered bytes.
        const QByteArray sent = end == "short" ? content.left(4) : content;
        QCOMPARE(sendIbb("block", ibbData("beside", "0", QString::fromLatin1(sent.toBase64())))
                     .attribute("type"),
            QStringLiteral("result"));
        // Mid-transfer neither the path nor the link's target has changed: the bytes go to another
        // file.
        QCOMPARE(read(path), before);
        QCOMPARE(read(outside), QByteArray("outside"));
        if (end == "abort")
            job->abort();
        else
            sendIbb("close", ibbClose("beside"));
        // Waits for the close or the abort to end the job.
        QTRY_COMPARE(finished.count(), 1);

        QCOMPARE(read(outside), QByteArray("outside"));
        // Lists everything in the folder, hidden files included.
        const QStringList left =
            QDir(folder.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Whole: the path is a regular file holding the content, a link replaced rather than
        // written through, and nothing else is left.
        if (end == "whole") {
            QCOMPARE(job->error(), QXmppTransferJob::NoError);
            QCOMPARE(read(path), content);
            QVERIFY(!QFileInfo(path).isSymLink());
            QCOMPARE(left, QStringList{"link.txt"});
            return;
        }
        // Short ends corrupt, abort as an abort.
        QCOMPARE(job->error(),
            end == "short" ? QXmppTransferJob::FileCorruptError : QXmppTransferJob::AbortError);
        // A failed transfer leaves the path as it was, a link still a link, and removes the file
        // it wrote to.
        QCOMPARE(read(path), before);
        QCOMPARE(QFileInfo(path).isSymLink(), existing == "link");
        QCOMPARE(left, existing == "nothing" ? QStringList() : QStringList{"link.txt"});
    }

    // The hidden file a received file is written to, swapped under its name
    // for a link or a file of someone else's while the transfer runs: the
    // job does not end well, and neither what was swapped in nor what it
    // points to takes the path's place.
    void partFileSwapped_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("for a link") << true;
        QTest::newRow("for another file") << false;
    }
    void partFileSwapped()
    {
        QFETCH(bool, link);
        QTemporaryDir folder;
        QTemporaryDir elsewhere;
        const QString path = folder.filePath("kept.txt");
        const QString outside = elsewhere.filePath("outside.txt");
        auto read = [](const QString &name) {
            QFile file(name);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
        };
        for (const QString &name : {path, outside}) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(name == path ? "old" : "outside");
        }

        manager->setSupportedMethods(QXmppTransferJob::InBandMethod);
        const QByteArray content("received");
        QXmppTransferJob *job = incoming("swap", content, {QString::fromLatin1(ibbNs)});
        QVERIFY(job);
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        job->accept(path);
        // Accepting by path makes one hidden file ending in .part beside the target at once.
        const QStringList hidden =
            QDir(folder.path()).entryList({".*.part"}, QDir::Files | QDir::Hidden);
        QCOMPARE(hidden.size(), 1);
        const QString part = folder.filePath(hidden.first());
        // Open and one whole block, so the close alone is left.
        QCOMPARE(
            sendIbb("open", ibbOpen("swap", 4096)).attribute("type"), QStringLiteral("result"));
        QCOMPARE(sendIbb("block", ibbData("swap", "0", QString::fromLatin1(content.toBase64())))
                     .attribute("type"),
            QStringLiteral("result"));
        // The real part file is moved away and a link or a file of the test's own takes its name;
        // the file holds the same bytes as content, so size and digest would match.
        QVERIFY(QFile::rename(part, elsewhere.filePath("taken.part")));
        if (link) {
            QVERIFY(QFile::link(outside, part));
        } else {
            QFile other(part);
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write("received");
        }
        // The failing move logs a warning, expected so it does not count as a failure.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("FileUtils::moveOnto: .*"));
        sendIbb("close", ibbClose("swap"));
        QTRY_COMPARE(finished.count(), 1);
        // The swap is caught: FileAccessError, the path still a regular file with its old bytes,
        // and the link's target untouched.
        QCOMPARE(job->error(), QXmppTransferJob::FileAccessError);
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(read(path), QByteArray("old"));
        QCOMPARE(read(outside), QByteArray("outside"));
    }

    // A device that refuses the received bytes (a full disk) ends the job
    // with a write error: the peer sent nothing wrong.
    void fullDisk()
    {
        manager->setSupportedMethods(QXmppTransferJob::InBandMethod);
        QXmppTransferJob *job = incoming("full", "ABC", {QString::fromLatin1(ibbNs)});
        QVERIFY(job);
        // /dev/full opens but fails every write for want of space, a Linux device; Unbuffered
        // makes the failure show at the write rather than at a later flush.
        QFile full(QStringLiteral("/dev/full"));
        QVERIFY(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        job->accept(&full);
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        QCOMPARE(
            sendIbb("open", ibbOpen("full", 4096)).attribute("type"), QStringLiteral("result"));
        // One block is enough: its write fails.
        sendIbb("block", ibbData("full", "0", "QUJD"));
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job->error(), QXmppTransferJob::FileAccessError);
        // Logged once as a local write failure, the peer named.
        QCOMPARE(log.filter("Could not write the file from " + peer).size(), 1);
    }

    // In-band sending: one block per acknowledgement, then close; after an
    // error reply the stream is over and later results send nothing.
    void inBandSend_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("failBlock");
        // 10000 bytes in 4096-byte blocks: 4096, 4096 and 1808, three blocks.
        QTest::newRow("three blocks") << 10000 << false;
        // An empty file sends no data block: open, then close.
        QTest::newRow("empty file") << 0 << false;
        // The answer to the second data block is an error.
        QTest::newRow("block refused") << 10000 << true;
    }
    void inBandSend()
    {
        QFETCH(int, size);
        QFETCH(bool, failBlock);
        manager->setSupportedMethods(QXmppTransferJob::InBandMethod);
        QByteArray content(size, Qt::Uninitialized);
        // Bytes vary with the index so misordered blocks would not reassemble to the content.
        for (int i = 0; i < size; ++i)
            content[i] = char(i * 7);
        // The peer chooses in-band, the only method supported.
        QXmppTransferJob *job = outgoing(content, ibbNs);
        QVERIFY(job);
        QSignalSpy progress(job, &QXmppTransferJob::progress);
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        QSignalSpy errors(job, jobError);
        QVERIFY(waitForIq("set", "open", 1, ibbNs));
        QDomElement open = sentIqs(session->server, "set", "open").last();
        // The sender opens with 4096-byte blocks, the job's sid.
        QCOMPARE(open.firstChildElement("open").attribute("block-size"), QStringLiteral("4096"));
        QCOMPARE(open.firstChildElement("open").attribute("sid"), job->sid());

        QByteArray assembled;
        // Each answer goes to the last IQ sent: first the open, then each data block.
        QString last = open.attribute("id");
        for (int block = 0;; ++block) {
            // block counts answers, the first being the open's; at block 2 the answer to data seq
            // 1 is the error, so two data blocks went out.
            const bool refuse = failBlock && block == 2;
            session->server.send(QStringLiteral("<iq type='%1' id='%2' from='%3'/>")
                                     .arg(refuse ? "error" : "result", last, peer)
                                     .toUtf8());
            if (refuse) {
                // The error closes the stream and reports ProtocolError, but the job stays
                // unfinished until aborted.
                QVERIFY(waitForIq("set", "close", 1, ibbNs));
                QTRY_COMPARE(errors.count(), 1);
                QCOMPARE(errors.first().first().value<QXmppTransferJob::Error>(),
                    QXmppTransferJob::ProtocolError);
                const QString closeId =
                    sentIqs(session->server, "set", "close").last().attribute("id");
                // The close's result must not restart sending: still two data blocks and no end.
                session->server.send(QStringLiteral("<iq type='result' id='%1' from='%2'/>")
                                         .arg(closeId, peer)
                                         .toUtf8());
                QTest::qWait(100);
                QCOMPARE(sentIqs(session->server, "set", "data").size(), 2);
                QCOMPARE(finished.count(), 0);
                job->abort();
                QTRY_COMPARE(finished.count(), 1);
                QCOMPARE(job->error(), QXmppTransferJob::AbortError);
                // Aborting does not close a stream already closed.
                QCOMPARE(sentIqs(session->server, "set", "close").size(), 1);
                return;
            }
            // Waits for this turn's block or for the close.
            veltotest::waitUntil([&] {
                return sentIqs(session->server, "set", "data").size() != block
                    || !sentIqs(session->server, "set", "close").isEmpty();
            });
            const QList<QDomElement> blocks = sentIqs(session->server, "set", "data");
            // No new block: the file is all sent and the loop ends.
            if (blocks.size() == block)
                break;
            const QDomElement data = blocks.last().firstChildElement("data");
            // seq counts up from 0 with the blocks.
            QCOMPARE(data.attribute("seq"), QString::number(block));
            assembled += QByteArray::fromBase64(data.text().toLatin1());
            last = blocks.last().attribute("id");
        }
        QVERIFY(!sentIqs(session->server, "set", "close").isEmpty());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job->error(), QXmppTransferJob::NoError);
        QCOMPARE(assembled, content);
        // One progress signal per block: (10000 + 4095) / 4096 = 3, and 0 for an empty file.
        QCOMPARE(progress.count(), (size + 4095) / 4096);
    }

    // The target connects through each listed stream host in turn (three
    // hosts, only the third alive), with the SOCKS5 greeting and a CONNECT
    // naming the SHA-1 stream address, and names the one that worked.
    void socksTarget()
    {
        // Pinned to a known value for fixed inputs, so its argument order and encoding cannot
        // change unnoticed.
        QCOMPARE(QXmppTransferManager::streamAddressHash("sid123", self, peer),
            QStringLiteral("d74325beecfcc01f1a849801b591c71b421151cf"));
        // 100003 bytes, more than one read, with a distinct tail.
        const QByteArray content = QByteArray(100000, 'z') + "end";
        QXmppTransferJob *job = incoming("sid123", content, {QString::fromLatin1(socksNs)});
        QVERIFY(job);
        job->accept(dir.filePath("socks.bin"));
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        FakeSocksHost host;
        // The two dead hosts are tried first, so the job must fall through to the third.
        sendStreamHosts("hosts", "sid123",
            {{"dead1@example.org", {"127.0.0.1", deadPort()}},
                {"dead2@example.org", {"127.0.0.1", deadPort()}},
                {"live@example.org", {"127.0.0.1", host.server.serverPort()}}});
        // The result answers the list's id and names the one that worked.
        QVERIFY(waitForIq("result", "query", 1, socksNs));
        const QDomElement result = sentIqs(session->server, "result", "query").last();
        QCOMPARE(result.attribute("id"), QStringLiteral("hosts"));
        QCOMPARE(
            result.firstChildElement("query").firstChildElement("streamhost-used").attribute("jid"),
            QStringLiteral("live@example.org"));
        QCOMPARE(job->state(), QXmppTransferJob::TransferState);
        // Each dead host is logged once.
        QCOMPARE(log.filter("Failed to connect to streamhost").size(), 2);

        // The initiator (the peer) comes first in the target's address.
        const QByteArray hash = "d82dabeaea3f37545fd1d2434581782d731c5412";
        // The first three bytes are the greeting, the rest the CONNECT with the 40-character
        // address and port 0.
        QCOMPARE(host.received.left(3), QByteArray::fromHex("050100"));
        QCOMPARE(host.received.mid(3),
            QByteArray::fromHex("0501000328") + hash + QByteArray::fromHex("0000"));
        // The fake host sends the content as the initiator would.
        host.peer->write(content);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job->error(), QXmppTransferJob::NoError);
        QFile file(dir.filePath("socks.bin"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }

    // An empty file over SOCKS5 is whole as soon as the stream is up: the
    // receiver has all it was offered, and the sender all it read, without
    // waiting for the other to close (which it does not) until the idle time
    // ends the job as a failure.
    void emptyFileOverSocks_data()
    {
        QTest::addColumn<bool>("receiving");
        QTest::newRow("receiver") << true;
        QTest::newRow("sender") << false;
    }
    void emptyFileOverSocks()
    {
        QFETCH(bool, receiving);
        // Ten minutes, so the idle time cannot be what ends either row.
        manager->setIdleTimeout(600000);
        if (receiving) {
            // An empty offer whose digest is of no bytes.
            QXmppTransferJob *job = incoming("empty", QByteArray(), {QString::fromLatin1(socksNs)});
            QVERIFY(job);
            const QString path = dir.filePath("empty.bin");
            job->accept(path);
            QSignalSpy finished(job, &QXmppTransferJob::finished);
            FakeSocksHost host;
            sendStreamHosts(
                "h", "empty", {{"live@example.org", {"127.0.0.1", host.server.serverPort()}}});
            QTRY_COMPARE(finished.count(), 1);
            QCOMPARE(job->error(), QXmppTransferJob::NoError);
            // A regular file of size 0 is left at the path.
            QVERIFY(QFileInfo(path).isFile());
            QCOMPARE(QFileInfo(path).size(), 0);
            // The receiver's close tells the sender it is done.
            QTRY_COMPARE(host.disconnections, 1);
            return;
        }
        QDomElement offer;
        // This side sends an empty file over its own server.
        QXmppTransferJob *job = offered(QByteArray(), &offer);
        QVERIFY(job);
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        QTcpSocket target;
        // Connects as the target with the job's own address.
        QVERIFY(socksRequest(target, listening().first()->serverPort(),
            QXmppTransferManager::streamAddressHash(job->sid(), self, peer)));
        QCOMPARE(socksReply(target).left(2), QByteArray::fromHex("0500"));
        // self as the host used: this side's own server carries the stream.
        answerOffer(offer, self);
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job->error(), QXmppTransferJob::NoError);
        // The sender closes the connection with nothing sent.
        QTRY_COMPARE(target.state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(target.readAll(), QByteArray());
    }

    // A received job that can move nothing more ends with an error and
    // leaves no partial file: its sender stalled or sent no stream hosts
    // (for the idle time), went offline (its unavailable presence, from its
    // resource or from every one), or offered none that worked.
    void receiverEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("error");
        const int protocol = QXmppTransferJob::ProtocolError;
        const int abort = QXmppTransferJob::AbortError;
        QTest::newRow("sender stalls mid-transfer") << "stall" << protocol;
        QTest::newRow("no stream-host list") << "no hosts" << protocol;
        QTest::newRow("sender offline mid-transfer") << "offline" << abort;
        QTest::newRow("sender offline, every resource") << "all offline" << abort;
        QTest::newRow("sender offline before the answer") << "offline unanswered" << abort;
        QTest::newRow("every stream host failed") << "dead hosts" << protocol;
    }
    void receiverEnds()
    {
        QFETCH(QString, how);
        QFETCH(int, error);
        // The two rows that wait for nothing use the idle time to end.
        const bool idle = how == "stall" || how == "no hosts";
        // Short where the wait for nothing is the point; otherwise the idle
        // time cannot be what ends the job.
        manager->setIdleTimeout(idle ? 2000 : 600000);
        QTemporaryDir folder;
        const QString path = folder.filePath("r.bin");
        // 300000 bytes, of which 100000 are sent, so the transfer is mid-way.
        const QByteArray content(300000, 'r');
        QXmppTransferJob *job = incoming("ends", content, {QString::fromLatin1(socksNs)});
        QVERIFY(job);
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        QSignalSpy progress(job, &QXmppTransferJob::progress);
        auto offline = [this](const QString &from) {
            session->server.send(
                QStringLiteral("<presence type='unavailable' from='%1'/>").arg(from).toUtf8());
        };
        if (how == "offline unanswered") {
            // The peer leaves before the offer is answered.
            offline(peer);
        } else {
            // Accepted by path, so a part file would exist beside it.
            job->accept(path);
            QCOMPARE(job->state(), QXmppTransferJob::StartState);
        }
        FakeSocksHost host;
        if (how == "dead hosts") {
            // One dead host: the connect fails and the job ends.
            sendStreamHosts("h", "ends", {{"dead@example.org", {"127.0.0.1", deadPort()}}});
        } else if (how != "no hosts" && how != "offline unanswered") {
            sendStreamHosts(
                "h", "ends", {{"live@example.org", {"127.0.0.1", host.server.serverPort()}}});
            // Waits until the fake host is connected and the job under way.
            QTRY_COMPARE(job->state(), QXmppTransferJob::TransferState);
            host.peer->write(content.left(100000));
            // Some bytes arrived, so a part file is being written.
            QTRY_VERIFY(!progress.isEmpty());
            if (how == "offline")
                offline(peer);
            else if (how == "all offline")
                offline(QStringLiteral("bob@example.org"));
        }
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(int(job->error()), error);
        // No partial or hidden file remains in the folder.
        QCOMPARE(
            QDir(folder.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList());
    }

    // When no stream host answers, the initiator hears item-not-found.
    void socksTargetNoHost()
    {
        QXmppTransferJob *job = incoming("nohost", "abc", {QString::fromLatin1(socksNs)});
        QVERIFY(job);
        job->accept(dir.filePath("nohost.bin"));
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        sendStreamHosts("h", "nohost", {{"dead@example.org", {"127.0.0.1", deadPort()}}});
        QVERIFY(waitForIq("error", QString()));
        const QDomElement error =
            sentIqs(session->server, "error").last().firstChildElement("error");
        // 404 with item-not-found, as for a host that is not there.
        QCOMPARE(error.attribute("code"), QStringLiteral("404"));
        QVERIFY(!error.firstChildElement("item-not-found").isNull());
        QTRY_COMPARE(finished.count(), 1);
        // The job ends with a protocol error.
        QCOMPARE(job->error(), QXmppTransferJob::ProtocolError);
    }

    // A job deleted or aborted while its SOCKS5 connection is being set up is
    // never touched again, whatever the stream host does afterwards (run under
    // AddressSanitizer, a late touch is a use after free); the sender hears
    // at once that its stream hosts will not be used.
    void cancelDuringConnect_data()
    {
        QTest::addColumn<bool>("deleteJob");
        QTest::newRow("deleted") << true;
        QTest::newRow("aborted") << false;
    }
    void cancelDuringConnect()
    {
        QFETCH(bool, deleteJob);
        QXmppTransferJob *job = incoming("slow", "abc", {QString::fromLatin1(socksNs)});
        QVERIFY(job);
        job->accept(dir.filePath("slow.bin"));
        FakeSocksHost host;
        // The fake host holds back its handshake reply, leaving the attempt mid-connect.
        host.answer = false;
        sendStreamHosts(
            "h", "slow", {{"slow@example.org", {"127.0.0.1", host.server.serverPort()}}});
        // At least the 3-byte greeting arrived, so the connect is under way.
        QTRY_VERIFY(host.received.size() >= 3);
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        if (deleteJob) {
            delete job;
        } else {
            job->abort();
            QTRY_COMPARE(finished.count(), 1);
        }
        // The stream-host list is answered not-acceptable at once, to the peer.
        const QDomElement refusal = session->server.iqWithId("h");
        QCOMPARE(refusal.attribute("type"), QStringLiteral("error"));
        QCOMPARE(refusal.attribute("to"), peer);
        QVERIFY(!refusal.firstChildElement("error").firstChildElement("not-acceptable").isNull());
        // The stream host answers late; the attempt is gone with the job.
        host.answerHandshake();
        // The connection is closed rather than used.
        QTRY_COMPARE(host.disconnections, 1);
        QTest::qWait(200);
        // No streamhost-used result goes out.
        QVERIFY(sentIqs(session->server, "result", "query").isEmpty());
        int answers = 0;
        for (const QDomElement &stanza : sentStanzas(session->server))
            answers += stanza.attribute("id") == "h";
        // The list's id is answered exactly once.
        QCOMPARE(answers, 1);
        if (!deleteJob) {
            QCOMPARE(finished.count(), 1);
            QCOMPARE(job->error(), QXmppTransferJob::AbortError);
        }
    }

    // A stream host listed as 127.0.0.1 under the proxy's JID is reached at
    // the proxy's public address; the log shows the address used.
    void proxyPublicAddress_data()
    {
        QTest::addColumn<bool>("withSetting");
        QTest::newRow("with the public address") << true;
        QTest::newRow("without") << false;
    }
    void proxyPublicAddress()
    {
        QFETCH(bool, withSetting);
        // The fake proxy listens on a second loopback address; the check fails where that address
        // is not configured.
        FakeSocksHost proxy(QHostAddress(QStringLiteral("127.0.0.2")));
        QVERIFY2(proxy.server.isListening(), "127.0.0.2 is not on the loopback interface");
        manager->setProxy("proxy.example.org");
        // Only this row tells the manager where the proxy really is.
        if (withSetting)
            manager->setProxyPublicAddress("127.0.0.2");
        QXmppTransferJob *job = incoming("pub", "abc", {QString::fromLatin1(socksNs)});
        QVERIFY(job);
        job->accept(dir.filePath("pub.bin"));
        const quint16 port = proxy.server.serverPort();
        // Listed at the first loopback address, where the fake proxy does not listen, under the
        // proxy's JID.
        sendStreamHosts("h", "pub", {{"proxy.example.org", {"127.0.0.1", port}}});
        if (withSetting) {
            QVERIFY(waitForIq("result", "query", 1, socksNs));
            // The log names the address actually used.
            QVERIFY(log.contains(
                QStringLiteral("Connecting to streamhost: proxy.example.org (127.0.0.2:%1)")
                    .arg(port)));
        } else {
            // Without the setting the listed address fails, the list is refused and the proxy saw
            // no connection.
            QVERIFY(waitForIq("error", QString()));
            QCOMPARE(proxy.connections, 0);
        }
    }

    // The initiator's stream-host offer: local hosts from the interface seam;
    // none and no proxy is a protocol error; a connection to the local SOCKS5
    // server naming the stream with a port other than 0 is closed.
    void socksInitiator()
    {
        const QByteArray content(50000, 'q');
        QXmppTransferJob *job = outgoing(content, socksNs);
        QVERIFY(job);
        QVERIFY(waitForIq("set", "query", 1, socksNs));
        const QDomElement offer = sentIqs(session->server, "set", "query").last();
        const QDomElement streamhost =
            offer.firstChildElement("query").firstChildElement("streamhost");
        // One stream host only: the loopback address from the seam, under self.
        QCOMPARE(streamhost.attribute("host"), QStringLiteral("127.0.0.1"));
        QCOMPARE(streamhost.attribute("jid"), self);
        QVERIFY(streamhost.nextSiblingElement("streamhost").isNull());
        // The port this side listens on for the job.
        const quint16 port = quint16(streamhost.attribute("port").toUInt());

        const QString hash = QXmppTransferManager::streamAddressHash(job->sid(), self, peer);
        // Each connection is a CONNECT with this job's address and a chosen port.
        auto connectTo = [this, port, &hash](QTcpSocket &socket, quint16 targetPort) {
            return socksRequest(socket, port, hash, targetPort);
        };
        QTcpSocket wrongPort;
        // Port 1 in the CONNECT does not match the stream, so the connection is closed.
        QVERIFY(connectTo(wrongPort, 1));
        QTRY_VERIFY(log.contains("QXmppSocksServer got a connection for a unknown stream"));
        QTRY_COMPARE(wrongPort.state(), QAbstractSocket::UnconnectedState);

        QTcpSocket target;
        // Port 0 matches.
        QVERIFY(connectTo(target, 0));
        QByteArray fromServer;
        connect(&target, &QIODevice::readyRead, [&] { fromServer += target.readAll(); });
        // The first 47 bytes are the SOCKS5 reply, cleared before the payload.
        QTRY_VERIFY(fromServer.size() >= 7 + 40);
        fromServer.clear();
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        // streamhost-used names self: the target used this side's server.
        session->server.send(QStringLiteral("<iq type='result' id='%1' from='%2'><query "
                                            "xmlns='http://jabber.org/protocol/bytestreams'>"
                                            "<streamhost-used jid='%3'/></query></iq>")
                                 .arg(offer.attribute("id"), peer, self)
                                 .toUtf8());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job->error(), QXmppTransferJob::NoError);
        // All 50000 bytes arrive through the target's socket.
        QTRY_COMPARE(fromServer, content);

        // An empty address source with no proxy leaves the next job no stream host.
        manager->setLocalAddressSource([] { return QList<QHostAddress>(); });
        QXmppTransferJob *lonely = outgoing("abc", socksNs);
        // The error is reported while the job stays in StartState.
        QCOMPARE(lonely->error(), QXmppTransferJob::ProtocolError);
        QCOMPARE(lonely->state(), QXmppTransferJob::StartState);
        QVERIFY(log.contains("Could not determine local stream hosts"));
        // Still only the first job's stream-host list went out.
        QCOMPARE(sentIqs(session->server, "set", "query").size(), 1);
    }

    // Nobody reaches this side's SOCKS5 server but while a file it sends
    // waits for its target, and then only at the addresses it offered.
    void listenOnlyWhileWaiting_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("target names the host") << "used";
        QTest::newRow("target refuses") << "error";
        QTest::newRow("sender aborts") << "abort";
    }
    void listenOnlyWhileWaiting()
    {
        QFETCH(QString, end);
        // No server listens before any offer.
        QVERIFY(listening().isEmpty());
        QDomElement offer;
        QXmppTransferJob *job = offered(QByteArray(100000, 'l'), &offer);
        QVERIFY(job);
        QCOMPARE(listening().size(), 1);
        QTcpServer *server = listening().first();
        // Bound to the loopback address offered, not to every address.
        QCOMPARE(server->serverAddress(), QHostAddress(QHostAddress::LocalHost));
        // The offered port is the server's own.
        QCOMPARE(offer.firstChildElement("query").firstChildElement("streamhost").attribute("port"),
            QString::number(server->serverPort()));

        QSignalSpy finished(job, &QXmppTransferJob::finished);
        QTcpSocket target;
        if (end == "used") {
            QVERIFY(socksRequest(target, server->serverPort(),
                QXmppTransferManager::streamAddressHash(job->sid(), self, peer)));
            QCOMPARE(socksReply(target).left(2), QByteArray::fromHex("0500"));
            answerOffer(offer, self);
            // A fast build may send all 100,000 bytes between two looks, so
            // a job already finished without error has passed the transfer.
            QTRY_VERIFY(job->state() != QXmppTransferJob::StartState);
            // Under way, or finished whole.
            QVERIFY(job->state() == QXmppTransferJob::TransferState
                || (job->state() == QXmppTransferJob::FinishedState
                    && job->error() == QXmppTransferJob::NoError));
            // Listening ends with the answer, not with the transfer.
            QVERIFY(listening().isEmpty());
            return;
        }
        if (end == "error") {
            // The target refuses the offer.
            session->server.send(QStringLiteral("<iq type='error' id='%1' from='%2'/>")
                                     .arg(offer.attribute("id"), peer)
                                     .toUtf8());
        } else {
            job->abort();
        }
        QTRY_COMPARE(finished.count(), 1);
        // Whichever way the wait ended, the server stopped listening.
        QVERIFY(listening().isEmpty());
    }

    // Connections that never name their stream are dropped: at once beyond
    // a few waiting, the others when their handshake time runs out; refused
    // handshakes leave nothing behind, and the handles come back.
    void listenerFlood()
    {
        QDomElement offer;
        QXmppTransferJob *job = offered("flood", &offer);
        QVERIFY(job);
        QCOMPARE(listening().size(), 1);
        const quint16 port = listening().first()->serverPort();
        // Lets pending closes finish before counting descriptors.
        QCoreApplication::processEvents();
        const int filesBefore = openFiles();

        {
            QObject holder;
            QList<QTcpSocket *> idle;
            // 40 connections that never send a greeting.
            for (int i = 0; i < 40; ++i) {
                auto *socket = new QTcpSocket(&holder);
                socket->connectToHost(QHostAddress::LocalHost, port);
                idle << socket;
            }
            auto closed = [&idle] {
                int count = 0;
                for (QTcpSocket *socket : qAsConst(idle))
                    count += socket->state() == QAbstractSocket::UnconnectedState;
                return count;
            };
            // At least 20 of the 40 are closed without waiting, so no more than 20 are kept
            // waiting.
            QTRY_VERIFY(closed() >= 20);
            // The handshakes' own 5 s come on top of the suite's time-out.
            QTRY_VERIFY_WITH_TIMEOUT(closed() == idle.size(), 5000 + veltotest::waitTimeout());

            // An address for a sid no job has.
            const QString unknown = QXmppTransferManager::streamAddressHash("other", self, peer);
            // 200 handshakes in batches of 10, each refused with 05 02 and closed.
            for (int batch = 0; batch < 20; ++batch) {
                QList<QTcpSocket *> refused;
                for (int i = 0; i < 10; ++i) {
                    auto *socket = new QTcpSocket(&holder);
                    QVERIFY(socksRequest(*socket, port, unknown));
                    refused << socket;
                }
                for (QTcpSocket *socket : qAsConst(refused)) {
                    // Not allowed, and closed.
                    QCOMPARE(socksReply(*socket).left(2), QByteArray::fromHex("0502"));
                    QTRY_COMPARE(socket->state(), QAbstractSocket::UnconnectedState);
                }
            }
        }
        // The manager keeps no socket from any of them.
        QTRY_VERIFY(manager->findChildren<QTcpSocket *>().isEmpty());
        // Every descriptor opened meanwhile has been given back.
        QTRY_COMPARE(openFiles(), filesBefore);

        // The target still gets through.
        QTcpSocket target;
        // The real target, with the job's address, is still accepted.
        QVERIFY(socksRequest(
            target, port, QXmppTransferManager::streamAddressHash(job->sid(), self, peer)));
        QCOMPARE(socksReply(target).left(2), QByteArray::fromHex("0500"));
    }

    // A connection naming a stream this side receives is not bound to it:
    // only a sender waits for connections.
    void bindOnlyOutgoing()
    {
        QDomElement offer;
        // An outgoing SOCKS5 offer, so the manager is listening.
        QVERIFY(offered("out", &offer));
        const quint16 port = listening().first()->serverPort();
        QXmppTransferJob *in = incoming("in-sid", "abc", {QString::fromLatin1(socksNs)});
        QVERIFY(in);
        in->accept(dir.filePath("in.bin"));
        QCOMPARE(in->state(), QXmppTransferJob::StartState);
        QTcpSocket socket;
        // Names the incoming job's stream on this side's server.
        QVERIFY(socksRequest(
            socket, port, QXmppTransferManager::streamAddressHash("in-sid", self, peer)));
        // Refused: the server waits only for streams this side sends.
        QCOMPARE(socksReply(socket).left(2), QByteArray::fromHex("0502"));
        QVERIFY(log.contains("QXmppSocksServer got a connection for a unknown stream"));
        // The incoming job got no socket from the server.
        QVERIFY(in->findChildren<QTcpSocket *>().isEmpty());
    }

    // A target that closes its connection, or sends on it, before it names
    // the stream host loses the connection: its answer then finds none, and
    // the sender reports a protocol error, never a transfer done.
    void boundSocketBeforeUse_data()
    {
        QTest::addColumn<bool>("sends");
        QTest::newRow("target closes") << false;
        QTest::newRow("target sends") << true;
    }
    void boundSocketBeforeUse()
    {
        QFETCH(bool, sends);
        QDomElement offer;
        // 200000 bytes, so the transfer cannot be over before the checks.
        QXmppTransferJob *job = offered(QByteArray(200000, 'b'), &offer);
        QVERIFY(job);
        QSignalSpy errors(job, jobError);
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        QTcpSocket target;
        QVERIFY(socksRequest(target, listening().first()->serverPort(),
            QXmppTransferManager::streamAddressHash(job->sid(), self, peer)));
        QCOMPARE(socksReply(target).left(2), QByteArray::fromHex("0500"));
        // The target sends before naming the host, and the server closes it; or the target drops
        // the connection itself.
        if (sends) {
            target.write("early");
            QTRY_COMPARE(target.state(), QAbstractSocket::UnconnectedState);
        } else {
            target.abort();
        }
        // Waits until the job holds no connected socket.
        QTRY_VERIFY(!connectedSocket(job));
        // The target's answer now finds no connection.
        answerOffer(offer, self);
        reportedNotEnded(job, errors, finished,
            "Client says they connected to our SOCKS server, but they did not");
    }

    // What a target pushes while the sender sends is read and dropped: the
    // sender's socket never holds more than its read buffer.
    void sendingSocketDiscards()
    {
        // Large enough that the sender waits for the target, which reads
        // nothing.
        const QByteArray content(24 * 1024 * 1024, 's');
        QDomElement offer;
        QXmppTransferJob *job = offered(content, &offer);
        QVERIFY(job);
        QTcpSocket target;
        QVERIFY(socksRequest(target, listening().first()->serverPort(),
            QXmppTransferManager::streamAddressHash(job->sid(), self, peer)));
        QCOMPARE(socksReply(target).left(2), QByteArray::fromHex("0500"));
        // The target keeps at most one byte buffered, so the sender's writes back up.
        target.setReadBufferSize(1);
        answerOffer(offer, self);
        QTRY_COMPARE(job->state(), QXmppTransferJob::TransferState);

        // 32 MiB pushed back at the sender while it sends.
        const QByteArray junk(32 * 1024 * 1024, 'j');
        target.write(junk);
        // Waits until all of it is written out, so the sender's side has had to take it.
        QTRY_VERIFY_WITH_TIMEOUT(target.bytesToWrite() == 0, 2 * veltotest::waitTimeout());
        qint64 held = 0;
        // No manager socket holds more than 256 KiB unread.
        const QList<QTcpSocket *> sockets = manager->findChildren<QTcpSocket *>();
        for (QTcpSocket *socket : sockets)
            held = qMax(held, socket->bytesAvailable());
        QVERIFY2(held <= 256 * 1024, qPrintable(QString::number(held)));
        QCOMPARE(job->state(), QXmppTransferJob::TransferState);
        QCOMPARE(target.state(), QAbstractSocket::ConnectedState);
        job->abort();
    }

    // The initiator through a SOCKS5 proxy (a loopback stand-in): the
    // address query and its refusal, a proxy out of reach, its public
    // address, activation refused or answered after the job ended or its
    // connection dropped, and a connection that closes while sending.
    void initiatorProxy_data()
    {
        QTest::addColumn<bool>("queryRefused");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<bool>("publicAddress");
        // "abort query", "drop", "abort", "close early" or empty.
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("activated");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("state");

        const int start = QXmppTransferJob::StartState;
        const int finished = QXmppTransferJob::FinishedState;
        const int protocol = QXmppTransferJob::ProtocolError;
        // All answered: the content goes through the proxy and the job ends well.
        QTest::newRow("sent through the proxy") << false << true << false << "" << true << ""
                                                << int(QXmppTransferJob::NoError) << finished;
        QTest::newRow("proxy at its public address")
            << false << true << true << "" << true
            << "Connecting to proxy: {proxy} (127.0.0.2:{port})" << int(QXmppTransferJob::NoError)
            << finished;
        // The proxy refuses its address: offered by JID alone, the job waits in StartState without
        // an error.
        QTest::newRow("address query refused")
            << true << true << false << "" << true << "" << int(QXmppTransferJob::NoError) << start;
        // The proxy's port has nothing behind it.
        QTest::newRow("proxy out of reach")
            << false << false << false << "" << true
            << "Failed to connect to proxy: {proxy} (127.0.0.1:{port})" << protocol << start;
        // The proxy answers the activation with an error.
        QTest::newRow("activation refused")
            << false << true << false << "" << false << "Could not activate SOCKS5 proxy bytestream"
            << protocol << start;
        // The proxy drops the connection before the activation is answered.
        QTest::newRow("connection drops before activation")
            << false << true << false << "drop" << true
            << "The SOCKS5 connection to {peer} closed before the transfer started" << protocol
            << start;
        // The receiver went away: nothing can move any more.
        QTest::newRow("closes while sending")
            << false << true << false << "close early" << true << "" << protocol << finished;
        // The job is aborted while the activation is pending.
        QTest::newRow("aborted during activation")
            << false << true << false << "abort" << true << "" << int(QXmppTransferJob::AbortError)
            << finished;
        // The job is aborted before the proxy gives its address.
        QTest::newRow("aborted before the proxy answers")
            << false << true << false << "abort query" << true << ""
            << int(QXmppTransferJob::AbortError) << finished;
    }
    void initiatorProxy()
    {
        QFETCH(bool, queryRefused);
        QFETCH(bool, reachable);
        QFETCH(bool, publicAddress);
        QFETCH(QString, event);
        QFETCH(bool, activated);
        QFETCH(QString, logged);
        QFETCH(int, error);
        QFETCH(int, state);

        const QString proxyJid = QStringLiteral("proxy.example.org");
        // The fake proxy listens on the second loopback address only in the public address row.
        FakeSocksHost proxy(QHostAddress(publicAddress ? "127.0.0.2" : "127.0.0.1"));
        QVERIFY(proxy.server.isListening());
        // The out-of-reach row lists a port where nothing listens.
        const quint16 port = reachable ? proxy.server.serverPort() : deadPort();
        manager->setProxy(proxyJid);
        // Only the proxy is offered as a stream host.
        manager->setProxyOnly(true);
        if (publicAddress)
            manager->setProxyPublicAddress("127.0.0.2");
        // Large enough to be under way when the proxy closes.
        const QByteArray content(event == "close early" ? 24 * 1024 * 1024 : 200000, 'x');
        QXmppTransferJob *job = outgoing(content, socksNs);
        QVERIFY(job);
        QSignalSpy errors(job, jobError);
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        // A finished job has one finished signal and the row's error; an unfinished one none, and
        // one error signal unless the row expects NoError. The placeholders in logged are filled
        // here because port is known only now.
        auto finalCheck = [&] {
            QCOMPARE(int(job->state()), state);
            if (state == QXmppTransferJob::FinishedState) {
                QCOMPARE(finished.count(), 1);
                QCOMPARE(int(job->error()), error);
            } else {
                QCOMPARE(finished.count(), 0);
                QCOMPARE(errors.count(), error == QXmppTransferJob::NoError ? 0 : 1);
            }
            logged.replace("{proxy}", proxyJid)
                .replace("{port}", QString::number(port))
                .replace("{peer}", peer);
            if (!logged.isEmpty())
                QVERIFY2(log.contains(logged), qPrintable(log.join('\n')));
        };

        // The proxy is first asked for its address, with the job's sid.
        QVERIFY(waitForIq("get", "query", 1, socksNs));
        const QDomElement query = sentIqs(session->server, "get", "query", socksNs).last();
        QCOMPARE(query.attribute("to"), proxyJid);
        QCOMPARE(query.firstChildElement("query").attribute("sid"), job->sid());
        // The job ends before the proxy answers.
        if (event == "abort query") {
            job->abort();
            QTRY_COMPARE(finished.count(), 1);
        }
        if (queryRefused) {
            session->server.send(QStringLiteral("<iq type='error' id='%1' from='%2'/>")
                                     .arg(query.attribute("id"), proxyJid)
                                     .toUtf8());
        } else {
            answerProxyQuery(query, proxyJid, port);
        }
        // The late answer leads to no stream-host list.
        if (event == "abort query") {
            // An ended job offers nothing.
            barrier();
            QVERIFY(sentIqs(session->server, "set", "query", socksNs).isEmpty());
            finalCheck();
            return;
        }

        // The offer lists the proxy as its only stream host.
        QVERIFY(waitForIq("set", "query", 1, socksNs));
        const QDomElement offer = sentIqs(session->server, "set", "query", socksNs).last();
        const QDomElement host = offer.firstChildElement("query").firstChildElement("streamhost");
        QCOMPARE(host.attribute("jid"), proxyJid);
        QVERIFY(host.nextSiblingElement("streamhost").isNull());
        if (queryRefused) {
            // Offered by its JID alone.
            QVERIFY(host.attribute("host").isEmpty());
            finalCheck();
            return;
        }
        QCOMPARE(host.attribute("host"), QStringLiteral("127.0.0.1"));
        QCOMPARE(host.attribute("port"), QString::number(port));

        // The target says it used the proxy, so the initiator connects to it itself.
        answerOffer(offer, proxyJid);
        // The connect fails and the error is reported.
        if (!reachable) {
            QTRY_COMPARE(errors.count(), 1);
            finalCheck();
            return;
        }
        // Once connected, the initiator asks the proxy to activate the stream for the peer.
        QVERIFY(waitForIq("set", "query", 2, socksNs));
        const QDomElement activate = sentIqs(session->server, "set", "query", socksNs).last();
        QCOMPARE(activate.attribute("to"), proxyJid);
        QCOMPARE(activate.firstChildElement("query").firstChildElement("activate").text(), peer);
        // The proxy replied to the CONNECT; in what it received, the 3-byte greeting and 5 header
        // bytes come before the 40-character address checked next.
        QVERIFY(proxy.connectAnswered);
        // The initiator comes first in the address it asks the proxy for.
        QCOMPARE(proxy.received.mid(3 + 5, 40),
            QXmppTransferManager::streamAddressHash(job->sid(), self, peer).toLatin1());

        // The proxy's side drops before the activation answer.
        if (event == "drop") {
            proxy.peer->abort();
            QTRY_VERIFY(!connectedSocket(job));
        } else if (event == "abort") {
            job->abort();
            QTRY_COMPARE(finished.count(), 1);
        } else if (event == "close early") {
            // The proxy stops reading, so the sender is still under way.
            QObject::disconnect(proxy.peer, &QIODevice::readyRead, nullptr, nullptr);
            proxy.peer->setReadBufferSize(1);
        }
        // The activation is answered, or refused in its row.
        session->server.send(
            QStringLiteral("<iq type='%1' id='%2' from='%3'/>")
                .arg(activated ? "result" : "error", activate.attribute("id"), proxyJid)
                .toUtf8());
        // Closing the proxy's side mid-transfer ends the job with a protocol error.
        if (event == "close early") {
            QTRY_COMPARE(job->state(), QXmppTransferJob::TransferState);
            QTRY_VERIFY(proxy.peer->bytesAvailable() > 0);
            proxy.peer->abort();
            QTRY_COMPARE(errors.count(), 1);
        } else if (error == QXmppTransferJob::NoError) {
            // The payload the proxy collected is the content.
            QTRY_COMPARE(finished.count(), 1);
            QTRY_COMPARE(proxy.payload(), content);
        } else if (error == QXmppTransferJob::ProtocolError) {
            QTRY_COMPARE(errors.count(), 1);
        }
        // Any late stanza has been handled before the final check.
        barrier();
        finalCheck();
    }

    // Each step that waits for the proxy or the target ends the job when its
    // answer does not come in time; an error that repeats the request counts
    // like any other error; an answer in time stops the clock.
    void replyTimeouts_data()
    {
        QTest::addColumn<bool>("viaProxy");
        // Where the peer stops: "query", "offer" or "activation"; "none" to
        // answer everything.
        QTest::addColumn<QString>("step");
        // What it sends there: "nothing", or an "echo" error repeating the query.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("logged");
        const int finished = QXmppTransferJob::FinishedState;
        const int protocol = QXmppTransferJob::ProtocolError;
        // Logged when a step's clock runs out.
        const QString late = QStringLiteral("No answer in time for the transfer with %1").arg(peer);
        QTest::newRow("proxy silent on the address query")
            << true << "query"
            << "nothing" << protocol << finished << late;
        // The refusal repeats the query, and counts as a refusal.
        QTest::newRow("proxy refuses the address query, repeating it")
            << true << "query"
            << "echo" << protocol << finished
            << "SOCKS5 proxy proxy.example.org refused to give its address";
        QTest::newRow("target silent on the stream-host offer")
            << false << "offer"
            << "nothing" << protocol << finished << late;
        // A target's error, even one repeating the offer, refuses the stream: the job ends aborted
        // and nothing is logged.
        QTest::newRow("target refuses the stream-host offer, repeating it")
            << false << "offer"
            << "echo" << int(QXmppTransferJob::AbortError) << finished << QString();
        QTest::newRow("proxy silent on the activation")
            << true << "activation"
            << "nothing" << protocol << finished << late;
        // Activation refused leaves the job in StartState with one error, as in initiatorProxy.
        QTest::newRow("proxy refuses the activation, repeating it")
            << true << "activation"
            << "echo" << protocol << int(QXmppTransferJob::StartState)
            << "Could not activate SOCKS5 proxy bytestream";
        // Every answer comes in time: the job stays in TransferState.
        QTest::newRow("all answered in time") << true << "none"
                                              << "nothing" << int(QXmppTransferJob::NoError)
                                              << int(QXmppTransferJob::TransferState) << QString();
    }
    void replyTimeouts()
    {
        QFETCH(bool, viaProxy);
        QFETCH(QString, step);
        QFETCH(QString, answer);
        QFETCH(int, error);
        QFETCH(int, state);
        QFETCH(QString, logged);
        // Short where the answer never comes; where it comes, long enough for
        // a busy machine to deliver it.
        const int timeout = step == "none" ? 3000 : 200;
        const bool echo = answer == "echo";
        // An error answer ends the wait by itself, never by the clock.
        const int wait = echo ? 600000 : timeout;
        manager->setReplyTimeouts(wait, wait);
        const QString proxyJid = QStringLiteral("proxy.example.org");
        FakeSocksHost proxy;
        if (viaProxy) {
            manager->setProxy(proxyJid);
            manager->setProxyOnly(true);
        }
        // An error that repeats the request's query and sid, with item-not-found.
        auto refuse = [this](const QDomElement &request, const QString &from) {
            session->server.send(
                QStringLiteral("<iq type='error' id='%1' from='%2'><query "
                               "xmlns='http://jabber.org/protocol/bytestreams' sid='%3'/>"
                               "<error type='cancel'><item-not-found "
                               "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")
                    .arg(request.attribute("id"), from,
                        request.firstChildElement("query").attribute("sid"))
                    .toUtf8());
        };
        // Large enough to be under way past the time-out: the proxy reads
        // nothing.
        const QByteArray content(24 * 1024 * 1024, 't');
        // The peer chooses SOCKS5; via the proxy this side offers only the proxy.
        QXmppTransferJob *job = outgoing(content, socksNs);
        QVERIFY(job);
        QSignalSpy errors(job, jobError);
        QSignalSpy finished(job, &QXmppTransferJob::finished);

        if (viaProxy) {
            QVERIFY(waitForIq("get", "query", 1, socksNs));
            const QDomElement query = sentIqs(session->server, "get", "query", socksNs).last();
            // The query step is either left unanswered or refused.
            if (step == "query") {
                if (echo)
                    refuse(query, proxyJid);
            } else {
                // The proxy names itself at its fake host's port.
                answerProxyQuery(query, proxyJid, proxy.server.serverPort());
            }
        }
        if (step != "query") {
            QVERIFY(waitForIq("set", "query", 1, socksNs));
            const QDomElement offer = sentIqs(session->server, "set", "query", socksNs).last();
            if (step == "offer") {
                // While waiting for the target, this side still listens.
                QVERIFY(!listening().isEmpty());
                if (echo)
                    refuse(offer, peer);
            } else {
                // The target says it used the proxy, which leads to the activation.
                answerOffer(offer, proxyJid);
                QVERIFY(waitForIq("set", "query", 2, socksNs));
                const QDomElement activate =
                    sentIqs(session->server, "set", "query", socksNs).last();
                QVERIFY(
                    !activate.firstChildElement("query").firstChildElement("activate").isNull());
                if (echo) {
                    refuse(activate, proxyJid);
                } else if (step == "none") {
                    // The proxy stops reading so the transfer cannot finish.
                    QObject::disconnect(proxy.peer, &QIODevice::readyRead, nullptr, nullptr);
                    proxy.peer->setReadBufferSize(1);
                    session->server.send(QStringLiteral("<iq type='result' id='%1' from='%2'/>")
                                             .arg(activate.attribute("id"), proxyJid)
                                             .toUtf8());
                    // Under way once the activation is answered.
                    QTRY_COMPARE(job->state(), QXmppTransferJob::TransferState);
                    // Past the time-out of every step answered.
                    QTest::qWait(timeout + 500);
                }
            }
        }

        // A finished job also stopped listening.
        if (state == QXmppTransferJob::FinishedState) {
            QTRY_COMPARE(finished.count(), 1);
            QCOMPARE(int(job->error()), error);
            QTRY_VERIFY(listening().isEmpty());
        } else if (error == QXmppTransferJob::ProtocolError) {
            QTRY_COMPARE(errors.count(), 1);
        }
        // Any late stanza has been handled before the final checks.
        barrier();
        QCOMPARE(int(job->state()), state);
        if (state != QXmppTransferJob::FinishedState)
            QCOMPARE(finished.count(), 0);
        if (error == QXmppTransferJob::NoError)
            QCOMPARE(errors.count(), 0);
        if (!logged.isEmpty())
            QVERIFY2(log.contains(logged), qPrintable(log.join('\n')));
        // Without the proxy's address no stream-host list went out.
        if (step == "query")
            QVERIFY(sentIqs(session->server, "set", "query", socksNs).isEmpty());
        // Ends the job whatever its state, so its transfer does not outlive the slot.
        job->abort();
    }

    // A peer gets one list of stream hosts per job: after it failed, a second
    // list is refused and nothing is connected.
    void oneStreamHostList()
    {
        QXmppTransferJob *job = incoming("lists", "abc", {QString::fromLatin1(socksNs)});
        QVERIFY(job);
        job->accept(dir.filePath("lists.bin"));
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        // The first list names only a dead host.
        sendStreamHosts("first", "lists", {{"dead@example.org", {"127.0.0.1", deadPort()}}});
        // The job ended once that host failed.
        QTRY_COMPARE(finished.count(), 1);
        FakeSocksHost host;
        // A second list, with a live host, for the same sid.
        sendStreamHosts(
            "second", "lists", {{"live@example.org", {"127.0.0.1", host.server.serverPort()}}});
        barrier();
        QDomElement refusal;
        for (const QDomElement &stanza : sentIqs(session->server, "error")) {
            if (stanza.attribute("id") == "second")
                refusal = stanza;
        }
        QVERIFY(!refusal.isNull());
        // Refused as 406, not-acceptable.
        QCOMPARE(refusal.firstChildElement("error").attribute("code"), QStringLiteral("406"));
        QVERIFY(!refusal.firstChildElement("error").firstChildElement("not-acceptable").isNull());
        // The live host was never connected.
        QCOMPARE(host.connections, 0);
        // The first failure's error stands.
        QCOMPARE(job->error(), QXmppTransferJob::ProtocolError);
    }

    // An in-band close for a stream never accepted, or one that ended, is
    // answered item-not-found and changes nothing.
    void inBandCloseOutOfState_data()
    {
        QTest::addColumn<bool>("ended");
        QTest::newRow("offered, empty file") << false;
        QTest::newRow("ended") << true;
    }
    void inBandCloseOutOfState()
    {
        QFETCH(bool, ended);
        manager->setSupportedMethods(QXmppTransferJob::InBandMethod);
        // An empty file, so a close could look like a whole transfer.
        QXmppTransferJob *job = incoming("ibclose", "", {QString::fromLatin1(ibbNs)});
        QVERIFY(job);
        QSignalSpy finished(job, &QXmppTransferJob::finished);
        // The user aborts, declining the offer.
        if (ended) {
            job->abort();
            QTRY_COMPARE(finished.count(), 1);
            // The decline.
            QVERIFY(waitForIq("error", QString()));
        }
        // A close for a stream never opened.
        session->server.send(
            QStringLiteral("<iq type='set' id='close' from='%1'><close "
                           "xmlns='http://jabber.org/protocol/ibb' sid='ibclose'/></iq>")
                .arg(peer)
                .toUtf8());
        barrier();
        QList<QDomElement> answers;
        for (const QDomElement &stanza : sentStanzas(session->server)) {
            if (stanza.attribute("id") == "close")
                answers << stanza;
        }
        // Answered once, with item-not-found.
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.first().attribute("type"), QStringLiteral("error"));
        QVERIFY(!answers.first()
                     .firstChildElement("error")
                     .firstChildElement("item-not-found")
                     .isNull());
        // One decline when the user aborted, none while the user has not
        // decided.
        int declines = 0;
        for (const QDomElement &stanza : sentIqs(session->server, "error"))
            declines += stanza.attribute("id") == "offer-ibclose";
        QCOMPARE(declines, ended ? 1 : 0);
        if (ended) {
            QCOMPARE(finished.count(), 1);
            QCOMPARE(job->error(), QXmppTransferJob::AbortError);
        } else {
            // Left undecided, the offer is still waiting.
            QCOMPARE(job->state(), QXmppTransferJob::OfferState);
            QCOMPARE(finished.count(), 0);
        }
    }
};

// Creates the application object and runs the private slots in order, each data-driven one once
// per row, with init and cleanup around every run.
QTEST_MAIN(tst_XmppTransferManager)
#include "tst_xmpptransfermanager.moc"
