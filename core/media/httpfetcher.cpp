/*
 * Sends GET and POST requests as plain HTTP/1.1 over a socket of its own per request, and hands
 * each answer back as a QNetworkReply. send() builds an HttpFetchReply, whose constructor prepares
 * the request bytes and asks admit() for a connection slot; admit starts it at once or queues it
 * until connectionEnded frees room for its host and in total, and startWaiting then starts queued
 * replies from the event loop. Once connected, pump drives a phase machine over the socket: status
 * line, headers, then a body counted by Content-Length, chunked, or running to the close. Body
 * bytes move into the reply only up to its read buffer, and each read queues another pump, so the
 * socket is drained no faster than the reader consumes. finish runs at most once per reply: it
 * aborts the socket, gives the slot back and emits the reply's end signals.
 */
#include "media/httpfetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>

#include <memory>

namespace {

// A chunk's size line: a hexadecimal number and perhaps extensions.
constexpr qint64 MaxChunkLine = 1024;
// A chunk larger than this is no honest answer (and would overflow the count).
constexpr qint64 MaxChunkSize = qint64(1) << 40;

// The access manager's error for a status of 400 or more.
QNetworkReply::NetworkError errorOfStatus(int status)
{
    // Called only for statuses of 400 or more; unlisted ones fall to the default, so 502 gives
    // UnknownServerError and 429 gives UnknownContentError.
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        return status > 500 ? QNetworkReply::UnknownServerError
                            : QNetworkReply::UnknownContentError;
    }
}

