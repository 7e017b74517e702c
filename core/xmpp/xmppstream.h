#ifndef VELTO_XMPP_XMPPSTREAM_H
#define VELTO_XMPP_XMPPSTREAM_H

#include "core_global.h"
#include "xmpp/rawiq.h"

#include <QAbstractSocket>
#include <QSet>
#include <QStringList>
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
// handed to handleStanza() as a DOM element, except the IQs of the raw
// namespaces (setRawIqNamespaces()), which go to handleRawIq() as the bytes
// they arrived in, without a DOM ever being built for them.
//
// Restricted XML (RFC 6120 section 11.1: document type declarations, entity
// references other than the predefined ones, processing instructions), XML
// that is not well-formed, an encoding other than UTF-8 (declared, or told by
// a byte order mark or NUL bytes), a stream header beyond the attribute or
// namespace caps, more than MaxDomStanzaSize outside any stanza, and a
// stanza beyond the stream's size cap end the stream with a stream error. A
// stanza beyond the DOM route's own caps (MaxDomStanzaSize, maxStanzaNodes();
// its start tag alone counts too), or on either route nested beyond
// MaxStanzaDepth or holding a tag beyond the attribute or namespace caps
// (StartTagBound's, checked on the bytes before the parser reads the tag, or
// the stream's own) is one sender's, relayed by the server: it is followed to
// its end on its bytes, without the parser or a DOM, and dropped with one
// warning, a request among them answered with an error, and the stream goes
// on. Each stanza is judged by its own bytes, however the reads cut the
// stream.
class CORE_EXPORT QXmppStream : public QXmppLoggable
{
    Q_OBJECT

public:
    // The largest stanza of ours, an organisation chart of 30,000 workers
    // with their presences, is about 6 MB.
    static constexpr qint64 DefaultMaxStanzaSize = 16 * 1024 * 1024;
    // No stanza of ours comes near this; a much deeper one would only serve to
    // exhaust the stack of whatever walks its tree (the DOM included). It is
    // dropped, passed over on its bytes, which costs nothing for its depth.
    static constexpr int MaxStanzaDepth = 256;
    // Our elements carry at most about ten attributes. The parser and the
    // DOM look attributes up by walking them, so thousands on one element
    // cost seconds (the library's QXmppElement walks them quadratically).
    static constexpr int MaxElementAttributes = 32;
    // Namespace declarations in scope at once, the stream header's included:
    // the parser searches them for every element and attribute name, so
    // thousands of them (in the stream header, above all) slow every later
    // stanza. Ours declare one or two per level.
    static constexpr int MaxNamespaceDeclarations = 32;
    // Elements, attributes and text runs of one stanza that becomes a DOM
    // (the default of maxStanzaNodes()); raw IQs build no DOM and are not
    // counted. Building a DOM costs the main thread one to five microseconds
    // a node, most of it in fresh memory, the more on a busy machine: at
    // this cap, and at MaxDomStanzaSize, one stanza holds it well under
    // 50 ms and takes a few MiB. The stanzas of thousands of entries (the
    // organisation chart, the roster, the stamps, group and room member
    // lists, pictures) take the raw route; the largest that become a DOM (a
    // page of history, a group list, the contact staff) have a few hundred.
    static constexpr int MaxStanzaNodes = 5000;
    // Bytes of one stanza that becomes a DOM; the raw route has the whole of
    // maxStanzaSize(). The largest such stanzas of ours are messages and
    // pages of history, chat texts without their pictures (those go by
    // HTTP, avatars by the raw route).
    static constexpr qint64 MaxDomStanzaSize = 1024 * 1024;
    // How long received stanzas are handled before the event loop gets a
    // turn; the rest of a large read follows in later slices, in order.
    static constexpr int DefaultReadSliceMs = 20;
    // Bytes read from the socket and handed to the parser at once; fewer
    // when the stanza being read is that close to its cap.
    static constexpr int FeedPiece = 64 * 1024;
    // Received bytes the socket takes from the system at one notification.
    // Its read buffer is unbounded by default: a TLS socket then copies and
    // decrypts all that waits, megabytes during a sign-in, in one go. At
    // half a megabyte the sign-in's longest socket delivery took 14 to 25 ms
    // on a busy machine, at one megabyte 30 to 38 ms (much of it the fresh
    // memory that moving the bytes takes), with sign-ins as fast.
    static constexpr int SocketReadBuffer = 512 * 1024;
    // The most the socket is given to write at once. A TLS socket encrypts
    // all it holds in one go (a stamps request of 10 MB took 41 to 165 ms,
    // and so do thousands of small requests sent in one pass), so what is
    // sent beyond this waits, in order, until the socket has taken what it
    // holds, and goes to it a piece of this size at a time.
    static constexpr int WritePiece = 256 * 1024;

