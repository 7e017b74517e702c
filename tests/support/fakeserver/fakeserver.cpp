/*
 * A TLS XMPP server on the loopback address for tests, built on QXmpp. start() makes a self-signed
 * EC certificate once with openssl, and passwords are checked against an in-memory table. IQs are
 * answered from handlers the test registers, then from two builtins (ping and an empty roster).
 * Each connection is a FakeIncomingClient: it holds back large socket reads from the library until
 * a stanza may end, reports stream opens and every stanza through FakeServer's signals, and lets
 * scripted SASL failures and pre-binding IQs be handled by FakeServer. After binding,
 * FakeIqExtension routes IQs back to answerIq through streamForJid, and answers are completed from
 * the request and written raw.
 */
#include "fakeserver.h"
#include "testwait.h"

#include <QDomDocument>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QXmppIncomingClient.h>
#include <QXmppPasswordChecker.h>
#include <QXmppServer.h>
#include <QXmppServerExtension.h>
#include <QXmppUtils.h>

namespace {

// handleStanza checks this namespace to pick out <auth> and <response> for the scripted SASL
// failures.
const char saslNs[] = "urn:ietf:params:xml:ns:xmpp-sasl";
// serialize treats this as the parent namespace, so a jabber:client root is written without an
// xmlns attribute.
const char clientNs[] = "jabber:client";
// Reads that leave less than this much of a stanza with the library go to it
// at once, as they always did: a reparse of a few KiB costs nothing.
const qint64 heldBackFrom = 64 * 1024;
// A held-back read that ends where no stanza ends goes to the library after
// this long all the same, so that nothing waits for bytes that never come.
const int heldBackMs = 200;

// Whether the bytes may end with a whole top-level element: the library
// parses its whole buffer again at each read it gets, so a stanza of
// megabytes that it got in 16 KiB reads took minutes (90,000 stamps).
bool mayEndStanza(const QByteArray &bytes)
{
    // Only the last 32 bytes, with whitespace trimmed, are looked at, so the check costs the same
    // on a buffer of any size; a match is only a hint, since a nested closing tag can match too.
    const QByteArray tail = bytes.right(32).trimmed();
    for (const char *end : {"</iq>", "</message>", "</presence>", "</stream:stream>"}) {
        if (tail.endsWith(end))
            return true;
    }
    return false;
}

// Rebuilds the element's text from the DOM. An unprefixed element gets an xmlns attribute only
// when its namespace differs from its parent's: an <iq> in jabber:client holding <query
// xmlns='jabber:iq:roster'/> is written with xmlns on the query alone.
void writeElement(QXmlStreamWriter &writer, const QDomElement &element, const QString &parentNs)
{
    const QString prefix = element.prefix();
    writer.writeStartElement(
        prefix.isEmpty() ? element.tagName() : prefix + QLatin1Char(':') + element.localName());
    if (prefix.isEmpty() && element.namespaceURI() != parentNs)
        writer.writeAttribute(QStringLiteral("xmlns"), element.namespaceURI());
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr attr = attributes.item(i).toAttr();
        const QString name = attr.prefix().isEmpty()
            ? attr.name()
            : attr.prefix() + QLatin1Char(':') + attr.localName();
        // QDom lists namespace declarations among the attributes; they are not copied, and the
        // default one is written from namespaceURI above.
        if (name == QLatin1String("xmlns") || name.startsWith(QLatin1String("xmlns:")))
            continue;
        writer.writeAttribute(name, attr.value());
    }
    // Child elements recurse with this element's namespace as their parent's; only text and CDATA
    // are kept among the other nodes, so comments and processing instructions are dropped.
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement())
            writeElement(writer, child.toElement(), element.namespaceURI());
        else if (child.isText() || child.isCDATASection())
            writer.writeCharacters(child.nodeValue());
    }
    writer.writeEndElement();
}