// Socket errors not listed become UnknownNetworkError; finish pairs the code with the socket's own
// error text.
QNetworkReply::NetworkError errorOfSocket(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace

// One request and its answer over a connection of its own, read on the
// thread the reply lives on, never more than its bounds ahead of its reader.
class HttpFetchReply : public QNetworkReply
{
public:
    HttpFetchReply(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body,
        qint64 readBuffer, HttpFetcher *fetcher);
    ~HttpFetchReply() override;

    // The host the connection goes to: scheme, name and port.
    const QByteArray &host() const { return m_host; }
    // The fetcher counts the connection from here, until the answer ends or
    // the reply goes, started or not.
    void reserve() { m_connection = true; }
    // Opens the connection, once the fetcher has room for it.
    void start();

    // Both end the reply as canceled, and cancel drops any body not yet read.
    void abort() override { cancel(); }
    void close() override { cancel(); }
    // Counts only body bytes already moved off the socket; bytes still on the socket are not
    // available until a pump moves them.
    qint64 bytesAvailable() const override { return m_unread.size(); }
    void setReadBufferSize(qint64 size) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    // Connecting lasts until the request is written; a chunked body cycles through ChunkSize,
    // ChunkData and ChunkEnd until a zero size leads to Trailer.
    enum Phase { Connecting, StatusLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailer };

    void connectSocket();
    void sendRequest();
    void pump();
    void queuePump();
    // Takes one line of the answer's head off the socket, without its end;
    // false while none is whole. A line longer than allowed fails the reply.
    bool takeLine(QByteArray *line, qint64 allowed);
    // These refuse the answer (see refuse()) when the line is broken.
    void statusLine(const QByteArray &line);
    void headerLine(const QByteArray &line);
    void headEnded();
    void chunkSizeLine(const QByteArray &line);
    // The answer is broken: it fails once what was taken before is told.
    void refuse(const QString &why);
    // Moves what the body holds on the socket to the reader, within the
    // read buffer; true when anything moved.
    bool takeBody();
    void ended();
    void cancel();
    void finish(QNetworkReply::NetworkError error, const QString &text);
    bool isHeadPhase() const { return m_phase == StatusLine || m_phase == Headers; }

    QPointer<HttpFetcher> m_fetcher;
    QByteArray m_host;
    QString m_hostName;
    quint16 m_port = 0;
    // Whether the connection counts against the fetcher's, from start() to
    // the end of the answer.
    bool m_connection = false;
    // A child of the reply; a QSslSocket for https.
    QAbstractSocket *m_socket = nullptr;
    QByteArray m_requestBytes;
    qint64 m_requestHead = 0; // bytes of m_requestBytes before the body
    qint64 m_uploadSize = 0;
    // All bytes written, head included; upload progress subtracts m_requestHead from this.
    qint64 m_written = 0;
    // The most body bytes m_unread holds at once; takeBody reads no more from the socket than this
    // leaves room for.
    qint64 m_readBuffer;
    QByteArray m_unread; // of the body, for the reader
    Phase m_phase = Connecting;
    // Bytes of status, header and trailer lines so far, each counted with two for its end whether
    // it was CRLF or LF; the rest of SocketBuffer bounds the next line.
    qint64 m_headBytes = 0;
    int m_headLines = 0;
    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    bool m_chunked = false;
    qint64 m_contentLength = -1;
    // Of the body, or the current chunk; -1 for a body that ends with the
    // connection.
    qint64 m_remaining = -1;
    qint64 m_received = 0;
    // Set when the host closed; pump then ends or fails the answer, but only after taking what the
    // socket still holds.
    bool m_peerClosed = false;
    QString m_refusal;
    // Keeps at most one queued pump pending.
    bool m_pumpQueued = false;
    // Set by finish; the entry points return early once it is set.
    bool m_done = false;
};

HttpFetchReply::HttpFetchReply(const QNetworkRequest &request, const QByteArray &verb,
    const QByteArray &body, qint64 readBuffer, HttpFetcher *fetcher)
    : QNetworkReply(fetcher)
    , m_fetcher(fetcher)
    , m_readBuffer(readBuffer > 0 ? readBuffer : HttpFetcher::DefaultReadBuffer)
{
    // The request, url and operation can be read as from the access manager's reply; any verb
    // other than GET is reported as a post.
    setRequest(request);
    setUrl(request.url());
    setOperation(
        verb == "GET" ? QNetworkAccessManager::GetOperation : QNetworkAccessManager::PostOperation);
    QNetworkReply::setReadBufferSize(m_readBuffer);
    // Unbuffered: QIODevice would otherwise read ahead of the reader.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    const QUrl url = request.url();
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    // A URL that is neither http nor https, or has no host, fails from the event loop, so the
    // caller has the reply back and can connect its signals first; such a reply is never admitted.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && !secure)) {
        QMetaObject::invokeMethod(
            this,
            [this, scheme] {
                finish(QNetworkReply::ProtocolUnknownError,
                    QStringLiteral("Protocol \"%1\" is unknown").arg(scheme));
            },
            Qt::QueuedConnection);
        return;
    }
    if (secure && !QSslSocket::supportsSsl()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                finish(QNetworkReply::ProtocolUnknownError,
                    QStringLiteral("No TLS support for an https request"));
            },
            Qt::QueuedConnection);
        return;
    }

    QByteArray target =
        url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 literal is bracketed in the Host header, and the port is written only when it is not
    // the scheme's default.
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = secure ? 443 : 80;
    if (url.port(defaultPort) != defaultPort)
        host += ':' + QByteArray::number(url.port());
    // Connection: close gives one request per connection, which is also why an answer may end with
    // its connection.
    QByteArray head =
        verb + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    // Headers this code writes itself are skipped among the caller's, so the request never carries
    // a second length or framing.
    for (const QByteArray &name : request.rawHeaderList()) {
        const QByteArray lower = name.toLower();
        if (lower == "host" || lower == "connection" || lower == "content-length"
            || lower == "transfer-encoding")
            continue;
        head += name + ": " + request.rawHeader(name) + "\r\n";
    }
    // A post always carries a length, 0 for an empty body; the body is never sent chunked.
    if (verb != "GET")
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "\r\n";
    m_requestHead = head.size();
    m_uploadSize = verb != "GET" ? body.size() : 0;
    m_requestBytes = head + body;

    // sendRequest waits for the encryption on https and for the TCP connection on http.
    if (secure) {
        auto *socket = new QSslSocket(this);
        m_socket = socket;
        connect(socket, &QSslSocket::encrypted, this, &HttpFetchReply::sendRequest);
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QAbstractSocket::connected, this, &HttpFetchReply::sendRequest);
    }
    // The bound, before there is a connection to read from.
    m_socket->setReadBufferSize(HttpFetcher::SocketBuffer);
    // Signals are wired before admit() may start the connection.
    connectSocket();
    m_hostName = url.host();
    m_port = quint16(url.port(defaultPort));
    m_host = scheme.toLatin1() + "://" + url.host(QUrl::FullyEncoded).toLower().toLatin1() + ' '
        + QByteArray::number(m_port);
    // Last, as start() needs the socket, host name and port set above.
    fetcher->admit(this);
}

