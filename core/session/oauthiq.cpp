/*
 * Builds the Get request, an empty query in the oauth namespace, and reads the token and secret
 * out of a reply whose query child carries that namespace.
 */
#include "session/oauthiq.h"

#include "xmpp/xmppconstants.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QDomElement>
#include <QXmlStreamWriter>

OauthIq::OauthIq(const QString &jid)
    : QXmppIq(QXmppIq::Get)
{
    setTo(jid);
}

bool OauthIq::isOauthIq(const QDomElement &element)
{
    return element.firstChildElement(QStringLiteral("query")).namespaceURI()
        == QLatin1String(xmpp::ns_oauth);
}

void OauthIq::parseElementFromChild(const QDomElement &element)
{
    if (!isOauthIq(element))
        return;
    // A missing element gives a null element whose text is empty, so an absent field leaves the
    // token or secret empty.
    const QDomElement oauth = element.firstChildElement(QStringLiteral("query"))
                                  .firstChildElement(QStringLiteral("oauth"));
    m_token = oauth.firstChildElement(QStringLiteral("authtoken")).text();
    m_secret = oauth.firstChildElement(QStringLiteral("tokensecret")).text();
}

void OauthIq::toXmlElementFromChild(QXmlStreamWriter *writer) const
{
    if (type() != QXmppIq::Get)
        return;
    xmpp::writeEmptyNamespaced(writer, QStringLiteral("query"), xmpp::ns_oauth);
}
