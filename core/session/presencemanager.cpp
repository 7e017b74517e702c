#include "session/presencemanager.h"

#include "session/core.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"

#include <iterator>

const QString PresenceManager::defaultResource = QStringLiteral("Velto");

namespace {

// Indexed by the enum values; Available and Online have the empty text.
const char *const presenceTypeTexts[] = {"error", "", "unavailable", "subscribe", "subscribed",
    "unsubscribe", "unsubscribed", "probe"};
const char *const statusTypeTexts[] = {"offline", "", "away", "xa", "dnd", "chat"};

} // namespace

PresenceManager::PresenceManager(xmpp::QXmppClient *client)
    : QObject(client)
    , m_client(client)
{
    qRegisterMetaType<PresenceManager::Presence>("PresenceManager::Presence");
    if (client)
        connect(client, &xmpp::QXmppClient::connected, this, &PresenceManager::reset);
}

PresenceManager::~PresenceManager() = default;

QString PresenceManager::domain() const
{
    const QString configured = m_client ? m_client->configuration().domain() : QString();
    return configured.isEmpty() ? Core::xmppDomain() : configured;
}

void PresenceManager::presenceReceived(const xmpp::QXmppPresence &presence)
{
    const QString from = presence.from();
    const int at = from.indexOf(QLatin1Char('@'));
    const QString userName = at < 0 ? QString() : from.left(at);
    if (userName.isEmpty())
        return;
    const int slash = from.indexOf(QLatin1Char('/'), at);
    const QString host = from.mid(at + 1, slash < 0 ? -1 : slash - at - 1);
    // Users are keyed by local part alone, so a namesake on another server
    // would otherwise speak for the colleague.
    const QString ownDomain = domain();
    if (ownDomain.isEmpty() || host.compare(ownDomain, Qt::CaseInsensitive) != 0) {
        qWarning("PresenceManager::presenceReceived: ignored a presence from %s, outside %s",
            qUtf8Printable(from), qUtf8Printable(ownDomain));
        return;
    }
    QString resource = slash < 0 ? QString() : from.mid(slash + 1);
    if (resource.isEmpty())
        resource = defaultResource;

    _Presence stored;
    stored.type = presence.type();
    stored.statusType = presence.status().type();
    m_presences[userName][resource] = stored;
    if (m_client && m_client->isConnected())
        emit presenceChanged(userName, stored, resource);
}

void PresenceManager::reset()
{
    m_presences.clear();
}

QStringList PresenceManager::setPresences(const UserPresences &presences)
{
    QStringList flipped;
    // Both maps are sorted by user name: walked side by side, a user costs a
    // comparison or two and an insertion at a known place, not a search of
    // every stored user (a chart of 90,000 workers comes in one load).
    auto stored = m_presences.begin();
    for (auto it = presences.cbegin(); it != presences.cend(); ++it) {
        while (stored != m_presences.end() && stored.key() < it.key())
            ++stored;
        bool was = false;
        if (stored != m_presences.end() && stored.key() == it.key()) {
            was = isAvailable(*stored);
            *stored = it.value();
        } else {
            stored = m_presences.insert(UserPresences::const_iterator(stored), it.key(), it.value());
        }
        // "" and "0" are never a user isUserAvailable() answers for.
        if (isAvailable(*stored) != was && !it.key().isEmpty() && it.key() != QLatin1String("0"))
            flipped.append(it.key());
    }
    return flipped;
}

PresenceManager::Resources PresenceManager::presences(const QString &userName) const
{
    return m_presences.value(userName);
}

PresenceManager::_Presence PresenceManager::presence(
    const QString &userName, const QString &resource) const
{
    return m_presences.value(userName).value(resource.isEmpty() ? defaultResource : resource);
}

bool PresenceManager::isResourceAvailable(const QString &userName, const QString &resource) const
{
    const auto user = m_presences.constFind(userName);
    if (user == m_presences.cend())
        return false;
    const auto found = user->constFind(resource);
    return found != user->cend() && found->type == xmpp::QXmppPresence::Available
        && found->statusType != xmpp::QXmppPresence::Status::Offline;
}

bool PresenceManager::isAvailable(const Resources &presences)
{
    for (const _Presence &presence : presences) {
        if (presence.type != xmpp::QXmppPresence::Error
            && presence.type != xmpp::QXmppPresence::Unavailable
            && presence.type != xmpp::QXmppPresence::Probe
            && presence.statusType != xmpp::QXmppPresence::Status::Offline)
            return true;
    }
    return false;
}

bool PresenceManager::isUserAvailable(const QString &userName) const
{
    QString user = userName;
    if (user.isEmpty() && m_client)
        user = m_client->configuration().user();
    if (user == QLatin1String("0"))
        return false;
    const auto found = m_presences.constFind(user);
    return found != m_presences.cend() && isAvailable(*found);
}

QString PresenceManager::presenceStr(const QString &userName) const
{
    if (!isUserAvailable(userName))
        return Core::statusToStr(xmpp::QXmppPresence::Status::Offline);
    if (isResourceAvailable(userName, defaultResource))
        return Core::statusToStr(m_presences.value(userName).value(defaultResource).statusType);
    for (const _Presence &presence : m_presences.value(userName)) {
        if (presence.statusType != xmpp::QXmppPresence::Status::Offline)
            return Core::statusToStr(presence.statusType);
    }
    return Core::statusToStr(xmpp::QXmppPresence::Status::Offline);
}

QString PresenceManager::getPresenceTypeStr(int type)
{
    if (type < 0 || type >= int(std::size(presenceTypeTexts))) {
        qWarning("QXmppPresence::getTypeStr() invalid type %d", type);
        return QString();
    }
    return QString::fromLatin1(presenceTypeTexts[type]);
}

xmpp::QXmppPresence::Type PresenceManager::getPresenceTypeFromStr(const QString &str)
{
    for (int i = 0; i < int(std::size(presenceTypeTexts)); ++i) {
        if (str == QLatin1String(presenceTypeTexts[i]))
            return xmpp::QXmppPresence::Type(i);
    }
    qWarning("QXmppPresence::setTypeFromStr() invalid input string type: %s", qUtf8Printable(str));
    return xmpp::QXmppPresence::Error;
}

QString PresenceManager::getStatusTypeStr(int type)
{
    if (type < 0 || type >= int(std::size(statusTypeTexts))) {
        qWarning("QXmppPresence::Status::getTypeStr() invalid type %d", type);
        return QString();
    }
    return QString::fromLatin1(statusTypeTexts[type]);
}

xmpp::QXmppPresence::Status::Type PresenceManager::getStatusTypeFromStr(const QString &str)
{
    // "offline" and every unknown text alike read as Offline.
    for (int i = 1; i < int(std::size(statusTypeTexts)); ++i) {
        if (str == QLatin1String(statusTypeTexts[i]))
            return xmpp::QXmppPresence::Status::Type(i);
    }
    return xmpp::QXmppPresence::Status::Offline;
}
