#include "session/core.h"

#include "contacts/groupmanager.h"
#include "contacts/recentmodel.h"
#include "contacts/roommanager.h"
#include "contacts/rostermodel.h"
#include "directory/avatarmanager.h"
#include "directory/companyinfomanager.h"
#include "directory/contactstaffmanager.h"
#include "directory/entmanager.h"
#include "directory/entstructmodel.h"
#include "directory/stampsmanager.h"
#include "directory/vcardmanager.h"
#include "directory/workermanager.h"
#include "media/chatimagesrv.h"
#include "media/chatvoicesrv.h"
#include "media/transfermanager.h"
#include "media/unhandleoaappmanager.h"
#include "messaging/db.h"
#include "messaging/historymessagemanager.h"
#include "pictures/imagedecoder.h"
#include "pictures/imageutils.h"
#include "session/accountscache.h"
#include "session/clientsettings.h"
#include "session/datapaths.h"
#include "session/deploymentfile.h"
#include "session/discard.h"
#include "session/fileutils.h"
#include "session/oauthmanager.h"
#include "session/passbudget.h"
#include "session/personalsettingsmanager.h"
#include "session/presencemanager.h"
#include "session/xmppclient.h"
#include "transfer/xmpptransfermanager.h"
#include "xmpp/jid.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppconstants.h"
#include "xmpp/xmppreconnectionmanager.h"
#include "xmpp/xmpprostermanager.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHostAddress>
#include <QImageWriter>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextCharFormat>
#include <QTimer>
#include <QUuid>
#include <QXmppUtils.h>

namespace {

struct ServerNames
{
    QString xmppServerHost;
    QString socks5ProxyHost;
    QString proxyPublicAddress;
    QString xmppDomain;
    QString groupServiceHost;
    QString roomServiceHost;
    QUrl fileCacheUrl;
    QUrl userCenterUrl;
    QString downloadSiteUrl;
};

const char serverNamesGroup[] = "server";

// One name of the file: trimmed, and empty (with one warning) when missing.
QString deploymentName(const DeploymentFile &file, const char *key)
{
    const QString value = file.value(QLatin1String(serverNamesGroup), QLatin1String(key));
    if (value.isEmpty()) {
        qWarning("Core::serverNames: %s names no %s in [%s]: it stays empty",
            qPrintable(file.fileName()), key, serverNamesGroup);
    }
    return value;
}

// A host name (its labels of letters, digits and '-', any script allowed
// through its ASCII form) or an IP address, nothing more: no port, path,
// scheme or user.
bool isHostName(const QString &text)
{
    if (!QHostAddress(text).isNull())
        return true;
    const QByteArray ace = QUrl::toAce(text);
    // The longest name DNS carries (RFC 1035).
    const int maxNameLength = 253;
    if (ace.isEmpty() || ace.size() > maxNameLength)
        return false;
    static const QRegularExpression label(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    const QStringList labels = QString::fromLatin1(ace).split(QLatin1Char('.'));
    for (const QString &part : labels) {
        if (!label.match(part).hasMatch())
            return false;
    }
    return true;
}

// A name of a host: anything but a host name or address is dropped.
QString deploymentHost(const DeploymentFile &file, const char *key)
{
    const QString text = deploymentName(file, key);
    if (text.isEmpty() || isHostName(text))
        return text;
    qWarning("Core::serverNames: %s in %s is not a host name or address; dropped", key,
        qPrintable(file.fileName()));
    return QString();
}

// An HTTP service address: anything but an http or https URL is dropped.
QString deploymentUrl(const DeploymentFile &file, const char *key)
{
    const QString text = deploymentName(file, key);
    if (text.isEmpty())
        return text;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        qWarning("Core::serverNames: %s in %s is not an http or https address; dropped", key,
            qPrintable(file.fileName()));
        return QString();
    }
    return text;
}

// The deployment's names, read once, at the first use, from the file beside
// the program. The setters replace them afterwards (tests do).
ServerNames readServerNames()
{
    ServerNames names;
    if (!QCoreApplication::instance()) {
        qWarning("Core::serverNames: no application yet, so no folder to read the deployment "
                 "file from");
        return names;
    }
    const DeploymentFile file;
    if (!file.exists()) {
        qWarning("Core::serverNames: %s is missing: every server name stays empty",
            qPrintable(file.fileName()));
        return names;
    }
    names.xmppServerHost = deploymentHost(file, "xmppHost");
    names.xmppDomain = deploymentHost(file, "xmppDomain");
    names.groupServiceHost = deploymentHost(file, "groupHost");
    names.roomServiceHost = deploymentHost(file, "roomHost");
    names.socks5ProxyHost = deploymentHost(file, "socks5ProxyHost");
    names.proxyPublicAddress = deploymentName(file, "proxyPublicAddress");
    if (!names.proxyPublicAddress.isEmpty()
        && QHostAddress(names.proxyPublicAddress).protocol() != QAbstractSocket::IPv4Protocol) {
        qWarning("Core::serverNames: proxyPublicAddress in %s is not an IPv4 address; dropped",
            qPrintable(file.fileName()));
        names.proxyPublicAddress.clear();
    }
    names.fileCacheUrl = QUrl(deploymentUrl(file, "fileCacheUrl"));
    names.userCenterUrl = QUrl(deploymentUrl(file, "userCenterUrl"));
    names.downloadSiteUrl = deploymentUrl(file, "downloadSiteUrl");
    return names;
}

ServerNames &serverNames()
{
    static ServerNames names = readServerNames();
    return names;
}

QString qobjectText(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

QString askSaveFileName(const QString &caption, const QString &suggested, const QString &filter)
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qWarning("Core::saveImage: no widget application to ask where to save");
        return QString();
    }
    return QFileDialog::getSaveFileName(nullptr, caption, suggested, filter);
}

Core::SaveFileAsker &saveFileAsker()
{
    static Core::SaveFileAsker asker = askSaveFileName;
    return asker;
}

enum StatusType { Offline = 0, Online = 1, Away = 2, XA = 3, DND = 4 };

// The picture names of the status and tray icons share one suffix per status.
QString statusPicture(const char *prefix, int status)
{
    const char *suffix = "offline";
    switch (status) {
    case Online:
        suffix = "online";
        break;
    case Away:
    case XA:
        suffix = "away";
        break;
    case DND:
        suffix = "busy";
        break;
    default:
        break;
    }
    return QStringLiteral(":/images/%1_%2.png").arg(QLatin1String(prefix), QLatin1String(suffix));
}

