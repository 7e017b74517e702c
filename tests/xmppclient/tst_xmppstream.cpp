#include "largeallocations.h"
#include "xmpp/starttagbound.h"
#include "xmpp/xmppmessage.h"
#include "xmpp/xmpppresence.h"
#include "xmpp/xmppstream.h"

#include <QDomElement>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QXmppIq.h>
#include <QtTest>

#include <functional>

namespace {

const QByteArray streamHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='example.org' version='1.0'>";

class TestStream : public xmpp::QXmppStream
{
public:
    TestStream()
        : xmpp::QXmppStream(nullptr)
    {
        setSocket(new QSslSocket(this));
    }

    QList<QDomElement> streams;
    QList<QDomElement> stanzas;
    QList<xmpp::RawIq> rawIqs;
    QStringList errors;
    int whitespace = 0;
    // Stands for a log that records nothing received.
    bool quietLog = false;
    std::function<void()> onStanza;

    bool logsReceived() const override { return !quietLog && xmpp::QXmppStream::logsReceived(); }

protected:
    void handleStream(const QDomElement &element) override { streams << element; }
    void handleStanza(const QDomElement &element) override
    {
        stanzas << element;
        if (onStanza)
            onStanza();
    }
    void handleRawIq(const xmpp::RawIq &iq) override { rawIqs << iq; }
    void handleWhitespace() override { ++whitespace; }
    void handleStreamError(const QString &condition) override { errors << condition; }
};

using veltotest::LargeAllocations;

// A certificate and key for "localhost", made once per run.
struct TlsIdentity
{
    QSslCertificate certificate;
    QSslKey key;
};

const TlsIdentity &tlsIdentity()
{
    static const TlsIdentity identity = [] {
        TlsIdentity made;
        QTemporaryDir dir;
        const QString keyPath = dir.filePath("key.pem");
        const QString certificatePath = dir.filePath("certificate.pem");
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start("openssl",
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                "-keyout", keyPath, "-out", certificatePath});
        if (!openssl.waitForFinished(veltotest::waitTimeout()) || openssl.exitCode() != 0) {
            qWarning("openssl failed: %s", openssl.readAll().constData());
            return made;
        }
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificatePath);
        QFile keyFile(keyPath);
        if (certificates.isEmpty() || !keyFile.open(QIODevice::ReadOnly))
            return made;
        made.certificate = certificates.first();
        made.key = QSslKey(&keyFile, QSsl::Ec);
        return made;
    }();
    return identity;
}

// Hands out plain connections, or TLS ones when asked.
class Listener : public QTcpServer
{
public:
    bool tls = false;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (!tls) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(tlsIdentity().certificate);
        socket->setPrivateKey(tlsIdentity().key);
        socket->startServerEncryption();
        addPendingConnection(socket);
    }
};

// One loopback connection: the test's stream on one side, a scripted peer on
// the other that records what the stream sends. Plain unless asked for TLS.
class Link
{
public:
    explicit Link(bool tls = false)
    {
        server.tls = tls;
        server.listen(QHostAddress::LocalHost);
        QObject::connect(stream.socket(), &QIODevice::readyRead, [this] { ++reads; });
        if (tls) {
            QSslConfiguration configuration = stream.socket()->sslConfiguration();
            configuration.setCaCertificates({tlsIdentity().certificate});
            stream.socket()->setSslConfiguration(configuration);
        }
        connectStream();
    }

    // Connects the stream's socket (again) to the listener.
    void connectStream()
    {
        if (server.tls)
            stream.socket()->connectToHostEncrypted(
                "127.0.0.1", server.serverPort(), QStringLiteral("localhost"));
        else
            stream.socket()->connectToHost(QHostAddress::LocalHost, server.serverPort());
    }

    // Takes the next connection as the peer.
    bool open()
    {
        if (!server.waitForNewConnection(veltotest::waitTimeout()))
            return false;
        QTcpSocket *taken = server.nextPendingConnection();
        peer = taken;
        fromStream.clear();
        QObject::connect(taken, &QIODevice::readyRead, [this, taken] {
            if (taken == peer)
                fromStream += taken->readAll();
        });
        QSslSocket *own = stream.socket();
        if (!server.tls)
            return veltotest::waitUntil(
                [&] { return own->state() == QAbstractSocket::ConnectedState; });
        auto *tlsPeer = static_cast<QSslSocket *>(taken);
        return veltotest::waitUntil([&] { return tlsPeer->isEncrypted() && own->isEncrypted(); });
    }

    // Writes each piece only after the stream has read the one before, so that
    // the pieces reach the stream as separate socket reads.
    bool send(const QList<QByteArray> &pieces)
    {
        for (const QByteArray &piece : pieces) {
            const int before = reads;
            peer->write(piece);
            peer->flush();
            if (!veltotest::waitUntil([&] { return reads != before; }))
                return false;
        }
        return true;
    }

    Listener server;
    TestStream stream;
    QTcpSocket *peer = nullptr;
    QByteArray fromStream;
    int reads = 0;
};

// " a0='' a1='' ...": attributes of one tag.
QByteArray attributes(int count)
{
    QByteArray list;
    for (int i = 0; i < count; ++i)
        list += " a" + QByteArray::number(i) + "=''";
    return list;
}

// The bytes of ASCII text in UTF-16 or UTF-32, little or big endian.
QByteArray wide(const QByteArray &ascii, int width, bool bigEndian)
{
    QByteArray bytes;
    for (char c : ascii) {
        QByteArray unit(width, '\0');
        unit[bigEndian ? width - 1 : 0] = c;
        bytes += unit;
    }
    return bytes;
}

// Counts how often it is written out.
class CountingIq : public QXmppIq
{
public:
    mutable int built = 0;

protected:
    void toXmlElementFromChild(QXmlStreamWriter *) const override { ++built; }
};

QList<QByteArray> bytewise(const QByteArray &data)
{
    QList<QByteArray> pieces;
    for (char c : data)
        pieces << QByteArray(1, c);
    return pieces;
}

} // namespace

class tst_XmppStream : public QObject
{
    Q_OBJECT

private slots:
    void wellFormedStream();
    void splitCharacters_data();
    void splitCharacters();
    void streamEndInPieces_data();
    void streamEndInPieces();
    void hostileInput_data();
    void hostileInput();
    void startTagBound_data();
    void startTagBound();
    void utf8ByteOrderMark();
    void nothingBuiltWhileDown();
    void stanzaCaps_data();
    void stanzaCaps();
    void stanzasJudgedByTheirOwnBytes_data();
    void stanzasJudgedByTheirOwnBytes();
    void droppedStanzas_data();
    void droppedStanzas();
    void droppedStanzaPassedOverOnItsBytes_data();
    void droppedStanzaPassedOverOnItsBytes();
    void extensionsShareTheirTexts();
    void largeRawIqRoomMadeOnce();
    void receivedLogIsWireForm();
    void randomDamage();
    void maskSecrets_data();
    void maskSecrets();
    void receivedSecretsMasked();
    void readInSlices();
    void waitingReadInBoundedPieces_data();
    void waitingReadInBoundedPieces();
    void largeWriteInPieces_data();
    void largeWriteInPieces();
    void queuedWriteAtEnd_data();
    void queuedWriteAtEnd();
};

