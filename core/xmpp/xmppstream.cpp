#include "xmpp/xmppstream.h"

#include "session/fileutils.h"
#include "session/passbudget.h"
#include "xmpp/socketsendqueue.h"
#include "xmpp/starttagbound.h"
#include "xmpp/xmppconstants.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMetaMethod>
#include <QPointer>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTimer>
#include <QVector>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QXmppIq.h>
#include <QXmppStanza.h>

namespace xmpp {

namespace {

// The start tag the reader has just read, with the namespaces it declares
// and nothing else, as UTF-8.
QByteArray openingTag(const QXmlStreamReader &reader)
{
    QString tag = QLatin1Char('<') + reader.qualifiedName();
    const QXmlStreamNamespaceDeclarations declarations = reader.namespaceDeclarations();
    for (const QXmlStreamNamespaceDeclaration &declaration : declarations) {
        tag += QLatin1String(" xmlns");
        if (!declaration.prefix().isEmpty())
            tag += QLatin1Char(':') + declaration.prefix();
        // The value as the reader gave it: every character that a reader
        // would read otherwise is a reference.
        tag += QLatin1String("=\"");
        for (const QChar c : declaration.namespaceUri()) {
            if (c == QLatin1Char('&') || c == QLatin1Char('<') || c == QLatin1Char('"')
                || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
                tag += QStringLiteral("&#%1;").arg(c.unicode());
            else
                tag += c;
        }
        tag += QLatin1Char('"');
    }
    return (tag + QLatin1Char('>')).toUtf8();
}

} // namespace

class QXmppStreamPrivate
{
public:
    // Skip: a stanza past the DOM route's caps, read to its end and dropped.
    enum Route { Dom, Undecided, Raw, Skip };

    void resetParser()
    {
        reader.clear();
        reader.setNamespaceProcessing(true);
        unitStart = 0;
        depth = 0;
        declarations.clear();
        declarationsInScope = 0;
        document = QDomDocument();
        current = QDomElement();
        buffer.clear();
        bufferOffset = 0;
        cursorByte = 0;
        cursorChar = 0;
        bomChecked = false;
        tagBound.reset();
        refusedAt = -1;
        skipScan.reset();
        scanPos = 0;
        streamOpening.clear();
        head.clear();
        ++generation;
        failed = false;
        parsePaused = false;
    }

    // Whether the event loop should get its turn before more is handled: the
    // stream's own slice is over, or the pass's budget, which the work the
    // read leads to (pages, the session, the store) draws on too.
    bool sliceUsed() const { return slice.elapsed() >= sliceMs || PassBudget::passUsed(); }

    // Moves the cursor forward to the given character offset of the parser
    // (UTF-16 code units since the start of the stream). The parser has
    // checked the bytes up to there as UTF-8, so each sequence is whole.
    void advanceCursor(qint64 charOffset)
    {
        const char *data = buffer.constData();
        const char *p = data + (cursorByte - bufferOffset);
        const char *end = data + buffer.size();
        if (!bomChecked && end - p >= 3) {
            // The parser drops a byte order mark without counting it.
            bomChecked = true;
            if (cursorChar == 0 && uchar(p[0]) == 0xEF && uchar(p[1]) == 0xBB
                && uchar(p[2]) == 0xBF)
                p += 3;
        }
        while (cursorChar < charOffset && p < end) {
            const uchar c = uchar(*p);
            if (c < 0x80) {
                ++p;
                ++cursorChar;
            } else if (c >= 0xF0) {
                // Outside the basic plane: a surrogate pair, two units.
                p += 4;
                cursorChar += 2;
            } else {
                p += c >= 0xE0 ? 3 : 2;
                ++cursorChar;
            }
        }
        cursorByte = bufferOffset + (qMin(p, end) - data);
    }

    // A stanza being dropped is passed over on its bytes, the parser taking
    // none of them.
    bool skipping() const { return depth >= 2 && route == Skip; }

    // Drops the bytes that neither the current stanza nor the cursor needs.
    // The cursor follows the parser through a stanza whose bytes are kept
    // too: walked a read at a time, not all of a chart of megabytes at its end.
    // A stanza that may still be dropped keeps its bytes (at most the DOM
    // route's cap): they are passed over from its start.
    void trimBuffer()
    {
        if (skipping()) {
            cursorByte = scanPos;
        } else if (depth >= 2) {
            advanceCursor(reader.characterOffset());
        }
        const qint64 keepFrom = skipping() ? scanPos : depth >= 2 ? stanzaStart : cursorByte;
        const qint64 drop = keepFrom - bufferOffset;
        if (drop >= buffer.size()) {
            // The stanza just handed on may share these bytes (a raw IQ that
            // was all the buffer held): removing them from the front would
            // first copy them all.
            buffer.clear();
            bufferOffset += drop;
        } else if (drop > 0) {
            buffer.remove(0, int(drop));
            bufferOffset += drop;
        }
    }

    // Makes room in the buffer for the given bytes of a raw IQ. Grown by
    // doubling, the buffer would copy all it holds into fresh memory at each
    // step, and the first touch of fresh memory is what costs here (a
    // megabyte 3 to 13 ms on a busy machine, against 0.1 ms for memory in
    // use): the step at 8 MB of a 10 MB chart held one read 20 to 50 ms.
    // Past a read's piece it takes, once, room for the most the stanza may
    // still bring within its cap, which costs address space only: the
    // memory is touched as the bytes arrive, in proportion to each read.
    void reserveForRawIq(int bytes, qint64 maxSize)
    {
        const qint64 needed = buffer.size() + qint64(bytes);
        if (depth < 2 || route != Raw || needed <= buffer.capacity()
            || needed <= QXmppStream::FeedPiece)
            return;
        // The stanza ends the stream before it brings more than its cap.
        buffer.reserve(int(needed + maxSize - (fedEnd() + bytes - stanzaStart)));
    }

