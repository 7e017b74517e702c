/*
 * Helpers that move a chat message between its forms for the tests. wireOf writes a payload
 * through toXml into a string, and bodyOf parses such a string back into the root element the
 * stanza parser takes. treeOf flattens a stored string into tag, attribute map and text, so tests
 * compare content and not attribute order. TestContext answers each MessageContext query from a
 * public field the test sets.
 */
#ifndef VELTO_TESTS_MESSAGING_TESTSUPPORT_H
#define VELTO_TESTS_MESSAGING_TESTSUPPORT_H

#include "messaging/message.h"
#include "messaging/messagecontext.h"

#include <QDomDocument>
#include <QMap>
#include <QXmlStreamWriter>

// The wire form a payload writes into a stanza.
inline QString wireOf(const Message &message)
{
    QString out;
    QXmlStreamWriter writer(&out);
    message.toXml(&writer);
    return out;
}

// A <body> element as the stanza parser hands it over.
inline QDomElement bodyOf(const QString &xml)
{
    QDomDocument document;
    document.setContent(xml);
    return document.documentElement();
}

// The store form as a tree: attributes by name and the text.
struct StoredForm
{
    QString tag;
    QMap<QString, QString> attributes;
    QString text;
};

inline StoredForm treeOf(const QString &stored)
{
    QDomDocument document;
    document.setContent(stored);
    const QDomElement root = document.documentElement();
    StoredForm form{root.tagName(), {}, root.text()};
    const QDomNamedNodeMap attributes = root.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        form.attributes.insert(attribute.name(), attribute.value());
    }
    return form;
}

class TestContext : public MessageContext
{
public:
    qint64 offset = 0;
    ChatMessage::_ChatStyle style;
    QString voice;
    QString site;

    // The context is current only while the object lives; the destructor clears it to null rather
    // than restoring any earlier one.
    TestContext() { setCurrent(this); }
    ~TestContext() override { setCurrent(nullptr); }
    qint64 serverTimeOffset() const override { return offset; }
    ChatMessage::_ChatStyle chatTextStyle() const override { return style; }
    QString voiceDir() const override { return voice; }
    QString downloadSite() const override { return site; }
};

#endif // VELTO_TESTS_MESSAGING_TESTSUPPORT_H
