/*
 * Runs a small HTTP/1.1 server for tests. Each connection collects bytes in its own buffer.
 * takeRequest cuts one whole request off that buffer, records it and emits requestReceived;
 * answerFor then builds an Answer from the per-path rules and the stored files. That answer is
 * sent at once, after a timer, or parked in m_held until release(). send writes the head and then
 * the body, which may be cut short or dripped one byte at a time. A connection's busy flag keeps
 * one answer in flight: later requests wait in the buffer until answered() clears the flag and
 * parses again on the next event-loop turn.
 */
#include "httptestserver.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// Codes not listed get the phrase "Status", so a 503 goes out as "HTTP/1.1 503 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

HttpTestServer::HttpTestServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    // Registering the type lets a Request be stored in a QVariant, which queued connections and
    // signal spies on requestReceived need.
    qRegisterMetaType<HttpTestServer::Request>();
    connect(m_server, &QTcpServer::newConnection, this, &HttpTestServer::onNewConnection);
}

HttpTestServer::~HttpTestServer() = default;

bool HttpTestServer::listen()
{
    // Port 0 lets the system pick a free port, which url() reads back afterwards.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QUrl HttpTestServer::url() const
{
    // Before a successful listen() the port is 0.
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort()));
}

void HttpTestServer::setFile(const QString &path, const QByteArray &content)
{
    m_files.insert(path, content);
}

QByteArray HttpTestServer::file(const QString &path) const
{
    return m_files.value(path);
}

bool HttpTestServer::hasFile(const QString &path) const
{
    return m_files.contains(path);
}

QStringList HttpTestServer::files() const
{
    // QHash keys come in no fixed order, so they are sorted to give tests a stable list.
    QStringList names = m_files.keys();
    names.sort();
    return names;
}

void HttpTestServer::addUploadRoute(
    const QString &uploadPath, const QString &queryKey, const QString &storePrefix)
{
    // answerFor tries the routes in the order they were added, and the first match wins.
    m_uploadRoutes.append({uploadPath, queryKey, storePrefix});
}

void HttpTestServer::setStatus(const QString &path, int status, const QByteArray &body)
{
    m_status.insert(path, {status, body});
}

void HttpTestServer::setDelay(const QString &path, int milliseconds)
{
    m_delay.insert(path, milliseconds);
}

void HttpTestServer::setCutShort(const QString &path, int bytes)
{
    m_cutShort.insert(path, bytes);
}

void HttpTestServer::setDrip(const QString &path, int milliseconds)
{
    m_drip.insert(path, milliseconds);
}

void HttpTestServer::setHeader(const QString &path, const QByteArray &name, const QByteArray &value)
{
    // Repeated calls add further lines; each line ends in CRLF, so the whole value fits into the
    // head before the blank line.
    m_headers[path] += name + ": " + value + "\r\n";
}

void HttpTestServer::hold(const QString &path)
{
    m_holdPaths.insert(path);
}

void HttpTestServer::release(const QString &path)
{
    // The path is removed first so that later requests for it are answered normally.
    m_holdPaths.remove(path);
    // The list is rebuilt from a copy, so answers for other paths stay held and keep their order.
    const QList<Answer> held = m_held;
    m_held.clear();
    for (const Answer &answer : held) {
        if (answer.path == path)
            send(answer);
        else
            m_held.append(answer);
    }
}

int HttpTestServer::heldCount() const
{
    return m_held.size();
}

void HttpTestServer::clearRules()
{
    // Files, upload routes, answers already held and recorded requests are left as they are.
    m_status.clear();
    m_delay.clear();
    m_cutShort.clear();
    m_drip.clear();
    m_headers.clear();
    m_holdPaths.clear();
}

QList<HttpTestServer::Request> HttpTestServer::requests(const QString &path) const
{
    QList<Request> found;
    for (const Request &request : m_requests) {
        if (request.path == path)
            found.append(request);
    }
    return found;
}

void HttpTestServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Turning off Nagle on the server side sends each small write, such as a dripped byte, at
        // once.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_connections.insert(socket, Connection());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // The entry is removed on disconnect, so a later lookup for this socket finds nothing
            // and the handlers return early.
            m_connections.remove(socket);
            socket->deleteLater();
        });
    }
}

void HttpTestServer::onReadyRead(QTcpSocket *socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->buffer += socket->readAll();
    // Acknowledge at once: Qt's HTTP client writes a request's header and body
    // separately with Nagle's algorithm on, so a delayed ACK here would add
    // some 40 ms to every upload and hide the client's own speed.
    int one = 1;
    setsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    // One read may carry several pipelined requests; the loop stops when a request is incomplete
    // or an answer is pending.
    while (takeRequest(socket)) {}
}