    // The offset just past the last byte received.
    qint64 fedEnd() const { return bufferOffset + buffer.size(); }

    QSslSocket *socket = nullptr;
    QXmlStreamReader reader;
    qint64 maxStanzaSize = QXmppStream::DefaultMaxStanzaSize;
    int maxStanzaNodes = QXmppStream::MaxStanzaNodes;
    QSet<QString> rawIqNamespaces;
    // Where the bytes that belong to no stanza handed on yet begin: the end
    // of the last stanza (or of the stream header). A stanza is judged by its
    // own bytes, from stanzaStart, never by those of the one before or after
    // it in the same read.
    qint64 unitStart = 0;
    // 0 outside the stream element, 1 inside it, 2 and more inside a stanza.
    int depth = 0;
    // Namespace declarations made by each open element, and their sum.
    QVector<int> declarations;
    int declarationsInScope = 0;
    // Start tags are bounded on the bytes, before the parser sees them: the
    // parser is given the bytes up to the one the bound refused, at
    // refusedAt, which is dealt with once it has read them.
    StartTagBound tagBound;
    qint64 refusedAt = -1;
    // A stanza being dropped is followed on its bytes from scanPos on.
    StartTagBound skipScan;
    qint64 scanPos = 0;
    // The stream's start tag with the namespaces it declares: the parser
    // starts again from it after a stanza passed over on its bytes, where
    // it left off, without the bytes it did not read.
    QByteArray streamOpening;
    // The stream's first bytes, until they show its encoding.
    QByteArray head;

    // The bytes received from bufferOffset on (offsets count from the start
    // of the stream), all given to the parser but those after a refused byte
    // and those of a stanza being dropped, and a cursor that ties a byte
    // offset to the parser's character offset.
    QByteArray buffer;
    qint64 bufferOffset = 0;
    qint64 cursorByte = 0;
    qint64 cursorChar = 0;
    bool bomChecked = false;

    // The stanza being read.
    Route route = Dom;
    qint64 stanzaStart = 0;
    bool keepStanzaBytes = false;
    int nodes = 0;
    bool lastWasText = false;
    RawIq rawIq;
    QDomDocument document;
    QDomElement current;
    // What is told of a stanza that is dropped, and why.
    struct Skipped
    {
        QString name;
        QString ns;
        QString type;
        QString id;
        QString from;
        QString reason;
    } skipped;

    // Changes whenever the parser restarts, so that a restart requested while
    // a stanza is handled ends the parsing of the old stream.
    quint64 generation = 0;
    bool failed = false;

    // Whether the parser stopped between two stanzas with more to read, and
    // whether a slice is to go on: received bytes are handled in slices, the
    // event loop running between them, so that a burst of stanzas never holds
    // the window for long. What a slice leaves waits in the socket, unread,
    // so that what piles up meanwhile is neither copied nor decrypted ahead.
    bool parsePaused = false;
    bool resumeQueued = false;
    // A slice lasts until the timers' next turn, however many reads the
    // socket reports meanwhile.
    bool sliceOpen = false;
    // Ends the slice when the timers next run, and goes on with what it left
    // when they run after that: timers run once per pass of the event loop,
    // where posted events and socket reads can come twice in one (Qt's GLib
    // dispatcher, busy, runs its timers only every other time), so that no
    // pass reads two slices.
    QTimer sliceEnd;
    // This side ended the connection: nothing more is read.
    bool ended = false;
    // The peer ended the connection: what it sent before is still read, a
    // slice at a time, and disconnected follows the last of it.
    bool inputEnding = false;
    int sliceMs = QXmppStream::DefaultReadSliceMs;
    QElapsedTimer slice;

    // Data sent but not yet handed to the socket, from outgoingPos of the
    // first on: what would have the socket hold more than a piece, and
    // whatever was sent after it.
    QList<QByteArray> outgoing;
    int outgoingPos = 0;
    // The next piece when the pass that saw the last one taken had no time
    // left for it.
    QTimer writeNext;
    // Ends a close whose last bytes the peer does not take.
    QTimer closeLimit;