// The DOM handed on must carry namespaces, attributes (xml:lang included) and
// text as sent, several stanzas in one read must all arrive, whitespace between
// stanzas counts as a keep-alive, and the peer's stream end closes ours.
void tst_XmppStream::wellFormedStream()
{
    Link link;
    QVERIFY(link.open());
    QSignalSpy disconnected(&link.stream, &xmpp::QXmppStream::disconnected);
    QVERIFY(link.send({streamHeader
        + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
          "</stream:features>"
          "<message xml:lang='zh' to='a@example.org' type='chat'>"
          "<body>a &lt;b&gt; &amp; <![CDATA[<c>]]></body>"
          "<x xmlns='urn:example'><y z='1'/></x></message>"}));
    // The keep-alive on its own: a stream still handling the read before
    // (a busy machine) would take it together with that read's rest.
    QTRY_COMPARE(link.stream.stanzas.size(), 2);
    QVERIFY(link.send({" "}));
    QTRY_VERIFY(link.stream.whitespace >= 1);
    QVERIFY(link.send({"<iq type='get' id='p1'><ping xmlns='urn:xmpp:ping'/></iq>"}));
    QTRY_COMPARE(link.stream.stanzas.size(), 3);
    QCOMPARE(link.stream.streams.size(), 1);
    QCOMPARE(link.stream.streams.first().attribute("id"), QString("s1"));
    QCOMPARE(
        link.stream.streams.first().namespaceURI(), QString("http://etherx.jabber.org/streams"));

    const QDomElement features = link.stream.stanzas.at(0);
    QCOMPARE(features.localName(), QString("features"));
    QCOMPARE(features.namespaceURI(), QString("http://etherx.jabber.org/streams"));
    QCOMPARE(features.firstChildElement("bind").namespaceURI(),
        QString("urn:ietf:params:xml:ns:xmpp-bind"));

    const QDomElement message = link.stream.stanzas.at(1);
    QCOMPARE(message.namespaceURI(), QString("jabber:client"));
    QCOMPARE(message.attributeNS("http://www.w3.org/XML/1998/namespace", "lang"), QString("zh"));
    QCOMPARE(message.attribute("lang"), QString("zh"));
    QCOMPARE(message.attribute("to"), QString("a@example.org"));
    QCOMPARE(message.firstChildElement("body").text(), QString("a <b> & <c>"));
    const QDomElement x = message.firstChildElement("x");
    QCOMPARE(x.namespaceURI(), QString("urn:example"));
    QCOMPARE(x.firstChildElement("y").namespaceURI(), QString("urn:example"));
    QCOMPARE(x.firstChildElement("y").attribute("z"), QString("1"));
    QVERIFY(link.stream.whitespace >= 1);
    QVERIFY(link.stream.errors.isEmpty());

    link.peer->write("</stream:stream>");
    QTRY_COMPARE(disconnected.count(), 1);
    QTRY_VERIFY(link.fromStream.endsWith("</stream:stream>"));
}

void tst_XmppStream::splitCharacters_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("cut");
    const QByteArray cjk = QString::fromUtf8("中文").toUtf8();
    const QByteArray emoji = QString::fromUtf8("笑😀").toUtf8();
    QTest::newRow("three-byte character after its first byte") << cjk << 1;
    QTest::newRow("three-byte character after its second byte") << cjk << 2;
    QTest::newRow("second character") << cjk << 4;
    QTest::newRow("four-byte character in the middle") << emoji << 5;
}

// A character whose bytes are split between two socket reads arrives whole.
void tst_XmppStream::splitCharacters()
{
    QFETCH(QByteArray, text);
    QFETCH(int, cut);
    Link link;
    QVERIFY(link.open());
    const QByteArray stanza = "<message><body>" + text + "</body></message>";
    const int split = stanza.indexOf(text) + cut;
    QVERIFY(link.send({streamHeader + stanza.left(split), stanza.mid(split)}));
    QTRY_COMPARE(link.stream.stanzas.size(), 1);
    QCOMPARE(link.stream.stanzas.first().firstChildElement("body").text(), QString::fromUtf8(text));

    // The same, one byte per read.
    Link slow;
    QVERIFY(slow.open());
    QVERIFY(slow.send(bytewise(streamHeader + stanza)));
    QTRY_COMPARE(slow.stream.stanzas.size(), 1);
    QCOMPARE(slow.stream.stanzas.first().firstChildElement("body").text(), QString::fromUtf8(text));
}

void tst_XmppStream::streamEndInPieces_data()
{
    QTest::addColumn<int>("cut");
    QTest::addColumn<bool>("closeAtOnce");
    QTest::addColumn<int>("messages");
    // -1: the end tag in one read; otherwise the bytes of the end tag before
    // the cut come in one read, the rest in the next; 0: one byte per read.
    QTest::newRow("in one read") << -1 << false << 1;
    QTest::newRow("after its '<'") << 1 << false << 1;
    QTest::newRow("after '</'") << 2 << false << 1;
    QTest::newRow("inside the prefix") << 5 << false << 1;
    QTest::newRow("after the colon") << 9 << false << 1;
    QTest::newRow("before its '>'") << 15 << false << 1;
    QTest::newRow("one byte per read") << 0 << false << 1;
    QTest::newRow("the socket closed right after it") << -1 << true << 1;
    QTest::newRow("after '</', the socket closed right after the rest") << 2 << true << 1;
    // The stream reads a large burst in slices over several turns of the
    // event loop: the end and the close come while it is still reading.
    QTest::newRow("behind 20,000 stanzas, the socket closed right after it") << -1 << true << 20000;
}

// A server's end of the stream, whatever reads it comes in, and however
// soon its socket closes after it, ends ours without a stream error, and
// nothing of it is left for the next connection.
void tst_XmppStream::streamEndInPieces()
{
    QFETCH(int, cut);
    QFETCH(bool, closeAtOnce);
    QFETCH(int, messages);
    Link link;
    QVERIFY(link.open());
    QSignalSpy disconnected(&link.stream, &xmpp::QXmppStream::disconnected);
    QVERIFY(link.send({streamHeader + "<message><body>x</body></message>"}));
    QTRY_COMPARE(link.stream.stanzas.size(), 1);
    QByteArray burst;
    for (int i = 1; i < messages; ++i)
        burst += "<message><body>" + QByteArray::number(i) + "</body></message>";
    const QByteArray end = "</stream:stream>";
    QList<QByteArray> pieces;
    if (cut < 0)
        pieces = {end};
    else if (cut == 0)
        pieces = bytewise(end);
    else
        pieces = {end.left(cut), end.mid(cut)};
    pieces.first().prepend(burst);
    if (closeAtOnce) {
        QVERIFY(link.send(pieces.mid(0, pieces.size() - 1)));
        link.peer->write(pieces.last());
        link.peer->disconnectFromHost();
    } else {
        QVERIFY(link.send(pieces));
    }
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(link.stream.errors, QStringList());
    QCOMPARE(link.stream.stanzas.size(), messages);
    QVERIFY(!link.fromStream.contains("<stream:error"));

    // The stream's next connection reads a new document from its start.
    link.stream.socket()->connectToHost(QHostAddress::LocalHost, link.server.serverPort());
    QVERIFY(link.open());
    QVERIFY(link.send({streamHeader + "<message><body>y</body></message>"}));
    QTRY_COMPARE(link.stream.stanzas.size(), messages + 1);
    QCOMPARE(link.stream.errors, QStringList());
    QVERIFY(!link.fromStream.contains("<stream:error"));
}

