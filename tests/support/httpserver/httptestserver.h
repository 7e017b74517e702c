#ifndef VELTO_HTTPSERVER_HTTPTESTSERVER_H
#define VELTO_HTTPSERVER_HTTPTESTSERVER_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for tests. It answers GET with stored
// content, stores the bodies of POSTs sent to upload routes, and records every
// request. Per path it can answer with a fixed status, after a delay, cut the
// body short, add a header line, or hold the answer until release() so that
// replies can finish in any order the test chooses.
class HttpTestServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray line; // "GET /img/a.png HTTP/1.1"
        QByteArray method;
        QByteArray target; // path and query as sent
        QString path; // decoded path
        QUrlQuery query;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
    };

    explicit HttpTestServer(QObject *parent = nullptr);
    ~HttpTestServer() override;

    bool listen();
    QUrl url() const; // "http://127.0.0.1:<port>"

    void setFile(const QString &path, const QByteArray &content);
    QByteArray file(const QString &path) const;
    bool hasFile(const QString &path) const;
    QStringList files() const;

    // A POST to uploadPath whose query names queryKey=NAME stores its body as
    // the file storePrefix + NAME.
    void addUploadRoute(
        const QString &uploadPath, const QString &queryKey, const QString &storePrefix);

    // Every request for path is answered with this status and body.
    void setStatus(const QString &path, int status, const QByteArray &body = QByteArray());
    // Answers for path wait this many milliseconds.
    void setDelay(const QString &path, int milliseconds);
    // Answers for path announce their full length, send only the first bytes and
    // close the connection.
    void setCutShort(const QString &path, int bytes);
    // Answers for path announce their full length and then send their body
    // one byte every given milliseconds, never finishing early.
    void setDrip(const QString &path, int milliseconds);
    // Answers for path carry this header line as well, whatever their body.
    void setHeader(const QString &path, const QByteArray &name, const QByteArray &value);
    // Answers for path are held until release(path).
    void hold(const QString &path);
    void release(const QString &path);
    int heldCount() const;
    void clearRules();

    QList<Request> requests() const { return m_requests; }
    QList<Request> requests(const QString &path) const;
    void clearRequests() { m_requests.clear(); }

signals:
    void requestReceived(const HttpTestServer::Request &request);

private:
    struct Connection
    {
        QByteArray buffer;
        bool busy = false; // an answer is pending; later requests wait in buffer
    };
    struct Answer
    {
        QPointer<QTcpSocket> socket;
        QString path;
        int status = 200;
        QByteArray body;
        int cutShort = -1;
        int drip = 0;
        QByteArray extraHeaders;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    bool takeRequest(QTcpSocket *socket);
    Answer answerFor(QTcpSocket *socket, const Request &request);
    void send(const Answer &answer);
    void drip(const Answer &answer, int sent);
    void answered(QTcpSocket *socket);

    QTcpServer *m_server;
    QHash<QTcpSocket *, Connection> m_connections;
    QHash<QString, QByteArray> m_files;
    QList<std::tuple<QString, QString, QString>> m_uploadRoutes;
    QHash<QString, QPair<int, QByteArray>> m_status;
    QHash<QString, int> m_delay;
    QHash<QString, int> m_cutShort;
    QHash<QString, int> m_drip;
    QHash<QString, QByteArray> m_headers;
    QSet<QString> m_holdPaths;
    QList<Answer> m_held;
    QList<Request> m_requests;
};

Q_DECLARE_METATYPE(HttpTestServer::Request)

#endif // VELTO_HTTPSERVER_HTTPTESTSERVER_H