Core *s_instance = nullptr;

// The session's reconnect loop, in the client's seconds (which tests shorten
// like the keep-alive and the reconnection manager's delays).
const int reconnectIntervalSeconds = 10;
// How long, in the client's seconds, the sign-in waits for the server to
// answer the requests of the gate once connected: well beyond the 200 s after
// which the keep-alive gives up on a silent server, and beyond what the
// largest organisation chart (6 MB) takes over a slow link.
const int signinAnswerSeconds = 240;
// The priority of the presence that carries the client's time stamp at the
// end of sign-in.
const int stampPresencePriority = 0;

// The office-automation applications whose pending counts are asked for at
// sign-in.
const QStringList &signinNoticeApps()
{
    static const QStringList apps = {
        QStringLiteral("100001"), QStringLiteral("100002"), QStringLiteral("100007")};
    return apps;
}

// Message kinds travel by value in queued connections and signal spies.
void registerMessageTypes()
{
    qRegisterMetaType<ChatMessage>("ChatMessage");
    qRegisterMetaType<TransferTipMessage>("TransferTipMessage");
    qRegisterMetaType<ShakeMessage>("ShakeMessage");
    qRegisterMetaType<NoticeMessage>("NoticeMessage");
    qRegisterMetaType<BackPushMessage>("BackPushMessage");
    qRegisterMetaType<VoiceTipMessage>("VoiceTipMessage");
    qRegisterMetaType<xmpp::QXmppMessage>("xmpp::QXmppMessage");
    qRegisterMetaType<xmpp::QXmppPresence>("xmpp::QXmppPresence");
    qRegisterMetaType<xmpp::QXmppClient::Error>("xmpp::QXmppClient::Error");
}

} // namespace

Core::Core(QObject *parent)
    : QObject(parent)
{
    // First, so that the members built below, which may ask for instance(),
    // find this object instead of building a second one.
    if (!s_instance) {
        s_instance = this;
        MessageContext::setCurrent(this);
    }
    registerMessageTypes();

    m_client = new XmppClient(this);
    m_rosterModel = new RosterModel(m_client, this);
    m_recentModel = new RecentModel(this, this);
    m_settings = new ClientSettings(this);
    m_chatImageSrv = new ChatImageSrv(this);
    m_chatVoiceSrv = new ChatVoiceSrv(this);
    m_transferManager = new TransferManager(this);

    m_reconnectTimer = new QTimer(this);
    m_reconnectTimer->setObjectName(QStringLiteral("reconnectTimer"));
    m_reconnectTimer->setInterval(
        reconnectIntervalSeconds * m_client->configuration().millisecondsPerSecond());
    m_reconnectTimer->setSingleShot(true);
    m_signinAnswerTimer = new QTimer(this);
    m_signinAnswerTimer->setSingleShot(true);
    connect(m_signinAnswerTimer, &QTimer::timeout, this, &Core::onSigninAnswerTimeout);

    connectMembers();
    // The program may end without deleting the session: what it holds is
    // kept all the same.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &Core::keepHeldStanzas);

    m_noticeTypeNames.insert(QStringLiteral("100001"), tr("Gong gao"));
    m_noticeTypeNames.insert(QStringLiteral("100002"), tr("Xie tong"));
    m_noticeTypeNames.insert(QStringLiteral("100003"), tr("Sheng pi"));
    m_noticeTypeNames.insert(QStringLiteral("100004"), tr("Ri zhi"));
    m_noticeTypeNames.insert(QStringLiteral("100007"), tr("Sheng pi"));
}

Core::~Core()
{
    keepHeldStanzas();
    closeDb();
    if (MessageContext::current() == this)
        MessageContext::setCurrent(nullptr);
    if (s_instance == this)
        s_instance = nullptr;
}

Core *Core::instance()
{
    if (!s_instance)
        new Core; // registers itself
    return s_instance;
}

