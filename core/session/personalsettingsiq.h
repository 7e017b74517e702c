#ifndef VELTO_SESSION_PERSONALSETTINGSIQ_H
#define VELTO_SESSION_PERSONALSETTINGSIQ_H

#include "core_global.h"
#include "session/personalsettings.h"

#include <QXmppIq.h>

// The user's two server-side preferences ("jabber:iq:personal:settings"):
// <query><settings><roster>policy</roster><others><recommend_friend/></others>
// </settings></query>.
class CORE_EXPORT PersonalSettingsIq : public QXmppIq
{
public:
    explicit PersonalSettingsIq(const QString &jid = QString());

    static bool isPersonalSettingsIq(const QDomElement &element);

    // The add-contact policy between the client's values and the wire text.
    static QString addContactTypeToWire(int type);
    // An empty text leaves the value as it was.
    static int addContactTypeFromWire(const QString &text, int current);

    PersonalSettings settings() const { return m_settings; }
    void setSettings(const PersonalSettings &settings) { m_settings = settings; }

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    PersonalSettings m_settings;
};

#endif // VELTO_SESSION_PERSONALSETTINGSIQ_H
