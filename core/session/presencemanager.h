#ifndef VELTO_SESSION_PRESENCEMANAGER_H
#define VELTO_SESSION_PRESENCEMANAGER_H

#include "core_global.h"
#include "xmpp/xmpppresence.h"

#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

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

    // Replaces the presences of these users. The chart's are tens of
    // thousands at once: a part is stored now and the rest a part per pass
    // of the event loop, each part telling through availabilityChanged whose
    // availability it changed. Meanwhile everything here answers as if all
    // were stored, and a presence received for a user not yet reached comes
    // after the load's. A load given while one is under way first ends that.
    void setPresences(const UserPresences &presences);
    // Whether a load still has users to store.
    bool isLoading() const { return m_loadNext != m_load.cend(); }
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
    void presenceChanged(
        const QString &userName, const PresenceManager::Presence &pre, const QString &resource);
    // Users whose availability (isUserAvailable) a load changed, for the
    // lists ordered by it.
    void availabilityChanged(const QStringList &userNames);

private:
    QString domain() const;
    // The user's resources as stored, or as the load will store them; null
    // when there are none.
    const Resources *find(const QString &userName) const;
    // The user's entry in the load while the load has yet to store it;
    // m_load.cend() otherwise.
    UserPresences::const_iterator unstored(const QString &userName) const;
    // Stores the next users of the load, at most that many, and tells whose
    // availability changed.
    void storeLoaded(int users);
    // Stores the user's resources from the load now, when it has not yet.
    void storeLoadedNow(const QString &userName);
    // Replaces the stored resources at the place found (or inserts them
    // there); true when the user's availability changed.
    bool replaceAt(
        UserPresences::iterator &stored, const QString &userName, const Resources &resources);
    void dropLoad();

    UserPresences m_presences;
    // The load under way: users from m_loadNext on are still to store,
    // except those stored ahead of it.
    UserPresences m_load;
    UserPresences::const_iterator m_loadNext = m_load.cend();
    QSet<QString> m_storedAhead;
    // Stores the next part.
    QTimer m_loadTimer;
    QPointer<xmpp::QXmppClient> m_client;
};

Q_DECLARE_METATYPE(PresenceManager::Presence)

#endif // VELTO_SESSION_PRESENCEMANAGER_H