void tst_XmppStream::hostileInput_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<int>("stanzas");

    QByteArray laughs = "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol0 'lol'>";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY lol" + QByteArray::number(i) + " '";
        for (int j = 0; j < 10; ++j)
            laughs += "&lol" + QByteArray::number(i - 1) + ";";
        laughs += "'>";
    }
    laughs += "]><stream:stream xmlns='jabber:client' "
              "xmlns:stream='http://etherx.jabber.org/streams'>"
              "<message><body>&lol9;</body></message>";
    QTest::newRow("billion laughs") << laughs << "restricted-xml" << 0;
    // Refused from the bytes: the parser would take the whole subset first
    // (quadratic in its definitions), and wait for the rest of it.
    QByteArray subset = "<?xml version='1.0'?><!DOCTYPE stream:stream [";
    for (int i = 0; i < 24000; ++i)
        subset += "<!ATTLIST stream:stream a" + QByteArray::number(i) + " CDATA '1'>";
    QTest::newRow("document type still open") << subset << "restricted-xml" << 0;
    QTest::newRow("document type after stanzas") << streamHeader + "<message/><!DOCTYPE x>"
                                                 << "restricted-xml" << 1;
    QTest::newRow("processing instruction in the stream")
        << streamHeader + "<message/><?evil x?><message/>"
        << "restricted-xml" << 1;
    QTest::newRow("undeclared entity") << streamHeader + "<message><body>&evil;</body></message>"
                                       << "not-well-formed" << 0;
    QTest::newRow("mismatched end tag") << streamHeader + "<message/><message><body></message>"
                                        << "not-well-formed" << 1;
    QTest::newRow("garbage after a stanza") << streamHeader + "<message/>\x01\x02<"
                                            << "not-well-formed" << 1;
    const int depth = xmpp::QXmppStream::MaxStanzaDepth;
    QTest::newRow("nesting at the cap")
        << streamHeader + "<message>" + QByteArray("<x>").repeated(depth - 1)
            + QByteArray("</x>").repeated(depth - 1) + "</message><iq/>\x01"
        << "not-well-formed" << 2;

    const int attributeCap = xmpp::QXmppStream::MaxElementAttributes;
    QTest::newRow("attributes at the cap")
        << streamHeader + "<message><x" + attributes(attributeCap) + "/></message><iq/>\x01"
        << "not-well-formed" << 2;
    // Refused from the bytes: the parser would wait for the tag's end.
    QTest::newRow("stream header of 1 MB still open")
        << "<?xml version='1.0'?><stream:stream" + attributes(100000) << "policy-violation" << 0;
    QTest::newRow("stream header of 33 attributes")
        << "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
           "xmlns:stream='http://etherx.jabber.org/streams'"
            + attributes(attributeCap + 1) + "><message/>"
        << "policy-violation" << 0;
    // Nothing but whitespace and start tags stands between stanzas.
    QTest::newRow("text of 2 MiB between stanzas")
        << streamHeader + "<message/>" + QByteArray(2 * 1024 * 1024, 'z') + "<message/>"
        << "policy-violation" << 1;
    QTest::newRow("stream header of 2 MiB")
        << "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
           "xmlns:stream='http://etherx.jabber.org/streams' id='"
            + QByteArray(2 * 1024 * 1024, 'z') + "'><message/>"
        << "policy-violation" << 0;

    auto declarations = [](int count) {
        QByteArray list;
        for (int i = 0; i < count; ++i)
            list += " xmlns:p" + QByteArray::number(i) + "='urn:p" + QByteArray::number(i) + "'";
        return list;
    };
    const int declarationCap = xmpp::QXmppStream::MaxNamespaceDeclarations;
    // The stream header declares two namespaces itself.
    QTest::newRow("namespace declarations in scope at the cap")
        << streamHeader + "<message" + declarations(declarationCap - 2) + "/><iq/>\x01"
        << "not-well-formed" << 2;
    QTest::newRow("100,000 namespace declarations in the stream header")
        << QByteArray("<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                      "xmlns:stream='http://etherx.jabber.org/streams'")
            + declarations(100000) + "><message/>"
        << "policy-violation" << 0;
    QTest::newRow("declared encoding other than UTF-8")
        << QByteArray("<?xml version='1.0' encoding='ISO-8859-1'?><stream:stream "
                      "xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>"
                      "<message><body>\xe9</body></message>")
        << "unsupported-encoding" << 0;
    // Without a declaration the parser tells these from the first bytes.
    const QByteArray undeclared = streamHeader.mid(streamHeader.indexOf("<stream:stream"))
        + "<message><body>x</body></message>";
    QTest::newRow("UTF-16, little endian, no declaration")
        << wide(undeclared, 2, false) << "unsupported-encoding" << 0;
    QTest::newRow("UTF-16, big endian, byte order mark")
        << "\xfe\xff" + wide(undeclared, 2, true) << "unsupported-encoding" << 0;
    QTest::newRow("UTF-32, little endian, no declaration")
        << wide(undeclared, 4, false) << "unsupported-encoding" << 0;
}

// Restricted or broken XML ends the stream with the matching stream error,
// after the stanzas that came before it, and nothing of it is handed on.
void tst_XmppStream::hostileInput()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, condition);
    QFETCH(int, stanzas);
    Link link;
    QVERIFY(link.open());
    QSignalSpy disconnected(&link.stream, &xmpp::QXmppStream::disconnected);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^QXmppStream::sendStreamError: .*"));
    QVERIFY(link.send({data}));
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(link.stream.errors, QStringList{condition});
    QCOMPARE(link.stream.stanzas.size(), stanzas);
    QTRY_VERIFY(link.fromStream.contains(
        "<stream:error><" + condition.toUtf8() + " xmlns='urn:ietf:params:xml:ns:xmpp-streams'/>"));
}

void tst_XmppStream::startTagBound_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("refusal");
    const int within = xmpp::StartTagBound::NoRefusal;
    const int tooMany = xmpp::StartTagBound::TooManyAttributes;
    const int declaration = xmpp::StartTagBound::Declaration;
    const int bound = xmpp::StartTagBound::MaxAttributes;
    const QByteArray many = QByteArray("x=y").repeated(2 * bound);
    QTest::newRow("attributes at the bound") << "<a" + attributes(bound) + "/>" << within;
    QTest::newRow("one beyond") << "<a" + attributes(bound + 1) + "/>" << tooMany;
    QTest::newRow("namespace declarations count too")
        << "<a" + attributes(bound) + " xmlns:p='urn:p'/>" << tooMany;
    QTest::newRow("spaces around '='")
        << "<a" + QByteArray(" b = 'c'").repeated(bound + 1) + ">" << tooMany;
    QTest::newRow("each tag counted on its own")
        << ("<a" + attributes(bound) + ">").repeated(20) << within;
    QTest::newRow("'=' and '>' in quoted values")
        << "<a b='" + many + ">' c=\"" + many + "'>\"/>" << within;
    QTest::newRow("'>' in a value does not end the tag")
        << "<a b='>'" + attributes(bound) + "/>" << tooMany;
    QTest::newRow("text, end tags, XML declaration")
        << "<?xml version='1.0' encoding='UTF-8'?><a>" + many + "</a " + many + ">" << within;
    QTest::newRow("comment") << "<!-- <a" + attributes(2 * bound) + "> --><b/>" << within;
    QTest::newRow("CDATA section")
        << "<a><![CDATA[<b" + attributes(2 * bound) + ">]]></a>" << within;
    QTest::newRow("after a comment ends")
        << "<!-- -- ---><a" + attributes(bound + 1) + "/>" << tooMany;
    QTest::newRow("after a CDATA section ends")
        << "<![CDATA[]]]]><a" + attributes(bound + 1) + "/>" << tooMany;
    QTest::newRow("document type")
        << QByteArray("<?xml version='1.0'?><!DOCTYPE a><a/>") << declaration;
    QTest::newRow("document type in lower case") << QByteArray("<!doctype a><a/>") << declaration;
    QTest::newRow("attribute-list defaults without '='")
        << "<!DOCTYPE a [" + QByteArray("<!ATTLIST a b CDATA '1'>").repeated(2 * bound) + "]><a/>"
        << declaration;
    QTest::newRow("quote in a comment of the internal subset")
        << "<!DOCTYPE a [<!-- ' -->]><a" + attributes(2 * bound) + "/>" << declaration;
    QTest::newRow("declarations inside a comment and a CDATA section")
        << QByteArray("<!-- <!DOCTYPE a> --><a><![CDATA[<!ENTITY e 'x'>]]></a>") << within;
}

// The bound reads raw bytes: what counts is the '=' of attributes and the
// "<!" and letter of a declaration, whether the document comes whole or one
// byte at a time.
void tst_XmppStream::startTagBound()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, refusal);
    const bool within = refusal == xmpp::StartTagBound::NoRefusal;
    xmpp::StartTagBound whole;
    const int at = whole.feed(xml.constData(), xml.size());
    QCOMPARE(at < 0, within);
    QCOMPARE(int(whole.refusal()), refusal);
    if (refusal == xmpp::StartTagBound::TooManyAttributes)
        QCOMPARE(xml.at(at), '=');
    if (refusal == xmpp::StartTagBound::Declaration)
        QCOMPARE(xml.mid(at - 2, 2), QByteArray("<!"));
    xmpp::StartTagBound bytes;
    bool bytesWithin = true;
    for (char c : xml)
        bytesWithin = bytesWithin && bytes.feed(&c, 1) < 0;
    QCOMPARE(bytesWithin, within);
    QCOMPARE(int(bytes.refusal()), refusal);

    if (refusal == xmpp::StartTagBound::TooManyAttributes)
        QTest::ignoreMessage(QtWarningMsg,
            "tst_XmppStream: refused file.xml: a start tag with more than 64 attributes");
    if (refusal == xmpp::StartTagBound::Declaration)
        QTest::ignoreMessage(
            QtWarningMsg, "tst_XmppStream: refused file.xml: a document type declaration");
    QCOMPARE(xmpp::StartTagBound::holds(xml, "tst_XmppStream", "file.xml"), within);
}

