#include "messaging/chatmessage.h"

#include "messaging/messagecontext.h"
#include "session/core.h"
#include "xmpp/xmppstanzahelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QtDebug>

namespace {
const QString kVeltoFace = QStringLiteral("veltoface");
const QString kFace = QStringLiteral("face");
constexpr int kFirstVeltoFace = 500;

// Finds a sender's placeholder in the text in time proportional to both
// (Knuth, Morris and Pratt). QString::indexOf compares a long needle from
// its end and, after a mismatch near its start, moves on by one character:
// a placeholder of 400,000 characters over a text of 500,000 that it almost
// matches everywhere held the main thread 14 s.
class PlaceholderSearch
{
public:
    explicit PlaceholderSearch(const QStringRef &placeholder)
        : m_placeholder(placeholder)
        , m_border(placeholder.size(), 0)
    {
        // m_border[i]: the longest proper prefix of the placeholder's first
        // i + 1 characters that is also their suffix.
        for (int i = 1, k = 0; i < placeholder.size(); ++i) {
            while (k > 0 && placeholder.at(i) != placeholder.at(k))
                k = m_border[k - 1];
            if (placeholder.at(i) == placeholder.at(k))
                ++k;
            m_border[i] = k;
        }
    }

    // The first occurrence in the text at or after from, or -1.
    int indexIn(const QString &text, int from) const
    {
        const int size = m_placeholder.size();
        if (size == 0)
            return -1;
        for (int i = from, k = 0; i < text.size(); ++i) {
            while (k > 0 && text.at(i) != m_placeholder.at(k))
                k = m_border[k - 1];
            if (text.at(i) == m_placeholder.at(k) && ++k == size)
                return i - size + 1;
        }
        return -1;
    }

private:
    QStringRef m_placeholder;
    QVector<int> m_border;
};
} // namespace

ChatMessage::ChatMessage(const QString &friendUserName, const QDateTime &stamp)
    : Message(TypeChat, friendUserName, stamp)
{}

ChatMessage::_ChatStyle ChatMessage::chatStyle() const
{
    return {m_bold, m_italic, m_underline, m_fontFamily, m_fontSize, m_color};
}

void ChatMessage::setStyle(const _ChatStyle &style)
{
    m_bold = style.bold;
    m_italic = style.italic;
    m_underline = style.underline;
    m_fontFamily = style.fontFamily;
    m_fontSize = style.fontSize;
    m_color = style.color;
}

ChatMessage &ChatMessage::operator<<(const _ChatMessagePart &part)
{
    m_parts.append(part);
    return *this;
}

void ChatMessage::parse(const QTextDocument *document, const _ChatStyle &style)
{
    m_autoReply = false;
    setStyle(style);
    m_parts.clear();

    const MessageContext *context = MessageContext::current();
    const QString voiceDir = context ? context->voiceDir() : QString();
    bool firstBlock = true;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        qDebug("block length is %d", block.length());
        bool firstFragment = true;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            QString text = fragment.text();
            if (firstFragment && !firstBlock)
                text.prepend(QLatin1Char('\n'));
            firstFragment = false;

            const QTextCharFormat format = fragment.charFormat();
            if (!format.isImageFormat()) {
                m_parts.append({false, text});
                continue;
            }
            qDebug("fragment length: %d", fragment.length());
            const QString name = format.toImageFormat().name();
            for (int i = 0; i < fragment.length(); ++i) {
                if (name.startsWith(kFace))
                    m_parts.append({true, name});
                else if (voiceDir.isEmpty() || !name.contains(voiceDir))
                    m_parts.append({true, QFileInfo(name).fileName()});
            }
        }
        // An empty line has no fragment to carry its line break.
        if (firstFragment && !firstBlock)
            m_parts.append({false, QStringLiteral("\n")});
        firstBlock = false;
    }
}

void ChatMessage::parsePlain(const QString &text, bool autoReply)
{
    m_autoReply = autoReply;
    if (const MessageContext *context = MessageContext::current())
        setStyle(context->chatTextStyle());
    m_parts = {{false, text}};
}

void ChatMessage::parseVeltoFace(int index)
{
    m_parts = {{true, kVeltoFace + QString::number(index + kFirstVeltoFace)}};
}