// The session's wiring, in the order the rows are numbered; a row whose
// objects do not exist yet is a comment in its place.
void Core::connectMembers()
{
    // 1.
    connect(m_reconnectTimer, &QTimer::timeout, this, &Core::reconnect);
    // 2.
    connect(m_client, &xmpp::QXmppClient::connected, this, &Core::clientConnected);
    // 3.
    connect(m_client, &xmpp::QXmppClient::disconnected, this, &Core::clientDisconnected);
    // 4. Also remembered: an end after a socket error is the reconnection
    //    manager's to retry, a quiet end is the session's.
    connect(m_client, &xmpp::QXmppClient::error, this, &Core::onClientError);
    connect(m_client, &xmpp::QXmppClient::error, this, &Core::clientError);
    // 5.
    connect(m_client, &xmpp::QXmppClient::presenceReceived, this, &Core::onPresenceReceived);
    // 6.
    connect(
        m_client->entManager(), &EntManager::entStructReceived, this, &Core::onEntStructReceived);
    // 7.
    connect(
        m_client->avatarManager(), &AvatarManager::avatarsLoaded, this, &Core::backupInfoLoaded);
    // 8.
    connect(m_client->vcardManager(), &VCardManager::vCardsLoaded, this, &Core::backupInfoLoaded);
    // 9.
    connect(m_client->entManager(), &EntManager::entStructReceived, this, &Core::backupInfoLoaded);
    // 10.
    connect(
        m_client->workerManager(), &WorkerManager::workersLoaded, this, &Core::backupInfoLoaded);
    // 11.
    connect(&m_client->rosterManager(), &xmpp::QXmppRosterManager::rosterReceived, this,
        &Core::backupInfoLoaded);
    // 12.
    connect(m_client->roomManager(), &RoomManager::allRoomReceived, this, &Core::backupInfoLoaded);
    // 13.
    connect(
        m_client->groupManager(), &GroupManager::allGroupReceived, this, &Core::onAllGroupReceived);
    // 14. The token pair comes with the signal, so that the gate never reads
    //     a token of an earlier sign-in.
    connect(m_client->oauthManager(), &OauthManager::oauthReceived, this, &Core::onOauthReceived);
    // 15.
    connect(m_client->stampsManager(), &StampsManager::stampsLoaded, this, &Core::backupInfoLoaded);
    // The completion goes on once its stamps request, made on a thread, is sent.
    connect(m_client->stampsManager(), &StampsManager::stampsRequested, this, [this] {
        if (m_completing && m_completion.stampsAsked)
            completeLater(&Core::finishSignin);
    });
    // 16.
    connect(m_client, &xmpp::QXmppClient::messageReceived, this,
        [this](const xmpp::QXmppMessage &message) { xmppMessageReceived(message, false); });
    // 17.
    connect(m_chatImageSrv, &ChatImageSrv::postFinished, this, &Core::postImgDone);
    // 18.
    connect(m_client->transferManager(), &xmpp::QXmppTransferManager::fileReceived, this,
        &Core::transferRecieved);
    // 19.
    connect(m_client->transferManager(), &xmpp::QXmppTransferManager::fileReceived, m_settings,
        &ClientSettings::playSoundMsg);
    // 20.
    connect(m_settings, &ClientSettings::recentChanged, m_recentModel, &RecentModel::insertRecent);
    // 21.
    connect(m_client->workerManager(), &WorkerManager::workerVCardReceived, this,
        &Core::workerVCardReceived);
    // 22.
    connect(this, &Core::presenceReceived, m_client->presenceManager(),
        &PresenceManager::presenceReceived);
    // 23.
    connect(m_client->reconnectionManager(), &xmpp::QXmppReconnectionManager::reconnectingNow, this,
        &Core::reconnectNow);
    // 24.
    connect(m_client->personalSettingsManager(), &PersonalSettingsManager::personalSettingsReceived,
        m_settings, &ClientSettings::onPersonalSettingsReceived);
    // 25.
    connect(m_settings, &ClientSettings::personalSettingsChanged,
        m_client->personalSettingsManager(), &PersonalSettingsManager::setPersionSettings);
    // 26.
    connect(m_client->contactStaffManager(), &ContactStaffManager::contactStaffReceived, this,
        &Core::onContactStaffReceived);
    // 27.
    connect(m_chatVoiceSrv, &ChatVoiceSrv::getFinished, this, &Core::onVoiceMsgReceived);

    // A refused roster or chart request keeps the gate shut for good: the
    // user is told instead of waiting for ever. Refusals of the company
    // list, the room list and the token count as answers and open the gate.
    connect(&m_client->rosterManager(), &xmpp::QXmppRosterManager::rosterRequestFailed, this,
        [this] { onSigninRequestRefused(QLatin1String(xmpp::ns_roster)); });
    connect(m_client->entManager(), &EntManager::entStructFailed, this,
        [this] { onSigninRequestRefused(QLatin1String(xmpp::ns_ent_struct)); });
    // A refused password, or an account not bound to a staff account, ends
    // every automatic sign-in until the user signs in: a server that counts
    // failures would lock the account. The client's own signals tell the
    // user.
    connect(m_client, &xmpp::QXmppClient::accountOrPwdError, this, &Core::onLoginRefused);
    connect(m_client, &xmpp::QXmppClient::accountNotBind, this, &Core::onLoginRefused);
    // Chats and shakes the connection's end kept from the server are marked
    // not sent, before the end closes the store.
    connect(m_client, &xmpp::QXmppClient::packetsNotSent, this, &Core::onPacketsNotSent);
    // A server that stops answering in a phase of the login ends it the
    // same way.
    connect(m_client, &xmpp::QXmppClient::loginTimedOut, this, [this](const QString &phase) {
        qWarning("Core: the sign-in cannot finish: no answer in its %s phase", qPrintable(phase));
        failSignin(phase);
    });
}

void Core::setAccount(const Account &account)
{
    m_account = account;
}

QString Core::sessionUserName() const
{
    const QString user = m_client->configuration().user();
    return user.isEmpty() ? m_account.accountName() : user;
}

void Core::signin(const Account &account)
{
    // The user's sign-in starts afresh: a refusal, a conflict or a back-off
    // of an earlier one holds no more.
    m_loginRefused = false;
    // Senders of dropped messages are named once a session.
    m_droppedWarned.clear();
    cancelReconnect();
    startSignin(account);
}

void Core::startSignin(const Account &account)
{
    endOldConnection();
    leaveSignedIn();
    m_account = account;
    m_disconnectRequested = false;
    m_lastError = xmpp::QXmppClient::NoError;
    m_client->signin(m_account);
    emit signinStarted();
}

void Core::signout()
{
    // Written without waiting for the disk; the next sign-in's load waits
    // for the file.
    if (m_client->isConnected())
        m_settings->saveInBackground(m_client->configuration().user());
    m_disconnectRequested = true;
    m_reconnectTimer->stop();
    m_client->disconnectFromServer();
    m_rosterModel->clientDisconnected();
    leaveSignedIn();
}

void Core::cancelSignin()
{
    m_disconnectRequested = true;
    m_reconnectTimer->stop();
    m_client->disconnectFromServer();
    leaveSignedIn();
}

void Core::signinAgain()
{
    if (m_client->isConnected())
        return;
    m_account.setStatus(m_bakStatus);
    signin(m_account);
}

void Core::setOffline()
{
    m_bakStatus = m_account.status();
    m_account.setStatus(xmpp::QXmppPresence::Status::Offline);
    m_client->presenceManager()->reset();
}

void Core::setStatus(int status)
{
    m_account.setStatus(status);
    xmpp::QXmppPresence presence(xmpp::QXmppPresence::Available);
    presence.status().setType(xmpp::QXmppPresence::Status::Online);
    presence.status().setPriority(0);
    presence.status().setType(xmpp::QXmppPresence::Status::Type(status));
    if (status == xmpp::QXmppPresence::Status::Offline) {
        presence.setType(xmpp::QXmppPresence::Unavailable);
        m_signined = false;
        m_disconnectRequested = true;
        m_reconnectTimer->stop();
    } else {
        m_disconnectRequested = false;
    }
    // The client leaves a login under way to go on: Offline ends it here, as
    // a sign-out does, whatever its phase.
    const bool loggingIn = !m_client->isConnected();
    m_client->setClientPresence(presence);
    if (status == xmpp::QXmppPresence::Status::Offline && loggingIn) {
        cancelReconnect();
        m_client->abortConnection();
        leaveSignedIn();
    }
}

void Core::reconnect()
{
    if (m_client->isConnected())
        return;
    if (m_loginRefused) {
        m_reconnectTimer->stop();
        return;
    }
    // The user chose to stay offline: the loop has nothing to sign in.
    if (m_bakStatus == xmpp::QXmppPresence::Status::Offline) {
        m_reconnectTimer->stop();
        return;
    }
    // A login under way (the reconnection manager's, the user's, the loop's)
    // is left to finish: starting another would end it, and the limits of its
    // phases end one that stalls.
    if (m_client->state() != xmpp::QXmppClient::ConnectingState) {
        m_account.setStatus(m_bakStatus);
        startSignin(m_account);
    }
    m_reconnectTimer->stop();
    startReconnectTimer();
}