// A UTF-8 byte order mark is no other encoding.
void tst_XmppStream::utf8ByteOrderMark()
{
    Link link;
    QVERIFY(link.open());
    QVERIFY(link.send({"\xef\xbb\xbf" + streamHeader + "<message/>"}));
    QTRY_COMPARE(link.stream.stanzas.size(), 1);
    QVERIFY(link.stream.errors.isEmpty());
}

// A stanza that cannot go out is not built: while offline the contact list
// looks up thousands of profiles, and each lookup would build its request.
void tst_XmppStream::nothingBuiltWhileDown()
{
    TestStream down;
    CountingIq iq;
    QVERIFY(!down.sendPacket(iq));
    QCOMPARE(iq.built, 0);

    Link link;
    QVERIFY(link.open());
    QTRY_COMPARE(link.stream.socket()->state(), QAbstractSocket::ConnectedState);
    QVERIFY(link.stream.sendPacket(iq));
    QCOMPARE(iq.built, 1);
}

void tst_XmppStream::stanzaCaps_data()
{
    QTest::addColumn<qint64>("sizeCap"); // 0: the default
    QTest::addColumn<int>("nodeCap"); // 0: the default
    QTest::addColumn<QByteArray>("stanza");
    QTest::addColumn<QString>("outcome");
    const QString handedOn = QStringLiteral("handed on");
    const QString dropped = QStringLiteral("dropped");
    const QString ends = QStringLiteral("ends the stream");
    const qint64 domSize = xmpp::QXmppStream::MaxDomStanzaSize;
    const int nodes = xmpp::QXmppStream::MaxStanzaNodes;
    const QByteArray bulk = "<iq type='result'><query xmlns='urn:example:bulk'>";
    const QByteArray other = "<iq type='result'><query xmlns='urn:example:other'>";
    const QByteArray end = "</query></iq>";
    const auto text = [](int size) { return QByteArray(size, 'z'); };
    const auto elements = [](int count) { return QByteArray("<a/>").repeated(count); };

    // The stream's size cap, which holds on both routes: what the reader
    // cannot bound ends the stream.
    QTest::newRow("raw IQ of 20 MiB at the default cap")
        << qint64(0) << 0 << bulk + text(20 * 1024 * 1024) + end << ends;
    QTest::newRow("message of 17 MiB, past the DOM route's cap and the stream's")
        << qint64(0) << 0 << "<message><body>" + text(17 * 1024 * 1024) + "</body></message>"
        << ends;
    QTest::newRow("below a lowered cap")
        << qint64(512 * 1024) << 0 << other + text(400 * 1024) + end << handedOn;
    QTest::newRow("above a lowered cap")
        << qint64(512 * 1024) << 0 << other + text(600 * 1024) + end << ends;

    // The node cap, lowered to 1,000: the stanza element counts as one node.
    QTest::newRow("elements at the cap")
        << qint64(0) << 1000 << "<iq>" + elements(999) + "</iq>" << handedOn;
    QTest::newRow("elements beyond the cap")
        << qint64(0) << 1000 << "<iq>" + elements(1000) + "</iq>" << dropped;
    QTest::newRow("elements and attributes at the cap")
        << qint64(0) << 1000 << "<iq>" + QByteArray("<a b='' c=''/>").repeated(333) + "</iq>"
        << handedOn;
    QTest::newRow("elements and attributes beyond the cap")
        << qint64(0) << 1000 << "<iq>" + QByteArray("<a b='' c=''/>").repeated(334) + "</iq>"
        << dropped;
    QTest::newRow("text runs beyond the cap")
        << qint64(0) << 1000 << "<iq>" + QByteArray("<a/>z").repeated(500) + "</iq>" << dropped;
    // Back-to-back CDATA sections are one run of text, one node.
    QTest::newRow("adjacent CDATA sections")
        << qint64(0) << 1000 << "<iq>" + QByteArray("<![CDATA[z]]>").repeated(5000) + "</iq>"
        << handedOn;

    // The DOM route's own caps, below the stream's: one sender's stanza past
    // them is read to its end unbuilt and dropped. The IQ, its type and the
    // query are three nodes.
    QTest::newRow("text within the DOM route's size cap")
        << qint64(0) << 0 << other + text(int(domSize) - 1024) + end << handedOn;
    QTest::newRow("text beyond the DOM route's size cap")
        << qint64(0) << 0 << other + text(int(domSize)) + end << dropped;
    QTest::newRow("message of 1.5 MB")
        << qint64(0) << 0 << "<message><body>" + text(1500 * 1000) + "</body></message>" << dropped;
    // A picture of 2 MiB in Base64 with its IQ around it.
    QTest::newRow("text of 2.8 MB") << qint64(0) << 0 << other + text(2800 * 1000) + end << dropped;
    QTest::newRow("raw IQ of 2.8 MB")
        << qint64(0) << 0 << bulk + text(2800 * 1000) + end << handedOn;
    QTest::newRow("elements at the DOM route's node cap")
        << qint64(0) << 0 << other + elements(nodes - 3) + end << handedOn;
    QTest::newRow("elements beyond the DOM route's node cap")
        << qint64(0) << 0 << other + elements(nodes - 2) + end << dropped;
    QTest::newRow("10,000 elements") << qint64(0) << 0 << other + elements(10000) + end << dropped;
    QTest::newRow("raw IQ of 100,000 elements")
        << qint64(0) << 0 << bulk + elements(100000) + end << handedOn;

    // The depth cap, on either route: a stanza passed over on its bytes
    // costs nothing for its depth, and is dropped like one too large.
    const int depth = xmpp::QXmppStream::MaxStanzaDepth;
    const auto nested = [](int levels) {
        return QByteArray("<x>").repeated(levels) + QByteArray("</x>").repeated(levels);
    };
    QTest::newRow("nested to the depth cap")
        << qint64(0) << 0 << other + nested(depth - 2) + end << handedOn;
    QTest::newRow("nested one level beyond the depth cap")
        << qint64(0) << 0 << other + nested(depth - 1) + end << dropped;
    QTest::newRow("nested 100,000 levels")
        << qint64(0) << 0 << "<message>" + nested(100000) + "</message>" << dropped;
    QTest::newRow("raw IQ nested beyond the depth cap")
        << qint64(0) << 0 << bulk + nested(depth) + end << dropped;

    // A start tag counts on its own too: the parser holds it whole before
    // it reports it. One that closes itself was handed on past the cap.
    const QByteArray value(int(domSize) - 1024, 'v');
    QTest::newRow("start tag within the DOM route's size cap, closing itself")
        << qint64(0) << 0 << "<presence a='" + value + "'/>" << handedOn;
    QTest::newRow("start tag past the DOM route's size cap, closing itself")
        << qint64(0) << 0 << "<presence a='" + value + QByteArray(2048, 'v') + "'/>" << dropped;
    QTest::newRow("start tag of 15 MiB")
        << qint64(0) << 0
        << "<message a='" + QByteArray(15 * 1024 * 1024, 'v') + "'><body>x</body></message>"
        << dropped;
    QTest::newRow("raw IQ whose start tag is past the DOM route's size cap")
        << qint64(0) << 0
        << "<iq type='result' a='" + QByteArray(2 * 1024 * 1024, 'v')
            + "'><query xmlns='urn:example:bulk'/></iq>"
        << dropped;

    // The caps on one tag, which the server relays from any sender inside
    // a stanza: the stanza is dropped, not the stream. Past the bound on the
    // bytes, the parser never sees the tag.
    const int attributeCap = xmpp::QXmppStream::MaxElementAttributes;
    const int bound = xmpp::StartTagBound::MaxAttributes;
    QTest::newRow("element of one attribute past the cap")
        << qint64(0) << 0 << other + "<a" + attributes(attributeCap + 1) + "/>" + end << dropped;
    QTest::newRow("element past the bound on the bytes")
        << qint64(0) << 0 << other + "<a" + attributes(bound + 1) + "/>" + end << dropped;
    QTest::newRow("12,000 attributes on one element")
        << qint64(0) << 0 << "<message><x" + attributes(12000) + "/></message>" << dropped;
    QTest::newRow("100,000 attributes on one element in a raw IQ")
        << qint64(0) << 0 << bulk + "<x" + attributes(100000) + "/>" + end << dropped;
    QTest::newRow("stanza's own tag of one attribute past the cap")
        << qint64(0) << 0 << "<message" + attributes(attributeCap + 1) + "/>" << dropped;
    QTest::newRow("stanza's own tag past the bound on the bytes")
        << qint64(0) << 0 << "<message" + attributes(bound + 1) + "><body>x</body></message>"
        << dropped;
    QTest::newRow("namespace declarations nested beyond the cap") << qint64(0) << 0
                                                                  << "<message>"
            + QByteArray("<x xmlns:q='urn:q'>")
                  .repeated(xmpp::QXmppStream::MaxNamespaceDeclarations)
            + QByteArray("</x>").repeated(xmpp::QXmppStream::MaxNamespaceDeclarations)
            + "</message>" << dropped;
    QTest::newRow("document type inside a dropped stanza, passed over")
        << qint64(0) << 0 << other + "<a" + attributes(bound + 1) + "/><!DOCTYPE x>" + end
        << dropped;
}

