#ifndef VELTO_SESSION_PERSONALSETTINGSMANAGER_H
#define VELTO_SESSION_PERSONALSETTINGSMANAGER_H

#include "core_global.h"
#include "session/personalsettings.h"
#include "xmpp/xmppclientextension.h"

// Fetches the user's server-side preferences when the connection is up and
// writes them back whenever the user changes them in the client settings,
// which keep the working copy.
class CORE_EXPORT PersonalSettingsManager : public xmpp::QXmppClientExtension
{
    Q_OBJECT

public:
    PersonalSettingsManager();

    void requestPersonalSettings();
    // The settings last sent by the user, not the ones received.
    PersonalSettings personalSettings() const { return m_settings; }
    bool isPersonalSettingsReceived() const { return m_received; }

    QStringList discoveryFeatures() const override;
    bool handleStanza(const QDomElement &element) override;

public slots:
    void setPersionSettings(const PersonalSettings &personalSettings);

signals:
    void personalSettingsReceived(const PersonalSettings &personalSettings);

private:
    PersonalSettings m_settings;
    bool m_received = false;
};

#endif // VELTO_SESSION_PERSONALSETTINGSMANAGER_H