    // Bytes handed to sendData() on this connection, and those the socket
    // has since passed on (encrypted, or to the system).
    qint64 sentBytes = 0;
    qint64 writtenBytes = 0;
    // Stanzas with an id sent on this connection that the peer may not have
    // yet, oldest first, each with the offset just past it in the bytes sent.
    struct Tracked
    {
        qint64 end;
        QString id;
    };
    QList<Tracked> tracked;
    QSet<QString> trackedIds;
    // What the peer had acknowledged when this side aborted the connection;
    // -1 when it did not.
    qint64 acknowledgedAtAbort = -1;
};

QXmppStream::QXmppStream(QObject *parent)
    : QXmppLoggable(parent)
    , d(std::make_unique<QXmppStreamPrivate>())
{
    d->resetParser();
    d->sliceEnd.setSingleShot(true);
    d->sliceEnd.setInterval(0);
    connect(&d->sliceEnd, &QTimer::timeout, this, [this] {
        if (d->sliceOpen) {
            d->sliceOpen = false;
            // A slice that left work goes on a turn of the timers later, so
            // that every timer due meanwhile runs between the two.
            if (d->resumeQueued)
                d->sliceEnd.start();
            return;
        }
        if (d->resumeQueued) {
            d->resumeQueued = false;
            processUnfed();
        }
    });
    d->writeNext.setSingleShot(true);
    d->writeNext.setInterval(0);
    connect(&d->writeNext, &QTimer::timeout, this, [this] {
        if (!d->outgoing.isEmpty() && d->socket && d->socket->bytesToWrite() == 0)
            writePiece();
    });
    d->closeLimit.setSingleShot(true);
    d->closeLimit.setInterval(DefaultCloseLimitMs);
    connect(&d->closeLimit, &QTimer::timeout, this, [this] {
        if (!d->socket || d->socket->state() == QAbstractSocket::UnconnectedState)
            return;
        qWarning("QXmppStream: the peer did not take the end of the stream within %d ms "
                 "(%lld bytes unsent); the connection is aborted",
            d->closeLimit.interval(), d->socket->bytesToWrite());
        warning(QStringLiteral("Close timed out; aborting the connection"));
        abortSocket();
    });
}

QXmppStream::~QXmppStream() = default;

bool QXmppStream::isConnected() const
{
    return d->socket && d->socket->state() == QAbstractSocket::ConnectedState;
}

bool QXmppStream::sendPacket(const QXmppStanza &packet)
{
    // Nothing is queued, so a stanza that cannot go out is built only for a
    // log that records what would have been sent: while offline the contact
    // list looks up thousands of profiles.
    if (!QXmppStream::isConnected() && !logsSent())
        return false;
    QByteArray data;
    QXmlStreamWriter writer(&data);
    packet.toXml(&writer);
    if (!sendData(data))
        return false;
    if (!packet.id().isEmpty() && QXmppStream::isConnected()) {
        d->tracked.append({d->sentBytes, packet.id()});
        d->trackedIds.insert(packet.id());
    }
    return true;
}

bool QXmppStream::mayBeUnsent(const QString &id) const
{
    return d->trackedIds.contains(id);
}

// What the peer has acknowledged of the bytes sent on this connection. A
// TLS socket's count is of the text before encryption, and what waits
// encrypted or in the system is counted as that much text: a stanza may be
// taken for lost that was not, never the other way round.
qint64 QXmppStream::acknowledgedBytes() const
{
    const qint64 system = socketUnacknowledgedBytes(d->socket->socketDescriptor());
    // A system that does not tell: what it took counts as gone.
    if (system < 0)
        return d->writtenBytes;
    return qMax<qint64>(0, d->writtenBytes - system - d->socket->encryptedBytesToWrite());
}

void QXmppStream::forgetDelivered(qint64 acknowledged)
{
    int delivered = 0;
    while (delivered < d->tracked.size() && d->tracked.at(delivered).end <= acknowledged)
        d->trackedIds.remove(d->tracked.at(delivered++).id);
    d->tracked.erase(d->tracked.begin(), d->tracked.begin() + delivered);
}

qint64 QXmppStream::maxStanzaSize() const
{
    return d->maxStanzaSize;
}

void QXmppStream::setMaxStanzaSize(qint64 bytes)
{
    d->maxStanzaSize = bytes;
}

int QXmppStream::maxStanzaNodes() const
{
    return d->maxStanzaNodes;
}

void QXmppStream::setMaxStanzaNodes(int nodes)
{
    d->maxStanzaNodes = nodes;
}

QSet<QString> QXmppStream::rawIqNamespaces() const
{
    return d->rawIqNamespaces;
}

void QXmppStream::setRawIqNamespaces(const QSet<QString> &namespaces)
{
    d->rawIqNamespaces = namespaces;
}

QSslSocket *QXmppStream::socket() const
{
    return d->socket;
}

QString QXmppStream::maskSecrets(const QString &xml)
{
    static const QRegularExpression secret(
        QStringLiteral("(<(?:[\\w.-]+:)?(?:auth|response|password|digest|authtoken|tokensecret)\\b["
                       "^>]*(?<!/)>)[^<]+(</)"));
    QString masked = xml;
    masked.replace(secret, QStringLiteral("\\1******\\2"));
    return masked;
}

bool QXmppStream::logsReceived() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&QXmppLoggable::logMessage));
}

bool QXmppStream::logsSent() const
{
    return QXmppStream::logsReceived();
}

void QXmppStream::disconnectFromHost()
{
    if (!d->socket)
        return;
    if (d->socket->state() != QAbstractSocket::ConnectedState) {
        // Still looking the host up or connecting: the socket would only
        // mark the close and connect all the same.
        abortConnection();
        return;
    }
    d->ended = true;
    d->failed = true;
    sendData(QByteArrayLiteral("</stream:stream>"));
    // The peer is owed the rest of what was sent before the end: it goes
    // out at once, as it did before writes were cut into pieces.
    while (!d->outgoing.isEmpty() && writePiece()) {}
    d->socket->flush();
    d->socket->disconnectFromHost();
    if (d->socket->state() != QAbstractSocket::UnconnectedState)
        d->closeLimit.start();
}

int QXmppStream::closeLimit() const
{
    return d->closeLimit.interval();
}

void QXmppStream::setCloseLimit(int milliseconds)
{
    d->closeLimit.setInterval(qMax(0, milliseconds));
}

void QXmppStream::abortConnection()
{
    if (!d->socket)
        return;
    d->ended = true;
    d->failed = true;
    if (d->socket->state() != QAbstractSocket::UnconnectedState) {
        abortSocket();
    } else if (d->inputEnding) {
        endInput();
    }
}

// Aborts the socket with what the peer has not acknowledged: that is
// dropped by the system too, rather than sent after the socket is closed,
// so that the stanzas reported lost are never delivered all the same.
void QXmppStream::abortSocket()
{
    d->acknowledgedAtAbort = acknowledgedBytes();
    discardUnsentOnClose(d->socket->socketDescriptor());
    d->socket->abort();
}

