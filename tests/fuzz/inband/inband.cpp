// An in-band block of a file being received: a block is stored only when
// its text is the base64 of exactly the bytes stored, and a block that is
// not ends the transfer rather than being answered as taken.

#include "fuzzsupport.h"
#include "session/fileutils.h"
#include "transfer/xmpptransfermanager.h"
#include "xmpp/xmppclient.h"

#include <QBuffer>
#include <QDomDocument>

namespace {

const QString peer = QStringLiteral("bob@example.org/pc");

QDomElement parse(const QString &xml, QDomDocument *document)
{
    document->setContent(
        QStringLiteral("<stream xmlns='jabber:client'>") + xml + "</stream>", true);
    return document->documentElement().firstChildElement();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The text as the DOM holds it: one character per byte, of those XML
    // can carry.
    const QByteArray text = veltofuzz::bytes(data, size);
    if (!FileUtils::isXmlText(QString::fromLatin1(text.constData(), text.size())))
        return 0;
    xmpp::QXmppClient client;
    client.setLogger(nullptr);
    auto *manager = new xmpp::QXmppTransferManager;
    client.addExtension(manager);
    manager->setSupportedMethods(xmpp::QXmppTransferJob::InBandMethod);
    xmpp::QXmppTransferJob *job = nullptr;
    QObject::connect(manager, &xmpp::QXmppTransferManager::fileReceived,
        [&job](xmpp::QXmppTransferJob *offered) { job = offered; });
    QDomDocument document;
    manager->handleStanza(
        parse(QStringLiteral(
                  "<iq type='set' id='offer' from='%1'><si xmlns='http://jabber.org/protocol/si' "
                  "id='s' profile='http://jabber.org/protocol/si/profile/file-transfer'>"
                  "<file xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='f' "
                  "size='100000'/><feature xmlns='http://jabber.org/protocol/feature-neg'><x "
                  "xmlns='jabber:x:data' type='form'><field var='stream-method' "
                  "type='list-single'><option><value>http://jabber.org/protocol/ibb</value>"
                  "</option></field></x></feature></si></iq>")
                  .arg(peer),
            &document));
    if (!job)
        veltofuzz::broken("the offer was not taken");
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    job->accept(&buffer);
    manager->handleStanza(parse(QStringLiteral("<iq type='set' id='o' from='%1'><open "
                                               "xmlns='http://jabber.org/protocol/ibb' "
                                               "sid='s' block-size='4096'/></iq>")
                                    .arg(peer),
        &document));
    if (job->state() != xmpp::QXmppTransferJob::TransferState)
        veltofuzz::broken("the stream did not open");

    QDomElement block = parse(QStringLiteral("<iq type='set' id='x' from='%1'><data "
                                             "xmlns='http://jabber.org/protocol/ibb' sid='s' "
                                             "seq='0'/></iq>")
                                  .arg(peer),
        &document);
    QDomElement payload = block.firstChildElement(QStringLiteral("data"));
    payload.appendChild(document.createTextNode(QString::fromLatin1(text)));
    manager->handleStanza(block);

    const QByteArray stored = buffer.data();
    veltofuzz::check(stored.isEmpty() || stored.toBase64() == text,
        "a block stored that its text does not hold", text);
    const bool canonical = QByteArray::fromBase64(text).toBase64() == text;
    veltofuzz::check(canonical || job->state() != xmpp::QXmppTransferJob::TransferState,
        "a malformed block taken", text);
    return 0;
}
