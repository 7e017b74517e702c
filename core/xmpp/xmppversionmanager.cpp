/*
 * Answers software-version queries with the three held fields and sends queries of its own,
 * passing each result to listeners through versionReceived.
 */
#include "xmpp/xmppversionmanager.h"

#include "coreversion.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconstants.h"

#include <QCoreApplication>
#include <QDomElement>
#include <QSysInfo>

namespace xmpp {

// An empty application name falls back to a fixed name. The version comes from the core library
// and the system name from Qt.
QXmppVersionManager::QXmppVersionManager()
    : m_name(QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Velto")
                                                           : QCoreApplication::applicationName())
    , m_version(velto::coreVersion())
    , m_os(QSysInfo::prettyProductName())
{}

QString QXmppVersionManager::requestVersion(const QString &jid)
{
    QXmppVersionIq request;
    request.setType(QXmppIq::Get);
    request.setTo(jid);
    // An empty id means the send failed, so no result will arrive for it.
    return client()->sendPacket(request) ? request.id() : QString();
}

QStringList QXmppVersionManager::discoveryFeatures() const
{
    return {QString::fromLatin1(ns_version)};
}

bool QXmppVersionManager::handleStanza(const QDomElement &element)
{
    // Any stanza other than a version IQ is declined with false.
    if (element.tagName() != QLatin1String("iq") || !QXmppVersionIq::isVersionIq(element))
        return false;
    QXmppVersionIq iq;
    iq.parse(element);
    if (iq.type() == QXmppIq::Get) {
        QXmppVersionIq reply;
        reply.setType(QXmppIq::Result);
        // The reply reuses the request's id so the asker can match it.
        reply.setId(iq.id());
        reply.setTo(iq.from());
        reply.setName(m_name);
        reply.setVersion(m_version);
        reply.setOs(m_os);
        client()->sendPacket(reply);
    } else if (iq.type() == QXmppIq::Result) {
        // Error IQs and sets are claimed but otherwise ignored.
        emit versionReceived(iq);
    }
    return true;
}

} // namespace xmpp
