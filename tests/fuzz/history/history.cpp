// A page of history, as it comes from the stream as a DOM: the messages
// read all at once and read a few at a time from the first one on must be
// the same, and each message body is read as the session reads it.

#include "fuzzsupport.h"
#include "messaging/historymessageiq.h"
#include "messaging/message.h"

#include <QDomDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QDomDocument document;
    if (!document.setContent(veltofuzz::bytes(data, size), true))
        return 0;
    const QDomElement element = document.documentElement();
    if (!HistoryMessageIq::isHistoryMessage(element))
        return 0;
    HistoryMessageIq whole;
    whole.parse(element);
    HistoryMessageIq paged;
    paged.parseWithoutMessages(element);
    veltofuzz::check(paged.messageJid() == whole.messageJid() && paged.more() == whole.more()
            && paged.earlier() == whole.earlier() && paged.later() == whole.later(),
        "a page read otherwise without its messages");
    const QList<xmpp::QXmppMessage> messages = whole.messages();
    int at = 0;
    for (QDomElement child = paged.firstMessageElement(); !child.isNull();
         child = HistoryMessageIq::nextMessageElement(child), ++at) {
        veltofuzz::check(at < messages.size(), "more messages read a few at a time");
        xmpp::QXmppMessage message;
        message.parse(child);
        veltofuzz::check(
            message.id() == messages.at(at).id() && message.body() == messages.at(at).body(),
            "a message read otherwise a few at a time");
        Message::parseType(child.firstChildElement(QStringLiteral("body")));
    }
    veltofuzz::check(at == messages.size(), "fewer messages read a few at a time");
    return 0;
}