// A connection still up, being made or closing when a sign-in starts ends
// here, as one the user ended: its settings are saved and its end starts no
// reconnect loop.
void Core::endOldConnection()
{
    const bool requested = m_disconnectRequested;
    m_disconnectRequested = true;
    m_client->abortConnection();
    m_disconnectRequested = requested;
}

// Not signed in, and a completion under way is dropped.
void Core::leaveSignedIn()
{
    m_signined = false;
    m_loading = false;
    m_signinAnswerTimer->stop();
    m_completing = false;
    ++m_completionRun;
    discardOffThread(m_completion);
}

// The waits grow as the reconnection manager's do, and each is drawn at
// random within its step, so that the clients a server restart dropped do not
// all come back at once (RFC 6120 section 3.3). The client's seconds are read
// again at each start: they can change after the session is made.
void Core::startReconnectTimer()
{
    m_reconnectTimer->start(xmpp::QXmppReconnectionManager::jitteredDelayMs(
        xmpp::QXmppReconnectionManager::delayForTry(m_loopTries++),
        m_client->configuration().millisecondsPerSecond()));
}

void Core::reconnectNow()
{
    // The user ended the connection (signed out, cancelled, went offline):
    // only the user signs in again.
    if (m_disconnectRequested || m_loginRefused)
        return;
    // One retry road at a time: while the session's own loop runs (after a
    // quiet end of the connection, or started by the user) it signs in, and
    // a login under way is left to finish. The manager asks again after the
    // next socket error.
    if (m_reconnectTimer->isActive() || m_client->state() != xmpp::QXmppClient::DisconnectedState)
        return;
    // The user chose to stay offline: as for the loop, nothing to sign in.
    if (m_bakStatus == xmpp::QXmppPresence::Status::Offline)
        return;
    m_account.setStatus(m_bakStatus);
    startSignin(m_account);
}

void Core::stopReconnect()
{
    m_reconnectTimer->stop();
    m_loopTries = 0;
}

void Core::cancelReconnect()
{
    if (m_client && m_client->reconnectionManager())
        m_client->reconnectionManager()->cancelReconnection();
}

void Core::onClientError(xmpp::QXmppClient::Error err)
{
    m_lastError = err;
}

void Core::onLoginRefused()
{
    m_loginRefused = true;
    m_reconnectTimer->stop();
    cancelReconnect();
}

void Core::onSigninRequestRefused(const QString &request)
{
    // Only a sign-in road under way is ended: a refusal after sign-in (a
    // chart asked for again) leaves the session as it is, and the manager
    // has said so.
    if (!m_loading || m_signined || m_completing || !m_client->isConnected())
        return;
    qWarning("Core::onSigninRequestRefused: the sign-in cannot finish: the server refused %s",
        qPrintable(request));
    failSignin(request);
}

void Core::onSigninAnswerTimeout()
{
    if (!m_loading || m_signined || m_completing || !m_client->isConnected())
        return;
    const QString request = unansweredSigninRequest();
    if (request.isEmpty()) {
        // Only the disk caches are still being read, which always ends.
        m_signinAnswerTimer->start();
        return;
    }
    qWarning("Core::onSigninAnswerTimeout: the sign-in cannot finish: no answer to %s",
        qPrintable(request));
    failSignin(request);
}

void Core::failSignin(const QString &request)
{
    // As a cancelled sign-in: the same requests would fail again, so neither
    // the session's loop nor the reconnection manager retries.
    cancelSignin();
    emit signinFailed(request);
}

// The first of the gate's requests to the server without its answer, in the
// order the gate tests them, by namespace; empty when all are answered.
QString Core::unansweredSigninRequest() const
{
    // The structure is asked for only once the company list has come.
    if (!m_client->entManager()->isStructReceived())
        return QLatin1String(
            m_client->entManager()->isCompanyListReceived() ? xmpp::ns_ent_struct : xmpp::ns_ent);
    if (!m_client->rosterManager().isRosterReceived())
        return QLatin1String(xmpp::ns_roster);
    if (!m_client->roomManager()->isAllRoomReceived())
        return QLatin1String(xmpp::ns_room_get);
    if (!m_client->oauthManager()->isOauthReceived())
        return QLatin1String(xmpp::ns_oauth);
    return QString();
}

void Core::closeDb()
{
    if (!m_db)
        return;
    m_db->close();
    delete m_db;
    m_db = nullptr;
}

DB *Core::db() const
{
    return m_db && m_db->opened() ? m_db : nullptr;
}

void Core::clientConnected()
{
    const QString user = m_client->configuration().user();
    m_pendingSubscriptions.clear();
    m_lastError = xmpp::QXmppClient::NoError;
    m_disconnectRequested = false;
    keepHeldStanzasOfOtherAccount(user);

    closeDb();
    m_db = DB::createInBackground(user);

    // The HTTP services work for this user, at the deployment's addresses.
    m_chatImageSrv->setMyUsername(user);
    m_chatImageSrv->setFileCacheUrl(fileCacheUrl());
    m_chatVoiceSrv->setMyUsername(user);
    m_chatVoiceSrv->setFileCacheUrl(fileCacheUrl());
    m_transferManager->setMyUsername(user);
    m_transferManager->setFileCacheUrl(fileCacheUrl());
    m_client->unhandleOaAppManager()->setServerUrl(userCenterUrl());

    m_client->personalSettingsManager()->requestPersonalSettings();
    m_client->entManager()->requestEnts(QString());
    m_client->vcardManager()->load();
    m_client->avatarManager()->load();
    m_client->workerManager()->load();
    m_client->oauthManager()->requestOauth();
    m_client->groupManager()->requestGroupList();
    m_client->roomManager()->requestRoomList();
    m_client->stampsManager()->load();
    m_settings->load(user);
    m_loading = true;
    m_signinAnswerTimer->start(
        signinAnswerSeconds * m_client->configuration().millisecondsPerSecond());
    emit settingLoaded();
}