// Fills in what an <iq> answer left out from the request it answers. The
// answer's own text is kept as written, the attributes going in right after
// the tag name, so that tests can compare bytes.
QByteArray completeAnswer(const QString &answer, const QDomElement &request)
{
    // Only the root's start tag is read: an answer may carry megabytes (a
    // picture), which a whole parse would take tens of milliseconds over.
    QXmlStreamReader reader(answer);
    // An answer that is not XML yields empty bytes.
    if (!reader.readNextStartElement()) {
        qWarning("FakeServer: canned answer is not XML: %s", qPrintable(answer));
        return QByteArray();
    }
    const QXmlStreamAttributes attributes = reader.attributes();
    QString text = answer.trimmed();
    const int tagStart = text.indexOf(QLatin1String("<iq"));
    // Answers whose root is not <iq> (a message or presence push) are sent trimmed but otherwise
    // as written.
    if (reader.name() != QLatin1String("iq") || tagStart < 0)
        return text.toUtf8();
    QString added;
    // An attribute is added only when the answer lacks it and the request's value is not empty,
    // with the value HTML-escaped.
    auto fill = [&attributes, &added](const char *name, const QString &value) {
        if (!attributes.hasAttribute(QLatin1String(name)) && !value.isEmpty())
            added += QStringLiteral(" %1=\"%2\"").arg(QLatin1String(name), value.toHtmlEscaped());
    };
    fill("id", request.attribute(QStringLiteral("id")));
    fill("to", request.attribute(QStringLiteral("from")));
    fill("from", request.attribute(QStringLiteral("to")));
    // Offset 3 is just past "<iq", so the added attributes come before the answer's own.
    text.insert(tagStart + 3, added);
    return text.toUtf8();
}

} // namespace

// Looks users up in a plain user-to-password table; an unknown user is an authorization error.
// Since hasGetPassword is true, the library fetches the password and checks it itself.
class FakePasswordChecker final : public QXmppPasswordChecker
{
public:
    QHash<QString, QString> passwords;

    bool hasGetPassword() const override { return true; }

protected:
    QXmppPasswordReply::Error getPassword(
        const QXmppPasswordRequest &request, QString &password) override
    {
        const auto it = passwords.constFind(request.username());
        if (it == passwords.constEnd())
            return QXmppPasswordReply::AuthorizationError;
        password = it.value();
        return QXmppPasswordReply::NoError;
    }
};

class FakeIncomingClient : public QXmppIncomingClient
{
public:
    FakeIncomingClient(QSslSocket *socket, FakeServer *fake)
        : QXmppIncomingClient(socket, fake->domain(), fake)
        , m_fake(fake)
    {
        // Large reads go to the library only where a stanza may end (or
        // after a while): see mayEndStanza.
        m_heldBack.setSingleShot(true);
        m_heldBack.setInterval(heldBackMs);
        // The library's own readyRead connection is replaced: from here on, the library reads only
        // when passReads calls its slot.
        disconnect(socket, &QIODevice::readyRead, this, nullptr);
        connect(socket, &QIODevice::readyRead, this, [this, socket] {
            // Three cases: if the pending bytes may end a stanza, they pass with partBytes 0; if
            // the last partBytes plus what is pending stays under 64 KiB, they pass and that sum
            // is kept; otherwise the timer starts. It is not restarted while running, so a held
            // read waits at most 200 ms after the first read was held.
            const qint64 available = socket->bytesAvailable();
            if (mayEndStanza(socket->peek(available)))
                passReads(0);
            else if (m_partBytes + available < heldBackFrom)
                passReads(m_partBytes + available);
            else if (!m_heldBack.isActive())
                m_heldBack.start();
        });
        // On timeout everything pending goes to the library, whether or not a stanza ends there.
        connect(&m_heldBack, &QTimer::timeout, this,
            [this, socket] { passReads(m_partBytes + socket->bytesAvailable()); });
    }