bool QXmppStream::isEnded() const
{
    return d->ended;
}

bool QXmppStream::sendData(const QByteArray &data)
{
    // Made only for a listener: the stamps request of a large company is
    // megabytes, and masking it costs tens of milliseconds.
    if (logsSent())
        logSent(maskSecrets(QString::fromUtf8(data)));
    if (!d->socket || d->socket->state() != QAbstractSocket::ConnectedState)
        return false;
    d->sentBytes += data.size();
    if (d->outgoing.isEmpty() && d->socket->bytesToWrite() + data.size() <= WritePiece)
        return d->socket->write(data) == data.size();
    d->outgoing.append(data);
    // Nothing waited, and the socket has taken all it held: the first piece
    // goes now. Otherwise the socket's report that it has takes it on.
    if (d->outgoing.size() == 1 && d->socket->bytesToWrite() == 0)
        return writePiece();
    return true;
}

// Hands the socket the next piece of what waits, small writes behind a large
// one joined to it. False, with everything waiting dropped, when the socket
// refuses it: the connection is going.
bool QXmppStream::writePiece()
{
    QByteArray piece;
    while (!d->outgoing.isEmpty() && piece.size() < WritePiece) {
        const QByteArray &first = d->outgoing.first();
        const int take = qMin(first.size() - d->outgoingPos, WritePiece - piece.size());
        const bool whole = take == first.size();
        if (piece.isEmpty() && whole)
            piece = first;
        else
            piece.append(first.constData() + d->outgoingPos, take);
        d->outgoingPos += take;
        if (d->outgoingPos == first.size()) {
            d->outgoing.removeFirst();
            d->outgoingPos = 0;
        }
    }
    if (piece.isEmpty() || d->socket->write(piece) == piece.size())
        return true;
    warning(QStringLiteral("Socket write failed: ") + d->socket->errorString());
    d->outgoing.clear();
    d->outgoingPos = 0;
    return false;
}

void QXmppStream::_q_socketBytesWritten(qint64 bytes)
{
    d->writtenBytes += bytes;
    if (!d->tracked.isEmpty())
        forgetDelivered(acknowledgedBytes());
    // The socket has encrypted, or passed to the system, all it was given.
    // Pieces taken within one delivery follow each other there and then (a
    // TLS socket encrypts what is written meanwhile in the same delivery),
    // as long as the pass has time.
    if (d->outgoing.isEmpty() || d->socket->bytesToWrite() > 0)
        return;
    if (PassBudget::passUsed())
        d->writeNext.start();
    else
        writePiece();
}

void QXmppStream::setSocket(QSslSocket *socket)
{
    d->socket = socket;
    if (!socket)
        return;
    socket->setReadBufferSize(SocketReadBuffer);
    connect(socket, &QAbstractSocket::connected, this, &QXmppStream::_q_socketConnected);
    connect(socket, &QSslSocket::encrypted, this, &QXmppStream::_q_socketEncrypted);
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QAbstractSocket::error), this,
        &QXmppStream::_q_socketError);
    connect(socket, &QIODevice::readyRead, this, &QXmppStream::_q_socketReadyRead);
    connect(socket, &QAbstractSocket::disconnected, this, &QXmppStream::_q_socketDisconnected);
    connect(socket, &QIODevice::bytesWritten, this, &QXmppStream::_q_socketBytesWritten);
}

int QXmppStream::readSlice() const
{
    return d->sliceMs;
}

void QXmppStream::setReadSlice(int milliseconds)
{
    d->sliceMs = qMax(0, milliseconds);
}

void QXmppStream::handleStart()
{
    d->resetParser();
}

void QXmppStream::handleRawIq(const RawIq &)
{}

void QXmppStream::handleWhitespace()
{}

void QXmppStream::handleStreamError(const QString &)
{}

void QXmppStream::handleInputEnd()
{}

void QXmppStream::handlePeerStreamEnd()
{}

void QXmppStream::sendStreamError(const QString &condition, const QString &reason)
{
    const QString text = QStringLiteral("Closing the stream (%1): %2").arg(condition, reason);
    qWarning("QXmppStream::sendStreamError: %s", qPrintable(text));
    warning(text);
    d->failed = true;
    QByteArray data = "<stream:error><" + condition.toUtf8() + " xmlns='"
        + QByteArray(ns_stream_errors) + "'/></stream:error>";
    sendData(data);
    QPointer<QXmppStream> guard(this);
    handleStreamError(condition);
    if (guard)
        disconnectFromHost();
}

void QXmppStream::_q_socketConnected()
{
    info(QStringLiteral("Socket connected to %1 %2")
             .arg(d->socket->peerAddress().toString())
             .arg(d->socket->peerPort()));
    d->ended = false;
    d->inputEnding = false;
    d->tracked.clear();
    d->trackedIds.clear();
    d->sentBytes = 0;
    d->writtenBytes = 0;
    d->acknowledgedAtAbort = -1;
    handleStart();
}

void QXmppStream::_q_socketEncrypted()
{
    // A handshake that ends after this side closed opens no new stream.
    if (d->ended)
        return;
    debug(QStringLiteral("Socket encrypted"));
    handleStart();
}

void QXmppStream::_q_socketError(QAbstractSocket::SocketError)
{
    warning(QStringLiteral("Socket error: ") + d->socket->errorString());
}

void QXmppStream::_q_socketReadyRead()
{
    // A queued slice reads what came meanwhile.
    if (!d->resumeQueued)
        processUnfed();
}

