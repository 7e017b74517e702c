#ifndef VELTO_XMPP_XMPPMESSAGE_H
#define VELTO_XMPP_XMPPMESSAGE_H

#include "core_global.h"

#include <QDateTime>
#include <QDomElement>
#include <QXmppStanza.h>

namespace xmpp {

class QXmppMessageBody;

// A <message> stanza (RFC 6121). A parsed message keeps its <body> as an
// element, since message kinds carry attributes (or a whole XML document) in
// it: of several, the one without xml:lang, else the one in the user's
// language (QLocale's default), else the first. An outgoing message can carry
// a payload that writes its body.
class CORE_EXPORT QXmppMessage : public QXmppStanza
{
public:
    // Explicit underlying type: an unknown type string leaves -1 in here.
    enum Type : int { Error = 0, Normal, Chat, GroupChat, Headline };

    // XEP-0085 chat states.
    enum State : int { None = 0, Active, Inactive, Gone, Composing, Paused };

    enum StampType : int {
        LegacyDelayedDelivery = 0, // XEP-0091
        DelayedDelivery = 1 // XEP-0203
    };

    QXmppMessage(const QString &from = QString(), const QString &to = QString(),
        const QString &body = QString(), const QString &thread = QString());
    // A copy clones the payload, so that no two messages own one object.
    QXmppMessage(const QXmppMessage &other);
    QXmppMessage &operator=(const QXmppMessage &other);
    ~QXmppMessage() override;

    Type type() const { return m_type; }
    void setType(Type type) { m_type = type; }
    QString getTypeStr() const;
    void setTypeFromStr(const QString &str);

    QDateTime stamp() const { return m_stamp; }
    void setStamp(const QDateTime &stamp) { m_stamp = stamp; }
    StampType stampType() const { return m_stampType; }
    void setStampType(StampType stampType) { m_stampType = stampType; }

    State state() const { return m_state; }
    void setState(State state) { m_state = state; }

    bool isAttentionRequested() const { return m_attentionRequested; }
    void setAttentionRequested(bool requested) { m_attentionRequested = requested; }

    QDomElement bodyElement() const { return m_bodyElement; }

    QString body() const { return m_body; }
    void setBody(const QString &body) { m_body = body; }
    QString subject() const { return m_subject; }
    void setSubject(const QString &subject) { m_subject = subject; }
    QString thread() const { return m_thread; }
    void setThread(const QString &thread) { m_thread = thread; }

    QString receiptId() const { return m_receiptId; }
    void setReceiptId(const QString &id) { m_receiptId = id; }
    bool isReceiptRequested() const { return m_receiptRequested; }
    void setReceiptRequested(bool requested) { m_receiptRequested = requested; }

    // Takes ownership; a payload attached earlier is deleted.
    void setMessageBody(QXmppMessageBody *payload);
    const QXmppMessageBody *messageBody() const { return m_payload; }

    bool isXmppStanza() const override { return true; }
    void parse(const QDomElement &element) override;
    void toXml(QXmlStreamWriter *writer) const override;

private:
    Type m_type = Chat;
    QDateTime m_stamp;
    StampType m_stampType = DelayedDelivery;
    State m_state = None;
    bool m_attentionRequested = false;
    QDomElement m_bodyElement;
    QString m_body;
    QString m_subject;
    QString m_thread;
    QString m_receiptId;
    bool m_receiptRequested = false;
    QXmppMessageBody *m_payload = nullptr; // owned
};

} // namespace xmpp

Q_DECLARE_METATYPE(xmpp::QXmppMessage)

#endif // VELTO_XMPP_XMPPMESSAGE_H
