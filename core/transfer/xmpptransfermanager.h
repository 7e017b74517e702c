#ifndef VELTO_TRANSFER_XMPPTRANSFERMANAGER_H
#define VELTO_TRANSFER_XMPPTRANSFERMANAGER_H

#include "core_global.h"
#include "transfer/xmpptransferjob.h"
#include "xmpp/xmppclientextension.h"

#include <QHostAddress>
#include <QXmppByteStreamIq.h>

#include <functional>

class QTcpSocket;
class QXmppIbbCloseIq;
class QXmppIbbDataIq;
class QXmppIbbOpenIq;
class QXmppIq;

namespace xmpp {

class QXmppPresence;
class QXmppSocksServer;
class QXmppStreamInitiationIq;
class QXmppTransferJobPrivate;

// Direct file transfer: offers local files to peers and takes their offers by
// stream initiation (XEP-0095) with the file-transfer profile (XEP-0096),
// then moves the bytes over a SOCKS5 bytestream (XEP-0065) or an in-band
// bytestream (XEP-0047). Works as an extension of any xmpp::QXmppClient.
//
// The jobs it makes are its children. It never deletes a job it has handed
// out (sendFile, createJob, fileReceived): the application deletes the jobs
// it no longer needs, whenever it likes, before or after their end, and the
// others go with the manager. A job that has ended leaves the manager's list
// of jobs under way (jobFinished) and stays readable; a job deleted first
// leaves the list as it goes. Only a peer's offer refused before it reaches
// the application (no method both sides support, no size, no safe name) is
// deleted at once. A job from createJob is never in the list and stays in
// OfferState until the application aborts or deletes it.
class CORE_EXPORT QXmppTransferManager : public QXmppClientExtension
{
    Q_OBJECT
    Q_PROPERTY(QString proxy READ proxy WRITE setProxy)
    Q_PROPERTY(bool proxyOnly READ proxyOnly WRITE setProxyOnly)
    Q_PROPERTY(
        QXmppTransferJob::Methods supportedMethods READ supportedMethods WRITE setSupportedMethods)

public:
    // The addresses offered as this side's own stream hosts.
    using LocalAddressSource = std::function<QList<QHostAddress>()>;

    QXmppTransferManager();
    ~QXmppTransferManager() override;

    QString proxy() const { return m_proxy; }
    void setProxy(const QString &proxyJid) { m_proxy = proxyJid; }
    bool proxyOnly() const { return m_proxyOnly; }
    void setProxyOnly(bool proxyOnly) { m_proxyOnly = proxyOnly; }
    QXmppTransferJob::Methods supportedMethods() const { return m_supportedMethods; }
    void setSupportedMethods(QXmppTransferJob::Methods methods) { m_supportedMethods = methods; }
    // Where the proxy is reached when it reports its own address as
    // "127.0.0.1", as a proxy behind address translation does.
    QString proxyPublicAddress() const { return m_proxyPublicAddress; }
    void setProxyPublicAddress(const QString &address) { m_proxyPublicAddress = address; }

    // How long the proxy may take to answer the address query or the
    // activation, and the target to answer the stream-host offer, before the
    // job ends with a protocol error.
    void setReplyTimeouts(int proxyReplyMs, int streamHostAnswerMs);
    // How long a job under way may move less than a block (4 KiB), while it
    // waits for no answer, before it ends with a protocol error; for jobs
    // made later.
    void setIdleTimeout(int idleMs);
    // How long a peer's offer may wait for the user's answer before it is
    // declined to the peer and its job ends (AbortError); for offers taken
    // later.
    void setOfferTimeout(int offerMs);

    // By default the running, non-loopback IPv4 interfaces of the machine.
    void setLocalAddressSource(const LocalAddressSource &source);
    static QList<QHostAddress> interfaceAddresses();

    // The domain name a SOCKS5 CONNECT names for a stream (XEP-0065).
    static QString streamAddressHash(
        const QString &sid, const QString &initiatorJid, const QString &targetJid);

