#ifndef VELTO_MESSAGING_UNHANDLEOAAPPMANAGER_H
#define VELTO_MESSAGING_UNHANDLEOAAPPMANAGER_H

#include "core_global.h"
#include "session/fileutils.h"

#include <QMap>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QUrl>

class QDomElement;
class HttpFetcher;
class QNetworkReply;

// Counts of pending office-automation notices per company and application, as
// the user-centre web host reports them.
class CORE_EXPORT UnhandleOaAppManager : public QObject
{
    Q_OBJECT

public:
    using AppCounts = QMap<QString, int>;

    explicit UnhandleOaAppManager(QObject *parent = nullptr);
    ~UnhandleOaAppManager() override;

    // The reply holds a count per application and company: a few hundred
    // nodes. Read on the main thread, it is bounded to what is built in a
    // few milliseconds.
    static constexpr FileUtils::DocumentCaps replyCaps{256 * 1024, 20000, 16};

    // The user-centre web host, an http or https URL.
    void setServerUrl(const QUrl &url) { m_serverUrl = url; }
    QUrl serverUrl() const { return m_serverUrl; }

    void requestUnhandleOaApp(const QString &uid, const QString &token,
        const QStringList &companyIds, const QStringList &appIds);
    AppCounts companyUnhandleOaApp(const QString &companyId) const;
    void setUnhandleOaApp(const QString &companyId, const QString &appId, int count);
    bool handleStanza(const QDomElement &element);

    int requestCount() const { return m_requestCount; }

signals:
    void unhandleOaAppReceived();

private slots:
    void requestFinished();

private:
    void repeatLastRequest();
    void dropReply();

    HttpFetcher *m_http;
    QNetworkReply *m_reply = nullptr;
    QUrl m_serverUrl;
    QMap<QString, QPair<QString, AppCounts>> m_counts;
    int m_requestCount = 0;
    QString m_uid;
    QString m_token;
    QStringList m_companyIds;
    QStringList m_appIds;
};

#endif // VELTO_MESSAGING_UNHANDLEOAAPPMANAGER_H
