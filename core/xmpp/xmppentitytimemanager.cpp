/*
 * Answers XEP-0202 time requests with this machine's clock and sends requests to others, emitting
 * timeReceived for each result. handleStanza claims every entity-time iq, but replies only to get
 * and signals only on result.
 */
#include "xmpp/xmppentitytimemanager.h"

#include "xmpp/xmppclient.h"
#include "xmpp/xmppconstants.h"

#include <QDateTime>
#include <QDomElement>

namespace xmpp {

QString QXmppEntityTimeManager::requestTime(const QString &jid)
{
    QXmppEntityTimeIq request;
    request.setType(QXmppIq::Get);
    request.setTo(jid);
    // The library leaves the offset uninitialised.
    request.setTzo(0);
    return client()->sendPacket(request) ? request.id() : QString();
}

QStringList QXmppEntityTimeManager::discoveryFeatures() const
{
    return {QString::fromLatin1(ns_entity_time)};
}

bool QXmppEntityTimeManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq") || !QXmppEntityTimeIq::isEntityTimeIq(element))
        return false;
    QXmppEntityTimeIq iq;
    // Set before parse so the offset holds a defined value whatever the incoming element carries.
    iq.setTzo(0);
    iq.parse(element);
    if (iq.type() == QXmppIq::Get) {
        // The clock is read once, so the UTC time and the offset describe the same instant.
        const QDateTime now = QDateTime::currentDateTime();
        QXmppEntityTimeIq reply;
        reply.setType(QXmppIq::Result);
        reply.setId(iq.id());
        reply.setTo(iq.from());
        reply.setUtc(now.toUTC());
        // offsetFromUtc is in seconds, so a UTC+08:00 zone gives 28800.
        reply.setTzo(now.offsetFromUtc());
        client()->sendPacket(reply);
    } else if (iq.type() == QXmppIq::Result) {
        emit timeReceived(iq);
    }
    return true;
}

} // namespace xmpp