void Core::clientDisconnected()
{
    m_rosterModel->clientDisconnected();
    m_recentModel->clientDisconnected();
    const bool wasSignined = m_signined;
    // The server's end while the sign-in waited for its answers is as
    // transient as one after it.
    const bool wasLoading = m_loading || m_completing;
    if (m_signined)
        m_settings->saveInBackground(m_client->configuration().user());
    leaveSignedIn();
    keepHeldStanzas();
    // The connection's report of what it could not send came before its end.
    m_unsentChats.clear();
    m_unsentShakes.clear();
    closeDb();
    m_settings->stopPlaySound();

    // A session that ended by itself (the server closed the stream or shut
    // down, the keep-alive failed) is signed in again by the session's own
    // loop; after a socket error the reconnection manager retries. An end the
    // user asked for is not undone, nor a conflict: another client took the
    // resource, and signing in again would push it out in turn.
    const bool conflict = m_lastError == xmpp::QXmppClient::XmppStreamError
        && m_client->xmppStreamError() == QXmppStanza::Error::Conflict;
    if ((wasSignined || wasLoading) && !m_disconnectRequested && !m_loginRefused
        && m_lastError != xmpp::QXmppClient::SocketError && !conflict
        && !m_reconnectTimer->isActive()) {
        // After setOffline() the account says Offline and the user's own
        // choice waits in the backup status; signing in with Offline would
        // show the user online and lose that choice.
        if (m_account.status() != xmpp::QXmppPresence::Status::Offline)
            m_bakStatus = m_account.status();
        if (m_bakStatus != xmpp::QXmppPresence::Status::Offline) {
            m_loopTries = 0;
            startReconnectTimer();
        }
    }
}

// The inputs the gate waits for, in the order they are tested.
bool Core::isAllBackupInfoLoaded()
{
    if (!m_client->isConnected())
        return false;
    if (!m_client->avatarManager()->isLoaded())
        return false;
    if (!m_client->vcardManager()->isLoaded())
        return false;
    if (!m_client->workerManager()->isLoaded())
        return false;
    EntManager *ent = m_client->entManager();
    if (!ent->isStructReceived())
        return false;
    m_client->workerManager()->setMyWorkerId(ent->entStructModel()->myWorkerId());
    if (!m_client->rosterManager().isRosterReceived())
        return false;
    if (!m_client->roomManager()->isAllRoomReceived())
        return false;
    if (!m_client->oauthManager()->isOauthReceived())
        return false;
    return m_client->stampsManager()->isLoaded();
}

void Core::onOauthReceived(const Oauth &oauth)
{
    setOauth(oauth);
    backupInfoLoaded();
}

void Core::backupInfoLoaded()
{
    if (m_signined || m_completing || !isAllBackupInfoLoaded())
        return;
    completeSignin();
}

// For a company of tens of thousands each step of the completion is tens
// of milliseconds of work: one step per pass of the event loop, so that none
// holds it long. The requests keep their order on the wire.
void Core::completeSignin()
{
    m_completing = true;
    m_loading = false;
    EntStructModel *chart = m_client->entManager()->entStructModel();
    m_client->presenceManager()->setPresences(chart->getAllWorkerPresences());
    m_completion.companyIds = chart->allCompanyIds();
    m_client->companyInfoManager()->requestCompanyInfos(m_completion.companyIds);
    m_completion.workerIds = chart->allWorkerIds();
    m_client->workerManager()->checkWorkers(m_completion.workerIds);
    completeLater(&Core::checkProfilesAtSignin);
}

void Core::completeLater(void (Core::*step)())
{
    const quint64 run = m_completionRun;
    QTimer::singleShot(0, this, [this, run, step] {
        if (m_completing && run == m_completionRun && m_client->isConnected())
            (this->*step)();
    });
}

// The user names of the roster and the chart, the whole company, are gathered
// a part per pass; the roster manager's bare JIDs come sorted.
void Core::checkProfilesAtSignin()
{
    Completion &completion = m_completion;
    if (completion.userNames.isEmpty() && completion.nextName == 0) {
        completion.user = m_client->configuration().user();
        completion.rosterJids = m_client->rosterManager().getRosterBareJids();
        completion.chartNames = m_client->entManager()->entStructModel()->allWorkerUsernames();
    }
    const int rosterCount = completion.rosterJids.size();
    const int total = rosterCount + completion.chartNames.size();
    PassBudget budget;
    while (completion.nextName < total) {
        const int i = completion.nextName++;
        const QString name = i < rosterCount
            ? nameOfJid(completion.rosterJids.at(i), "Core::checkProfilesAtSignin", OwnUsersOnly)
            : completion.chartNames.at(i - rosterCount);
        if (!name.isEmpty() && !completion.seenNames.contains(name)) {
            completion.seenNames.insert(name);
            completion.userNames.append(name);
        }
        if (budget.used())
            break;
    }
    if (completion.nextName < total) {
        completeLater(&Core::checkProfilesAtSignin);
        return;
    }
    if (!completion.seenNames.contains(completion.user))
        completion.userNames.append(completion.user);
    discardOffThread(completion.seenNames);
    discardOffThread(completion.rosterJids);
    discardOffThread(completion.chartNames);
    m_client->vcardManager()->checkVCards(completion.userNames);
    m_client->avatarManager()->checkAvatars(completion.userNames);
    completeLater(&Core::requestStampsAtSignin);
}

void Core::requestStampsAtSignin()
{
    m_completion.stampsAsked = true;
    m_client->stampsManager()->requestStamps(
        m_completion.userNames, m_completion.userNames, m_completion.workerIds);
}

void Core::finishSignin()
{
    m_completing = false;
    m_client->contactStaffManager()->requestContactStaff(QString());
    m_client->unhandleOaAppManager()->requestUnhandleOaApp(
        m_completion.user, m_oauth.token, m_completion.companyIds, signinNoticeApps());
    discardOffThread(m_completion);

    if (m_settings->timeStamp() != 0) {
        xmpp::QXmppPresence presence(xmpp::QXmppPresence::Available);
        presence.status().setType(xmpp::QXmppPresence::Status::Type(m_account.status()));
        presence.status().setPriority(stampPresencePriority);
        presence.status().setStamp(m_settings->timeStamp());
        m_client->setClientPresence(presence);
    }

    m_anotherClientSignined = false;
    m_networkOffline = false;
    stopReconnect();
    m_signined = true;
    emit signined();

    takeKeptStanzas(m_client->configuration().user());
    replayHeld(&m_bufferedMessages);
}

QString Core::myUsername() const
{
    return m_client->isConnected() ? m_client->configuration().user() : QString();
}

bool Core::contiansUsername(const QString &userName) const
{
    if (userName.isEmpty())
        return false;
    return m_rosterModel->isContainsRoster(userName)
        || m_client->entManager()->entStructModel()->isContainUsername(userName);
}