HttpFetchReply::~HttpFetchReply()
{
    // A reply deleted before its answer ended gives its place up all the same.
    if (m_connection && m_fetcher)
        m_fetcher->connectionEnded(m_host);
}

// A reply that ended while it waited for its turn opens no socket.
void HttpFetchReply::start()
{
    if (m_done)
        return;
    if (auto *secure = qobject_cast<QSslSocket *>(m_socket))
        secure->connectToHostEncrypted(m_hostName, m_port);
    else
        m_socket->connectToHost(m_hostName, m_port);
}

void HttpFetchReply::connectSocket()
{
    connect(m_socket, &QAbstractSocket::readyRead, this, &HttpFetchReply::pump);
    // A close is only noted here; pump decides whether the answer ended or was cut short, after
    // taking what remains.
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] {
        m_peerClosed = true;
        pump();
    });
    connect(m_socket, &QAbstractSocket::errorOccurred, this,
        [this](QAbstractSocket::SocketError error) {
            if (m_done)
                return;
            // Once the request has begun, a close by the host is handled like a disconnect, since
            // a body without a length ends this way; while connecting it fails the reply.
            if (error == QAbstractSocket::RemoteHostClosedError && m_phase != Connecting) {
                m_peerClosed = true;
                pump();
                return;
            }
            finish(errorOfSocket(error), m_socket->errorString());
        });
    // Upload progress counts body bytes only: with a 100-byte head and a 1,000-byte body, 600
    // bytes written report 500 of 1,000, and the head alone reports 0.
    connect(m_socket, &QAbstractSocket::bytesWritten, this, [this](qint64 bytes) {
        m_written += bytes;
        if (m_uploadSize > 0 && !m_done)
            emit uploadProgress(
                qBound<qint64>(0, m_written - m_requestHead, m_uploadSize), m_uploadSize);
    });
}

void HttpFetchReply::sendRequest()
{
    // Runs once, as the phase leaves Connecting here.
    if (m_done || m_phase != Connecting)
        return;
    m_phase = StatusLine;
    m_socket->write(m_requestBytes);
    m_requestBytes.clear();
    // Pumps at once for any bytes already on the socket.
    pump();
}

// Zero or less means the default here, not an unbounded buffer; a larger buffer may let waiting
// bytes move, so a pump is queued.
void HttpFetchReply::setReadBufferSize(qint64 size)
{
    m_readBuffer = size > 0 ? size : HttpFetcher::DefaultReadBuffer;
    QNetworkReply::setReadBufferSize(m_readBuffer);
    queuePump();
}

qint64 HttpFetchReply::readData(char *data, qint64 maxSize)
{
    const qint64 count = qMin<qint64>(maxSize, m_unread.size());
    // -1 only once the reply has finished and nothing is left, which tells the reader the end
    // came; 0 means more may follow.
    if (count <= 0)
        return m_done ? -1 : 0;
    memcpy(data, m_unread.constData(), size_t(count));
    m_unread.remove(0, int(count));
    // Not read from here: the reader may be inside a slot of readyRead.
    queuePump();
    return count;
}

void HttpFetchReply::queuePump()
{
    if (m_pumpQueued || m_done)
        return;
    m_pumpQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pumpQueued = false;
            pump();
        },
        Qt::QueuedConnection);
}

bool HttpFetchReply::takeLine(QByteArray *line, qint64 allowed)
{
    // Peeking leaves a partial line on the socket until its end arrives; allowed bytes with no
    // newline can never become a line, and an allowed of zero or less refuses at once.
    const QByteArray seen = m_socket->peek(allowed);
    const int end = seen.indexOf('\n');
    if (end < 0) {
        if (seen.size() >= allowed)
            refuse(QStringLiteral("A line of the answer is longer than %1 bytes").arg(allowed));
        return false;
    }
    *line = m_socket->read(end + 1);
    line->chop(1);
    // Both CRLF and a bare LF end a line.
    if (line->endsWith('\r'))
        line->chop(1);
    return true;
}

