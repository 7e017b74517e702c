#ifndef VELTO_MESSAGING_HTTPMEDIAHELPER_H
#define VELTO_MESSAGING_HTTPMEDIAHELPER_H

#include "core_global.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// The checks every HTTP media service applies before a name from a peer or a
// server touches the disk or a URL.
class QNetworkReply;

class CORE_EXPORT HttpMediaHelper
{
public:
    using QueryItems = QList<QPair<QString, QString>>;

    // Reduces a name to its last path component. Returns an empty string, after
    // a warning naming the caller, when no safe leaf name remains.
    static QString leafName(const QString &name, const char *caller);

    // host + path + "?" + query. Each query value is percent-encoded on its own,
    // so "&", "#", "?", "+" or spaces stay inside one value while plain names
    // go out unchanged; a value list joined by "," keeps its commas. Returns an
    // invalid URL, after a warning, unless the host is an http or https URL.
    static QUrl serviceUrl(const QUrl &host, const QString &path,
        const QueryItems &query = QueryItems(), const char *caller = nullptr);

    // One percent-encoded query value; "," is left as it is.
    static QByteArray queryValue(const QString &value);

    // The whole reply arrived and the server answered with a 2xx status.
    static bool replySucceeded(QNetworkReply *reply);
};

#endif // VELTO_MESSAGING_HTTPMEDIAHELPER_H
