/*
 * Checks names and builds URLs for the HTTP media services: leafName reduces a name to a safe last
 * component, serviceUrl joins an http or https host with a path and separately encoded query
 * items, and replySucceeded tells whether a reply got a 2xx answer.
 */
#include "media/httpmediahelper.h"

#include "session/fileutils.h"

#include <QDebug>
#include <QNetworkReply>

QString HttpMediaHelper::leafName(const QString &name, const char *caller)
{
    // The later of the last slash and backslash; with neither, cut is -1 and the whole name is
    // kept, so "a/b\\c.txt" gives "c.txt".
    const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString leaf = name.mid(cut + 1);
    if (!FileUtils::isSafeLeafName(leaf)) {
        qWarning("%s: refused file name %s", caller ? caller : "HttpMediaHelper::leafName",
            QUrl::toPercentEncoding(name).constData());
        return QString();
    }
    return leaf;
}

QByteArray HttpMediaHelper::queryValue(const QString &value)
{
    return QUrl::toPercentEncoding(value, ",");
}

QUrl HttpMediaHelper::serviceUrl(
    const QUrl &host, const QString &path, const QueryItems &query, const char *caller)
{
    const QString scheme = host.scheme().toLower();
    if (!host.isValid() || host.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // The host is a setting; the whole URL is not shown since it may carry
        // credentials.
        qWarning("%s: refused service host with scheme \"%s\"",
            caller ? caller : "HttpMediaHelper::serviceUrl", qPrintable(host.scheme()));
        return QUrl();
    }
    QUrl url = host;
    QString base = host.path();
    // Trailing slashes are trimmed so a host path "/api/" and the path "/u/x" join as "/api/u/x",
    // not "/api//u/x".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path, QUrl::DecodedMode);
    url.setFragment(QString());
    QByteArray encoded;
    for (const auto &item : query) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(item.first) + '=' + queryValue(item.second);
    }
    // StrictMode since the query is already percent-encoded; with no items a null string removes
    // any query the host carried.
    url.setQuery(query.isEmpty() ? QString() : QString::fromLatin1(encoded), QUrl::StrictMode);
    return url;
}

bool HttpMediaHelper::replySucceeded(QNetworkReply *reply)
{
    // With no status attribute this is 0, so a reply that never got an answer does not count as a
    // success.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
}
