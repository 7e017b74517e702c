#ifndef VELTO_SESSION_CORE_H
#define VELTO_SESSION_CORE_H

#include "core_global.h"
#include "messaging/backpushmessage.h"
#include "messaging/chatmessage.h"
#include "messaging/messagecontext.h"
#include "messaging/noticemessage.h"
#include "messaging/shakemessage.h"
#include "messaging/transfermessage.h"
#include "messaging/transfertipmessage.h"
#include "messaging/voicetipmessage.h"
#include "session/account.h"
#include "session/oauth.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppmessage.h"
#include "xmpp/xmpppresence.h"

#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QFont;
class QTimer;
class QXmlStreamWriter;
class QTextCharFormat;
class ChatImageSrv;
class ChatVoiceSrv;
class ClientSettings;
class DB;
class RecentModel;
class RosterModel;
class FileTransfer;
class TransferManager;
class XmppClient;

namespace xmpp {
class QXmppTransferJob;
}

// The root object of a session, one per process: it owns the XMPP client and
// the session-wide services. It also carries the helpers that the whole
// client shares: JIDs, per-user folders, digests, presence texts and icons,
// image and clipboard helpers, input validation, URLs and wrapping.
//
// It is also what the message kinds know of the session (MessageContext):
// the server's clock offset, the user's chat style, voice folder and the
// download address.
class CORE_EXPORT Core : public QObject, public MessageContext
{
    Q_OBJECT

public:
    using _Oauth = Oauth;

    // The first Core made becomes the process-wide one; everything it builds
    // may call instance() during its construction and gets this same object.
    explicit Core(QObject *parent = nullptr);
    ~Core() override;
    // Creates the Core with no parent on first use; never deleted by the
    // library.
    static Core *instance();

    Account &account() { return m_account; }
    void setAccount(const Account &account);
    QString accountName() const { return m_account.accountName(); }

    XmppClient *client() const { return m_client; }
    ClientSettings *settings() const { return m_settings; }
    RosterModel *rosterModel() const { return m_rosterModel; }
    RecentModel *recentModel() const { return m_recentModel; }
    ChatImageSrv *chatImageSrv() const { return m_chatImageSrv; }
    ChatVoiceSrv *chatVoiceSrv() const { return m_chatVoiceSrv; }
    TransferManager *transferManager() const { return m_transferManager; }
    // Null while not connected, and when the store's file could not be
    // opened.
    DB *db() const;

    // The configuration's user name while connected, else empty.
    QString myUsername() const;
    bool isSignined() const { return m_signined; }
    bool isNetworkOffline() const { return m_networkOffline; }
    void setNetworkOffline(bool offline) { m_networkOffline = offline; }
    bool isAnotherClientSignined() const { return m_anotherClientSignined; }
    void setAnotherClientSignined(bool on) { m_anotherClientSignined = on; }
    void setBakStatus(int status) { m_bakStatus = status; }
    Oauth oauth() const { return m_oauth; }
    void setOauth(const Oauth &oauth) { m_oauth = oauth; }

    // Sign-in and status.
    void signin(const Account &account);
    void signout();
    void cancelSignin();
    void signinAgain();
    void setOffline();
    void stopReconnect();

    // Messages.
    void sendChatMessage(const ChatMessage &message, xmpp::QXmppMessage::Type type);
    ShakeMessage sendShake(const QString &userName);
    void insertTransferMsgToDB(const TransferMessage &message);

    // Contacts and subscriptions.
    void addRoster(const QString &userName, const QString &text);
    void subscribed(const QString &userName);
    void unsubscribe(const QString &userName);
    void unsubscribed(const QString &userName, const QString &text);
    void removeRoster(const QString &userName);
    void subscriptionRemove(const QString &userName);
    void setRosterNoteName(const QString &userName, const QString &noteName);
    QString rosterDispName(const QString &userName) const;
    QString workerDispNameByUsername(const QString &userName) const;
    QString myName() const;