// A stanza within the caps arrives whole. One that would become a DOM has
// caps of its own, at which it is built in milliseconds: past them it is
// read to its end without being built, dropped with one warning, and the
// stream goes on (one sender's stanza, relayed by the server, must not close
// the user's connection). Only the raw route carries megabytes and hundreds
// of thousands of nodes; past the stream's own size cap, which the reader
// needs to bound what it holds, the stream ends with policy-violation.
void tst_XmppStream::stanzaCaps()
{
    QFETCH(qint64, sizeCap);
    QFETCH(int, nodeCap);
    QFETCH(QByteArray, stanza);
    QFETCH(QString, outcome);
    Link link;
    link.stream.setRawIqNamespaces({QStringLiteral("urn:example:bulk")});
    if (sizeCap > 0)
        link.stream.setMaxStanzaSize(sizeCap);
    if (nodeCap > 0)
        link.stream.setMaxStanzaNodes(nodeCap);
    QVERIFY(link.open());
    QSignalSpy disconnected(&link.stream, &xmpp::QXmppStream::disconnected);
    if (outcome == "ends the stream")
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("policy-violation"));
    if (outcome == "dropped")
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^QXmppStream: dropped a <"));
    link.peer->write(streamHeader + stanza + "<message/>");
    if (outcome == "handed on") {
        QTRY_COMPARE(link.stream.stanzas.size() + link.stream.rawIqs.size(), 2);
        QVERIFY(link.stream.errors.isEmpty());
        // Whole: every character of the text, CDATA sections joined.
        if (link.stream.rawIqs.isEmpty())
            QCOMPARE(link.stream.stanzas.first().text().size(), stanza.count('z'));
        else
            QCOMPARE(link.stream.rawIqs.first().xml, stanza);
    } else if (outcome == "dropped") {
        // The stanza after it arrives, alone, on the same stream.
        QTRY_COMPARE(link.stream.stanzas.size(), 1);
        QCOMPARE(link.stream.stanzas.first().tagName(), QStringLiteral("message"));
        QVERIFY(!link.stream.stanzas.first().hasChildNodes());
        QVERIFY(link.stream.rawIqs.isEmpty());
        QVERIFY(link.stream.errors.isEmpty());
        QCOMPARE(disconnected.count(), 0);
        QVERIFY(link.stream.isConnected());
    } else {
        QTRY_COMPARE(disconnected.count(), 1);
        QCOMPARE(link.stream.errors, QStringList{"policy-violation"});
        QVERIFY(link.stream.stanzas.isEmpty());
        QVERIFY(link.stream.rawIqs.isEmpty());
    }
}

void tst_XmppStream::stanzasJudgedByTheirOwnBytes_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("raw");
    const int domSize = int(xmpp::QXmppStream::MaxDomStanzaSize);
    const int streamSize = int(xmpp::QXmppStream::DefaultMaxStanzaSize);
    // A stanza of the given size, to the byte.
    const auto message = [](int size, char fill) {
        const QByteArray open = "<message type='chat'><body>";
        const QByteArray close = "</body></message>";
        return open + QByteArray(size - open.size() - close.size(), fill) + close;
    };
    const auto rawIq = [](int size, char fill) {
        const QByteArray open = "<iq type='result'><query xmlns='urn:example:bulk'>";
        const QByteArray close = "</query></iq>";
        return open + QByteArray(size - open.size() - close.size(), fill) + close;
    };
    // Filled with letters that no tag around them holds.
    QTest::newRow("two messages 500 bytes under the DOM route's cap")
        << message(domSize - 500, 'w') << message(domSize - 500, 'z') << false;
    QTest::newRow("a small message, then one at the DOM route's cap")
        << message(200, 'w') << message(domSize, 'z') << false;
    QTest::newRow("two raw IQs 500 bytes under the stream's cap")
        << rawIq(streamSize - 500, 'w') << rawIq(streamSize - 500, 'z') << true;
}

// Each stanza is judged by its own bytes: the stream header and the stanzas
// before and after it in the same socket read do not count against it. Two
// stanzas just under a cap, written back to back, once ended the stream.
void tst_XmppStream::stanzasJudgedByTheirOwnBytes()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(bool, raw);
    Link link;
    link.stream.setRawIqNamespaces({QStringLiteral("urn:example:bulk")});
    QVERIFY(link.open());
    link.peer->write(streamHeader + first + second);
    QTRY_COMPARE(
        link.stream.stanzas.size() + link.stream.rawIqs.size() + link.stream.errors.size(), 2);
    QVERIFY(link.stream.errors.isEmpty());
    if (raw) {
        QVERIFY(link.stream.rawIqs.at(0).xml == first);
        QVERIFY(link.stream.rawIqs.at(1).xml == second);
    } else {
        QCOMPARE(link.stream.stanzas.at(0).text().size(), first.count('w'));
        QCOMPARE(link.stream.stanzas.at(1).text().size(), second.count('z'));
    }
}

void tst_XmppStream::droppedStanzas_data()
{
    QTest::addColumn<QByteArray>("stanza");
    QTest::addColumn<QByteArray>("answer"); // a pattern; empty: none
    const QByteArray big(2 * 1024 * 1024, 'z');
    QTest::newRow("chat message with a body of 3 MiB")
        << "<message from='bob@partner.example/pc' type='chat'><body>"
            + QByteArray(3 * 1024 * 1024, 'z') + "</body></message>"
        << QByteArray();
    QTest::newRow("presence of 2 MiB") << "<presence from='bob@partner.example/pc'><status>" + big
            + "</status></presence>" << QByteArray();
    QTest::newRow("IQ get of 2 MiB")
        << "<iq from='bob@partner.example/pc' type='get' id='q&amp;1'><query "
           "xmlns='urn:example:other'>"
            + big + "</query></iq>"
        << QByteArray("<iq id=\"q&amp;1\" to=\"bob@partner.example/pc\" type=\"error\">"
                      "<error[^>]* type=\"modify\"[^>]*><policy-violation");
    QTest::newRow("IQ set past the node cap")
        << "<iq from='bob@partner.example/pc' type='set' id='s2'>"
            + QByteArray("<a/>").repeated(xmpp::QXmppStream::MaxStanzaNodes) + "</iq>"
        << QByteArray("<iq id=\"s2\" to=\"bob@partner.example/pc\" type=\"error\">"
                      "<error[^>]* type=\"modify\"[^>]*><policy-violation");
    QTest::newRow("IQ result of 2 MiB")
        << "<iq from='corp.test' type='result' id='r3'>" + big + "</iq>" << QByteArray();
}