void QXmppStream::_q_socketDisconnected()
{
    d->closeLimit.stop();
    d->outgoing.clear();
    d->outgoingPos = 0;
    d->writeNext.stop();
    reportUnsent();
    if (d->ended) {
        // Whatever the parser still holds was the ended connection's.
        d->resetParser();
        d->resumeQueued = false;
        emit disconnected();
        return;
    }
    // What the peer said before its end is still the peer's to say: it is
    // read in slices like the rest, and the end told after it.
    d->inputEnding = true;
    if (d->socket->bytesAvailable() <= 0 && !d->parsePaused)
        endInput();
    else if (!d->resumeQueued)
        processUnfed();
}

// Stanzas that had not reached the peer when the connection went. After an
// abort, what the peer had not acknowledged is lost with it; after an end
// of the peer's or a close of this side's that the socket finished, what the
// socket had passed on went out before it.
void QXmppStream::reportUnsent()
{
    forgetDelivered(d->acknowledgedAtAbort >= 0 ? d->acknowledgedAtAbort : d->writtenBytes);
    QStringList ids;
    ids.reserve(d->tracked.size());
    for (const QXmppStreamPrivate::Tracked &tracked : qAsConst(d->tracked))
        ids.append(tracked.id);
    d->tracked.clear();
    d->trackedIds.clear();
    d->sentBytes = 0;
    d->writtenBytes = 0;
    d->acknowledgedAtAbort = -1;
    if (!ids.isEmpty()) {
        qWarning("QXmppStream: %d stanzas sent did not reach the peer before the connection "
                 "ended",
            int(ids.size()));
        emit packetsNotSent(ids);
    }
}

// The peer's end, once everything it sent is handled.
void QXmppStream::endInput()
{
    d->inputEnding = false;
    d->resetParser();
    d->resumeQueued = false;
    QPointer<QXmppStream> guard(this);
    handleInputEnd();
    if (guard)
        emit disconnected();
}

// The slice is open: its end takes up the rest.
void QXmppStream::queueSlice()
{
    d->resumeQueued = true;
}

void QXmppStream::processUnfed()
{
    if (d->ended)
        return;
    QPointer<QXmppStream> guard(this);
    readSlice();
    if (guard && d->inputEnding && !d->resumeQueued
        && d->socket->state() == QAbstractSocket::UnconnectedState)
        endInput();
}

void QXmppStream::readSlice()
{
    if (!d->sliceOpen) {
        d->sliceOpen = true;
        d->slice.start();
        d->sliceEnd.start();
    } else if (d->sliceUsed()) {
        queueSlice();
        return;
    }
    QPointer<QXmppStream> guard(this);
    const quint64 generation = d->generation;
    if (d->parsePaused) {
        d->parsePaused = false;
        parseAvailable();
        if (!guard || d->generation != generation)
            return;
        d->trimBuffer();
        if (d->parsePaused) {
            queueSlice();
            return;
        }
    }
    while (!d->failed && !d->ended && d->socket) {
        // Once the connection is gone only what the socket still holds is
        // read; it is closed under the stream when aborted.
        if (d->socket->state() != QAbstractSocket::ConnectedState
            && d->socket->bytesAvailable() <= 0)
            break;
        const qint64 room = nextReadSize();
        if (room <= 0)
            return;
        const QByteArray piece = d->socket->read(room);
        if (piece.isEmpty())
            break;
        // A short read has asked the socket for more, which it reports when
        // it comes; after a full one more may wait unreported: the socket
        // took all its buffer held, or held undecrypted bytes.
        const bool mayHoldMore = piece.size() == FeedPiece || d->socket->bytesAvailable() > 0;
        if (!checkEncoding(piece))
            return;
        // The parser reports text only once the next tag begins, so a
        // whitespace keep-alive is seen here, when it arrives.
        if (d->depth == 1 && piece.trimmed().isEmpty())
            handleWhitespace();
        d->reserveForRawIq(piece.size(), d->maxStanzaSize);
        const qint64 offset = d->fedEnd();
        d->buffer.append(piece);
        if (!d->skipping())
            feedParser(piece, offset);
        parseAvailable();
        if (!guard)
            return;
        if (d->generation != generation) {
            // What the socket holds belongs to the new stream.
            if (mayHoldMore)
                queueSlice();
            return;
        }
        d->trimBuffer();
        if (d->parsePaused || d->sliceUsed()) {
            // The bytes the socket holds are read when the slice goes on:
            // the socket does not report them again.
            if (d->parsePaused || mayHoldMore)
                queueSlice();
            return;
        }
    }
}

// How many bytes the next read may take from the socket: no more than the
// stanza being read may still bring within its cap, so that each stanza is
// judged by its own bytes, however the reads cut the stream. Outside any
// stanza (the stream header, whitespace, and the start tag of the next
// stanza until the parser reports it) the DOM route's cap holds: the parser
// takes a start tag whole before it reports it, so a tag of megabytes cost
// it as much as a stanza of that size (15 MiB, 150 to 270 ms in one event)
// and was handed on past the DOM route's cap when it closed itself. A stanza
// that has all its cap allows and has not ended is past it: on the DOM
// route, or while only its start tag has come, it is read on without the
// parser and dropped at its end; past the stream's cap, which bounds what
// the parser holds, and outside any stanza, the stream ends (0).
qint64 QXmppStream::nextReadSize()
{
    for (;;) {
        const bool open = d->depth >= 2;
        const bool mayBeDom = !open || d->route == QXmppStreamPrivate::Dom
            || d->route == QXmppStreamPrivate::Undecided;
        const qint64 cap = mayBeDom ? qMin(d->maxStanzaSize, MaxDomStanzaSize) : d->maxStanzaSize;
        const qint64 room = cap - (d->fedEnd() - (open ? d->stanzaStart : d->unitStart));
        if (room > 0)
            return qMin(qint64(FeedPiece), room);
        const QString larger = QStringLiteral("larger than %1 bytes").arg(cap);
        if (open && mayBeDom && cap < d->maxStanzaSize) {
            skipStanza(larger);
            continue;
        }
        if (!open && d->depth == 1 && d->tagBound.inStartTag()) {
            skipTopLevelTag(d->fedEnd(), QStringLiteral("start tag ") + larger);
            if (d->failed)
                return 0;
            continue;
        }
        sendStreamError(QStringLiteral("policy-violation"),
            (open ? QStringLiteral("stanza ") : QStringLiteral("markup outside any stanza "))
                + larger);
        return 0;
    }
}

