// A page of history, as it comes from the stream: read from its bytes (the
// raw route, through the reader of XML documents from outside) it must be
// the page read from the same bytes as a DOM, and each message body is read
// as the session reads it.

#include "fuzzsupport.h"
#include "messaging/historymessageiq.h"
#include "messaging/message.h"

#include <QDomDocument>
#include <QRegularExpression>

namespace {

// The tree the target compares with drops text of nothing but white space,
// which a message keeps, and its reader keeps line ends in attribute values,
// which XML (and the stream's reader) makes spaces.
QString withoutSpace(QString text)
{
    static const QRegularExpression space(QStringLiteral("\\s"));
    return text.remove(space);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = veltofuzz::bytes(data, size);
    HistoryMessageIq::Page raw;
    const bool read = HistoryMessageIq::readPage(bytes, &raw, "fuzz history");
    QDomDocument document;
    if (!read || !document.setContent(bytes, true))
        return 0;
    const QDomElement element = document.documentElement();
    if (!HistoryMessageIq::isHistoryMessage(element))
        return 0;
    HistoryMessageIq whole;
    whole.parse(element);
    veltofuzz::check(withoutSpace(raw.messageJid) == withoutSpace(whole.messageJid())
            && raw.more == whole.more() && raw.earlier == whole.earlier()
            && raw.later == whole.later() && raw.rowsOfPage == whole.rowsOfPage(),
        "a page read from its bytes otherwise than from its tree");
    const QList<xmpp::QXmppMessage> messages = whole.messages();
    veltofuzz::check(raw.messages.size() == messages.size(),
        "a page read from its bytes with other messages than from its tree");
    for (int at = 0; at < messages.size(); ++at) {
        veltofuzz::check(
            withoutSpace(raw.messages.at(at).id()) == withoutSpace(messages.at(at).id())
                && withoutSpace(raw.messages.at(at).body()) == withoutSpace(messages.at(at).body()),
            "a message read from its bytes otherwise than from its tree");
        Message::parseType(raw.messages.at(at).bodyElement());
    }
    return 0;
}
