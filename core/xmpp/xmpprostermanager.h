#ifndef VELTO_XMPP_XMPPROSTERMANAGER_H
#define VELTO_XMPP_XMPPROSTERMANAGER_H

#include "core_global.h"
#include "xmpp/rawiqparsethread.h"
#include "xmpp/xmppclientextension.h"
#include "xmpp/xmpppresence.h"

#include <QMap>
#include <QXmppRosterIq.h>

namespace xmpp {

// The roster (RFC 6121 section 2): fetched when the client connects, kept
// current by the server's pushes, and the resources each contact has online.
//
// A company roster holds tens of thousands of entries, so roster IQs take the
// stream's raw route: the result is read and made into the map of entries on
// a parse thread, and only handed over on the main thread. Pushes that come
// while the result is being read are applied after it, in their order.
class CORE_EXPORT QXmppRosterManager : public QXmppClientExtension
{
    Q_OBJECT

public:
    using Entries = QMap<QString, QXmppRosterIq::Item>;

    // Items and groups of one roster IQ together. A company's roster holds
    // at most its 90,000 workers with a group or two each; within the
    // stream's 16 MiB, empty items would otherwise make over a million
    // entries of about 300 bytes each.
    static constexpr int MaxRosterElements = 250000;

    explicit QXmppRosterManager(QXmppClient *client);
    ~QXmppRosterManager() override;

    bool isRosterReceived() const { return m_rosterReceived; }
    // The roster of this connection is asked for, or being read, and not in
    // yet: presences may come before it.
    bool isRosterPending() const { return !m_requestId.isEmpty() || m_reading; }
    QStringList getRosterBareJids() const { return m_entries.keys(); }
    // An empty item when the bare JID is not in the roster.
    QXmppRosterIq::Item getRosterEntry(const QString &bareJid) const;
    // An entry the session added itself, before the server's push.
    void insertRosterEntry(const QXmppRosterIq::Item &item);

    QStringList getResources(const QString &bareJid) const;
    QMap<QString, QXmppPresence> getAllPresencesForBareJid(const QString &bareJid) const;

    QStringList discoveryFeatures() const override;
    QStringList rawIqNamespaces() const override;
    bool handleStanza(const QDomElement &element) override;

    // The items of a roster IQ read from the bytes of its whole <iq>, as
    // QXmppRosterIq reads them from a DOM, on any thread. False, with a
    // warning, when the bytes are not well-formed or hold more than
    // MaxRosterElements items and groups; the list is then empty.
    static bool readItems(
        const QByteArray &iqXml, const std::atomic<bool> &stop, QList<QXmppRosterIq::Item> *items);

signals:
    void rosterReceived();
    // The server answered the roster request of this connection with an
    // error, or with a roster that was dropped: no roster comes on it.
    void rosterRequestFailed();
    void rosterChanged(const QString &bareJid);

protected:
    bool acceptsRawIqSender(const RawIq &iq) override;
    bool handleRawIq(const RawIq &iq) override;

private slots:
    void _q_connected();
    void _q_disconnected();
    void _q_presenceReceived(const xmpp::QXmppPresence &presence);
    void _q_rosterParsed();

private:
    // The entries of a roster result, keyed and ordered by bare JID; on the
    // parse thread.
    static bool readEntries(
        const QByteArray &iqXml, const std::atomic<bool> &stop, Entries *entries);
    // Only the user's own server may change the roster (RFC 6121 2.1.6); some
    // servers answer in the name of the user's full JID.
    bool isFromServer(const QString &from);
    void handlePush(const RawIq &iq);
    void refuseRequest(const char *why);
    void applyItems(const QList<QXmppRosterIq::Item> &items);

    Entries m_entries;
    QMap<QString, QMap<QString, QXmppPresence>> m_presences;
    bool m_rosterReceived = false;
    QString m_requestId;
    RawIqParseThread<Entries> *m_parseThread;
    // The connection the result being read belongs to; results of earlier
    // ones are dropped when they come out.
    quint64 m_generation = 0;
    bool m_reading = false;
    // Pushes received while the result is read, in order.
    QList<QList<QXmppRosterIq::Item>> m_heldPushes;
};

} // namespace xmpp

#endif // VELTO_XMPP_XMPPROSTERMANAGER_H
