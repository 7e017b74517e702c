#ifndef VELTO_MEDIA_HTTPFETCHER_H
#define VELTO_MEDIA_HTTPFETCHER_H

#include "core_global.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

class HttpFetchReply;
class QNetworkReply;
class QNetworkRequest;

// The one way every service fetches over HTTP and HTTPS.
//
// Qt's access manager reads an answer on a thread of its own, and a read
// buffer size set on its reply reaches that thread only as a later event,
// or never when the request starts later (an upload): meanwhile a fast
// host's answer is taken without a bound while the caller's thread is busy,
// a gigabyte a second on loopback. Here each reply reads its own socket on the
// thread that asked, only when that thread runs its event loop, and the socket
// and the reply hold at most a fixed number of bytes unread from the moment
// they exist, before the connection is opened: what the host sends beyond
// waits in the system's socket buffers, then at the host. No timing and no
// inner working of Qt is relied on.
//
// The replies are QNetworkReply objects as the access manager's are, with the
// same signals in the same order (metaDataChanged; readyRead, then
// downloadProgress; errorOccurred; finished), the status and reason
// attributes, the answer's headers, the network error of a failed connection
// and of a status of 400 or more, and abort() finishing at once with
// OperationCanceledError. They differ where the bound or the services need
// it: one connection per request ("Connection: close"); no redirect is
// followed, no compression asked for or undone; no cookies, cache, proxy
// forwarding or authentication; and only the request's own headers go beside
// Host, Connection and Content-Length. As with the access manager, a fetcher
// opens at most a few connections to one host at a time, and the requests
// beyond wait their turn in order.
class CORE_EXPORT HttpFetcher : public QObject
{
    Q_OBJECT

public:
    // What a reply holds unread by default. A caller that reads only once the
    // reply finished must give room for the whole answer it takes, and one
    // more byte to see that it is too long: past its read buffer a reply
    // waits for its reader.
    static constexpr qint64 DefaultReadBuffer = 64 * 1024;
    // What the connection holds unread before the reply takes it; the status
    // line and headers of an answer (and a chunked body's trailer) must fit.
    static constexpr qint64 SocketBuffer = 64 * 1024;
    // Lines of an answer's head: a host that sends header lines for ever is
    // refused.
    static constexpr int MaxHeaderLines = 128;
    // Connections a fetcher has open at once to one host (scheme, name and
    // port) and to all hosts together. Each may hold an answer up to its
    // service's cap (10 MiB for a chat picture), so their number is what
    // bounds the answers a host holds in memory at once, whatever the number
    // of requests a peer's messages make.
    static constexpr int ConnectionsPerHost = 6;
    static constexpr int MaxConnections = 16;

    explicit HttpFetcher(QObject *parent = nullptr);

    // The replies are children of the fetcher and go with it, closing their
    // connections. A request for a URL that is not http or https fails on
    // the next pass of the event loop. A readBuffer of 0 or less is the
    // default, never unbounded.
    QNetworkReply *get(const QNetworkRequest &request, qint64 readBuffer = DefaultReadBuffer);
    QNetworkReply *post(const QNetworkRequest &request, const QByteArray &body,
        qint64 readBuffer = DefaultReadBuffer);

    // For an answer whose status alone matters: its body is read and dropped
    // as it comes, and one longer than maxBytes refused with a warning naming
    // the caller, the reply aborted.
    static void dropBody(QNetworkReply *reply, qint64 maxBytes, const char *caller);

signals:
    // Each reply once, after its own finished().
    void finished(QNetworkReply *reply);

private:
    friend class HttpFetchReply;

    QNetworkReply *send(const QNetworkRequest &request, const QByteArray &verb,
        const QByteArray &body, qint64 readBuffer);
    // A reply connects at once when its host and the fetcher have room for
    // one more connection, else when a connection ends and its turn comes.
    void admit(HttpFetchReply *reply);
    void withdraw(HttpFetchReply *reply);
    void connectionEnded(const QByteArray &host);
    void startWaiting();

    QList<QPointer<HttpFetchReply>> m_waiting;
    QHash<QByteArray, int> m_open;
    int m_openTotal = 0;
    bool m_startQueued = false;
};

#endif // VELTO_MEDIA_HTTPFETCHER_H