// Takes one whole request off the connection's buffer and answers it; false
// while the request is incomplete or the previous answer is still pending.
bool HttpTestServer::takeRequest(QTcpSocket *socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->busy)
        return false;
    QByteArray &buffer = it->buffer;
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;

    // Splitting on '\n' and trimming each line also drops the '\r' of CRLF.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    Request request;
    request.line = lines.value(0).trimmed();
    const QList<QByteArray> parts = request.line.split(' ');
    // The request line must have exactly three parts, as "GET /a HTTP/1.1"; anything else aborts
    // the connection.
    if (parts.size() != 3) {
        socket->abort();
        return false;
    }
    request.method = parts[0];
    request.target = parts[1];
    qint64 contentLength = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        // Lines with no colon, or one at the start, are skipped.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({name, value});
        // A later Content-Length overrides an earlier one, and a value that does not parse counts
        // as 0.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    const int bodyStart = headerEnd + 4;
    // With headerEnd 40 and Content-Length 10, the body starts at 44, so the buffer must hold at
    // least 54 bytes.
    if (buffer.size() - bodyStart < contentLength)
        return false;
    request.body = buffer.mid(bodyStart, int(contentLength));
    // Consumed bytes are removed so that the next pipelined request starts at offset 0.
    buffer.remove(0, bodyStart + int(contentLength));

    // The target holds only a path and query; adding an origin lets QUrl split them, so
    // "/up?name=a%20b" gives path "/up" and name "a b".
    const QUrl url = QUrl::fromEncoded("http://127.0.0.1" + request.target);
    request.path = url.path(QUrl::FullyDecoded);
    request.query = QUrlQuery(url);
    m_requests.append(request);
    emit requestReceived(request);

    it = m_connections.find(socket); // a slot of requestReceived may have closed it
    if (it == m_connections.end())
        return false;
    // Set before the answer exists, so requests that arrive meanwhile stay in the buffer.
    it->busy = true;
    const Answer answer = answerFor(socket, request);
    // Holding takes precedence over a delay, and a delay applies only when it is above zero.
    if (m_holdPaths.contains(request.path)) {
        m_held.append(answer);
    } else if (m_delay.value(request.path) > 0) {
        // The answer holds a QPointer, so if the socket closes during the delay, send finds it
        // null and returns.
        QTimer::singleShot(m_delay.value(request.path), this, [this, answer] { send(answer); });
    } else {
        send(answer);
    }
    return true;
}

HttpTestServer::Answer HttpTestServer::answerFor(QTcpSocket *socket, const Request &request)
{
    Answer answer;
    answer.socket = socket;
    answer.path = request.path;
    // -1 means no cut; 0 sends the head alone and then disconnects.
    answer.cutShort = m_cutShort.value(request.path, -1);
    answer.drip = m_drip.value(request.path, 0);
    answer.extraHeaders = m_headers.value(request.path);
    // A status rule wins over files and upload routes, whatever the method.
    if (m_status.contains(request.path)) {
        answer.status = m_status.value(request.path).first;
        answer.body = m_status.value(request.path).second;
        return answer;
    }
    if (request.method == "GET") {
        if (m_files.contains(request.path)) {
            answer.body = m_files.value(request.path);
        } else {
            answer.status = 404;
            answer.body = "not found";
        }
        return answer;
    }
    if (request.method == "POST") {
        for (const auto &route : m_uploadRoutes) {
            // A missing or empty query value makes this route fail, and the next one is tried.
            const QString name =
                request.query.queryItemValue(std::get<1>(route), QUrl::FullyDecoded);
            if (request.path == std::get<0>(route) && !name.isEmpty()) {
                // With the route ("/upload", "name", "up/"), POST /upload?name=a.png stores the
                // body as "up/a.png" and replaces any earlier file of that name.
                m_files.insert(std::get<2>(route) + name, request.body);
                answer.body = "ok";
                return answer;
            }
        }
    }
    // Other methods, and POSTs that match no route, get a 404.
    answer.status = 404;
    answer.body = "not found";
    return answer;
}

void HttpTestServer::send(const Answer &answer)
{
    QTcpSocket *socket = answer.socket;
    if (!socket)
        return;
    // Content-Length always gives the full body size, so a 10-byte body cut to 4 bytes reaches the
    // client visibly truncated.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' '
        + reasonPhrase(answer.status) + "\r\nContent-Type: application/octet-stream"
        + "\r\nContent-Length: " + QByteArray::number(answer.body.size()) + "\r\n"
        + answer.extraHeaders + "\r\n";
    // answered() is never called on this path, so the connection stays busy and requests still in
    // its buffer are never answered.
    if (answer.cutShort >= 0) {
        socket->write(head + answer.body.left(answer.cutShort));
        socket->disconnectFromHost();
        return;
    }
    socket->write(head);
    if (answer.drip > 0) {
        drip(answer, 0);
        return;
    }
    socket->write(answer.body);
    answered(socket);
}

void HttpTestServer::answered(QTcpSocket *socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->busy = false;
    // Requests that arrived on this connection meanwhile are answered now.
    QTimer::singleShot(0, socket, [this, socket] {
        while (takeRequest(socket)) {}
    });
}

void HttpTestServer::drip(const Answer &answer, int sent)
{
    QTcpSocket *socket = answer.socket;
    if (!socket)
        return;
    // An empty body finishes at once.
    if (sent >= answer.body.size()) {
        answered(socket);
        return;
    }
    socket->write(answer.body.mid(sent, 1));
    // A 3-byte body with a drip of 50 ms sends its bytes at 0, 50 and 100 ms, and calls answered()
    // at 150 ms.
    QTimer::singleShot(answer.drip, socket, [this, answer, sent] { drip(answer, sent + 1); });
}
