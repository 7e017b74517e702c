#include "session/bindmanager.h"

#include "session/bindiq.h"
#include "session/core.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>

namespace {

// The text of a stanza error: its <text>, else the name of its condition.
QString stanzaErrorText(const QDomElement &iq)
{
    const QDomElement error = iq.firstChildElement(QStringLiteral("error"));
    const QString text = error.firstChildElement(QStringLiteral("text")).text();
    if (!text.isEmpty())
        return text;
    for (QDomElement child = error.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        if (child.namespaceURI() == QLatin1String(xmpp::ns_stanza)
            && child.tagName() != QLatin1String("text"))
            return child.tagName();
    }
    return QStringLiteral("error");
}

} // namespace

BindManager::BindManager() = default;

QStringList BindManager::discoveryFeatures() const
{
    return {QString::fromLatin1(xmpp::ns_register)};
}

void BindManager::bind(const QString &workerAccount, const QString &workerPassword,
    const QString &userAccount, const QString &userPassword, bool needCreate)
{
    QString domain = client() ? client()->configuration().domain() : QString();
    if (domain.isEmpty())
        domain = Core::xmppDomain();
    BindIq iq(domain);
    iq.setBindData(workerAccount, workerPassword, userAccount, userPassword, needCreate);
    addPendingRequest(iq.id());
    if (client())
        client()->sendPacket(iq);
}

// Only the answer to a request of this manager, from the own server, ends
// it: anyone could otherwise report a binding that never happened.
bool BindManager::handleStanza(const QDomElement &element)
{
    if (!claimIq(element, false))
        return false;
    BindIq iq;
    iq.parse(element);
    if (!iq.errorCode().isEmpty())
        emit bindDone(false, iq.errorText());
    else if (iq.type() == QXmppIq::Error)
        emit bindDone(false, stanzaErrorText(element));
    else
        emit bindDone(true, QString());
    return true;
}
