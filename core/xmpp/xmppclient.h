#ifndef VELTO_XMPP_XMPPCLIENT_H
#define VELTO_XMPP_XMPPCLIENT_H

#include "core_global.h"
#include "xmpp/rawiq.h"

#include <QAbstractSocket>
#include <QXmppLogger.h>
#include <QXmppStanza.h>

#include <memory>

class QDomElement;
class QXmppDiscoveryIq;
class QXmppIq;

namespace xmpp {

class QXmppClientExtension;
class QXmppClientPrivate;
class QXmppConfiguration;
class QXmppMessage;
class QXmppOutgoingClient;
class QXmppPresence;
class QXmppReconnectionManager;
class QXmppRosterManager;
class QXmppVCardManager;
class QXmppVersionManager;

// The XMPP client core: owns the stream and the reconnection manager, keeps
// the client's own presence, and holds the extensions that every protocol
// manager joins. Incoming elements are offered to the extensions in the order
// they were registered; the first that takes one ends the search.
class CORE_EXPORT QXmppClient : public QXmppLoggable
{
    Q_OBJECT

public:
    enum Error { NoError = 0, SocketError, KeepAliveError, XmppStreamError };
    Q_ENUM(Error)
    enum State { DisconnectedState = 0, ConnectingState, ConnectedState };
    Q_ENUM(State)

    explicit QXmppClient(QObject *parent = nullptr);
    ~QXmppClient() override;

    bool addExtension(QXmppClientExtension *extension);
    bool removeExtension(QXmppClientExtension *extension);
    QList<QXmppClientExtension *> extensions();

    template<typename T>
    T *findExtension()
    {
        const QList<QXmppClientExtension *> list = extensions();
        for (QXmppClientExtension *extension : list) {
            if (T *found = qobject_cast<T *>(extension))
                return found;
        }
        return nullptr;
    }

    QXmppConfiguration &configuration();
    // A connection that is up, being made or still closing is ended at once
    // first: a socket that is not unconnected cannot connect again.
    void connectToServer(const QXmppConfiguration &config, const QXmppPresence &initialPresence);
    // Ends the socket at once, whatever its state, without the closing
    // stanzas; disconnected is emitted before it returns when a stream was
    // up (or the server's end was still being read). A server lookup under
    // way is abandoned, and what was received and not yet handled dropped.
    void abortConnection();

    bool isConnected() const;
    State state() const;

    QXmppPresence clientPresence() const;
    void setClientPresence(const QXmppPresence &presence);

    QXmppRosterManager &rosterManager();
    // The library's vCard manager would read the standard layout and cannot
    // attach to this client; the company's vCards have managers of their own.
    QXmppVCardManager *vCardManager() const { return nullptr; }
    QXmppVersionManager &versionManager();

    QXmppReconnectionManager *reconnectionManager() const;
    bool setReconnectionManager(QXmppReconnectionManager *manager);

    QXmppLogger *logger() const;
    void setLogger(QXmppLogger *logger);
    // Whether a log line of this type would be recorded: by the logger (its
    // logging type and message types allow it) or by anything else listening
    // to logMessage.
    bool logs(QXmppLogger::MessageType type) const;

    QXmppStanza::Error::Condition xmppStreamError();
    QXmppOutgoingClient *stream() const;

signals:
    void connected();
    void disconnected();
    void error(xmpp::QXmppClient::Error error);
    void loggerChanged(QXmppLogger *logger);
    void messageReceived(const xmpp::QXmppMessage &message);
    void presenceReceived(const xmpp::QXmppPresence &presence);
    void iqReceived(const QXmppIq &iq);
    void stateChanged(xmpp::QXmppClient::State state);
    void discoveryIqReceived(const QXmppDiscoveryIq &iq);
    void accountNotBind(const QString &info);
    void accountOrPwdError(const QString &info);
    // A phase of the login (QXmppOutgoingClient::phaseName()) passed its
    // limit; the connection is aborted.
    void loginTimedOut(const QString &phase);
    // Stanzas with an id that did not reach the server before the
    // connection ended (QXmppStream::packetsNotSent); just before
    // disconnected.
    void packetsNotSent(const QStringList &ids);

public slots:
    void connectToServer(const QString &jid, const QString &password);
    // Without a session (a login under way) the connection is aborted at
    // once; a back-off under way is cancelled either way.
    void disconnectFromServer();
    bool sendPacket(const QXmppStanza &packet);
    void sendMessage(const QString &bareJid, const QString &message);

private slots:
    void _q_elementReceived(const QDomElement &element, bool &handled);
    void _q_rawIqReceived(const xmpp::RawIq &iq, bool &handled);
    void _q_socketStateChanged(QAbstractSocket::SocketState state);
    void _q_streamConnected();
    void _q_streamDisconnected();

private:
    QXmppPresence withCapabilities(const QXmppPresence &presence);
    void forgetPendingRequests();
    void updateRawIqNamespaces();

    std::unique_ptr<QXmppClientPrivate> d;
};

} // namespace xmpp

#endif // VELTO_XMPP_XMPPCLIENT_H
