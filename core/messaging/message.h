#ifndef VELTO_MESSAGING_MESSAGE_H
#define VELTO_MESSAGING_MESSAGE_H

#include "core_global.h"
#include "xmpp/xmppmessagebody.h"

#include <QDateTime>
#include <QDomDocument>
#include <QDomElement>
#include <QPair>
#include <QString>
#include <QVector>

class QXmlStreamWriter;

// Base of every message kind. Each kind writes itself in two text forms: the
// wire form inside a stanza's <body>, and the store form kept in the message
// database. Both forms share the rules implemented here, so that a kind only
// lists its attributes and its text.
class CORE_EXPORT Message : public xmpp::QXmppMessageBody
{
public:
    enum Type : int {
        TypeNone = 0,
        TypeChat = 1,
        TypeTransfer = 2,
        TypeShake = 3,
        TypeSystem = 4,
        TypeTransferTip = 6,
        TypeImageTip = 7,
        TypeNotice = 8,
        TypeBackPush = 9,
        TypeVoiceTip = 10
    };

    enum Dir : int { DirSend = 0, DirRecieve = 1 };

    explicit Message(Type type = TypeNone, const QString &friendUserName = QString(),
        const QDateTime &stamp = QDateTime());
    Message(const Message &other);
    Message &operator=(const Message &other);
    ~Message() override;

    Type type() const { return m_type; }
    void setType(Type type) { m_type = type; }
    void setType(int type) { m_type = static_cast<Type>(type); }

    QDateTime stamp() const { return m_stamp; }
    void setStamp(const QDateTime &stamp) { m_stamp = stamp; }

    Dir dir() const { return m_dir; }
    void setDir(Dir dir) { m_dir = dir; }
    void setDir(int dir) { m_dir = static_cast<Dir>(dir); }

    QString friendUserName() const { return m_friendUserName; }
    void setFriendUserName(const QString &name) { m_friendUserName = name; }

    // A message of the user's that never reached the server (the connection
    // went first): kept in the store form, never on the wire.
    bool isNotSent() const { return m_notSent; }
    void setNotSent(bool notSent) { m_notSent = notSent; }

    // A received <body>, read once: its kind, its form, and the element
    // that carries the kind's attributes (the body itself in the current
    // form, or the root of the document an older-form body carries as its
    // text, read through the one bounded reader of documents from outside).
    class CORE_EXPORT Payload
    {
    public:
        explicit Payload(const QDomElement &body);

        Type type() const { return m_type; }
        Version version() const { return m_version; }
        QDomElement body() const { return m_body; }
        QDomElement element() const { return m_element; }

    private:
        Type m_type = TypeNone;
        Version m_version;
        QDomElement m_body;
        QDomDocument m_document;
        QDomElement m_element;
    };

    static Type parseType(const QDomElement &body);
    static Version parseVersion(const QDomElement &body);

    // The stamp of a current-form body as the wire carries it: milliseconds
    // since the epoch, as the server wrote them, before the session's clock
    // offset. False for an older-form body (its stamp is a local time to the
    // second) and for a body without a stamp that reads as a number.
    static bool wireStamp(const QDomElement &body, qint64 *msecs);

    QDateTime fromStampString(const QString &text) const;
    QString toStampString(const QDateTime &stamp) const;

    xmpp::QXmppMessageBody *clone() const override;
    void toXml(QXmlStreamWriter *writer) const override;
    // Reads the body once and hands it to parsePayload().
    bool parse(const QDomElement &body) final;
    // The kind's reader of a received body: false, with nothing changed,
    // when the body is not of its kind.
    virtual bool parsePayload(const Payload &payload);
    virtual bool fromStream(const QString &text);
    virtual QString toStream() const;

    // The one date-time text of the store: content stamps, the stamp column
    // and the bounds of range queries all use it, so that they compare as text.
    // A stamp read back carries its local offset from UTC as a fixed offset
    // (the same wall-clock time and instant as a local time); only a text in
    // a gap or overlap of a zone change comes back as a local time.
    static QString storeStampString(const QDateTime &stamp);
    static QDateTime fromStoreStampString(const QString &text);

protected:
    using Attributes = QVector<QPair<QString, QString>>;

    static Type parseType(const QString &xmlText);

    // Reads XML that came from outside (a peer's older-form body, a stored
    // row) through the one bounded reader. Whitespace-only text is kept.
    static bool readDocument(const QString &text, QDomDocument *document, const char *caller);

    // The wire writer: <body type="N" attributes>text</body> in the current
    // form; the same inside <body><message .../></body> in the older form, or an
    // empty <body/> when the older-form object has nothing to send.
    void writeBody(QXmlStreamWriter *writer, const Attributes &attributes, const QString &text,
        bool hasContent = true) const;

    // The store writer: <message type="N" attributes>text</message>, the
    // attributes in the order given, the same text in every process.
    QString writeStream(const Attributes &attributes, const QString &text) const;

    // Type check, version, and the element that holds the attributes (the body
    // itself, or the root of an older-form body's document).
    bool openBody(Type kind, const Payload &payload, QDomElement *element);
    // Type check and the root element of a stored text; reads what every
    // kind's store form may carry (isNotSent()).
    bool openStream(Type kind, const QString &text, QDomDocument *document, QDomElement *element);

    static int toInt(const QString &text);
    // Base64 of the text's Latin-1 bytes, read as UTF-8 up to the first NUL.
    static QString decodeBase64Text(const QString &text);

private:
    Type m_type;
    QDateTime m_stamp;
    Dir m_dir;
    QString m_friendUserName;
    bool m_notSent = false;
};

#endif // VELTO_MESSAGING_MESSAGE_H