// Gives the parser the bytes received at the offset, through the bound on
// start tags: up to the byte it refuses, if any (refuseMarkup()).
void QXmppStream::feedParser(const QByteArray &bytes, qint64 offset)
{
    // Nothing after refused markup reaches the parser until it is dealt with.
    if (d->refusedAt >= 0)
        return;
    const int refused = d->tagBound.feed(bytes.constData(), bytes.size());
    if (refused < 0) {
        d->reader.addData(bytes);
        return;
    }
    d->refusedAt = offset + refused;
    d->reader.addData(bytes.left(refused));
}

// The parser has read all before the markup the bound refused. A document
// type declaration, and a stream header of too many attributes, end the
// stream; a start tag of too many at the top level is a stanza's, and below
// it one within a stanza: that sender's stanza is dropped. False when the
// stream was ended.
bool QXmppStream::refuseMarkup()
{
    const qint64 at = d->refusedAt;
    d->refusedAt = -1;
    const QString reason =
        QStringLiteral("start tag with more than %1 attributes and namespace declarations")
            .arg(StartTagBound::MaxAttributes);
    if (d->tagBound.refusal() == StartTagBound::Declaration) {
        sendStreamError(
            QStringLiteral("restricted-xml"), QStringLiteral("document type declaration"));
        return false;
    }
    if (d->depth == 0) {
        sendStreamError(QStringLiteral("policy-violation"), reason);
        return false;
    }
    if (d->depth == 1)
        skipTopLevelTag(at, reason);
    else
        skipStanza(reason);
    return !d->failed;
}

// Stops reading the stanza: its bytes are followed to its end, from its
// start, without the parser, whose text buffer would grow to the largest
// text run (a dropped text of 16 MiB cost it 50 MiB and over 100 ms in one
// read), and whose depth would grow with the stanza's.
void QXmppStream::skipStanza(const QString &reason)
{
    if (d->route == QXmppStreamPrivate::Raw) {
        d->skipped = {QStringLiteral("iq"), QLatin1String(ns_client), d->rawIq.type, d->rawIq.id,
            d->rawIq.from, reason};
    } else {
        const QDomElement stanza = d->document.documentElement();
        d->skipped = {stanza.tagName(), stanza.namespaceURI(),
            stanza.attribute(QStringLiteral("type")), stanza.attribute(QStringLiteral("id")),
            stanza.attribute(QStringLiteral("from")), reason};
    }
    d->route = QXmppStreamPrivate::Skip;
    d->keepStanzaBytes = false;
    d->rawIq = RawIq();
    d->current = QDomElement();
    d->document = QDomDocument();
    d->skipScan.reset();
    d->scanPos = d->stanzaStart;
}

// Drops the stanza whose start tag the parser has not read to its end, the
// last tag begun before the given offset: named by what its bytes tell
// before its attributes (megabytes of them, or too many), so a request among
// them is not answered.
void QXmppStream::skipTopLevelTag(qint64 before, const QString &reason)
{
    // The parser has taken the tag so far as well-formed, so no '<' stands
    // in it after its first byte.
    const int at = d->buffer.lastIndexOf('<', int(before - d->bufferOffset) - 1);
    if (at < 0) {
        sendStreamError(QStringLiteral("policy-violation"), reason);
        return;
    }
    int nameEnd = at + 1;
    while (nameEnd < d->buffer.size() && nameEnd - at <= 256
        && !QByteArrayLiteral(" \t\r\n/>").contains(d->buffer.at(nameEnd)))
        ++nameEnd;
    d->stanzaStart = d->bufferOffset + at;
    d->depth = 2;
    d->route = QXmppStreamPrivate::Dom;
    d->document = QDomDocument();
    skipStanza(reason);
    d->skipped.name = QString::fromUtf8(d->buffer.mid(at + 1, nameEnd - at - 1));
}

// Follows the dropped stanza through the bytes received; at its end the
// parser starts again after it. False while it goes on.
bool QXmppStream::skipBytes()
{
    const qint64 from = d->scanPos - d->bufferOffset;
    const int end =
        d->skipScan.feedElement(d->buffer.constData() + from, int(d->buffer.size() - from));
    if (end < 0) {
        d->scanPos = d->fedEnd();
        return false;
    }
    const qint64 stanzaEnd = d->scanPos + end;
    QXmlStreamReader &reader = d->reader;
    reader.clear();
    reader.setNamespaceProcessing(true);
    reader.addData(d->streamOpening);
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {}
    d->cursorChar = reader.characterOffset();
    d->cursorByte = stanzaEnd;
    d->unitStart = stanzaEnd;
    d->bomChecked = true;
    d->depth = 1;
    d->declarations.resize(1);
    d->declarationsInScope = d->declarations.first();
    d->route = QXmppStreamPrivate::Dom;
    d->lastWasText = false;
    // What follows has not been through the bound since the stanza's end, or
    // at all, and the bound may have refused markup within the stanza.
    d->tagBound.reset();
    d->refusedAt = -1;
    feedParser(d->buffer.mid(int(stanzaEnd - d->bufferOffset)), stanzaEnd);
    dropStanza();
    return true;
}

