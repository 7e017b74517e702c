/*
 * Fetches counts of pending notices per company and application and keeps them in m_counts.
 * requestUnhandleOaApp remembers its arguments and sends a GET. requestFinished parses the XML
 * answer within replyCaps through handleStanza, and on failure it drops the reply and repeats the
 * request through repeatLastRequest. dropReply disconnects before aborting so that the abort's
 * finished signal never reenters requestFinished.
 */
#include "media/unhandleoaappmanager.h"

#include "media/httpfetcher.h"
#include "media/httpmediahelper.h"

#include <QDomDocument>
#include <QNetworkReply>

namespace {

// A failure is repeated only while the manager has sent at most this many
// requests in its whole life.
const int kMaxRequests = 3;

} // namespace

UnhandleOaAppManager::UnhandleOaAppManager(QObject *parent)
    : QObject(parent)
    , m_http(new HttpFetcher(this))
{}

UnhandleOaAppManager::~UnhandleOaAppManager()
{
    delete m_reply;
}

void UnhandleOaAppManager::requestUnhandleOaApp(const QString &uid, const QString &token,
    const QStringList &companyIds, const QStringList &appIds)
{
    m_uid = uid;
    m_token = token;
    m_companyIds = companyIds;
    m_appIds = appIds;

    // The token travels in the URL, so the URL itself is never written to a log.
    const QUrl url =
        HttpMediaHelper::serviceUrl(m_serverUrl, QStringLiteral("/u/default/unreadmsg/index/"),
            {{QStringLiteral("oauth_token"), token}, {QStringLiteral("uid"), uid},
                {QStringLiteral("companyIds"), companyIds.join(QLatin1Char(','))},
                {QStringLiteral("appIds"), appIds.join(QLatin1Char(','))}},
            "UnhandleOaAppManager::requestUnhandleOaApp");
    if (!url.isValid())
        return;

    // Any earlier reply is dropped first so only the newest answer reaches requestFinished.
    dropReply();
    // Read once finished: the reply holds the whole answer, and one byte more
    // to tell one that is too long.
    m_reply = m_http->get(QNetworkRequest(url), replyCaps.maxBytes + 1);
    ++m_requestCount;
    connect(m_reply, &QNetworkReply::finished, this, &UnhandleOaAppManager::requestFinished);
    // Not kept whole in memory beyond what the reader would take.
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        // Checked as data arrives, where total is the announced length when known. An answer
        // longer than replyCaps.maxBytes is aborted, finishes with an error, and is then repeated
        // like any failed request.
        if (received > replyCaps.maxBytes || total > replyCaps.maxBytes) {
            qWarning("UnhandleOaAppManager::requestFinished: reply larger than %lld bytes",
                replyCaps.maxBytes);
            reply->abort();
        }
    });
}

UnhandleOaAppManager::AppCounts UnhandleOaAppManager::companyUnhandleOaApp(
    const QString &companyId) const
{
    // An unknown company gives an empty map.
    return m_counts.value(companyId).second;
}

void UnhandleOaAppManager::setUnhandleOaApp(
    const QString &companyId, const QString &appId, int count)
{
    auto company = m_counts.find(companyId);
    if (company == m_counts.end())
        return;
    // Only counts already reported are changed; an unknown company or app is ignored.
    auto app = company->second.find(appId);
    if (app != company->second.end())
        *app = count;
}

bool UnhandleOaAppManager::handleStanza(const QDomElement &element)
{
    for (QDomElement company = element.firstChildElement(QStringLiteral("company"));
         !company.isNull(); company = company.nextSiblingElement(QStringLiteral("company"))) {
        const QString companyId = company.attribute(QStringLiteral("id"));
        if (companyId.isEmpty())
            return false;
        AppCounts apps;
        for (QDomElement app = company.firstChildElement(QStringLiteral("app")); !app.isNull();
             app = app.nextSiblingElement(QStringLiteral("app"))) {
            const QString appId = app.attribute(QStringLiteral("id"));
            const QString count = app.attribute(QStringLiteral("unreadcount"));
            if (appId.isEmpty() || count.isEmpty())
                return false;
            // A count that is not a number is stored as 0.
            apps.insert(appId, count.toInt());
        }
        // A known company is replaced whole, and companies the answer leaves out keep their old
        // counts. Companies read before a failure stay in the map, which is why requestFinished
        // then clears it.
        m_counts.insert(companyId, {companyId, apps});
    }
    return true;
}

void UnhandleOaAppManager::requestFinished()
{
    QNetworkReply *reply = qobject_cast<QNetworkReply *>(sender());
    // A reply that a newer request has replaced is ignored.
    if (!reply || reply != m_reply)
        return;
    disconnect(reply, &QNetworkReply::finished, this, &UnhandleOaAppManager::requestFinished);

    if (reply->error() != QNetworkReply::NoError) {
        qWarning("UnhandleOaAppManager::requestFinished: request failed (%d)", int(reply->error()));
        dropReply();
        repeatLastRequest();
        return;
    }

    QDomDocument document;
    if (!FileUtils::parseDocument(
            reply->readAll(), &document, "UnhandleOaAppManager::requestFinished", replyCaps)) {
        dropReply();
        repeatLastRequest();
        return;
    }

    if (handleStanza(document.documentElement())) {
        emit unhandleOaAppReceived();
        return;
    }
    qWarning("UnhandleOaAppManager::requestFinished: reply lacks a company or app attribute");
    dropReply();
    m_counts.clear();
    repeatLastRequest();
}

void UnhandleOaAppManager::repeatLastRequest()
{
    if (m_requestCount <= kMaxRequests)
        requestUnhandleOaApp(m_uid, m_token, m_companyIds, m_appIds);
}

void UnhandleOaAppManager::dropReply()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
}