    // File-transfer tips: each tells the peer how a transfer goes.
    void cancelTransferJob(const QString &jid, const QString &fileName, const QString &fileSize);
    void cancelTransferJob(const QString &jid, const QString &sid);
    void startOfflineTransfer(FileTransfer *transfer);
    void startOfflineTransfer(const QString &jid, const QString &sid);
    void startServerTransfer(FileTransfer *transfer);
    void sendServerTransferProcess(FileTransfer *transfer);
    void requestServerTransfer(const QString &userName, const QString &fileName, qint64 size);
    void sendOfflineFileDone(FileTransfer *transfer);
    void recieveOfflineFileDone(const QString &userName, const QString &fileName, qint64 size);
    void cancelRecieveOfflineFile(const QString &userName, const QString &fileName, qint64 size);
    xmpp::QXmppTransferJob *createTransferJob(const QString &userName, const QString &filePath);
    xmpp::QXmppTransferJob *sendFile(const QString &userName, const QString &filePath);

    // MessageContext
    qint64 serverTimeOffset() const override;
    ChatMessage::_ChatStyle chatTextStyle() const override;
    QString voiceDir() const override;
    QString downloadSite() const override;

    // Contact helpers the managers of the directory and contacts call.
    bool contiansUsername(const QString &userName) const;
    QString dispName(const QString &userName) const;
    QString rosterItemDispName(const QString &userName) const;
    void moveRosterTo(const QString &userName, const QString &group);
    void updateRoster(const QString &userName, const QString &name, const QString &group);
    // Local stamps of group history are not kept: always 0, and setting one
    // does nothing.
    qint64 groupMessageLocalStamp(const QString &jid) const;
    void setGroupMessageLocalStamp(const QString &jid, qint64 stamp);

    static QString friendsGroupName();
    static QString strangerGroupName();
    static QString blackListGroupName();
    static QString contactStaffGroupName();

    QString md5Passwd() const;
    // The tray icon for the account's status.
    QIcon logoIcon() const;

    // The server names are settings of the deployment; nothing is built in.
    // They are read once at start-up; the client copies host and domain into
    // its configuration when it is built.
    static QString xmppServerHost();
    static void setXmppServerHost(const QString &host);
    static QString socks5ProxyHost();
    static void setSocks5ProxyHost(const QString &host);
    static QString proxyPublicAddress();
    static void setProxyPublicAddress(const QString &address);
    static QString xmppDomain();
    static void setXmppDomain(const QString &domain);
    static QString groupServiceHost();
    static void setGroupServiceHost(const QString &host);
    static QString roomServiceHost();
    static void setRoomServiceHost(const QString &host);
    // The HTTP services beside the XMPP server: the file cache (images, voice
    // clips, offline files), the user centre (office-notice counts) and the
    // download site named to peers that cannot show an emoticon. The services
    // get them, with the user name, at every sign-in.
    static QUrl fileCacheUrl();
    static void setFileCacheUrl(const QUrl &url);
    static QUrl userCenterUrl();
    static void setUserCenterUrl(const QUrl &url);
    static QString downloadSiteUrl();
    static void setDownloadSiteUrl(const QString &url);

    static QString userNameToBareJid(const QString &userName);
    // The one name under which the client shows and keeps whoever a JID from
    // outside names (a sender, a subscriber, the owner of a picture): a user
    // of the own domain by the user name; anyone on another server by the
    // bare JID, so that neither the name nor an answer to it
    // (userNameToBareJid) reaches a namesake on the own server. A JID
    // without a user part is a server, never a user: empty, with a warning
    // naming the caller. Where only user names can be kept (OwnUsersOnly:
    // the caches of cards and pictures, the presences of colleagues), anyone
    // on another server is empty too, with the same warning. A caller that
    // looks again at JIDs it has warned about passes no name: no warning.
    enum JidNames { AnyServer, OwnUsersOnly };
    static QString nameOfJid(const QString &jid, const char *caller, JidNames names = AnyServer,
        const QString &ownDomain = xmppDomain());
    static bool isGroupJid(QString jid);
    static bool isRoomJid(QString jid);

    // Writes <name>value</name>, or <name/> when the value is empty: the
    // element is always there.
    static void helperToXmlAddTextElement(
        QXmlStreamWriter *writer, const QString &name, const QString &value);

    // Folders end with the platform separator and are created when missing.
    // An account name that cannot be a folder name gives empty paths.
    static QString settingsDir(const QString &accountName = QString());
    static QString accountsFileName();
    static QString databaseFileName(const QString &accountName);
    static QString vCardDir(const QString &accountName);
    static QString workerDir(const QString &accountName);
    static QString imageDir(const QString &accountName);
    static QString voiceDir(const QString &accountName);
    static QString roomAvatarDir(const QString &accountName);
    static QString tempDir(const QString &accountName);
    static QString appDir();
    static QString toolsDir();
    static QString soundDir();

