/*
 * The one IQ both asks for the OAuth pair and carries it back: serialising writes only the empty
 * query, and parsing fills token() and secret().
 */
#ifndef VELTO_SESSION_OAUTHIQ_H
#define VELTO_SESSION_OAUTHIQ_H

#include "core_global.h"

#include <QXmppIq.h>

// The OAuth token request ("jabber:iq:oauth") and its reply:
// <query><oauth><authtoken/><tokensecret/></oauth></query>.
class CORE_EXPORT OauthIq : public QXmppIq
{
public:
    // A Get IQ, sent to jid.
    explicit OauthIq(const QString &jid = QString());

    static bool isOauthIq(const QDomElement &element);

    QString token() const { return m_token; }
    QString secret() const { return m_secret; }

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QString m_token;
    QString m_secret;
};

#endif // VELTO_SESSION_OAUTHIQ_H
