#ifndef VELTO_SESSION_OAUTH_H
#define VELTO_SESSION_OAUTH_H

#include <QMetaType>
#include <QString>

// The OAuth token pair the server hands the signed-in user for the company's
// HTTP services. Both are secrets: never logged.
struct Oauth
{
    QString token;
    QString secret;

    bool operator==(const Oauth &other) const
    {
        return token == other.token && secret == other.secret;
    }
    bool operator!=(const Oauth &other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(Oauth)

#endif // VELTO_SESSION_OAUTH_H