    static QString md5(const QString &text);
    static QString getGuid();
    static QByteArray calculateXor(const QByteArray &data, const QByteArray &key);

    static QString fileSizeToString(qint64 size);
    static QString statusToStr(int status);
    static QString genderString(int gender);
    static QPixmap statusIcon(int status);

    static QImage grayImage(const QImage &image);
    static QImage getImageFromByteArray(const QByteArray &data);
    static QByteArray getImageByteArray(const QImage &image, const char *format);
    static QIcon fileIcon(const QString &suffix);

    static QString documentImagePath(const QTextCharFormat &format);
    static bool openDocumentImage(const QTextCharFormat &format);
    // The picture goes to the clipboard once decoded, off the main thread;
    // false when the file is not a picture the client reads.
    static bool copyImage(const QString &path);
    // Asks where to save a copy of the picture, which is written off the
    // main thread (a failure is warned of); true when a name was given.
    static bool saveImage(const QString &path, const QString &suffix);
    // Asks the user for a file to save to; empty when cancelled. The default
    // shows a save-file dialog in a widget application; tests install their
    // own so that nothing waits on a modal dialog. Null restores the default.
    using SaveFileAsker = std::function<QString(
        const QString &caption, const QString &suggested, const QString &filter)>;
    static void setSaveFileAsker(const SaveFileAsker &asker);
    static bool urlsContainsFiles(const QList<QUrl> &urls);

    static bool isValidMobile(const QString &text);
    static bool isValidEmail(const QString &text);
    static bool isValidPasswd(const QString &text);
    static bool isValidAccount(const QString &text);

    static int urlStartIndex(const QString &text, QString &prefix);
    static int urlEndIndex(const QString &text, int start);
    static bool isHttpUrl(const QString &text, const QString &prefix);