QString Core::dispName(const QString &userName) const
{
    if (contiansUsername(userName)) {
        const EntStructModel *chart = m_client->entManager()->entStructModel();
        if (chart->isContainUsername(userName))
            return chart->workerName(userName);
        return rosterDispName(userName);
    }
    // Only what is cached: a name is never worth a request here.
    VCardManager *vcards = m_client->vcardManager();
    if (vcards->isVcardReceived(userName))
        return vcards->vCard(userName).nickname;
    return QString();
}

QString Core::rosterItemDispName(const QString &userName) const
{
    const QString noteName =
        m_client->rosterManager().getRosterEntry(userNameToBareJid(userName)).name();
    const QString nickname = m_client->vcardManager()->vCard(userName).nickname;
    if (!noteName.isEmpty() && !nickname.isEmpty())
        return QStringLiteral("%1(%2)").arg(noteName, nickname);
    if (!noteName.isEmpty())
        return noteName;
    if (!nickname.isEmpty())
        return nickname;
    return tr("Member %1").arg(userName);
}

QString Core::myName() const
{
    return m_client->vcardManager()->vCard(QString()).name;
}

void Core::moveRosterTo(const QString &userName, const QString &group)
{
    m_rosterModel->moveRosterTo(userName, group);
    m_client->moveRosterTo(userNameToBareJid(userName), group);
}

void Core::updateRoster(const QString &userName, const QString &name, const QString &group)
{
    m_client->updateRoster(userNameToBareJid(userName), name, group);
}

qint64 Core::groupMessageLocalStamp(const QString &) const
{
    return 0;
}

void Core::setGroupMessageLocalStamp(const QString &, qint64)
{}

// The group names are also the keys the contact list files contacts under:
// translated in the one context the instance program's catalogue gives them,
// so that whoever makes or looks one up gets the same text.
QString Core::friendsGroupName()
{
    return qobjectText("Friends");
}

QString Core::strangerGroupName()
{
    return qobjectText("Strangers");
}

QString Core::blackListGroupName()
{
    return qobjectText("Black list");
}

QString Core::contactStaffGroupName()
{
    return qobjectText("Contact staffs");
}

QString Core::md5Passwd() const
{
    return md5(m_account.passwd());
}

QIcon Core::logoIcon() const
{
    return QIcon(statusPicture("logo", m_account.status()));
}

QString Core::xmppServerHost()
{
    return serverNames().xmppServerHost;
}

void Core::setXmppServerHost(const QString &host)
{
    serverNames().xmppServerHost = host;
}

QString Core::socks5ProxyHost()
{
    return serverNames().socks5ProxyHost;
}

void Core::setSocks5ProxyHost(const QString &host)
{
    serverNames().socks5ProxyHost = host;
}

QString Core::proxyPublicAddress()
{
    return serverNames().proxyPublicAddress;
}

void Core::setProxyPublicAddress(const QString &address)
{
    serverNames().proxyPublicAddress = address;
}

QString Core::xmppDomain()
{
    return serverNames().xmppDomain;
}

void Core::setXmppDomain(const QString &domain)
{
    serverNames().xmppDomain = domain;
}

QString Core::groupServiceHost()
{
    return serverNames().groupServiceHost;
}

void Core::setGroupServiceHost(const QString &host)
{
    serverNames().groupServiceHost = host;
}

QString Core::roomServiceHost()
{
    return serverNames().roomServiceHost;
}

void Core::setRoomServiceHost(const QString &host)
{
    serverNames().roomServiceHost = host;
}

QUrl Core::fileCacheUrl()
{
    return serverNames().fileCacheUrl;
}

void Core::setFileCacheUrl(const QUrl &url)
{
    serverNames().fileCacheUrl = url;
}

QUrl Core::userCenterUrl()
{
    return serverNames().userCenterUrl;
}

void Core::setUserCenterUrl(const QUrl &url)
{
    serverNames().userCenterUrl = url;
}

QString Core::downloadSiteUrl()
{
    return serverNames().downloadSiteUrl;
}

void Core::setDownloadSiteUrl(const QString &url)
{
    serverNames().downloadSiteUrl = url;
}

qint64 Core::serverTimeOffset() const
{
    return m_client->configuration().serverTimeOffset();
}

ChatMessage::_ChatStyle Core::chatTextStyle() const
{
    ChatMessage::_ChatStyle style;
    style.bold = m_settings->isChatTextBold();
    style.italic = m_settings->isChatTextItalic();
    style.underline = m_settings->isChatTextUnderline();
    style.fontFamily = m_settings->chatTextFont();
    style.fontSize = m_settings->chatTextFontSize();
    style.color = m_settings->chatTextClr();
    return style;
}

QString Core::voiceDir() const
{
    return voiceDir(sessionUserName());
}

QString Core::downloadSite() const
{
    return downloadSiteUrl();
}

QString Core::userNameToBareJid(const QString &userName)
{
    if (userName.contains(QLatin1Char('@')))
        return userName;
    const QString domain = xmppDomain();
    // "bob@" would be sent on as an address; no address at all is safer.
    if (domain.isEmpty()) {
        qWarning("Core::userNameToBareJid: no XMPP domain is set; \"%s\" has no server",
            qUtf8Printable(userName));
        return QString();
    }
    return userName + QLatin1Char('@') + domain;
}

QString Core::nameOfJid(
    const QString &jid, const char *caller, JidNames names, const QString &ownDomain)
{
    if (jid.isEmpty())
        return QString();
    const xmpp::Jid parts(jid);
    const QString &user = parts.local();
    const bool own = parts.isValid() && !ownDomain.isEmpty()
        && parts.domain().compare(ownDomain, Qt::CaseInsensitive) == 0;
    if (parts.isValid() && !user.isEmpty() && (own || names == AnyServer))
        return own ? user : parts.bare();
    if (caller)
        qWarning("%s: ignored %s: %s", caller, qUtf8Printable(jid.left(256)),
            !parts.isValid()     ? "not an address"
                : user.isEmpty() ? "a server, no user"
                                 : "a user of another server");
    return QString();
}

void Core::helperToXmlAddTextElement(
    QXmlStreamWriter *writer, const QString &name, const QString &value)
{
    ::helperToXmlAddTextElement(writer, name, value);
}

