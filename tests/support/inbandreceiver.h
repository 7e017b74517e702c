#ifndef VELTO_TESTS_SUPPORT_INBANDRECEIVER_H
#define VELTO_TESTS_SUPPORT_INBANDRECEIVER_H

#include "transfer/xmpptransfermanager.h"
#include "xmpp/xmppclient.h"

#include <QBuffer>
#include <QDomDocument>

namespace testing {

// A client that has taken a peer's in-band file offer into a buffer and
// opened its stream: where a test of the in-band blocks starts. Stanzas go
// straight to the manager; its client is not connected, so its answers go
// nowhere.
class InBandReceiver
{
public:
    InBandReceiver(const QString &sid, qint64 size, int blockSize)
    {
        client.setLogger(nullptr);
        manager = new xmpp::QXmppTransferManager;
        client.addExtension(manager);
        manager->setSupportedMethods(xmpp::QXmppTransferJob::InBandMethod);
        QObject::connect(manager, &xmpp::QXmppTransferManager::fileReceived,
            [this](xmpp::QXmppTransferJob *offered) { job = offered; });
        manager->handleStanza(stanza(QStringLiteral(
            "<iq type='set' id='offer' from='%1'><si xmlns='http://jabber.org/protocol/si' "
            "id='%2' profile='http://jabber.org/protocol/si/profile/file-transfer'>"
            "<file xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='f' "
            "size='%3'/><feature xmlns='http://jabber.org/protocol/feature-neg'><x "
            "xmlns='jabber:x:data' type='form'><field var='stream-method' "
            "type='list-single'><option><value>http://jabber.org/protocol/ibb</value>"
            "</option></field></x></feature></si></iq>")
                                         .arg(peer(), sid)
                                         .arg(size)));
        if (!job)
            return;
        buffer.open(QIODevice::WriteOnly);
        job->accept(&buffer);
        manager->handleStanza(stanza(QStringLiteral("<iq type='set' id='o' from='%1'><open "
                                                    "xmlns='http://jabber.org/protocol/ibb' "
                                                    "sid='%2' block-size='%3'/></iq>")
                                         .arg(peer(), sid)
                                         .arg(blockSize)));
        m_sid = sid;
    }
    InBandReceiver(const InBandReceiver &) = delete;
    InBandReceiver &operator=(const InBandReceiver &) = delete;

    static QString peer() { return QStringLiteral("bob@example.org/pc"); }

    // The offer was taken and the stream is open.
    bool isOpen() const { return job && job->state() == xmpp::QXmppTransferJob::TransferState; }

    // A stanza as the peer's stream would hand it over; its document lives
    // as long as the element.
    static QDomElement stanza(const QString &xml)
    {
        QDomDocument document;
        document.setContent(
            QStringLiteral("<stream xmlns='jabber:client'>") + xml + "</stream>", true);
        return document.documentElement().firstChildElement();
    }

    // A block of the stream holding a text, in an <iq/> whose <data/> is
    // its first child.
    QDomElement block(int seq, const QString &text) const
    {
        QDomElement iq = stanza(QStringLiteral("<iq type='set' id='x' from='%1'><data "
                                               "xmlns='http://jabber.org/protocol/ibb' "
                                               "sid='%2' seq='%3'/></iq>")
                                    .arg(peer(), m_sid)
                                    .arg(seq));
        iq.firstChildElement().appendChild(iq.ownerDocument().createTextNode(text));
        return iq;
    }

    // The peer closes the stream.
    QDomElement close() const
    {
        return stanza(QStringLiteral("<iq type='set' id='c' from='%1'><close "
                                     "xmlns='http://jabber.org/protocol/ibb' sid='%2'/></iq>")
                          .arg(peer(), m_sid));
    }

    // Before the client, so that the job never outlives the file it writes.
    QBuffer buffer;
    xmpp::QXmppClient client;
    xmpp::QXmppTransferManager *manager = nullptr;
    // Held after its end too; it goes with the manager.
    xmpp::QXmppTransferJob *job = nullptr;

private:
    QString m_sid;
};

} // namespace testing

#endif // VELTO_TESTS_SUPPORT_INBANDRECEIVER_H
