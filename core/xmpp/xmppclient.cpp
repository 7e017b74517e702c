/*
 * Connects the XMPP stream to the protocol managers. The constructor creates the stream, relays
 * its signals, and registers the roster, version, entity-time and discovery extensions in that
 * order; that order is the order in which incoming elements and raw IQs are offered to them. The
 * client's own presence is kept with capability data from the discovery extension and is sent each
 * time the stream connects. Whenever the stream connects or disconnects, every extension's pending
 * request ids are cleared.
 */
#include "xmpp/xmppclient.h"

#include "xmpp/xmppclientextension.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppdiscoverymanager.h"
#include "xmpp/xmppentitytimemanager.h"
#include "xmpp/xmppmessage.h"
#include "xmpp/xmppoutgoingclient.h"
#include "xmpp/xmpppresence.h"
#include "xmpp/xmppreconnectionmanager.h"
#include "xmpp/xmpprostermanager.h"
#include "xmpp/xmppversionmanager.h"

#include <QDomElement>
#include <QPointer>
#include <QSslSocket>

namespace xmpp {

// Private state of the client.
class QXmppClientPrivate
{
public:
    // Presence resent on every stream connection, and replaced by connectToServer(),
    // setClientPresence() and disconnectFromServer().
    QXmppPresence clientPresence{QXmppPresence::Available};
    QList<QXmppClientExtension *> extensions;
    QXmppLogger *logger = nullptr;
    // Parented to the client, so it lives exactly as long as the client does.
    QXmppOutgoingClient *stream = nullptr;
    QXmppReconnectionManager *reconnectionManager = nullptr;
    QXmppRosterManager *rosterManager = nullptr;
    QXmppVersionManager *versionManager = nullptr;
};

QXmppClient::QXmppClient(QObject *parent)
    : QXmppLoggable(parent)
    , d(std::make_unique<QXmppClientPrivate>())
{
    d->stream = new QXmppOutgoingClient(this);
    // No extension is registered yet here, so this adds no capabilities; connectToServer() and
    // setClientPresence() apply them again.
    d->clientPresence = withCapabilities(d->clientPresence);

    connect(
        d->stream, &QXmppOutgoingClient::elementReceived, this, &QXmppClient::_q_elementReceived);
    connect(d->stream, &QXmppOutgoingClient::rawIqReceived, this, &QXmppClient::_q_rawIqReceived);
    connect(d->stream, &QXmppOutgoingClient::accountNotBind, this, &QXmppClient::accountNotBind);
    connect(
        d->stream, &QXmppOutgoingClient::accountOrPwdError, this, &QXmppClient::accountOrPwdError);
    connect(d->stream, &QXmppOutgoingClient::messageReceived, this, &QXmppClient::messageReceived);
    connect(
        d->stream, &QXmppOutgoingClient::presenceReceived, this, &QXmppClient::presenceReceived);
    connect(d->stream, &QXmppOutgoingClient::iqReceived, this, &QXmppClient::iqReceived);
    // Every socket change is turned into a client State, which may be repeated or unchanged.
    connect(d->stream->socket(), &QAbstractSocket::stateChanged, this,
        &QXmppClient::_q_socketStateChanged);
    connect(d->stream, &QXmppStream::connected, this, &QXmppClient::_q_streamConnected);
    connect(d->stream, &QXmppStream::disconnected, this, &QXmppClient::_q_streamDisconnected);
    connect(d->stream, &QXmppOutgoingClient::error, this, &QXmppClient::error);
    connect(d->stream, &QXmppOutgoingClient::loginTimedOut, this, &QXmppClient::loginTimedOut);
    connect(d->stream, &QXmppStream::packetsNotSent, this, &QXmppClient::packetsNotSent);

    // The client's connected and error signals feed the manager's back-off.
    setReconnectionManager(new QXmppReconnectionManager(this));
    setLogger(QXmppLogger::getLogger());

    // Registration order matters: the roster manager is offered each element first, discovery
    // last.
    d->rosterManager = new QXmppRosterManager(this);
    addExtension(d->rosterManager);
    d->versionManager = new QXmppVersionManager;
    addExtension(d->versionManager);
    addExtension(new QXmppEntityTimeManager);
    auto *discovery = new QXmppDiscoveryManager;
    addExtension(discovery);
    connect(
        discovery, &QXmppDiscoveryManager::infoReceived, this, &QXmppClient::discoveryIqReceived);
    connect(
        discovery, &QXmppDiscoveryManager::itemsReceived, this, &QXmppClient::discoveryIqReceived);
}

QXmppClient::~QXmppClient() = default;

// Takes ownership through setParent(), so the extension is deleted with the client. A pointer
// already present is refused with false, so no extension is offered an element twice.
bool QXmppClient::addExtension(QXmppClientExtension *extension)
{
    if (d->extensions.contains(extension)) {
        qWarning("QXmppClient::addExtension: Cannot add extension, it has already been added");
        return false;
    }
    extension->setParent(this);
    extension->setClient(this);
    d->extensions << extension;
    // Raw namespaces are read now, once; an extension that changes its list later is not reread
    // until another add or remove.
    updateRawIqNamespaces();
    return true;
}

bool QXmppClient::removeExtension(QXmppClientExtension *extension)
{
    if (!d->extensions.contains(extension)) {
        qWarning("QXmppClient::removeExtension: Cannot remove extension, it was never added");
        return false;
    }
    d->extensions.removeAll(extension);
    updateRawIqNamespaces();
    // The extension may be the one handling the current element.
    extension->deleteLater();
    return true;
}

QList<QXmppClientExtension *> QXmppClient::extensions()
{
    return d->extensions;
}

QXmppConfiguration &QXmppClient::configuration()
{
    return d->stream->configuration();
}

// Replaces the whole configuration and presence, then starts a fresh login; the stream emits
// connected() when the session is up.
void QXmppClient::connectToServer(
    const QXmppConfiguration &config, const QXmppPresence &initialPresence)
{
    // Before the configuration changes: whoever hears of the old stream's end
    // still reads its own account there.
    abortConnection();
    d->stream->configuration() = config;
    // With reconnection disabled, the manager is destroyed and reconnectionManager() returns null
    // until setReconnectionManager() installs another.
    if (!config.autoReconnectionEnabled()) {
        delete d->reconnectionManager;
        d->reconnectionManager = nullptr;
    }
    d->clientPresence = withCapabilities(initialPresence);
    d->stream->connectToHost();
}

void QXmppClient::connectToServer(const QString &jid, const QString &password)
{
    QXmppConfiguration config;
    config.setJid(jid);
    config.setPassword(password);
    connectToServer(config, QXmppPresence(QXmppPresence::Available));
}

void QXmppClient::abortConnection()
{
    d->stream->abortConnection();
}

bool QXmppClient::isConnected() const
{
    return d->stream->isConnected();
}

// A socket that is host-lookup, connecting, connected (with TLS or login still under way), bound
// or listening reports ConnectingState; only unconnected or closing reports DisconnectedState.
QXmppClient::State QXmppClient::state() const
{
    if (d->stream->isConnected())
        return ConnectedState;
    const auto socketState = d->stream->socket()->state();
    if (socketState != QAbstractSocket::UnconnectedState
        && socketState != QAbstractSocket::ClosingState)
        return ConnectingState;
    return DisconnectedState;
}

QXmppPresence QXmppClient::clientPresence() const
{
    return d->clientPresence;
}

void QXmppClient::setClientPresence(const QXmppPresence &presence)
{
    d->clientPresence = withCapabilities(presence);
    // Unavailable while disconnected is only stored; it is sent nowhere and no connection is made.
    if (presence.type() == QXmppPresence::Unavailable) {
        if (isConnected()) {
            sendPacket(d->clientPresence);
            d->stream->disconnectFromHost();
        }
    } else if (isConnected()) {
        sendPacket(d->clientPresence);
    } else {
        // Available while disconnected starts a login with the current configuration, and the
        // presence is sent once the stream connects.
        connectToServer(d->stream->configuration(), presence);
    }
}

// Stamps the XEP-0115 capability hash ("sha-1"), node and verification string from the discovery
// extension; without one, the presence is returned as given.
QXmppPresence QXmppClient::withCapabilities(const QXmppPresence &presence)
{
    QXmppPresence result = presence;
    if (auto *discovery = findExtension<QXmppDiscoveryManager>()) {
        result.setCapabilityHash(QStringLiteral("sha-1"));
        result.setCapabilityNode(discovery->clientCapabilitiesNode());
        result.setCapabilityVer(discovery->capabilities().verificationString());
    }
    return result;
}

void QXmppClient::disconnectFromServer()
{
    // The user's end: no back-off of an earlier failure connects again.
    if (d->reconnectionManager)
        d->reconnectionManager->cancelReconnection();
    // Stored so that the presence sent on a later connect is Unavailable unless the caller sets
    // another.
    d->clientPresence = QXmppPresence(QXmppPresence::Unavailable,
        QXmppPresence::Status(QXmppPresence::Status::Offline, QStringLiteral("Logged out")));
    if (isConnected()) {
        sendPacket(d->clientPresence);
        d->stream->disconnectFromHost();
    } else {
        // A login under way (a lookup, a connect, a TLS handshake) owes the
        // server no closing stanzas, and would not end by a polite close.
        d->stream->abortConnection();
    }
}

bool QXmppClient::sendPacket(const QXmppStanza &packet)
{
    return d->stream->sendPacket(packet);
}

// Sends one message per resource the roster knows, or a single one to the bare JID when none is
// known. Example: resources "pc" and "" for a@b send to "a@b/pc" and to "a@b".
void QXmppClient::sendMessage(const QString &bareJid, const QString &message)
{
    const QStringList resources = d->rosterManager->getResources(bareJid);
    if (resources.isEmpty()) {
        sendPacket(QXmppMessage(QString(), bareJid, message));
        return;
    }
    for (const QString &resource : resources) {
        // A presence from the bare JID leaves an empty resource, and "bare/"
        // is no address.
        const QString to = resource.isEmpty() ? bareJid : bareJid + QLatin1Char('/') + resource;
        sendPacket(QXmppMessage(QString(), to, message));
    }
}

QXmppRosterManager &QXmppClient::rosterManager()
{
    return *d->rosterManager;
}

QXmppVersionManager &QXmppClient::versionManager()
{
    return *d->versionManager;
}

QXmppReconnectionManager *QXmppClient::reconnectionManager() const
{
    return d->reconnectionManager;
}

// Null is refused with false. A different previous manager is deleted; passing the current one
// again keeps it. True only when both signal connections were made.
bool QXmppClient::setReconnectionManager(QXmppReconnectionManager *manager)
{
    if (!manager)
        return false;
    if (d->reconnectionManager != manager)
        delete d->reconnectionManager;
    d->reconnectionManager = manager;
    const bool connectedLinked =
        connect(this, &QXmppClient::connected, manager, &QXmppReconnectionManager::connected);
    const bool errorLinked =
        connect(this, &QXmppClient::error, manager, &QXmppReconnectionManager::error);
    return connectedLinked && errorLinked;
}

QXmppLogger *QXmppClient::logger() const
{
    return d->logger;
}

// Moves the logMessage connection from the old logger to the new one, so at most one logger
// receives this client's lines. Setting the same logger again does nothing and emits nothing.
void QXmppClient::setLogger(QXmppLogger *logger)
{
    if (logger == d->logger)
        return;
    if (d->logger)
        disconnect(this, &QXmppLoggable::logMessage, d->logger, &QXmppLogger::log);
    d->logger = logger;
    if (d->logger)
        connect(this, &QXmppLoggable::logMessage, d->logger, &QXmppLogger::log);
    emit loggerChanged(d->logger);
}

bool QXmppClient::logs(QXmppLogger::MessageType type) const
{
    const int viaLogger = d->logger ? 1 : 0;
    // The logger's own connection counts as one receiver. Example: with a logger and one other
    // listener, 2 > 1 gives true, whatever the logger's settings.
    if (receivers(SIGNAL(logMessage(QXmppLogger::MessageType, QString))) > viaLogger)
        return true;
    return d->logger && d->logger->loggingType() != QXmppLogger::NoLogging
        && d->logger->messageTypes().testFlag(type);
}

QXmppStanza::Error::Condition QXmppClient::xmppStreamError()
{
    return d->stream->xmppStreamError();
}

QXmppOutgoingClient *QXmppClient::stream() const
{
    return d->stream;
}

// Offers the element to extensions in registration order and stops at the first that takes it; an
// extension removed during the loop is skipped.
void QXmppClient::_q_elementReceived(const QDomElement &element, bool &handled)
{
    // A copy, since an extension may remove itself (or another) meanwhile.
    const QList<QXmppClientExtension *> extensions = d->extensions;
    for (QXmppClientExtension *extension : extensions) {
        if (!d->extensions.contains(extension))
            continue;
        if (extension->handleStanza(element)) {
            handled = true;
            return;
        }
    }
}

// The union of all extensions' raw namespaces, with duplicates collapsed by the set; the stream
// routes matching IQs to _q_rawIqReceived().
void QXmppClient::updateRawIqNamespaces()
{
    QSet<QString> namespaces;
    for (QXmppClientExtension *extension : qAsConst(d->extensions)) {
        const QStringList own = extension->rawIqNamespaces();
        for (const QString &ns : own)
            namespaces.insert(ns);
    }
    d->stream->setRawIqNamespaces(namespaces);
}

void QXmppClient::_q_rawIqReceived(const RawIq &iq, bool &handled)
{
    // A copy, since an extension may remove itself (or another) meanwhile.
    const QList<QXmppClientExtension *> extensions = d->extensions;
    for (QXmppClientExtension *extension : extensions) {
        // Only extensions that announced the payload namespace are offered the IQ, and
        // deliverRawIq() applies the sender rule before handleRawIq().
        if (!d->extensions.contains(extension)
            || !extension->rawIqNamespaces().contains(iq.payloadNamespace))
            continue;
        if (extension->deliverRawIq(iq)) {
            handled = true;
            return;
        }
    }
}

void QXmppClient::_q_socketStateChanged(QAbstractSocket::SocketState)
{
    emit stateChanged(state());
}

// Requests are forgotten before connected() is emitted, so managers that send on connected() keep
// their new ids. The presence goes out last.
void QXmppClient::_q_streamConnected()
{
    forgetPendingRequests();
    emit connected();
    emit stateChanged(ConnectedState);
    sendPacket(d->clientPresence);
}

// No answer to a request of an ended connection, or of none, can come on a
// new one: a reply carrying its id there answers nothing.
void QXmppClient::forgetPendingRequests()
{
    for (QXmppClientExtension *extension : qAsConst(d->extensions))
        extension->m_pendingRequests.clear();
}

// Clears the pending requests before disconnected(), so a handler reconnecting from that signal
// starts with none.
void QXmppClient::_q_streamDisconnected()
{
    forgetPendingRequests();
    emit disconnected();
    emit stateChanged(DisconnectedState);
}

} // namespace xmpp