namespace {

// A group or room JID is one whose domain is the service host: a host found
// anywhere else in the JID ("mallory@evil.<host>", a user whose name holds
// the host) is not the service.
bool isServiceJid(const QString &jid, const QString &host)
{
    if (host.isEmpty())
        return false;
    const xmpp::Jid parts(jid);
    return parts.isValid() && !parts.local().isEmpty()
        && parts.domain().compare(host, Qt::CaseInsensitive) == 0;
}

} // namespace

bool Core::isGroupJid(QString jid)
{
    return isServiceJid(jid, groupServiceHost());
}

bool Core::isRoomJid(QString jid)
{
    return isServiceJid(jid, roomServiceHost());
}

QString Core::settingsDir(const QString &accountName)
{
    return DataPaths::accountDir(accountName);
}

QString Core::accountsFileName()
{
    return DataPaths::dataDir() + QStringLiteral("accounts.xml");
}

QString Core::databaseFileName(const QString &accountName)
{
    const QString dir = settingsDir(accountName);
    return dir.isEmpty() ? QString() : dir + QStringLiteral("data.dat");
}

QString Core::vCardDir(const QString &accountName)
{
    return DataPaths::accountSubDir(accountName, QStringLiteral("vCard"));
}

QString Core::workerDir(const QString &accountName)
{
    return DataPaths::accountSubDir(accountName, QStringLiteral("worker"));
}

QString Core::imageDir(const QString &accountName)
{
    return DataPaths::accountSubDir(accountName, QStringLiteral("image"));
}

QString Core::voiceDir(const QString &accountName)
{
    return DataPaths::accountSubDir(accountName, QStringLiteral("voice"));
}

QString Core::roomAvatarDir(const QString &accountName)
{
    return DataPaths::accountSubDir(accountName, QStringLiteral("roomAvatar"));
}

QString Core::tempDir(const QString &accountName)
{
    return DataPaths::accountSubDir(accountName, QStringLiteral("temp"));
}

QString Core::appDir()
{
    return QCoreApplication::applicationDirPath();
}

QString Core::toolsDir()
{
    return appDir() + QStringLiteral("/tools/");
}

QString Core::soundDir()
{
    return appDir() + QStringLiteral("/sound/");
}

QString Core::md5(const QString &text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Md5).toHex());
}

QString Core::getGuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QByteArray Core::calculateXor(const QByteArray &data, const QByteArray &key)
{
    return AccountsCache::calculateXor(data, key);
}

QString Core::fileSizeToString(qint64 size)
{
    if (size <= 0)
        return QStringLiteral("0KB");
    const double gb = 1073741824.0;
    const double mb = 1048576.0;
    const double kb = 1024.0;
    if (size >= 1073741824)
        return QString::asprintf("%.2fGB", size / gb);
    if (size >= 1048576)
        return QString::asprintf("%.2fMB", size / mb);
    if (size >= 1024)
        return QString::asprintf("%.2fKB", size / kb);
    return QString::asprintf("%.3fKB", size / kb);
}

QString Core::statusToStr(int status)
{
    switch (status) {
    case Online:
        return qobjectText("Online");
    case Away:
    case XA:
        return qobjectText("Away");
    case DND:
        return qobjectText("Busy");
    default:
        return qobjectText("Offline");
    }
}

QString Core::genderString(int gender)
{
    const int female = 2;
    return gender == female ? qobjectText("Female") : qobjectText("Male");
}

QPixmap Core::statusIcon(int status)
{
    const QPixmap picture(statusPicture("status", status));
    return picture.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage Core::grayImage(const QImage &image)
{
    if (image.isGrayscale())
        return image.copy();
    // A palette image would take the grey value as a palette index: give it
    // true colours first.
    QImage grey = image.depth() <= 8 ? image.convertToFormat(QImage::Format_RGB32) : image.copy();
    for (int x = 0; x < grey.width(); ++x) {
        for (int y = 0; y < grey.height(); ++y) {
            const QRgb pixel = grey.pixel(x, y);
            const int value = (qRed(pixel) * 11 + qGreen(pixel) * 16 + qBlue(pixel) * 5) / 32;
            grey.setPixel(x, y, qRgb(value, value, value));
        }
    }
    return grey;
}

QImage Core::getImageFromByteArray(const QByteArray &data)
{
    return ImageUtils::decode(data, "Core::getImageFromByteArray");
}

QByteArray Core::getImageByteArray(const QImage &image, const char *format)
{
    return AccountsCache::getImageByteArray(image, format);
}

QIcon Core::fileIcon(const QString &suffix)
{
    // The suffix usually comes from a peer's file name: only its last part is
    // used, so that it can never name a file outside the data folder.
    const QString leaf = QFileInfo(suffix).fileName();
    const QString name = QStringLiteral("temp.") + leaf;
    const QString dir = settingsDir();
    if (!FileUtils::isSafeLeafName(leaf) || dir.isEmpty())
        return QFileIconProvider().icon(QFileIconProvider::File);
    const QString path = dir + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.close();
    const QIcon icon = QFileIconProvider().icon(QFileInfo(path));
    QFile::remove(path);
    return icon;
}

QString Core::documentImagePath(const QTextCharFormat &format)
{
    if (!format.isImageFormat())
        return QString();
    const QString name = format.toImageFormat().name();
    if (name.isEmpty() || !QFileInfo::exists(name))
        return QString();
    return name;
}

namespace {

// A picture of the chat view, which may be a peer's download: read, and told
// a picture the client reads by its first bytes. Judging it whole walks the
// file, which is left to a worker (ImageDecoder::judge()).
bool readChatPicture(const QString &path, QByteArray *bytes, const char *caller)
{
    if (path.isEmpty() || !FileUtils::readFile(path, bytes, ChatImageSrv::maxImageBytes))
        return false;
    if (!ImageUtils::formatOf(*bytes).isEmpty())
        return true;
    qWarning("%s: refused a picture that is not PNG, JPEG or GIF", caller);
    return false;
}

// The picture as it came when the name asks for its format (Qt writes no
// GIF, and a JPEG would lose by being encoded again); else decoded and
// encoded in the format the name asks for. Either goes through the one
// writer: Qt's own would write through a link at the name.
void writePicture(const QByteArray &bytes, const QString &target)
{
    QByteArray wanted = QFileInfo(target).suffix().toLower().toLatin1();
    if (wanted == "jpg")
        wanted = "jpeg";
    QByteArray encoded = bytes;
    if (!wanted.isEmpty() && wanted != ImageUtils::formatOf(bytes)) {
        const QImage image =
            ImageUtils::decode(bytes, "Core::saveImage", nullptr, ImageUtils::KeepSize);
        encoded.clear();
        QBuffer buffer(&encoded);
        if (image.isNull() || !buffer.open(QIODevice::WriteOnly)
            || !image.save(&buffer, wanted.constData()))
            encoded.clear();
    }
    const bool written =
        !encoded.isEmpty() && FileUtils::writeAtomically(target, encoded, FileUtils::Shared);
    if (!written)
        qWarning("Core::saveImage: cannot write %s", qPrintable(target));
}

} // namespace

bool Core::openDocumentImage(const QTextCharFormat &format)
{
    const QString path = documentImagePath(format);
    if (path.isEmpty())
        return false;
    // The name comes from the chat view and may be any file; the desktop would
    // run what it knows how to run. Only a picture the client reads is opened.
    QByteArray bytes;
    if (!FileUtils::readFile(path, &bytes, ChatImageSrv::maxImageBytes)
        || ImageUtils::formatOf(bytes).isEmpty()) {
        qWarning("Core::openDocumentImage: not an image: %s", qPrintable(path));
        return false;
    }
    ImageDecoder::judge(
        bytes, "Core::openDocumentImage", QCoreApplication::instance(), [path](bool accepted) {
            if (accepted)
                QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        });
    return true;
}

bool Core::copyImage(const QString &path)
{
    QByteArray bytes;
    if (!readChatPicture(path, &bytes, "Core::copyImage"))
        return false;
    // The picture goes as it came, under its own type: decoded, a photo
    // would take a hundred megabytes and lose nothing by staying encoded. The
    // newest copy is the one the clipboard keeps.
    static quint64 copies = 0;
    const quint64 copy = ++copies;
    ImageDecoder::judge(
        bytes, "Core::copyImage", QCoreApplication::instance(), [bytes, copy](bool accepted) {
            if (!accepted || copy != copies)
                return;
            auto *data = new QMimeData;
            data->setData(QLatin1String("image/") + ImageUtils::formatOf(bytes), bytes);
            QGuiApplication::clipboard()->setMimeData(data);
        });
    return true;
}

void Core::setSaveFileAsker(const SaveFileAsker &asker)
{
    saveFileAsker() = asker ? asker : SaveFileAsker(askSaveFileName);
}

bool Core::saveImage(const QString &path, const QString &suffix)
{
    QByteArray bytes;
    if (!readChatPicture(path, &bytes, "Core::saveImage"))
        return false;
    const QString suggested = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)
        + QStringLiteral("/image.") + (suffix.isEmpty() ? QStringLiteral("png") : suffix);
    const QString target =
        saveFileAsker()(tr("Save Image"), suggested, tr("Images (*.png *.gif *.jpg)"));
    if (target.isEmpty())
        return false;
    ImageDecoder::run([bytes, target] {
        if (ImageUtils::isAcceptable(bytes, "Core::saveImage"))
            writePicture(bytes, target);
    });
    return true;
}