    static QString replacedNewLine(const QString &text, const QString &replacement);
    static QString wrapText(const QFont &font, const QString &text, int width);

public slots:
    void reconnect();
    void setStatus(int status);
    void reconnectNow();
    void cancelReconnect();
    void xmppMessageReceived(const xmpp::QXmppMessage &message, bool historyMessage = false);
    void postImgDone(const QString &friendUserName, const QString &fileName, bool ok);
    void onPresenceReceived(const xmpp::QXmppPresence &presence);

signals:
    void signinStarted();
    void signined();
    void chatMessageRecieved(const ChatMessage &message, bool historyMessage);
    void webServerSignined(int status);
    void clientError(xmpp::QXmppClient::Error err);
    void transferRecieved(xmpp::QXmppTransferJob *job);
    void transferTipRecieved(const TransferTipMessage &message);
    void shakeRecieved(const ShakeMessage &message);
    void noticeMessageReceived(const NoticeMessage &message);
    void backPushMessageReceived(const BackPushMessage &message);
    void subscribeReceived(const QString &username, const QString &info);
    void subscribedReceived(const QString &username);
    void unsubscribedReceived(const QString &username, const QString &info);
    void workerVCardReceived(const QString &workerId);
    void presenceReceived(const xmpp::QXmppPresence &presence);
    void voiceMsgRecieved(const VoiceTipMessage &message, bool historyMessage);
    void settingLoaded();
    // The sign-in cannot finish: the server refused one of the requests it
    // waits for ("jabber:iq:roster", "jabber:iq:ent-struct"; a result without
    // the payload asked for is a refusal), or left one of them unanswered for
    // four minutes after the connection ("jabber:iq:ent" and
    // "jabber:iq:ent-struct" for the chart, "jabber:iq:roster",
    // "jabber:iq:room:get", "jabber:iq:oauth"), named by its namespace; or a
    // phase of the login passed its limit ("connect", "TLS",
    // "authentication", "binding", "session"). The session has ended the
    // connection and does not sign in again by itself.
    void signinFailed(const QString &request);
    // A chat or a shake of the user's never reached the server: the
    // connection went first (an account switch, a sign-out to a server that
    // stopped reading, a lost connection), or there was none. Its stored row
    // is marked not sent (Message::isNotSent()). Told on a later pass of
    // the event loop than the send.
    void chatMessageNotSent(const ChatMessage &message);
    void shakeNotSent(const ShakeMessage &message);

private slots:
    void clientConnected();
    void clientDisconnected();
    void backupInfoLoaded();
    void autoSubscribed();
    void onEntStructReceived();
    void onContactStaffReceived();
    void onHistoryMessageReceived(const QString &jid, bool more, qint64 earlier, qint64 later);
    void onAllGroupReceived();
    void onVoiceMsgReceived(const VoiceTipMessage &message, bool historyMessage);
    void onOauthReceived(const Oauth &oauth);
    void onClientError(xmpp::QXmppClient::Error err);
    void onLoginRefused();
    void onPacketsNotSent(const QStringList &ids);
    void onSigninRequestRefused(const QString &request);
    void onSigninAnswerTimeout();

private:
    // The connections between the members, in one ordered place.
    void connectMembers();
    bool isAllBackupInfoLoaded();
    // The completion's steps, each on its own pass of the event loop.
    void completeSignin();
    void completeLater(void (Core::*step)());
    void checkProfilesAtSignin();
    void requestStampsAtSignin();
    void finishSignin();
    void checkPlayOnlineSound(const xmpp::QXmppPresence &presence);
    // Whether every group is known, so that group stanzas can be handled.
    bool isAllGroupReceived() const;
    // Sends a payload stanza of this session: from the configuration's JID,
    // a clone of the message as its payload, an id of its own. The id; empty
    // when it could not be sent.
    QString sendPayload(const QString &to, const Message &message, xmpp::QXmppMessage::Type type,
        const QDateTime &stamp);
    // A message of the user's, stored as sent: followed until it has left,
    // or marked not sent when it cannot have.
    void followSent(const QString &id, const Message &message);
    void markNotSent(const Message &message);
    void sendTransferTip(const QString &to, const TransferTipMessage &tip);
    void sendSidTip(const QString &jid, const QString &sid, TransferTipMessage::TipType type);
    void sendFileTip(const QString &userName, const QString &fileName, qint64 size,
        TransferTipMessage::TipType type);
    static TransferTipMessage tipFromTransfer(
        const FileTransfer *transfer, TransferTipMessage::TipType type);
    // Walks one page of a group's or room's history back to its local stamp;
    // returns the more flag and earliest stamp the walk leaves.
    void walkHistory(
        const QList<xmpp::QXmppMessage> &messages, qint64 localStamp, bool *more, qint64 *earlier);
    template<typename Model>
    void walkTeamHistory(Model *model, const QString &jid,
        const QList<xmpp::QXmppMessage> &messages, bool more, qint64 earlier);
    // How a stanza is handled: delivered (stored and announced), only stored
    // (the session ends before it could be announced), or only announced (it
    // was stored when an earlier session ended).
    enum Handling { Deliver, StoreOnly, AnnounceStored };
    // One stanza through the filters, the holding back and the handling of
    // its kind.
    void handleStanza(
        const xmpp::QXmppMessage &message, bool historyMessage, Handling handling = Deliver);
    void handleChatMessage(const xmpp::QXmppMessage &stanza, const Message::Payload &payload,
        const QString &friendName, bool historyMessage, Handling handling);
    // The message sound of a received message: once per delivery of many.
    void playMessageSound();
    // Warns that a sender's message was dropped, and why: once per sender
    // and reason for the life of the session, so that whoever sends many
    // such messages is named once and fills no log.
    void warnDroppedOnce(const QString &from, const QString &reason);
    // A held stanza keeps whether it came with the server's history, so that
    // its replay is not taken for a live message.
    // One kept at the end of a session was stored then, and is only
    // announced.
    struct HeldStanza
    {
        xmpp::QXmppMessage stanza;
        bool history = false;
        bool stored = false;
    };
    void hold(
        QList<HeldStanza> *list, const xmpp::QXmppMessage &message, bool history, bool stored);
    void keepHeldStanzasOfOtherAccount(const QString &userName);
    // The session ends with stanzas held or waiting: their chats go to their
    // account's store, and all of them are kept to be announced at that
    // account's next sign-in.
    void keepHeldStanzas();
    // Those kept for this account, taken to be announced now.
    void takeKeptStanzas(const QString &userName);
    void replayHeld(QList<HeldStanza> *held);
    void forgetKeptFile();
    // Handles the stanzas of m_pending within the pass's budget (a short
    // list whole), and leaves the rest for the next turns of the event loop.
    void deliverPending();
    void closeDb();
    void startReconnectTimer();
    // A sign-in as the user's, but one of the automatic ones: what holds
    // automatic sign-ins back holds on.
    void startSignin(const Account &account);
    void endOldConnection();
    void leaveSignedIn();
    void failSignin(const QString &request);
    QString unansweredSigninRequest() const;
    QString sessionUserName() const;