// One warning for a dropped stanza; a request among them gets its answer, so
// that the sender does not wait for one.
void QXmppStream::dropStanza()
{
    const QXmppStreamPrivate::Skipped skipped = std::move(d->skipped);
    d->skipped = {};
    qWarning("QXmppStream: dropped a <%s> from %s: %s", qUtf8Printable(skipped.name),
        qUtf8Printable(skipped.from.left(256)), qUtf8Printable(skipped.reason));
    warning(QStringLiteral("Dropped a <%1> from %2: %3")
                .arg(skipped.name, skipped.from.left(256), skipped.reason));
    if (skipped.name != QLatin1String("iq") || skipped.ns != QLatin1String(ns_client)
        || (skipped.type != QLatin1String("get") && skipped.type != QLatin1String("set")))
        return;
    QXmppIq reply(QXmppIq::Error);
    reply.setId(skipped.id);
    reply.setTo(skipped.from);
    reply.setError(QXmppStanza::Error(QXmppStanza::Error::Modify,
        QXmppStanza::Error::PolicyViolation, QStringLiteral("stanza ") + skipped.reason));
    sendPacket(reply);
}

// The parser would take a stream in UTF-16 or UTF-32 (told by a byte order
// mark or by NUL bytes around the first '<') without a declaration, but raw
// IQs are cut from the bytes as UTF-8: such a stream is refused like a
// declared encoding other than UTF-8. False when the stream was ended.
bool QXmppStream::checkEncoding(const QByteArray &piece)
{
    if (d->head.size() >= 2)
        return true;
    d->head.append(piece.left(2 - d->head.size()));
    if (d->head.isEmpty())
        return true;
    const uchar first = uchar(d->head.at(0));
    const bool wide = first == 0x00 || first == 0xFE || first == 0xFF
        || (d->head.size() > 1 && d->head.at(1) == '\0');
    if (!wide)
        return true;
    sendStreamError(QStringLiteral("unsupported-encoding"),
        QStringLiteral("UTF-16 or UTF-32 (byte order mark or NUL bytes)"));
    return false;
}

// Checks the caps that a start tag can break, then enters the element.
// False when the stream was ended.
bool QXmppStream::startElement()
{
    QXmlStreamReader &reader = d->reader;
    // The stream element itself is depth 1, the stanza depth 2. Passed over
    // on its bytes, a stanza costs nothing for its depth: one sender's is
    // dropped like one too large.
    if (d->depth > MaxStanzaDepth) {
        skipStanza(QStringLiteral("nested deeper than %1 levels").arg(MaxStanzaDepth));
        return true;
    }
    // Past these caps the stream header ends the stream; a stanza, which the
    // server relays from any sender, is dropped.
    const int attributes = reader.attributes().size();
    const int declared = reader.namespaceDeclarations().size();
    QString over;
    if (attributes > MaxElementAttributes)
        over = QStringLiteral("element with more than %1 attributes").arg(MaxElementAttributes);
    else if (d->declarationsInScope + declared > MaxNamespaceDeclarations)
        over = QStringLiteral("more than %1 namespace declarations in scope")
                   .arg(MaxNamespaceDeclarations);
    if (!over.isEmpty() && d->depth == 0) {
        sendStreamError(QStringLiteral("policy-violation"), over);
        return false;
    }
    d->declarations.append(declared);
    d->declarationsInScope += declared;
    ++d->depth;

    if (d->depth == 1) {
        d->advanceCursor(reader.characterOffset());
        d->unitStart = d->cursorByte;
        d->streamOpening = openingTag(reader);
        QDomDocument streamDocument;
        handleStream(FileUtils::appendElement(streamDocument, QDomElement(), reader));
        return true;
    }

    d->nodes = (d->depth == 2 ? 0 : d->nodes) + 1 + attributes;
    d->lastWasText = false;

    if (d->depth == 2) {
        d->advanceCursor(reader.characterOffset());
        // No '<' can stand inside a tag, so the last one before the tag's end
        // is where it begins.
        d->stanzaStart =
            d->bufferOffset + d->buffer.lastIndexOf('<', int(d->cursorByte - d->bufferOffset) - 1);
        const bool mayBeRaw = !d->rawIqNamespaces.isEmpty() && reader.name() == QLatin1String("iq")
            && reader.namespaceUri() == QLatin1String(ns_client);
        d->route = mayBeRaw ? QXmppStreamPrivate::Undecided : QXmppStreamPrivate::Dom;
        d->keepStanzaBytes = mayBeRaw || logsReceived();
        if (mayBeRaw) {
            const QXmlStreamAttributes envelope = reader.attributes();
            d->rawIq = RawIq();
            d->rawIq.from = envelope.value(QLatin1String("from")).toString();
            d->rawIq.to = envelope.value(QLatin1String("to")).toString();
            d->rawIq.type = envelope.value(QLatin1String("type")).toString();
            d->rawIq.id = envelope.value(QLatin1String("id")).toString();
        }
        d->document = QDomDocument();
        d->current = FileUtils::appendElement(d->document, QDomElement(), reader);
        if (!over.isEmpty())
            skipStanza(over);
        else
            countNodes();
        return true;
    }

    if (d->route == QXmppStreamPrivate::Skip)
        return true;
    if (!over.isEmpty()) {
        skipStanza(over);
        return true;
    }
    if (d->route == QXmppStreamPrivate::Undecided) {
        if (d->rawIqNamespaces.contains(reader.namespaceUri().toString())) {
            d->route = QXmppStreamPrivate::Raw;
            d->rawIq.payloadNamespace = reader.namespaceUri().toString();
            d->document = QDomDocument();
            d->current = QDomElement();
            return true;
        }
        d->route = QXmppStreamPrivate::Dom;
        d->keepStanzaBytes = logsReceived();
    }
    if (!countNodes())
        return true;
    if (d->route == QXmppStreamPrivate::Dom)
        d->current = FileUtils::appendElement(d->document, d->current, reader);
    return true;
}