// A stanza past the DOM route's caps is one sender's: it is dropped with one
// warning naming it and its sender, a request among them answered with an
// error so that the sender does not wait, and the stream goes on with the
// next stanza, in the same read or a later one.
void tst_XmppStream::droppedStanzas()
{
    QFETCH(QByteArray, stanza);
    QFETCH(QByteArray, answer);
    Link link;
    QVERIFY(link.open());
    QSignalSpy disconnected(&link.stream, &xmpp::QXmppStream::disconnected);
    const QString name = QString::fromLatin1(stanza.mid(1, stanza.indexOf(' ') - 1));
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(
            "^QXmppStream: dropped a <" + name + "> from [^ ]+: (larger|more) than [0-9]+ "));
    link.peer->write(streamHeader + stanza + "<message id='next'/>");
    QTRY_COMPARE(link.stream.stanzas.size(), 1);
    QCOMPARE(link.stream.stanzas.first().attribute("id"), QStringLiteral("next"));
    if (!answer.isEmpty()) {
        const QRegularExpression pattern(QString::fromLatin1(answer));
        QTRY_VERIFY2(pattern.match(QString::fromUtf8(link.fromStream)).hasMatch(),
            link.fromStream.constData());
    }
    link.stream.sendData("<message id='mine'/>");
    QTRY_VERIFY(link.fromStream.contains("<message id='mine'/>"));
    if (answer.isEmpty())
        QVERIFY(!link.fromStream.contains("<iq"));
    QVERIFY(link.stream.errors.isEmpty());
    QCOMPARE(disconnected.count(), 0);

    // Once more on the same stream: each dropped stanza is told once.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^QXmppStream: dropped a <"));
    link.peer->write(stanza + "<message id='after'/>");
    QTRY_COMPARE(link.stream.stanzas.size(), 2);
    QCOMPARE(link.stream.stanzas.last().attribute("id"), QStringLiteral("after"));
    QCOMPARE(disconnected.count(), 0);
}

void tst_XmppStream::droppedStanzaPassedOverOnItsBytes_data()
{
    QTest::addColumn<QByteArray>("inside");
    QTest::addColumn<int>("piece"); // bytes per read; 0: all in one

    // Past the node cap (lowered to 8) at its first element: everything
    // after that is passed over on the bytes.
    const QByteArray over = QByteArray("<a/>").repeated(8);
    QTest::newRow("'>' and '/>' in quoted values")
        << over + "<b c='>' d=\"/>\" e='</message>'/><b f=\"'>\"></b>" << 0;
    QTest::newRow("comment holding an end tag") << over + "<!-- </message> <a> -->" << 0;
    QTest::newRow("CDATA section holding markup")
        << over + "<![CDATA[</message><message>]]]]><![CDATA[>]]>" << 0;
    QTest::newRow("elements named like the stanza")
        << over + "<message><message/><message></message></message>" << 0;
    QTest::newRow("prefixed elements and spaces in tags")
        << over + "<p:m xmlns:p='urn:p' ><p:n\n/></p:m\t>" << 0;
    QTest::newRow("references and characters outside ASCII")
        << over + "&lt;/message&gt;&#x3c;/message>\xe4\xbd\xa0\xf0\x9f\x98\x80" << 0;
    const QByteArray markup = over + "<b c='/>'><!--></message>--><![CDATA[</message>]]></b>";
    for (const int piece : {1, 3})
        QTest::addRow("%d bytes a read", piece) << markup << piece;
    // Past the size cap in the middle of a text run.
    QTest::newRow("megabytes of text around markup")
        << QByteArray(1536 * 1024, 'z') + "<b c='</message>'/>" + QByteArray(600 * 1024, 'z') << 0;
}

// A dropped stanza is followed to its end on its bytes, the parser taking
// none of them: a text of 16 MiB cost the parser 50 MiB and over 100 ms in
// one read. The stanza ends where the XML says, whatever its markup holds,
// and the parser goes on after it in the stream's namespaces, with all its
// checks, to the end of the stream.
void tst_XmppStream::droppedStanzaPassedOverOnItsBytes()
{
    QFETCH(QByteArray, inside);
    QFETCH(int, piece);
    Link link;
    link.stream.setMaxStanzaNodes(8);
    QVERIFY(link.open());
    QSignalSpy disconnected(&link.stream, &xmpp::QXmppStream::disconnected);
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression("^QXmppStream: dropped a <message> from bob@partner.example/pc: "));
    const QByteArray data = streamHeader + "<message from='bob@partner.example/pc'>" + inside
        + "</message><message id='next'><stream:x/></message><iq/>";
    QList<QByteArray> pieces;
    for (int from = 0; from<data.size(); from += piece> 0 ? piece : data.size())
        pieces << data.mid(from, piece > 0 ? piece : data.size());
    QVERIFY(link.send(pieces));
    QTRY_COMPARE(link.stream.stanzas.size(), 2);
    const QDomElement next = link.stream.stanzas.first();
    QCOMPARE(next.attribute("id"), QStringLiteral("next"));
    QCOMPARE(next.namespaceURI(), QStringLiteral("jabber:client"));
    QCOMPARE(next.firstChildElement().namespaceURI(),
        QStringLiteral("http://etherx.jabber.org/streams"));
    QCOMPARE(link.stream.stanzas.last().tagName(), QStringLiteral("iq"));

    // The stream's end is the stream's: this side closes its own in turn.
    link.peer->write("<message/></stream:stream>");
    QTRY_COMPARE(disconnected.count(), 1);
    QVERIFY(link.stream.errors.isEmpty());
    QCOMPARE(link.stream.stanzas.size(), 3);
    QTRY_VERIFY(link.fromStream.endsWith("</stream:stream>"));
}

// What a message or a presence keeps of a child it does not know shares the
// DOM's texts. The library's copy also wrote the whole child out as text (a
// megabyte for a megabyte of attributes), which cost a message of 150 such
// children of 32 attributes 60 to 110 ms of the main thread.
void tst_XmppStream::extensionsShareTheirTexts()
{
    if (!LargeAllocations::watch())
        QSKIP("allocations are watched through the sanitizers' allocator");
    const QString value(512 * 1024, QLatin1Char('v'));
    for (const QString name : {QStringLiteral("message"), QStringLiteral("presence")}) {
        QDomDocument document;
        QDomElement stanza = document.createElementNS(QStringLiteral("jabber:client"), name);
        document.appendChild(stanza);
        QDomElement extension = document.createElementNS(QStringLiteral("urn:example:e"), "x");
        extension.setAttribute(QStringLiteral("a"), value);
        QDomElement inner = document.createElementNS(QStringLiteral("urn:example:e"), "y");
        inner.appendChild(document.createTextNode(value));
        extension.appendChild(inner);
        stanza.appendChild(extension);

        QXmppElementList extensions;
        int allocations = 0;
        {
            // The stanza's few small fields stay far below this.
            const LargeAllocations large(256 * 1024);
            const int before = large.count();
            if (name == "message") {
                xmpp::QXmppMessage message;
                message.parse(stanza);
                extensions = message.extensions();
            } else {
                xmpp::QXmppPresence presence;
                presence.parse(stanza);
                extensions = presence.extensions();
            }
            allocations = large.count() - before;
        }
        QCOMPARE(allocations, 0);
        QCOMPARE(extensions.size(), 1);
        QCOMPARE(extensions.first().attribute("xmlns"), QStringLiteral("urn:example:e"));
        QVERIFY(extensions.first().attribute("a") == value);
        QVERIFY(extensions.first().firstChildElement("y").value() == value);
    }
}

// A raw IQ of megabytes (an organisation chart) is taken into room made for
// it once, its memory touched as the bytes arrive, and fitted to it when
// handed on. Grown by doubling, its buffer was allocated again and copied
// whole at each step (at 2, 4, 8 and 16 MiB for this one): the step at 8 MiB
// of a 10 MB chart held one read 20 to 50 ms.
void tst_XmppStream::largeRawIqRoomMadeOnce()
{
    if (!LargeAllocations::watch())
        QSKIP("allocations are watched through the sanitizers' allocator");
    Link link;
    link.stream.setRawIqNamespaces({QStringLiteral("urn:example:bulk")});
    QVERIFY(link.open());
    QVERIFY(link.send({streamHeader}));
    const QByteArray entry = "<worker id='100000' name='Zhang Wei' dept='12' job='engineer'/>";
    const QByteArray stanza = "<iq type='result'><query xmlns='urn:example:bulk'>"
        + entry.repeated(15 * 1024 * 1024 / entry.size()) + "</query></iq>";
    // The peer's copy is made before the count.
    link.peer->write(stanza);
    int allocations = 0;
    {
        // Socket reads and the parser's buffers stay below this.
        const LargeAllocations large(2 * xmpp::QXmppStream::SocketReadBuffer);
        QVERIFY(veltotest::waitUntil(
            [&] { return !link.stream.rawIqs.isEmpty() || !link.stream.errors.isEmpty(); }));
        allocations = large.count();
    }
    QVERIFY(link.stream.errors.isEmpty());
    QVERIFY(link.stream.rawIqs.first().xml == stanza);
    QVERIFY2(allocations <= 2, qPrintable(QString::number(allocations)));
}