    // Public for the server: pushes and scripted answers go out raw.
    bool send(const QByteArray &data) { return sendData(data); }

protected:
    void handleStream(const QDomElement &element) override
    {
        // Emitted before the library answers the stream header, with the header's to and version
        // attributes.
        emit m_fake->streamOpened(
            element.attribute(QStringLiteral("to")), element.attribute(QStringLiteral("version")));
        QXmppIncomingClient::handleStream(element);
    }

    void handleStanza(const QDomElement &element) override
    {
        // Every stanza is reported, serialized, with the stream's jid at that moment, before any
        // handling.
        emit m_fake->elementReceived(jid(), FakeServer::serialize(element));
        // A SASL <auth> or <response> goes to the library only when no scripted failure applies to
        // its user.
        if (element.namespaceURI() == QLatin1String(saslNs)
            && (element.tagName() == QLatin1String("auth")
                || element.tagName() == QLatin1String("response"))
            && m_fake->handleAuth(element, this))
            return;
        // Before the resource is bound the library drops stanzas; the company
        // server answers some (account binding) on an unauthenticated stream.
        if (!isConnected() && element.tagName() == QLatin1String("iq")
            && m_fake->answerIq(element, this))
            return;
        // Everything not taken above follows the library's normal path, which for bound streams
        // includes the server extensions.
        QXmppIncomingClient::handleStanza(element);
    }

private:
    // partBytes: how much of a stanza the library may keep for its next
    // read once it has these bytes (0 when they may end a stanza).
    void passReads(qint64 partBytes)
    {
        // Stopping the timer keeps a pending timeout from passing the same bytes again later.
        m_heldBack.stop();
        m_partBytes = partBytes;
        // The library's private slot is called by name and directly, so it reads the socket before
        // this returns.
        QMetaObject::invokeMethod(this, "_q_socketReadyRead", Qt::DirectConnection);
    }

    FakeServer *m_fake;
    QTimer m_heldBack;
    qint64 m_partBytes = 0;
};

// A server extension that gives bound clients' IQs to FakeServer::answerIq; returning true stops
// further handling of the stanza.
class FakeIqExtension : public QXmppServerExtension
{
public:
    explicit FakeIqExtension(FakeServer *fake)
        : m_fake(fake)
    {}

    QString extensionName() const override { return QStringLiteral("fake-company"); }

    bool handleStanza(const QDomElement &stanza) override
    {
        if (stanza.tagName() != QLatin1String("iq"))
            return false;
        // The sender must match a tracked stream by full jid; otherwise the stanza is left to the
        // rest of the server.
        FakeIncomingClient *stream = m_fake->streamForJid(stanza.attribute(QStringLiteral("from")));
        return stream && m_fake->answerIq(stanza, stream);
    }

private:
    FakeServer *m_fake;
};

FakeServer::FakeServer(QObject *parent)
    : QObject(parent)
    , m_checker(new FakePasswordChecker)
{
    m_server = new QXmppServer(this);
    m_server->setPasswordChecker(m_checker);
    m_extension = new FakeIqExtension(this);
    // Builtins are consulted only after every test-registered entry, so a test's own ping or
    // roster handler overrides them.
    m_server->addExtension(m_extension);

    // The keep-alive of the client expects an answer to every ping.
    m_builtins.append({QStringLiteral("urn:xmpp:ping"), QStringLiteral("get"), QString(),
        [](const QDomElement &) { return QStringList{QStringLiteral("<iq type='result'/>")}; },
        false});
    // Every account has a roster, if an empty one: a session whose roster
    // request is refused ends its sign-in.
    m_builtins.append({QStringLiteral("jabber:iq:roster"), QStringLiteral("get"), QString(),
        [](const QDomElement &) {
            return QStringList{
                QStringLiteral("<iq type='result'><query xmlns='jabber:iq:roster'/></iq>")};
        },
        false});
}

