#ifndef VELTO_MESSAGING_CHATMESSAGE_H
#define VELTO_MESSAGING_CHATMESSAGE_H

#include "messaging/message.h"

#include <QColor>
#include <QMetaType>
#include <QVector>

class QTextDocument;

// A one-to-one, group or room chat message: text runs, inline images and
// emoticons in order, with the sender's font style. Both text forms carry the
// text as one string in which each image stands as a placeholder GUID, and
// list the image names, headed by that GUID, in the "img" attribute.
class CORE_EXPORT ChatMessage : public Message
{
public:
    struct _ChatMessagePart
    {
        bool isImage = false;
        QString data;
    };

    struct _ChatStyle
    {
        bool bold = false;
        bool italic = false;
        bool underline = false;
        QString fontFamily;
        int fontSize = 0;
        QColor color;
    };

    // Pictures and emoticons read from one message. The editor's users put
    // in a few, a page of emoticons at most; each costs a part, a placeholder
    // in the store and, in the chat window, a download.
    static constexpr int MaxPictures = 1000;

    explicit ChatMessage(
        const QString &friendUserName = QString(), const QDateTime &stamp = QDateTime());

    const QVector<_ChatMessagePart> &parts() const { return m_parts; }
    _ChatStyle chatStyle() const;
    bool isAutoReply() const { return m_autoReply; }

    void append(const _ChatMessagePart &part) { m_parts.append(part); }
    ChatMessage &operator<<(const _ChatMessagePart &part);

    void parse(const QTextDocument *document, const _ChatStyle &style);
    void parsePlain(const QString &text, bool autoReply);
    void parseVeltoFace(int index);

    xmpp::QXmppMessageBody *clone() const override;
    void toXml(QXmlStreamWriter *writer) const override;
    using Message::parse;
    bool parsePayload(const Payload &payload) override;
    bool fromStream(const QString &text) override;
    QString toStream() const override;

    // The display name of emoticon 500 + index; empty outside the built-in set.
    static QString veltoFaceName(int number);

private:
    void setStyle(const _ChatStyle &style);
    QString styleText() const;
    // Attributes after "stamp", and the text with its placeholders.
    void writeContent(Attributes *attributes, QString *text) const;
    void read(const QDomElement &element);

    QVector<_ChatMessagePart> m_parts;
    bool m_bold = false;
    bool m_italic = false;
    bool m_underline = false;
    QString m_fontFamily = QStringLiteral("Arial");
    int m_fontSize = 10;
    QColor m_color = Qt::black;
    bool m_autoReply = false;
};

Q_DECLARE_METATYPE(ChatMessage)

#endif // VELTO_MESSAGING_CHATMESSAGE_H