void HttpFetchReply::statusLine(const QByteArray &line)
{
    // "HTTP/1.1 200 OK"
    const QList<QByteArray> parts = line.split(' ');
    bool number = false;
    const int status = parts.value(1).toInt(&number);
    // "HTTP/1.1 404 Not Found" gives 404; "HTTP/2 200" or a status of 1000 is refused.
    if (!line.startsWith("HTTP/1.") || !number || status < 100 || status > 999) {
        refuse(QStringLiteral("Not an HTTP answer"));
        return;
    }
    m_status = status;
    // Drops the headers of an interim answer before the final one's arrive.
    m_headers.clear();
    // The reason is everything after the second space, so it keeps its own spaces, as in "Not
    // Found".
    const int reason = line.indexOf(' ', line.indexOf(' ') + 1);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute,
        reason < 0 ? QString() : QString::fromLatin1(line.mid(reason + 1)));
    m_phase = Headers;
}

void HttpFetchReply::headerLine(const QByteArray &line)
{
    const int colon = line.indexOf(':');
    // A line with no colon, or with one first, has no name.
    if (colon <= 0) {
        refuse(QStringLiteral("A header line without a name"));
        return;
    }
    const QByteArray name = line.left(colon).trimmed();
    const QByteArray value = line.mid(colon + 1).trimmed();
    // A repeated name, matched without case, joins the earlier value: "Vary: a" then "vary: b"
    // give "a, b" under the first spelling.
    for (auto &header : m_headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second += ", " + value;
            return;
        }
    }
    m_headers.append({name, value});
}