// The log shows each received stanza exactly as it came over the wire
// (prefixes, quotes and characters split between reads included), and a byte
// order mark before the stream does not shift it.
void tst_XmppStream::receivedLogIsWireForm()
{
    const QByteArray first = QString::fromUtf8("<message xmlns:x=\"urn:x\" to='a'>"
                                               "<x:y z='1'/>中文😀 &amp; <![CDATA[<c>]]></message>")
                                 .toUtf8();
    const QByteArray second = "<iq type='result' id='r1'/>";
    Link link;
    QStringList received;
    QObject::connect(&link.stream, &QXmppLoggable::logMessage,
        [&received](QXmppLogger::MessageType type, const QString &text) {
            if (type == QXmppLogger::ReceivedMessage)
                received << text;
        });
    QVERIFY(link.open());
    const QByteArray all = "\xEF\xBB\xBF" + streamHeader + first + "\n " + second;
    QVERIFY(link.send(bytewise(all.left(200)) + QList<QByteArray>{all.mid(200)}));
    QTRY_COMPARE(link.stream.stanzas.size(), 2);
    QCOMPARE(received.size(), 2);
    QVERIFY2(received.at(0).endsWith(QString::fromUtf8(first)), qPrintable(received.at(0)));
    QVERIFY2(received.at(1).endsWith(QString::fromUtf8(second)), qPrintable(received.at(1)));

    // When the log would record nothing received, no text is made for it.
    link.stream.quietLog = true;
    QVERIFY(link.send({first}));
    QTRY_COMPARE(link.stream.stanzas.size(), 3);
    QCOMPARE(received.size(), 2);
}

// A stream cut off or damaged at random places never crashes the parser and
// never hands on a stanza that did not arrive complete.
void tst_XmppStream::randomDamage()
{
    const QByteArray stanzas =
        "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:features>"
        "<message type='chat' from='a@example.org/r'><body>中文 😀 &amp;</body>"
        "<x xmlns='jabber:x:delay' stamp='20200101T00:00:00'/></message>"
        "<presence><show>away</show><status>x</status></presence>"
        "<iq type='result' id='1'><query xmlns='jabber:iq:roster'><item jid='b@example.org'/>"
        "</query></iq>";
    const QByteArray whole = streamHeader + stanzas;
    QRandomGenerator random(20240601);
    for (int round = 0; round < 24; ++round) {
        QByteArray data = whole.left(random.bounded(whole.size()));
        const bool damage = round % 2;
        if (damage && !data.isEmpty())
            data[random.bounded(data.size())] = char(random.bounded(256));
        Link link;
        QVERIFY(link.open());
        QSignalSpy disconnected(&link.stream, &xmpp::QXmppStream::disconnected);
        if (damage)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(".*"));
        link.peer->write(data);
        link.peer->disconnectFromHost();
        QTRY_COMPARE(disconnected.count(), 1);
        QVERIFY(link.stream.stanzas.size() <= 4);
        for (const QDomElement &stanza : qAsConst(link.stream.stanzas))
            QVERIFY(!stanza.isNull());
        if (!damage) {
            QVERIFY(link.stream.errors.isEmpty());
            int complete = 0;
            for (const char *end : {"</stream:features>", "</message>", "</presence>", "</iq>"})
                complete += data.contains(end) ? 1 : 0;
            QCOMPARE(link.stream.stanzas.size(), complete);
        }
    }
}

void tst_XmppStream::maskSecrets_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("kept");
    QTest::newRow("SASL PLAIN") << "<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' "
                                   "mechanism='PLAIN'>AHVzZXIAc2VjcmV0</auth>"
                                << "AHVzZXIAc2VjcmV0"
                                << "mechanism='PLAIN'>******</auth>";
    QTest::newRow("DIGEST-MD5 response")
        << "<response "
           "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>dXNlcm5hbWU9ImEiLHJlc3BvbnNl</response>"
        << "dXNlcm5hbWU9ImEiLHJlc3BvbnNl"
        << "xmpp-sasl'>******</response>";
    QTest::newRow("non-SASL password and digest")
        << "<iq type='set'><query xmlns='jabber:iq:auth'><username>u</username>"
           "<password>hunter2</password><digest>48fc78be</digest></query></iq>"
        << "hunter2|48fc78be"
        << "<username>u</username><password>******</password>";
    QTest::newRow("both passwords of an account binding")
        << "<iq><query xmlns='jabber:iq:register'><user needcreate='false'><useraccount>a"
           "</useraccount><password>p&amp;1</password></user><worker><workeraccount>w"
           "</workeraccount><password>p2</password></worker></query></iq>"
        << "p&amp;1|p2"
        << "<workeraccount>w</workeraccount><password>******</password>";
    QTest::newRow("OAuth token pair")
        << "<iq type='result'><query xmlns='jabber:iq:oauth'><oauth><authtoken>t0k3n</authtoken>"
           "<tokensecret>s3cr3t</tokensecret></oauth></query></iq>"
        << "t0k3n|s3cr3t"
        << "<oauth><authtoken>******</authtoken><tokensecret>******</tokensecret>";
    QTest::newRow("empty and prefixed elements")
        << "<auth mechanism='DIGEST-MD5'/><x:password xmlns:x='y'>s</x:password>"
        << "'>s<"
        << "<auth mechanism='DIGEST-MD5'/><x:password xmlns:x='y'>******</x:password>";
}

// No password, nor a value derived from one, survives the masking step.
void tst_XmppStream::maskSecrets()
{
    QFETCH(QString, xml);
    QFETCH(QString, secret);
    QFETCH(QString, kept);
    const QString masked = xmpp::QXmppStream::maskSecrets(xml);
    for (const QString &part : secret.split('|'))
        QVERIFY2(!masked.contains(part), qPrintable(masked));
    QVERIFY2(masked.contains(kept), qPrintable(masked));
}

// Sent and received data go to the log only through the masking step, so a
// server echoing a stanza with a password does not put it in the log.
void tst_XmppStream::receivedSecretsMasked()
{
    Link link;
    QStringList log;
    QObject::connect(&link.stream, &QXmppLoggable::logMessage,
        [&log](QXmppLogger::MessageType, const QString &text) { log << text; });
    QVERIFY(link.open());
    QVERIFY(link.send({streamHeader
        + "<iq type='error'><query xmlns='jabber:iq:register'>"
          "<password>hunter2</password></query></iq>"}));
    link.stream.sendData("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' "
                         "mechanism='PLAIN'>AHUAaHVudGVyMg==</auth>");
    QTRY_COMPARE(link.stream.stanzas.size(), 1);
    const QString all = log.join('\n');
    QVERIFY(all.contains("<password>******</password>"));
    QVERIFY(all.contains("mechanism='PLAIN'>******</auth>"));
    QVERIFY(!all.contains("hunter2"));
    QVERIFY(!all.contains("AHUAaHVudGVyMg"));
}

