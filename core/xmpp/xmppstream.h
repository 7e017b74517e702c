#ifndef VELTO_XMPP_XMPPSTREAM_H
#define VELTO_XMPP_XMPPSTREAM_H

#include "core_global.h"

#include <QAbstractSocket>
#include <QXmppLogger.h>

#include <memory>

class QDomElement;
class QSslSocket;
class QXmppStanza;

namespace xmpp {

class QXmppStreamPrivate;

// Base of an XML stream over a (possibly encrypted) socket. Incoming bytes go
// through an incremental parser, so a stanza costs time in proportion to its
// own size however it is cut into reads, and a character split between two
// reads arrives whole. Each element directly below the stream element is
// handed to handleStanza() as a DOM element.
//
// Restricted XML (RFC 6120 section 11.1: document type declarations, entity
// references other than the predefined ones, processing instructions), XML
// that is not well-formed, a stanza above maxStanzaSize() and a stanza nested
// deeper than MaxStanzaDepth end the stream with a stream error.
class CORE_EXPORT QXmppStream : public QXmppLoggable
{
    Q_OBJECT

public:
    static constexpr qint64 DefaultMaxStanzaSize = 16 * 1024 * 1024;
    // No stanza of ours comes near this; a much deeper one would only serve to
    // exhaust the stack of whatever walks its tree (the DOM included).
    static constexpr int MaxStanzaDepth = 256;

    explicit QXmppStream(QObject *parent = nullptr);
    ~QXmppStream() override;

    virtual bool isConnected() const;
    virtual bool sendPacket(const QXmppStanza &packet);

    qint64 maxStanzaSize() const;
    void setMaxStanzaSize(qint64 bytes);

    QSslSocket *socket() const;

    // Replaces the contents of <auth>, <response>, <password> and <digest>
    // elements, and of the OAuth <authtoken> and <tokensecret>, so that no
    // password or token, nor anything derived from one, reaches a log through
    // the stream's sent or received data.
    static QString maskSecrets(const QString &xml);

signals:
    void connected();
    void disconnected();

public slots:
    virtual void disconnectFromHost();
    virtual bool sendData(const QByteArray &data);

protected:
    void setSocket(QSslSocket *socket);

    virtual void handleStart();
    virtual void handleStream(const QDomElement &element) = 0;
    virtual void handleStanza(const QDomElement &element) = 0;
    // Whitespace between stanzas: a peer's keep-alive.
    virtual void handleWhitespace();
    // The stream was ended from this side for the given RFC 6120 condition.
    virtual void handleStreamError(const QString &condition);

    // Sends a stream error with the condition and closes the stream.
    void sendStreamError(const QString &condition, const QString &reason);

private slots:
    void _q_socketConnected();
    void _q_socketEncrypted();
    void _q_socketError(QAbstractSocket::SocketError error);
    void _q_socketReadyRead();

private:
    void processData(const QByteArray &data);
    void parseAvailable();

    std::unique_ptr<QXmppStreamPrivate> d;
};

} // namespace xmpp

#endif // VELTO_XMPP_XMPPSTREAM_H