FakeServer::~FakeServer()
{
    // stop() runs first to close the listener and clients; the server is deleted before the
    // checker it was given, which this object still owns.
    stop();
    delete m_server;
    delete m_checker;
}

QString FakeServer::certificatePath() const
{
    return m_dir.filePath(QStringLiteral("cert.pem"));
}

// The domain is set even when start fails. The certificate is made once per object and reused by
// later starts; the key is reread from the same temporary folder each time.
bool FakeServer::start(const QString &domain, quint16 port)
{
    m_domain = domain;
    m_server->setDomain(domain);
    if (!m_dir.isValid()) {
        qWarning("FakeServer::start: no temporary folder");
        return false;
    }
    const QString keyPath = m_dir.filePath(QStringLiteral("key.pem"));
    if (m_certificate.isNull()) {
        // A short-lived EC certificate for this run only, valid for the
        // loopback address and the domain.
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                QStringLiteral("/CN=") + domain, QStringLiteral("-addext"),
                QStringLiteral("subjectAltName=DNS:%1,DNS:localhost,IP:127.0.0.1").arg(domain),
                QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath()});
        // A timeout or a nonzero exit fails the start, logging openssl's merged output.
        if (!openssl.waitForFinished(veltotest::waitTimeout()) || openssl.exitCode() != 0) {
            qWarning("FakeServer::start: openssl failed: %s", openssl.readAll().constData());
            return false;
        }
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(certificatePath());
        if (certs.isEmpty()) {
            qWarning("FakeServer::start: no certificate");
            return false;
        }
        m_certificate = certs.first();
    }
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        qWarning("FakeServer::start: no key");
        return false;
    }
    const QSslKey key(&keyFile, QSsl::Ec);

    m_listener = new QXmppSslServer(this);
    m_listener->setLocalCertificate(m_certificate);
    m_listener->setPrivateKey(key);
    connect(m_listener, &QXmppSslServer::newConnection, this, &FakeServer::onNewConnection);
    // Port 0 falls back to m_port, so starting again after stop listens on the port of the
    // previous start.
    if (!m_listener->listen(QHostAddress::LocalHost, port ? port : m_port)) {
        qWarning("FakeServer::start: cannot listen: %s", qPrintable(m_listener->errorString()));
        delete m_listener;
        m_listener = nullptr;
        return false;
    }
    m_port = m_listener->serverPort();
    return true;
}

// An empty jid makes disconnectClients close every client.
void FakeServer::stop()
{
    if (m_listener) {
        m_listener->close();
        delete m_listener;
        m_listener = nullptr;
    }
    disconnectClients(QString());
}

void FakeServer::onNewConnection(QSslSocket *socket)
{
    auto *client = new FakeIncomingClient(socket, this);
    // An hour of inactivity is allowed, so a test paused on a held answer does not lose its
    // stream.
    client->setInactivityTimeout(3600);
    m_server->addIncomingClient(client);
    m_clients.append(client);
    connect(client, &QXmppStream::connected, this,
        [this, client] { emit clientConnected(client->jid()); });
    connect(client, &QXmppStream::disconnected, this, [this, client] {
        emit clientDisconnected(client->jid());
        // A disconnected client leaves the list, so push, streamForJid and connectedJids skip it
        // from then on.
        m_clients.removeAll(client);
    });
}

void FakeServer::addAccount(const QString &user, const QString &password)
{
    m_checker->passwords.insert(user, password);
}

// The user "*" stands for any user without an entry of its own (see handleAuth).
void FakeServer::setSaslFailure(const QString &user, const QString &failureXml, bool close)
{
    m_failures.insert(user, {failureXml, close});
}

QString FakeServer::saslFailureXml(
    bool notAuthorized, const QString &errorCode, bool hasErrorCode, const QString &companyName)
{
    QString xml = QStringLiteral("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>");
    if (notAuthorized)
        xml += QStringLiteral("<not-authorized/>");
    if (hasErrorCode) {
        xml += QStringLiteral("<errorCode value=\"%1\" companyname=\"%2\"/>")
                   .arg(errorCode.toHtmlEscaped(), companyName.toHtmlEscaped());
    }
    return xml + QStringLiteral("</failure>");
}