// The node cap of a stanza that may become a DOM; past it the stanza is
// dropped at its end. False when it is past it.
bool QXmppStream::countNodes()
{
    if (d->route == QXmppStreamPrivate::Raw || d->route == QXmppStreamPrivate::Skip)
        return true;
    if (d->nodes <= d->maxStanzaNodes)
        return true;
    skipStanza(
        QStringLiteral("more than %1 elements, attributes and text runs").arg(d->maxStanzaNodes));
    return false;
}

void QXmppStream::endStanza()
{
    d->advanceCursor(d->reader.characterOffset());
    d->unitStart = d->cursorByte;
    QByteArray bytes;
    if (d->keepStanzaBytes) {
        const int start = int(d->stanzaStart - d->bufferOffset);
        const int size = int(d->cursorByte - d->stanzaStart);
        if (start == 0 && size > FeedPiece) {
            // A stanza of megabytes (an organisation chart) leaves the buffer
            // instead of being copied out of it in one go: only what follows
            // it, less than a piece, is copied.
            QByteArray rest = d->buffer.mid(size);
            bytes = std::move(d->buffer);
            bytes.truncate(size);
            // The room a raw IQ took beyond its bytes goes back to the heap
            // (glibc shrinks it in place) while the IQ waits to be read.
            bytes.squeeze();
            d->buffer = std::move(rest);
            d->bufferOffset += size;
        } else {
            bytes = d->buffer.mid(start, size);
        }
        if (logsReceived())
            logReceived(maskSecrets(QString::fromUtf8(bytes)));
    }
    d->keepStanzaBytes = false;
    if (d->route == QXmppStreamPrivate::Raw) {
        RawIq iq = std::move(d->rawIq);
        d->rawIq = RawIq();
        iq.xml = std::move(bytes);
        handleRawIq(iq);
        return;
    }
    const QDomElement stanza = d->current;
    d->current = QDomElement();
    d->document = QDomDocument();
    handleStanza(stanza);
}

void QXmppStream::parseAvailable()
{
    QPointer<QXmppStream> guard(this);
    const quint64 generation = d->generation;
    QXmlStreamReader &reader = d->reader;

    while (!d->failed) {
        if (d->skipping()) {
            if (!skipBytes())
                return;
            if (!guard || d->generation != generation)
                return;
            if (d->sliceUsed()) {
                d->parsePaused = true;
                return;
            }
            continue;
        }
        switch (reader.readNext()) {
        case QXmlStreamReader::Invalid:
            if (reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
                sendStreamError(QStringLiteral("not-well-formed"), reader.errorString());
            else if (d->refusedAt >= 0 && refuseMarkup())
                continue;
            return;
        case QXmlStreamReader::DTD:
            sendStreamError(
                QStringLiteral("restricted-xml"), QStringLiteral("document type declaration"));
            return;
        case QXmlStreamReader::EntityReference:
            sendStreamError(QStringLiteral("restricted-xml"),
                QStringLiteral("entity reference &%1;").arg(reader.name()));
            return;
        case QXmlStreamReader::ProcessingInstruction:
            sendStreamError(
                QStringLiteral("restricted-xml"), QStringLiteral("processing instruction"));
            return;
        case QXmlStreamReader::StartDocument: {
            // RFC 6120 section 11.6; the byte offsets of raw IQs rely on it too.
            const QStringRef encoding = reader.documentEncoding();
            if (!encoding.isEmpty()
                && encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0) {
                sendStreamError(QStringLiteral("unsupported-encoding"), encoding.toString());
                return;
            }
            break;
        }
        case QXmlStreamReader::StartElement:
            if (!startElement())
                return;
            break;
        case QXmlStreamReader::EndElement:
            if (d->depth == 1) {
                // The peer closed its stream; close ours.
                d->depth = 0;
                handlePeerStreamEnd();
                if (guard && d->generation == generation)
                    disconnectFromHost();
                return;
            }
            d->declarationsInScope -= d->declarations.takeLast();
            d->lastWasText = false;
            if (--d->depth == 1) {
                endStanza();
                if (guard && d->generation == generation && d->sliceUsed()) {
                    d->parsePaused = true;
                    return;
                }
            } else if (d->route == QXmppStreamPrivate::Dom)
                d->current = d->current.parentNode().toElement();
            break;
        case QXmlStreamReader::Characters:
            if (d->depth < 2)
                break;
            // Consecutive text (CDATA sections, say) makes one run, one node.
            if (!d->lastWasText)
                ++d->nodes;
            if (countNodes()
                && (d->route == QXmppStreamPrivate::Dom
                    || d->route == QXmppStreamPrivate::Undecided)) {
                QDomNode last = d->current.lastChild();
                if (d->lastWasText && last.isText())
                    last.toText().appendData(reader.text().toString());
                else
                    d->current.appendChild(d->document.createTextNode(reader.text().toString()));
            }
            d->lastWasText = true;
            break;
        default:
            // The XML declaration and comments carry nothing for the stream.
            break;
        }
        if (!guard || d->generation != generation)
            return;
    }
}

} // namespace xmpp