// A read of many stanzas is handled in slices with the event loop running
// between them, in order; what arrived before the peer closed is all handled
// before the stream reports the end.
void tst_XmppStream::readInSlices()
{
    Link link;
    link.stream.setReadSlice(0);
    QVERIFY(link.open());
    QByteArray read = streamHeader;
    for (int i = 0; i < 3; ++i)
        read += "<message id='m" + QByteArray::number(i) + "'><body>x</body></message>";
    // Runs right after the stream's own handler of the read.
    QList<int> handledInRead;
    QObject::connect(link.stream.socket(), &QIODevice::readyRead,
        [&] { handledInRead << link.stream.stanzas.size(); });
    QVERIFY(link.send({read}));
    QCOMPARE(handledInRead, QList<int>{1});
    QTRY_COMPARE(link.stream.stanzas.size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(link.stream.stanzas.at(i).attribute("id"), QString("m%1").arg(i));

    // One slice per pass of the event loop: a timer due when a slice ends
    // runs before the next slice begins.
    QStringList order;
    link.stream.onStanza = [&] {
        const QString id = link.stream.stanzas.last().attribute("id");
        order << id;
        // A timer proper: a single shot of 0 ms is a posted call.
        auto *timer = new QTimer(&link.stream);
        timer->setSingleShot(true);
        timer->setInterval(0);
        QObject::connect(timer, &QTimer::timeout, [&order, id, timer] {
            order << "timer after " + id;
            timer->deleteLater();
        });
        timer->start();
    };
    read.clear();
    QStringList expected;
    for (int i = 0; i < 8; ++i) {
        read += "<message id='s" + QByteArray::number(i) + "'/>";
        expected << QString("s%1").arg(i) << QString("timer after s%1").arg(i);
    }
    QVERIFY(link.send({read}));
    // Without the sleeps of QTRY_*, after which every timer is due at every
    // turn: a busy loop.
    QVERIFY(veltotest::waitUntil([&] { return order.size() == expected.size(); }));
    QCOMPARE(order, expected);
    link.stream.onStanza = nullptr;

    int handledAtEnd = -1;
    QObject::connect(&link.stream, &xmpp::QXmppStream::disconnected,
        [&] { handledAtEnd = link.stream.stanzas.size(); });
    link.peer->write("<message id='m3'/><message id='m4'/><message id='m5'/>");
    link.peer->disconnectFromHost();
    QTRY_COMPARE(handledAtEnd, 14);
    QCOMPARE(link.stream.stanzas.last().attribute("id"), QString("m5"));
}

void tst_XmppStream::waitingReadInBoundedPieces_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("stanzaBytes");
    // Reads of a whole piece can empty the socket's full buffer to the byte,
    // after which it reports nothing more; a piece in the middle of a large
    // stanza ends no stanza that would have the stream go on anyway.
    const int piece = xmpp::QXmppStream::FeedPiece;
    QTest::newRow("plain, stanzas of a read piece") << false << piece;
    QTest::newRow("plain, stanzas of several pieces") << false << 3 * piece + 1001;
    QTest::newRow("tls, stanzas of a read piece") << true << piece;
    QTest::newRow("tls, stanzas of several pieces") << true << 3 * piece + 1001;
}

// Megabytes that wait at once are taken from the socket a bounded amount at a
// time, as the stream handles them, not copied and decrypted ahead all at
// once; when nothing more arrives, what still waits is read all the same, in
// order.
void tst_XmppStream::waitingReadInBoundedPieces()
{
    QFETCH(bool, tls);
    QFETCH(int, stanzaBytes);
    Link link(tls);
    QVERIFY(link.open());
    // One stanza per pass of the event loop: the rest waits meanwhile.
    link.stream.setReadSlice(0);
    QVERIFY(link.send({streamHeader}));
    QSslSocket *socket = link.stream.socket();
    qint64 mostWaiting = 0;
    link.stream.onStanza = [&] { mostWaiting = qMax(mostWaiting, socket->bytesAvailable()); };

    const int count = 6 * 1024 * 1024 / stanzaBytes;
    QByteArray burst;
    QList<QByteArray> bodies;
    for (int i = 0; i < count; ++i) {
        const QByteArray head = "<message id='m" + QByteArray::number(i) + "'><body>";
        const QByteArray tail = "</body></message>";
        bodies << QByteArray(stanzaBytes - head.size() - tail.size(), char('a' + i % 26));
        burst += head + bodies.last() + tail;
    }
    link.peer->write(burst);
    QTRY_COMPARE(link.stream.stanzas.size(), count);
    for (int i = 0; i < count; ++i) {
        const QDomElement stanza = link.stream.stanzas.at(i);
        QCOMPARE(stanza.attribute("id"), QString("m%1").arg(i));
        QVERIFY(stanza.firstChildElement("body").text().toLatin1() == bodies.at(i));
    }
    // A TLS socket decrypts, at most, what it held undecrypted besides what
    // it kept for the stream.
    QVERIFY2(mostWaiting <= 2 * xmpp::QXmppStream::SocketReadBuffer + xmpp::QXmppStream::FeedPiece,
        qPrintable(QString::number(mostWaiting)));
    QVERIFY(link.stream.errors.isEmpty());
}

void tst_XmppStream::largeWriteInPieces_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QList<QByteArray>>("writes");
    QList<QByteArray> large{"<iq type='set' id='large'><q xmlns='urn:example'>"
        + QByteArray(3 * 1024 * 1024 + 7, 'x') + "</q></iq>"};
    for (int i = 0; i < 3; ++i)
        large << "<message id='after" + QByteArray::number(i) + "'/>";
    QList<QByteArray> small;
    for (int i = 0; i < 3000; ++i)
        small << "<iq type='get' id='r" + QByteArray::number(i) + "'><q xmlns='urn:example'>"
                + QByteArray(1000, 'z') + "</q></iq>";
    QTest::newRow("plain, one large write") << false << large;
    QTest::newRow("plain, many small writes") << false << small;
    QTest::newRow("tls, one large write") << true << large;
    QTest::newRow("tls, many small writes") << true << small;
}

// Megabytes written at once, in one write or in thousands within one pass of
// the event loop, go to the socket a piece at a time, the next once the
// socket has taken the one before, whole and in order.
void tst_XmppStream::largeWriteInPieces()
{
    QFETCH(bool, tls);
    QFETCH(QList<QByteArray>, writes);
    Link link(tls);
    QVERIFY(link.open());
    QSslSocket *socket = link.stream.socket();
    // Runs after the stream's own handler, which may have handed on a piece.
    qint64 mostHeld = 0;
    QObject::connect(socket, &QIODevice::bytesWritten,
        [&] { mostHeld = qMax(mostHeld, socket->bytesToWrite()); });

    QByteArray expected;
    for (const QByteArray &write : writes) {
        QVERIFY(link.stream.sendData(write));
        mostHeld = qMax(mostHeld, socket->bytesToWrite());
        expected += write;
    }
    QTRY_COMPARE(link.fromStream.size(), expected.size());
    QVERIFY(link.fromStream == expected);
    QVERIFY2(mostHeld <= xmpp::QXmppStream::WritePiece, qPrintable(QString::number(mostHeld)));
}

void tst_XmppStream::queuedWriteAtEnd_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("lost");
    QTest::newRow("plain, closed by the stream") << false << false;
    QTest::newRow("plain, connection lost") << false << true;
    QTest::newRow("tls, closed by the stream") << true << false;
    QTest::newRow("tls, connection lost") << true << true;
}

// What still waits to go out when the stream closes goes before the stream's
// end; what waits when the connection is lost is dropped, and the next
// connection carries none of it.
void tst_XmppStream::queuedWriteAtEnd()
{
    QFETCH(bool, tls);
    QFETCH(bool, lost);
    Link link(tls);
    QVERIFY(link.open());
    // Read, with it, what a TLS peer sends after the handshake (session
    // tickets): a socket closed with received bytes unread resets the
    // connection, and the peer loses what it has not read yet.
    QVERIFY(link.send({streamHeader}));
    const QByteArray large =
        "<message id='large'><body>" + QByteArray(2 * 1024 * 1024, 'y') + "</body></message>";
    const QByteArray small = "<message id='small'/>";
    QVERIFY(link.stream.sendData(large));
    QVERIFY(link.stream.sendData(small));
    if (!lost) {
        link.stream.disconnectFromHost();
        const QByteArray expected = large + small + "</stream:stream>";
        QTRY_COMPARE(link.fromStream.size(), expected.size());
        QVERIFY(link.fromStream == expected);
        return;
    }
    QSignalSpy disconnected(&link.stream, &xmpp::QXmppStream::disconnected);
    link.stream.socket()->abort();
    QCOMPARE(disconnected.count(), 1);
    link.connectStream();
    QVERIFY(link.open());
    const QByteArray fresh = "<message id='fresh'/>";
    QVERIFY(link.stream.sendData(fresh));
    QTRY_COMPARE(link.fromStream, fresh);
}

QTEST_GUILESS_MAIN(tst_XmppStream)
#include "tst_xmppstream.moc"