    QStringList discoveryFeatures() const override;
    bool handleStanza(const QDomElement &element) override;

signals:
    void fileReceived(xmpp::QXmppTransferJob *job);
    void jobStarted(xmpp::QXmppTransferJob *job);
    void jobFinished(xmpp::QXmppTransferJob *job);

public slots:
    xmpp::QXmppTransferJob *sendFile(
        const QString &jid, const QString &filePath, const QString &sid = QString());
    xmpp::QXmppTransferJob *sendFile(const QString &jid, QIODevice *device,
        const xmpp::QXmppTransferFileInfo &fileInfo, const QString &sid = QString());
    xmpp::QXmppTransferJob *createJob(
        const QString &jid, const QString &filePath, const QString &sid = QString());

protected:
    void setClient(QXmppClient *client) override;

private slots:
    void _q_iqReceived(const QXmppIq &iq);
    void _q_jobDestroyed(QObject *object);
    void _q_jobError(xmpp::QXmppTransferJob::Error error);
    void _q_jobFinished();
    void _q_jobStateChanged(xmpp::QXmppTransferJob::State state);
    void _q_socksServerConnected(QTcpSocket *socket, const QString &hostName, quint16 port);
    void presenceReceived(const xmpp::QXmppPresence &presence);

private:
    friend class QXmppTransferJob;

    bool openLocalFile(const QString &jid, const QString &filePath, QXmppTransferFileInfo *info,
        QIODevice **device);
    QXmppTransferJob *newJob(const QString &jid, QXmppTransferJob::Direction direction);
    void registerJob(QXmppTransferJob *job);
    QXmppTransferJob *newOutgoingJob(const QString &jid, QIODevice *device,
        const QXmppTransferFileInfo &fileInfo, const QString &sid);
    void digestThen(QXmppTransferJob *job, const std::function<void()> &then);
    void sendOffer(QXmppTransferJob *job);
    QXmppTransferJob *getJobByRequestId(
        QXmppTransferJob::Direction direction, const QString &jid, const QString &id) const;
    QXmppTransferJob *getJobBySid(
        QXmppTransferJob::Direction direction, const QString &jid, const QString &sid) const;
    QXmppTransferJob *findJob(QXmppTransferJob::Direction direction, const QString &jid,
        const std::function<bool(const QXmppTransferJobPrivate *)> &matches) const;
    bool send(const QXmppStanza &stanza);
    void awaitReply(QXmppTransferJob *job, const QString &id, int timeoutMs);
    void replyArrived(QXmppTransferJob *job);
    void sendErrorReply(const QString &to, const QString &id, int type, int condition);
    QString ownJid();

    void streamInitiationSetReceived(const QXmppStreamInitiationIq &iq);
    void streamInitiationResultReceived(const QXmppStreamInitiationIq &iq);

    void ibbOpen(QXmppTransferJob *job);
    void ibbClose(QXmppTransferJob *job);
    void ibbResponseReceived(QXmppTransferJob *job, const QXmppIq &iq);
    void ibbOpenIqReceived(const QXmppIbbOpenIq &iq);
    void ibbDataIqReceived(const QXmppIbbDataIq &iq, bool wellFormed);
    void ibbCloseIqReceived(const QXmppIbbCloseIq &iq);

    void socksStart(QXmppTransferJob *job);
    void socksServerSendOffer(QXmppTransferJob *job);
    void socksStartSending(QXmppTransferJob *job);
    void watchSendingSocket(QXmppTransferJob *job);
    void updateListening();
    void byteStreamIqReceived(const QXmppByteStreamIq &iq);
    void byteStreamSetReceived(const QXmppByteStreamIq &iq);
    void byteStreamResultReceived(const QXmppByteStreamIq &iq);
    void tryNextStreamHost(QXmppTransferJob *job);
    void socksConnect(QXmppTransferJob *job, const QString &address, quint16 port,
        const QString &hostName, const std::function<void()> &ready,
        const std::function<void()> &failed);
    QString connectAddress(const QXmppByteStreamIq::StreamHost &host) const;

    int m_ibbBlockSize;
    QList<QXmppTransferJob *> m_jobs;
    QString m_proxy;
    bool m_proxyOnly = false;
    QXmppSocksServer *m_socksServer;
    QXmppTransferJob::Methods m_supportedMethods = QXmppTransferJob::SocksMethod;
    QString m_proxyPublicAddress;
    LocalAddressSource m_localAddresses;
    int m_proxyReplyTimeoutMs;
    int m_streamHostAnswerTimeoutMs;
    int m_idleTimeoutMs;
    int m_offerTimeoutMs;
    // Warned once until an offer is taken again.
    bool m_offersRefused = false;
};

} // namespace xmpp

#endif // VELTO_TRANSFER_XMPPTRANSFERMANAGER_H