    Account m_account;
    XmppClient *m_client = nullptr;
    RosterModel *m_rosterModel = nullptr;
    RecentModel *m_recentModel = nullptr;
    ClientSettings *m_settings = nullptr;
    ChatImageSrv *m_chatImageSrv = nullptr;
    ChatVoiceSrv *m_chatVoiceSrv = nullptr;
    TransferManager *m_transferManager = nullptr;
    DB *m_db = nullptr;
    bool m_anotherClientSignined = false;
    bool m_networkOffline = false;
    int m_bakStatus = 1; // Online until the user goes offline once
    QTimer *m_reconnectTimer = nullptr;
    // Runs while the sign-in waits for the gate's answers.
    QTimer *m_signinAnswerTimer = nullptr;
    bool m_signined = false;
    // The connection is up and the sign-in road has asked for what the gate
    // waits for; until the completion starts or the connection ends.
    bool m_loading = false;
    // The completion runs over several passes of the event loop; a sign-in,
    // a sign-out or an end of the connection in between drops the rest.
    bool m_completing = false;
    quint64 m_completionRun = 0;
    // What the steps hand on to each other.
    struct Completion
    {
        QString user;
        QStringList companyIds;
        QStringList userNames;
        QStringList workerIds;
        // The names being gathered: roster JIDs, then the chart's user
        // names, up to nextName.
        QStringList rosterJids;
        QStringList chartNames;
        int nextName = 0;
        QSet<QString> seenNames;
        // The stamps request is on its way; finishSignin follows it.
        bool stampsAsked = false;
    };
    Completion m_completion;
    Oauth m_oauth;
    // Bare JIDs whose subscription request is accepted after a pause; the
    // values are always empty.
    QMap<QString, QString> m_pendingSubscriptions;
    // Chat stanzas that came before sign-in completed, group and room stanzas
    // that came before every group was known; in arrival order.
    QList<HeldStanza> m_bufferedMessages;
    QList<HeldStanza> m_bufferedGroupMessages;
    // Held stanzas being replayed and history pages being walked, handled a
    // slice at a time so that a long one never freezes the session; a stanza
    // that arrives meanwhile waits behind them, so the order holds.
    QList<HeldStanza> m_pending;
    bool m_delivering = false;
    // Goes on with m_pending at the timers' next turn, so that no pass of
    // the event loop handles two slices (posted events may come twice in
    // one pass, timers once).
    QTimer *m_deliveryTimer = nullptr;
    // The message sound played during the current delivery of m_pending.
    bool m_deliverySounded = false;
    // The account whose stanzas are held: another account never gets them.
    QString m_heldForUser;
    // The account whose kept file's entries were taken at its sign-in and
    // are not all announced yet; the file goes once they are.
    QString m_keptTaken;
    QMap<QString, QString> m_noticeTypeNames;
    // The senders and reasons warnDroppedOnce() has named this session.
    QSet<QString> m_droppedWarned;
    // The user's chats and shakes sent on this connection that the server
    // may not have yet, by stanza id.
    QHash<QString, ChatMessage> m_unsentChats;
    QHash<QString, ShakeMessage> m_unsentShakes;
    int m_unsentPruneAt = 0;
    // An end of the connection that the user asked for (sign-out, offline,
    // cancel) does not start the reconnect loop; an unexpected one does.
    bool m_disconnectRequested = false;
    // The server refused the password or the account: nothing but the user
    // signs in again.
    bool m_loginRefused = false;
    // Waits of the loop since it started.
    int m_loopTries = 0;
    xmpp::QXmppClient::Error m_lastError = xmpp::QXmppClient::NoError;
};

#endif // VELTO_SESSION_CORE_H