bool Core::urlsContainsFiles(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        const QString local = url.toLocalFile();
        if (!local.isEmpty() && QFileInfo(local).isFile())
            return true;
    }
    return false;
}

bool Core::isValidMobile(const QString &text)
{
    static const QStringList prefixes = {QStringLiteral("130"), QStringLiteral("131"),
        QStringLiteral("132"), QStringLiteral("133"), QStringLiteral("134"), QStringLiteral("135"),
        QStringLiteral("136"), QStringLiteral("137"), QStringLiteral("138"), QStringLiteral("139"),
        QStringLiteral("145"), QStringLiteral("147"), QStringLiteral("150"), QStringLiteral("151"),
        QStringLiteral("152"), QStringLiteral("153"), QStringLiteral("155"), QStringLiteral("156"),
        QStringLiteral("157"), QStringLiteral("158"), QStringLiteral("159"), QStringLiteral("180"),
        QStringLiteral("181"), QStringLiteral("182"), QStringLiteral("183"), QStringLiteral("185"),
        QStringLiteral("186"), QStringLiteral("187"), QStringLiteral("188"), QStringLiteral("189")};
    return text.size() == 11 && prefixes.contains(text.left(3));
}

bool Core::isValidEmail(const QString &text)
{
    static const QRegularExpression email(QStringLiteral("^[^@]+@[^@]+$"));
    return email.match(text).hasMatch();
}

bool Core::isValidPasswd(const QString &text)
{
    static const QRegularExpression passwd(QStringLiteral("\\A[a-zA-Z0-9]{6,15}\\z"));
    return passwd.match(text).hasMatch();
}

bool Core::isValidAccount(const QString &text)
{
    return isValidMobile(text) || isValidEmail(text);
}

int Core::urlStartIndex(const QString &text, QString &prefix)
{
    static const QString starts[] = {
        QStringLiteral("www."), QStringLiteral("http://"), QStringLiteral("https://")};
    int best = -1;
    for (const QString &start : starts) {
        const int at = text.indexOf(start, 0, Qt::CaseInsensitive);
        if (at >= 0 && (best < 0 || at < best)) {
            best = at;
            prefix = start;
        }
    }
    return best;
}

int Core::urlEndIndex(const QString &text, int start)
{
    if (start < 0)
        start = 0;
    for (int i = start; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return i;
    }
    return -1;
}

bool Core::isHttpUrl(const QString &text, const QString &prefix)
{
    if (!text.startsWith(prefix))
        return false;
    const QString rest = text.mid(prefix.size());
    if (rest.isEmpty())
        return false;
    for (const QChar c : rest) {
        if (c.unicode() >= 255)
            return false;
    }
    return true;
}

QString Core::replacedNewLine(const QString &text, const QString &replacement)
{
    static const QRegularExpression lineBreak(QStringLiteral("(\r\n|\r|\n)"));
    QString result = text;
    return result.replace(lineBreak, replacement);
}

QString Core::wrapText(const QFont &font, const QString &text, int width)
{
    if (text.isEmpty())
        return text;
    const QFontMetrics metrics(font);
    QStringList lines;
    int lineStart = 0;
    int sum = 0;
    int i = 0;
    while (i < text.size()) {
        // A surrogate pair is one character: cutting between its halves would
        // leave two broken lines.
        const int length =
            (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ? 2
            : 1;
        sum += metrics.horizontalAdvance(text.mid(i, length));
        i += length;
        if (sum >= width) {
            lines.append(text.mid(lineStart, i - lineStart));
            lineStart = i;
            sum = 0;
        }
    }
    if (lineStart < text.size())
        lines.append(text.mid(lineStart));
    return lines.join(QLatin1Char('\n'));
}