void HttpFetchReply::headEnded()
{
    // An interim answer (100 Continue) is followed by the real one.
    if (m_status < 200) {
        m_phase = StatusLine;
        return;
    }
    // Status and headers are set on the reply for the final answer only.
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_status);
    QByteArray length;
    for (const auto &header : qAsConst(m_headers)) {
        setRawHeader(header.first, header.second);
        // Chunked framing wins: once it is seen, Content-Length is not even parsed.
        if (header.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            m_chunked = header.second.toLower().contains("chunked");
        else if (header.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
            length = header.second;
    }
    if (!m_chunked && !length.isEmpty()) {
        bool number = false;
        m_contentLength = length.toLongLong(&number);
        if (!number || m_contentLength < 0) {
            refuse(QStringLiteral("A broken Content-Length"));
            return;
        }
    }
    // Slots of metaDataChanged may delete or end the reply, so both are checked before a body
    // phase is set.
    const QPointer<HttpFetchReply> alive(this);
    emit metaDataChanged();
    if (!alive || m_done)
        return;
    // 204, 304 and a zero length end with no body; with no length and no chunking, m_remaining
    // stays -1 and the body runs to the close.
    if (m_status == 204 || m_status == 304 || m_contentLength == 0) {
        ended();
    } else if (m_chunked) {
        m_phase = ChunkSize;
    } else {
        m_phase = Body;
        m_remaining = m_contentLength;
    }
}

void HttpFetchReply::chunkSizeLine(const QByteArray &line)
{
    bool number = false;
    // Extensions after ';' are dropped: "1a;x=y" gives 26.
    const qint64 size = line.split(';').value(0).trimmed().toLongLong(&number, 16);
    if (!number || size < 0 || size > MaxChunkSize) {
        refuse(QStringLiteral("A broken chunk size"));
        return;
    }
    // A zero size starts the trailer, which ends at its empty line.
    if (size == 0) {
        m_phase = Trailer;
    } else {
        m_phase = ChunkData;
        m_remaining = size;
    }
}

bool HttpFetchReply::takeBody()
{
    // With 10,000 bytes on the socket, a 4,096-byte read buffer holding 1,000 and 500 left of a
    // chunk, 500 are taken, so the chunk's closing line is never read as body.
    qint64 count = qMin(m_socket->bytesAvailable(), m_readBuffer - m_unread.size());
    if (m_remaining >= 0)
        count = qMin(count, m_remaining);
    if (count <= 0)
        return false;
    const QByteArray bytes = m_socket->read(count);
    m_unread += bytes;
    m_received += bytes.size();
    if (m_remaining >= 0)
        m_remaining -= bytes.size();
    return !bytes.isEmpty();
}

// Reads what the socket holds as far as the bounds let it, in this one
// event: at most the socket's buffer and the reader's room.
void HttpFetchReply::pump()
{
    if (m_done || m_phase == Connecting)
        return;
    const QPointer<HttpFetchReply> alive(this);
    bool gotBody = false;
    // Whether the answer's trailer ended it.
    bool trailerEnded = false;
    // Loops until a line or body step cannot go on, a refusal is recorded or the trailer ends;
    // inside, only headEnded emits a signal.
    while (m_refusal.isEmpty() && !trailerEnded) {
        if (isHeadPhase() || m_phase == Trailer) {
            QByteArray line;
            // Status, header and trailer lines share one budget of SocketBuffer bytes, so a head
            // never needs more than the socket's bounded buffer holds.
            const qint64 allowed = HttpFetcher::SocketBuffer - m_headBytes;
            if (!takeLine(&line, allowed))
                break;
            m_headBytes += line.size() + 2;
            // The count covers trailer lines as well.
            if (++m_headLines > HttpFetcher::MaxHeaderLines) {
                refuse(QStringLiteral("Too many header lines"));
            } else if (m_phase == StatusLine) {
                statusLine(line);
            } else if (line.isEmpty()) {
                if (m_phase == Trailer) {
                    trailerEnded = true;
                } else {
                    headEnded();
                    if (!alive || m_done)
                        return;
                }
            } else if (m_phase == Headers) {
                headerLine(line);
            }
        } else if (m_phase == ChunkSize || m_phase == ChunkEnd) {
            // After a chunk's data only an empty line may follow, which leads to the next size
            // line.
            QByteArray line;
            if (!takeLine(&line, MaxChunkLine))
                break;
            if (m_phase == ChunkSize)
                chunkSizeLine(line);
            else if (!line.isEmpty())
                refuse(QStringLiteral("A chunk runs over"));
            else
                m_phase = ChunkSize;
        } else {
            if (!takeBody())
                break;
            gotBody = true;
            // A Body reaching zero stops the loop so its end is told after readyRead; a chunk
            // moves on to its closing line.
            if (m_remaining == 0) {
                if (m_phase == ChunkData) {
                    m_phase = ChunkEnd;
                } else {
                    break;
                }
            }
        }
    }
    // What was taken is told before the answer ends, however it ends.
    if (gotBody) {
        emit readyRead();
        if (!alive || m_done)
            return;
        // The total is -1 for a chunked body or one that ends with the connection.
        emit downloadProgress(m_received, m_contentLength);
        if (!alive || m_done)
            return;
    }
    if (!m_refusal.isEmpty()) {
        finish(QNetworkReply::ProtocolFailure, m_refusal);
        return;
    }
    if (trailerEnded) {
        ended();
        return;
    }
    if (m_phase == Body && m_remaining == 0) {
        ended();
        return;
    }
    // Past this, what the socket holds waits for the reader to make room.
    const bool full = (m_phase == Body || m_phase == ChunkData) && m_unread.size() >= m_readBuffer;
    // While the reader's buffer is full a close waits: the bytes still on the socket are taken by
    // pumps that readData queues as room is made.
    if (m_peerClosed && !full) {
        // A body without a length ends with its connection; anything else
        // cut short is an error.
        if (m_phase == Body && m_remaining < 0)
            ended();
        else
            finish(QNetworkReply::RemoteHostClosedError,
                QStringLiteral("Connection closed before the answer ended"));
    }
}

void HttpFetchReply::refuse(const QString &why)
{
    // Only the first reason is kept.
    if (m_refusal.isEmpty())
        m_refusal = why;
}

void HttpFetchReply::ended()
{
    // A status of 400 or more finishes as an error even when the whole body came; what was taken
    // stays readable.
    if (m_status >= 400)
        finish(errorOfStatus(m_status),
            QStringLiteral("The host answered with status %1").arg(m_status));
    else
        finish(QNetworkReply::NoError, QString());
}

void HttpFetchReply::cancel()
{
    if (m_done)
        return;
    // Unread data goes, as the access manager's reply drops it.
    QIODevice::close();
    m_unread.clear();
    finish(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
}

void HttpFetchReply::finish(QNetworkReply::NetworkError error, const QString &text)
{
    if (m_done)
        return;
    m_done = true;
    // The connection ends with the answer: whatever the host still sends is
    // not read.
    if (m_socket)
        m_socket->abort();
    // A reply holding a slot gives it back, and one still queued leaves the waiting list; one with
    // no socket, from a refused URL, was never admitted.
    if (m_fetcher) {
        if (m_connection)
            m_fetcher->connectionEnded(m_host);
        else if (m_socket)
            m_fetcher->withdraw(this);
    }
    m_connection = false;
    // Any slot of the signals below may delete the reply, so each emit is followed by a check.
    const QPointer<HttpFetchReply> alive(this);
    if (error != QNetworkReply::NoError) {
        setError(error, text);
        emit errorOccurred(error);
        if (!alive)
            return;
    }
    setFinished(true);
    // With an unknown length the total reported is the bytes received.
    emit downloadProgress(m_received, m_contentLength >= 0 ? m_contentLength : m_received);
    if (!alive)
        return;
    if (m_uploadSize > 0) {
        emit uploadProgress(0, 0);
        if (!alive)
            return;
    }
    emit readChannelFinished();
    if (!alive)
        return;
    emit finished();
    // The fetcher's signal comes last, after the reply's own.
    if (alive && m_fetcher)
        emit m_fetcher->finished(this);
}

HttpFetcher::HttpFetcher(QObject *parent)
    : QObject(parent)
{
    // Lets a QNetworkReply pointer travel through queued signal connections.
    qRegisterMetaType<QNetworkReply *>();
}

QNetworkReply *HttpFetcher::get(const QNetworkRequest &request, qint64 readBuffer)
{
    return send(request, "GET", QByteArray(), readBuffer);
}

QNetworkReply *HttpFetcher::post(
    const QNetworkRequest &request, const QByteArray &body, qint64 readBuffer)
{
    return send(request, "POST", body, readBuffer);
}

// Discards a body as it arrives and aborts the reply once more than maxBytes came; the counter is
// shared by the lambda's copies, and the connection's context is the reply, so both go with it.
void HttpFetcher::dropBody(QNetworkReply *reply, qint64 maxBytes, const char *caller)
{
    auto taken = std::make_shared<qint64>(0);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, taken, maxBytes, caller] {
        *taken += reply->skip(reply->bytesAvailable());
        if (*taken > maxBytes) {
            qWarning("%s: refused an answer longer than %lld bytes", caller, maxBytes);
            reply->abort();
        }
    });
}

