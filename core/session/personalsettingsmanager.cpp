/*
 * Sends the personal-settings Get and Set IQs through the client and turns each parsed reply into
 * personalSettingsReceived. Both sends register the IQ id as pending before sending. m_received
 * goes false on a request and true on a send or on any claimed reply.
 */
#include "session/personalsettingsmanager.h"

#include "session/personalsettingsiq.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>

PersonalSettingsManager::PersonalSettingsManager()
{
    qRegisterMetaType<PersonalSettings>("PersonalSettings");
}

QStringList PersonalSettingsManager::discoveryFeatures() const
{
    return {QString::fromLatin1(xmpp::ns_personal_settings)};
}

void PersonalSettingsManager::requestPersonalSettings()
{
    m_received = false;
    const PersonalSettingsIq iq;
    // The id is registered even when there is no client to send through.
    addPendingRequest(iq.id());
    if (client())
        client()->sendPacket(iq);
}

void PersonalSettingsManager::setPersionSettings(const PersonalSettings &personalSettings)
{
    // Stored before any answer, so personalSettings() returns the user's choice at once.
    m_settings = personalSettings;
    m_received = true;
    PersonalSettingsIq iq;
    iq.setType(QXmppIq::Set);
    iq.setSettings(personalSettings);
    addPendingRequest(iq.id());
    if (client())
        client()->sendPacket(iq);
}

bool PersonalSettingsManager::handleStanza(const QDomElement &element)
{
    const bool hasQuery = PersonalSettingsIq::isPersonalSettingsIq(element);
    if (!claimIq(element, hasQuery))
        return false;

    const bool isError = element.attribute(QStringLiteral("type")) == QLatin1String("error");
    m_received = true;
    // An error or an empty reply answers the request but is no data: the
    // client settings keep their working copy instead of the defaults.
    if (isError || !hasQuery)
        return true;
    PersonalSettingsIq iq;
    iq.parse(element);
    emit personalSettingsReceived(iq.settings());
    return true;
}