    // How long a close waits for the peer to take what was sent before it
    // and the end of the stream: a peer that stopped reading would hold the
    // socket (and whatever waits for its end) for ever. A sign-out's few
    // stanzas take milliseconds.
    static constexpr int DefaultCloseLimitMs = 5000;

    explicit QXmppStream(QObject *parent = nullptr);
    ~QXmppStream() override;

    virtual bool isConnected() const;
    // False while the socket is not connected; the stanza is then built only
    // when logsSent(). A stanza with an id is followed until the peer has
    // acknowledged its bytes: if the connection goes before, packetsNotSent
    // names it.
    virtual bool sendPacket(const QXmppStanza &packet);
    // The stanza of this id was sent on this connection and the peer may not
    // have it yet.
    bool mayBeUnsent(const QString &id) const;

    qint64 maxStanzaSize() const;
    void setMaxStanzaSize(qint64 bytes);
    // MaxStanzaNodes unless lowered.
    int maxStanzaNodes() const;
    void setMaxStanzaNodes(int nodes);

    // IQs (in "jabber:client") whose first child element is in one of these
    // namespaces go to handleRawIq() instead of handleStanza(). The caps
    // above apply to them all the same, except the node cap.
    QSet<QString> rawIqNamespaces() const;
    void setRawIqNamespaces(const QSet<QString> &namespaces);

    // DefaultReadSliceMs unless changed; 0 gives the event loop a turn after
    // every stanza.
    int readSlice() const;
    void setReadSlice(int milliseconds);

    QSslSocket *socket() const;

    // DefaultCloseLimitMs unless changed; past it a close aborts the socket.
    int closeLimit() const;
    void setCloseLimit(int milliseconds);

    // Replaces the contents of <auth>, <response>, <password> and <digest>
    // elements, and of the OAuth <authtoken> and <tokensecret>, so that no
    // password or token, nor anything derived from one, reaches a log through
    // the stream's sent or received data.
    static QString maskSecrets(const QString &xml);

    // Whether a received stanza would be recorded anywhere: only then is its
    // text made for the log. Here: whether anything listens to logMessage.
    virtual bool logsReceived() const;
    // The same for sent data.
    virtual bool logsSent() const;

signals:
    void connected();
    // Just before disconnected: the ids of the stanzas sent on the connection
    // that did not reach the peer (an abort, of this side's or at the close's
    // limit, loses what the peer had not acknowledged; an end of the peer's
    // what the socket had not passed on).
    void packetsNotSent(const QStringList &ids);
    void disconnected();

public:
    // Ends the connection from this side at once, without the closing
    // stanzas; disconnected is emitted before it returns when a connection
    // was up. What was received and not yet handled is dropped.
    virtual void abortConnection();

public slots:
    // Closes the stream from this side (at once while the socket is still
    // connecting); what arrives from then on is dropped.
    virtual void disconnectFromHost();
    virtual bool sendData(const QByteArray &data);

protected:
    void setSocket(QSslSocket *socket);

    virtual void handleStart();
    virtual void handleStream(const QDomElement &element) = 0;
    virtual void handleStanza(const QDomElement &element) = 0;
    // An IQ of a raw namespace; nothing by default.
    virtual void handleRawIq(const RawIq &iq);
    // Whitespace between stanzas: a peer's keep-alive.
    virtual void handleWhitespace();
    // The stream was ended from this side for the given RFC 6120 condition.
    virtual void handleStreamError(const QString &condition);

    // The peer's end of the connection, once all it sent before has been
    // handled, just before disconnected is emitted; nothing by default.
    virtual void handleInputEnd();
    // The peer ended its stream (</stream:stream>), just before this side
    // closes its own; nothing by default.
    virtual void handlePeerStreamEnd();

    // Sends a stream error with the condition and closes the stream.
    void sendStreamError(const QString &condition, const QString &reason);
    // This side ended the connection (disconnectFromHost(), abortConnection()).
    bool isEnded() const;

private slots:
    void _q_socketConnected();
    void _q_socketEncrypted();
    void _q_socketError(QAbstractSocket::SocketError error);
    void _q_socketReadyRead();
    void _q_socketDisconnected();
    void _q_socketBytesWritten(qint64 bytes);

private:
    bool writePiece();
    qint64 acknowledgedBytes() const;
    void abortSocket();
    void forgetDelivered(qint64 acknowledged);
    void reportUnsent();
    bool checkEncoding(const QByteArray &piece);
    void processUnfed();
    void queueSlice();
    void readSlice();
    void endInput();
    void parseAvailable();
    bool startElement();
    bool countNodes();
    qint64 nextReadSize();
    void feedParser(const QByteArray &bytes, qint64 offset);
    bool refuseMarkup();
    void skipStanza(const QString &reason);
    void skipTopLevelTag(qint64 before, const QString &reason);
    bool skipBytes();
    void dropStanza();
    void endStanza();

    std::unique_ptr<QXmppStreamPrivate> d;
};

} // namespace xmpp

#endif // VELTO_XMPP_XMPPSTREAM_H