bool FakeServer::handleAuth(const QDomElement &auth, FakeIncomingClient *stream)
{
    // The user name is in the PLAIN payload, or in the DIGEST-MD5 response.
    QString user;
    // Both mechanisms carry their user name in Base64 element text.
    const QByteArray payload = QByteArray::fromBase64(auth.text().toLatin1());
    if (auth.tagName() == QLatin1String("response")) {
        // DIGEST-MD5: the username field of the response, quoted or not;
        // 'username="u00000",realm=...' gives u00000. Without the field the library goes on
        // authenticating.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("(?:^|,)username=\"?([^\",]*)"))
                .match(QString::fromUtf8(payload));
        if (!match.hasMatch())
            return false;
        user = match.captured(1);
    } else if (auth.attribute(QStringLiteral("mechanism")) == QLatin1String("PLAIN")) {
        // PLAIN is authzid NUL authcid NUL password; the user is the middle part. Any other shape
        // or mechanism leaves the user empty, so only a "*" entry can apply.
        const QList<QByteArray> parts = payload.split('\0');
        if (parts.size() == 3)
            user = QString::fromUtf8(parts.at(1));
    }
    auto it = m_failures.constFind(user);
    if (it == m_failures.constEnd())
        it = m_failures.constFind(QStringLiteral("*"));
    if (it == m_failures.constEnd())
        return false;
    // The failure goes out raw, and the stream is closed only when the failure was set up to
    // close.
    stream->send(it->xml.toUtf8());
    if (it->close)
        stream->disconnectFromHost();
    return true;
}

void FakeServer::addIqHandler(const QString &ns, const QString &type, const QString &contains,
    const IqHandler &handler, bool once)
{
    // Entries are tried in the order added, so an earlier registration matching the same IQ wins.
    m_entries.append({ns, type, contains, handler, once});
}

void FakeServer::addCannedReply(const QString &ns, const QString &type, const QString &contains,
    const QStringList &replies, bool once)
{
    addIqHandler(
        ns, type, contains, [replies](const QDomElement &) { return replies; }, once);
}

bool FakeServer::answerIq(const QDomElement &iq, FakeIncomingClient *stream)
{
    // An IQ without a child element has an empty namespace here.
    const QString ns = iq.firstChildElement().namespaceURI();
    const QString type = iq.attribute(QStringLiteral("type"));
    // A "contains" test serializes the whole request anew for each entry that gets that far.
    auto matches = [&](const Entry &entry) {
        return entry.ns == ns && (entry.type.isEmpty() || entry.type == type)
            && (entry.contains.isEmpty() || serialize(iq).contains(entry.contains));
    };
    IqHandler handler;
    // A once-only entry is removed when picked; the loop stops at once, since the handler is now
    // set.
    for (int i = 0; i < m_entries.size() && !handler; ++i) {
        if (matches(m_entries.at(i))) {
            handler = m_entries.at(i).handler;
            if (m_entries.at(i).once)
                m_entries.removeAt(i);
        }
    }
    for (int i = 0; i < m_builtins.size() && !handler; ++i) {
        if (matches(m_builtins.at(i)))
            handler = m_builtins.at(i).handler;
    }
    if (!handler)
        return false;
    // Each string the handler returns is completed and sent in order. An empty list still counts
    // as answered, so nothing is sent and the library does not see the IQ.
    const QStringList answers = handler(iq);
    for (const QString &answer : answers)
        stream->send(completeAnswer(answer, iq));
    return true;
}