QString ChatMessage::veltoFaceName(int number)
{
    QFile file(QStringLiteral(":/data/veltofacenames.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    QStringList names;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty())
            names.append(line);
    }
    const int index = number - kFirstVeltoFace;
    return index >= 0 && index < names.size() ? names.at(index) : QString();
}

QString ChatMessage::styleText() const
{
    // One arg() call: a family name from a peer may hold "%1" and must not be
    // taken for a place marker.
    QString text =
        QStringLiteral("%1,%2,%3").arg(m_fontFamily, m_color.name(), QString::number(m_fontSize));
    if (m_bold)
        text += QLatin1String(",b");
    if (m_italic)
        text += QLatin1String(",i");
    if (m_underline)
        text += QLatin1String(",u");
    return text;
}

void ChatMessage::writeContent(Attributes *attributes, QString *text) const
{
    attributes->append({QStringLiteral("auto_reply"),
        m_autoReply ? QStringLiteral("true") : QStringLiteral("false")});
    attributes->append({QStringLiteral("style"), styleText()});

    const QString guid = Core::getGuid();
    QString images;
    bool carriesEmoticon = false;
    for (const _ChatMessagePart &part : m_parts) {
        if (!part.isImage) {
            *text += part.data;
        } else if (!part.data.startsWith(kVeltoFace)) {
            images += QLatin1Char(',') + part.data;
            *text += guid;
        } else {
            const QString digits = part.data.mid(kVeltoFace.size());
            bool ok = false;
            const int number = digits.toInt(&ok, 10);
            if (!ok)
                continue;
            images += QLatin1Char(',') + kFace + digits;
            // A number outside the built-in set (only a peer can send one) is
            // named by nothing rather than by a name it does not have.
            *text += QObject::tr("I send a velto face[%1] to you. But because of your former "
                                 "version you can not see it. Please download the latest "
                                 "version from: ")
                         .arg(veltoFaceName(number));
            if (const MessageContext *context = MessageContext::current())
                *text += context->downloadSite();
            carriesEmoticon = true;
        }
    }
    if (!images.isEmpty())
        attributes->append({QStringLiteral("img"), guid + images});
    if (carriesEmoticon)
        attributes->append({QStringLiteral("gif"), guid});
}

xmpp::QXmppMessageBody *ChatMessage::clone() const
{
    auto *copy = new ChatMessage;
    *copy = *this;
    return copy;
}

void ChatMessage::toXml(QXmlStreamWriter *writer) const
{
    Attributes attributes{{QStringLiteral("stamp"), toStampString(stamp())}};
    QString text;
    writeContent(&attributes, &text);
    writeBody(writer, attributes, text, !m_parts.isEmpty());
}

QString ChatMessage::toStream() const
{
    if (m_parts.isEmpty())
        return QString();
    Attributes attributes{{QStringLiteral("stamp"), storeStampString(stamp())}};
    QString text;
    writeContent(&attributes, &text);
    return writeStream(attributes, text);
}

void ChatMessage::read(const QDomElement &element)
{
    const QString autoReply = QStringLiteral("auto_reply");
    if (element.hasAttribute(autoReply))
        m_autoReply = element.attribute(autoReply) == QLatin1String("true");

    // "family,color,size" and the flags after them. Walked in place rather
    // than split: a body from the network may carry a megabyte of commas
    // here, which split into a million strings held the main thread 100 to
    // 250 ms.
    const QString style = element.attribute(QStringLiteral("style"));
    const bool described = style.count(QLatin1Char(',')) >= 2;
    m_bold = m_italic = m_underline = false;
    for (int field = 0, start = 0; start <= style.size(); ++field) {
        int end = style.indexOf(QLatin1Char(','), start);
        if (end < 0)
            end = style.size();
        const QStringRef value = style.midRef(start, end - start);
        start = end + 1;
        if (described && field < 3) {
            if (field == 0)
                m_fontFamily = value.toString();
            else if (field == 1)
                m_color = QColor(value.toString());
            else
                m_fontSize = toInt(value.toString());
        } else if (value == QLatin1String("b")) {
            m_bold = true;
        } else if (value == QLatin1String("i")) {
            m_italic = true;
        } else if (value == QLatin1String("u")) {
            m_underline = true;
        }
    }

    // "img" is the placeholder, then the names, each after a comma. Walked
    // in place rather than split: a body from the network may list a million
    // empty names in a megabyte of commas.
    const QString images = element.attribute(QStringLiteral("img"));
    const int guidEnd = images.indexOf(QLatin1Char(','));
    const QStringRef guid = guidEnd < 0 ? QStringRef() : images.leftRef(guidEnd);
    const QString text = xmpp::textOf(element);
    if (guidEnd >= 0 && !element.attribute(QStringLiteral("gif")).isEmpty()
        && images.indexOf(QLatin1Char(','), guidEnd + 1) < 0
        && images.midRef(guidEnd + 1).startsWith(kFace)) {
        m_parts = {{true, kVeltoFace + images.mid(guidEnd + 1 + kFace.size())}};
        return;
    }
    // One walk through the text and the names. Each picture uses up its own
    // placeholder in the text, so an empty one stands for none, and a
    // message holds at most MaxPictures of them: past those, and once a
    // placeholder is missing, the names are dropped and the rest of the text,
    // placeholders and all, is text.
    int from = 0;
    int nameStart = guidEnd + 1;
    int pictures = 0;
    // A placeholder longer than the text stands nowhere in it.
    const PlaceholderSearch search(guid.size() <= text.size() ? guid : QStringRef());
    while (guidEnd >= 0 && !guid.isEmpty() && pictures < MaxPictures) {
        const int at = search.indexIn(text, from);
        if (at < 0)
            break;
        int nameEnd = images.indexOf(QLatin1Char(','), nameStart);
        if (nameEnd < 0)
            nameEnd = images.size();
        if (at > from)
            m_parts.append({false, text.mid(from, at - from)});
        m_parts.append({true, images.mid(nameStart, nameEnd - nameStart)});
        ++pictures;
        from = at + guid.size();
        if (nameEnd == images.size())
            break;
        nameStart = nameEnd + 1;
    }
    if (from < text.size())
        m_parts.append({false, from == 0 ? text : text.mid(from)});
}

bool ChatMessage::parsePayload(const Payload &payload)
{
    QDomElement element;
    if (!openBody(TypeChat, payload, &element))
        return false;
    m_autoReply = false;
    m_parts.clear();
    if (element.hasAttribute(QStringLiteral("stamp")))
        setStamp(fromStampString(element.attribute(QStringLiteral("stamp"))));
    read(element);
    return true;
}

bool ChatMessage::fromStream(const QString &text)
{
    QDomDocument document;
    QDomElement element;
    if (!openStream(TypeChat, text, &document, &element))
        return false;
    m_autoReply = false;
    m_parts.clear();
    if (element.hasAttribute(QStringLiteral("stamp")))
        setStamp(fromStoreStampString(element.attribute(QStringLiteral("stamp"))));
    read(element);
    return true;
}
