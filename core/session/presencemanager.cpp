#include "session/presencemanager.h"

#include "session/core.h"
#include "session/discard.h"
#include "xmpp/jid.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"

#include <QTimer>

#include <climits>
#include <iterator>

const QString PresenceManager::defaultResource = QStringLiteral("Velto");

namespace {

// Indexed by the enum values; Available and Online have the empty text.
const char *const presenceTypeTexts[] = {
    "error", "", "unavailable", "subscribe", "subscribed", "unsubscribe", "unsubscribed", "probe"};
const char *const statusTypeTexts[] = {"offline", "", "away", "xa", "dnd", "chat"};

// Users stored per pass of the event loop by a load: a few milliseconds.
constexpr int LoadPartUsers = 8192;

} // namespace

PresenceManager::PresenceManager(xmpp::QXmppClient *client)
    : QObject(client)
    , m_client(client)
{
    qRegisterMetaType<PresenceManager::Presence>("PresenceManager::Presence");
    // A timer, not a posted call: the timers run once per pass of the event
    // loop, where posted calls can run twice in one when it is busy.
    m_loadTimer.setSingleShot(true);
    m_loadTimer.setInterval(0);
    connect(&m_loadTimer, &QTimer::timeout, this, [this] {
        if (isLoading())
            storeLoaded(LoadPartUsers);
    });
    if (client)
        connect(client, &xmpp::QXmppClient::connected, this, &PresenceManager::reset);
}

PresenceManager::~PresenceManager()
{
    dropLoad();
    discardOffThread(m_presences);
}

QString PresenceManager::domain() const
{
    const QString configured = m_client ? m_client->configuration().domain() : QString();
    return configured.isEmpty() ? Core::xmppDomain() : configured;
}

void PresenceManager::presenceReceived(const xmpp::QXmppPresence &presence)
{
    const QString from = presence.from();
    // Users are keyed by local part alone, so a namesake on another server
    // would otherwise speak for the colleague.
    const QString userName =
        Core::nameOfJid(from, "PresenceManager::presenceReceived", Core::OwnUsersOnly, domain());
    if (userName.isEmpty())
        return;
    QString resource = xmpp::Jid(from).resource();
    if (resource.isEmpty())
        resource = defaultResource;

    // The load's presences of the user are older than this one.
    storeLoadedNow(userName);
    _Presence stored;
    stored.type = presence.type();
    stored.statusType = presence.status().type();
    m_presences[userName][resource] = stored;
    if (m_client && m_client->isConnected())
        emit presenceChanged(userName, stored, resource);
}

void PresenceManager::reset()
{
    dropLoad();
    discardOffThread(m_presences);
}

// A load and the stored presences hold an entry per colleague online: tens
// of thousands in a large company.
void PresenceManager::dropLoad()
{
    m_loadTimer.stop();
    discardOffThread(m_load);
    m_loadNext = m_load.cend();
    m_storedAhead.clear();
}

void PresenceManager::setPresences(const UserPresences &presences)
{
    // The load before is stored whole; a finished load drops itself.
    if (isLoading())
        storeLoaded(INT_MAX);
    if (presences.isEmpty())
        return;
    // Shared, never written: no copy is made.
    m_load = presences;
    m_loadNext = m_load.cbegin();
    storeLoaded(LoadPartUsers);
}

void PresenceManager::storeLoaded(int users)
{
    QStringList flipped;
    // Both maps are sorted by user name: walked side by side, a user costs a
    // comparison or two and an insertion at a known place, not a search of
    // every stored user.
    auto stored = m_presences.lowerBound(m_loadNext.key());
    for (int done = 0; m_loadNext != m_load.cend() && done < users; ++m_loadNext, ++done) {
        const QString &userName = m_loadNext.key();
        if (!m_storedAhead.isEmpty() && m_storedAhead.remove(userName))
            continue;
        while (stored != m_presences.end() && stored.key() < userName)
            ++stored;
        if (replaceAt(stored, userName, m_loadNext.value()))
            flipped.append(userName);
    }
    if (!isLoading())
        dropLoad();
    else
        m_loadTimer.start();
    if (!flipped.isEmpty())
        emit availabilityChanged(flipped);
}

PresenceManager::UserPresences::const_iterator PresenceManager::unstored(
    const QString &userName) const
{
    if (!isLoading() || userName < m_loadNext.key() || m_storedAhead.contains(userName))
        return m_load.cend();
    return m_load.constFind(userName);
}

void PresenceManager::storeLoadedNow(const QString &userName)
{
    const auto loaded = unstored(userName);
    if (loaded == m_load.cend())
        return;
    m_storedAhead.insert(userName);
    auto stored = m_presences.lowerBound(userName);
    if (replaceAt(stored, userName, loaded.value()))
        emit availabilityChanged({userName});
}

bool PresenceManager::replaceAt(
    UserPresences::iterator &stored, const QString &userName, const Resources &resources)
{
    bool was = false;
    if (stored != m_presences.end() && stored.key() == userName) {
        was = isAvailable(*stored);
        *stored = resources;
    } else {
        stored = m_presences.insert(UserPresences::const_iterator(stored), userName, resources);
    }
    // "" and "0" are never a user isUserAvailable() answers for.
    return isAvailable(*stored) != was && !userName.isEmpty() && userName != QLatin1String("0");
}

const PresenceManager::Resources *PresenceManager::find(const QString &userName) const
{
    const auto loaded = unstored(userName);
    if (loaded != m_load.cend())
        return &loaded.value();
    const auto stored = m_presences.constFind(userName);
    return stored == m_presences.cend() ? nullptr : &stored.value();
}

PresenceManager::Resources PresenceManager::presences(const QString &userName) const
{
    const Resources *resources = find(userName);
    return resources ? *resources : Resources();
}

PresenceManager::_Presence PresenceManager::presence(
    const QString &userName, const QString &resource) const
{
    const Resources *resources = find(userName);
    return resources ? resources->value(resource.isEmpty() ? defaultResource : resource)
                     : _Presence();
}

bool PresenceManager::isResourceAvailable(const QString &userName, const QString &resource) const
{
    const Resources *user = find(userName);
    if (!user)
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
    const Resources *found = find(user);
    return found && isAvailable(*found);
}

QString PresenceManager::presenceStr(const QString &userName) const
{
    if (!isUserAvailable(userName))
        return Core::statusToStr(xmpp::QXmppPresence::Status::Offline);
    if (isResourceAvailable(userName, defaultResource))
        return Core::statusToStr(presence(userName, defaultResource).statusType);
    for (const _Presence &presence : presences(userName)) {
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
