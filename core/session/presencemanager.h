#ifndef VELTO_SESSION_PRESENCEMANAGER_H
#define VELTO_SESSION_PRESENCEMANAGER_H

#include "core_global.h"
#include "xmpp/xmpppresence.h"

#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace xmpp {
class QXmppClient;
}

// The last known presence of every resource of every user the client hears
// of, and the availability questions of the contact list, the organisation
// chart and the session. Not an extension: presences reach it through the
// session, the group and room managers and the bulk load of the chart.
class CORE_EXPORT PresenceManager : public QObject
{
    Q_OBJECT

public:
    struct _Presence
    {
        xmpp::QXmppPresence::Type type = xmpp::QXmppPresence::Unavailable;
        xmpp::QXmppPresence::Status::Type statusType = xmpp::QXmppPresence::Status::Offline;
        QString status;

        bool operator==(const _Presence &other) const
        {
            return type == other.type && statusType == other.statusType && status == other.status;
        }
    };
    using Presence = _Presence;
    // Resource to presence, and user name to those.
    using Resources = QMap<QString, _Presence>;
    using UserPresences = QMap<QString, Resources>;

    // The resource of a JID that names none.
    static const QString defaultResource;

    explicit PresenceManager(xmpp::QXmppClient *client);
    ~PresenceManager() override;

    // Replaces the presences of these users; returns those whose
    // availability (isUserAvailable) it changed, for the lists ordered by it.
    QStringList setPresences(const UserPresences &presences);
    Resources presences(const QString &userName) const;
    _Presence presence(const QString &userName, const QString &resource) const;
    bool isResourceAvailable(const QString &userName, const QString &resource) const;
    static bool isAvailable(const Resources &presences);
    bool isUserAvailable(const QString &userName) const;
    QString presenceStr(const QString &userName) const;

    static QString getPresenceTypeStr(int type);
    static xmpp::QXmppPresence::Type getPresenceTypeFromStr(const QString &str);
    static QString getStatusTypeStr(int type);
    static xmpp::QXmppPresence::Status::Type getStatusTypeFromStr(const QString &str);

public slots:
    void presenceReceived(const xmpp::QXmppPresence &presence);
    void reset();

signals:
    void presenceChanged(const QString &userName, const PresenceManager::Presence &pre,
        const QString &resource);

private:
    QString domain() const;

    UserPresences m_presences;
    QPointer<xmpp::QXmppClient> m_client;
};

Q_DECLARE_METATYPE(PresenceManager::Presence)

#endif // VELTO_SESSION_PRESENCEMANAGER_H