QNetworkReply *HttpFetcher::send(const QNetworkRequest &request, const QByteArray &verb,
    const QByteArray &body, qint64 readBuffer)
{
    // The reply is a child of the fetcher; its constructor admits it.
    return new HttpFetchReply(request, verb, body, readBuffer, this);
}

void HttpFetcher::admit(HttpFetchReply *reply)
{
    // With a host's slots all taken, a request to another host still starts while the total has
    // room; this one waits.
    if (m_open.value(reply->host()) < ConnectionsPerHost && m_openTotal < MaxConnections) {
        ++m_open[reply->host()];
        ++m_openTotal;
        reply->reserve();
        reply->start();
        return;
    }
    m_waiting.append(reply);
}

void HttpFetcher::withdraw(HttpFetchReply *reply)
{
    m_waiting.removeOne(reply);
}

void HttpFetcher::connectionEnded(const QByteArray &host)
{
    auto open = m_open.find(host);
    // A host's entry goes once its count reaches zero, keeping m_open to hosts in use.
    if (open != m_open.end() && --*open <= 0)
        m_open.erase(open);
    --m_openTotal;
    // Not from inside the ending reply's signals.
    if (m_startQueued || m_waiting.isEmpty())
        return;
    m_startQueued = true;
    QMetaObject::invokeMethod(this, &HttpFetcher::startWaiting, Qt::QueuedConnection);
}

void HttpFetcher::startWaiting()
{
    m_startQueued = false;
    // Started once the list is walked: a start may end a reply at once, and
    // its slots may ask for more.
    QList<QPointer<HttpFetchReply>> starting;
    // A reply whose host is full is passed over, so later replies to other hosts may start ahead
    // of it; the walk stops once the total is full.
    for (auto it = m_waiting.begin(); it != m_waiting.end() && m_openTotal < MaxConnections;) {
        // Null entries are dropped.
        if (!*it) {
            it = m_waiting.erase(it);
            continue;
        }
        const QByteArray &host = (*it)->host();
        if (m_open.value(host) >= ConnectionsPerHost) {
            ++it;
            continue;
        }
        ++m_open[host];
        ++m_openTotal;
        (*it)->reserve();
        starting.append(*it);
        it = m_waiting.erase(it);
    }
    for (const QPointer<HttpFetchReply> &reply : qAsConst(starting)) {
        if (reply)
            reply->start();
    }
}