// Accounts, SASL failures and replies are read in that order. A failure defaults to user "*",
// notAuthorized true and no close, and a reply may be one string or an array. A reply without a
// namespace stops with false, leaving everything applied before it in place.
bool FakeServer::applyScript(const QJsonObject &script)
{
    const QJsonArray accounts = script.value(QStringLiteral("accounts")).toArray();
    for (const QJsonValue &value : accounts) {
        const QJsonObject account = value.toObject();
        addAccount(account.value(QStringLiteral("user")).toString(),
            account.value(QStringLiteral("password")).toString());
    }
    const QJsonArray failures = script.value(QStringLiteral("saslFailures")).toArray();
    for (const QJsonValue &value : failures) {
        const QJsonObject failure = value.toObject();
        QString xml = failure.value(QStringLiteral("failure")).toString();
        if (xml.isEmpty()) {
            xml = saslFailureXml(failure.value(QStringLiteral("notAuthorized")).toBool(true),
                failure.value(QStringLiteral("errorCode")).toString(),
                failure.contains(QStringLiteral("errorCode")),
                failure.value(QStringLiteral("companyName")).toString());
        }
        setSaslFailure(failure.value(QStringLiteral("user")).toString(QStringLiteral("*")), xml,
            failure.value(QStringLiteral("close")).toBool(false));
    }
    const QJsonArray replies = script.value(QStringLiteral("replies")).toArray();
    for (const QJsonValue &value : replies) {
        const QJsonObject reply = value.toObject();
        const QString ns = reply.value(QStringLiteral("namespace")).toString();
        if (ns.isEmpty()) {
            qWarning("FakeServer::applyScript: a reply without namespace");
            return false;
        }
        QStringList answers;
        const QJsonValue answer = reply.value(QStringLiteral("reply"));
        if (answer.isString()) {
            answers << answer.toString();
        } else {
            const QJsonArray list = answer.toArray();
            for (const QJsonValue &item : list)
                answers << item.toString();
        }
        addCannedReply(ns, reply.value(QStringLiteral("type")).toString(),
            reply.value(QStringLiteral("contains")).toString(), answers,
            reply.value(QStringLiteral("once")).toBool(false));
    }
    return true;
}

// Matches the full jid exactly; a bare jid finds no stream.
FakeIncomingClient *FakeServer::streamForJid(const QString &jid) const
{
    for (const auto &client : m_clients) {
        if (client && client->jid() == jid)
            return client;
    }
    return nullptr;
}

int FakeServer::push(const QString &jid, const QByteArray &xml)
{
    // A bare jid reaches every resource of that account, a full jid only that stream. The result
    // counts sends that succeeded.
    const bool bare = QXmppUtils::jidToResource(jid).isEmpty();
    int sent = 0;
    // A copy is walked so that a client dropping out of m_clients during the loop does not disturb
    // it.
    const auto clients = m_clients;
    for (const auto &client : clients) {
        if (!client)
            continue;
        const QString target = bare ? QXmppUtils::jidToBareJid(client->jid()) : client->jid();
        if (target == jid && client->send(xml))
            ++sent;
    }
    return sent;
}

int FakeServer::disconnectClients(const QString &jid)
{
    int closed = 0;
    const auto clients = m_clients;
    for (const auto &client : clients) {
        if (!client)
            continue;
        // An empty jid closes every client; otherwise a client matches by full or by bare jid.
        if (jid.isEmpty() || client->jid() == jid
            || QXmppUtils::jidToBareJid(client->jid()) == jid) {
            client->disconnectFromHost();
            ++closed;
        }
    }
    return closed;
}

QStringList FakeServer::connectedJids() const
{
    QStringList jids;
    for (const auto &client : m_clients) {
        // Only streams that have bound a resource are listed.
        if (client && client->isConnected())
            jids << client->jid();
    }
    return jids;
}

QString FakeServer::serialize(const QDomElement &element)
{
    QString out;
    QXmlStreamWriter writer(&out);
    // jabber:client is the parent namespace, so stanzas come out without their default xmlns, as
    // on the wire.
    writeElement(writer, element, QLatin1String(clientNs));
    return out;
}
