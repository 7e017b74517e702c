#include "transfer/xmpptransfermanager.h"
#include "xmpp/xmppclient.h"

#include <QBuffer>
#include <QDomDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {

const QString peer = QStringLiteral("bob@example.org/pc");

QDomElement parse(const QString &xml)
{
    QDomDocument doc;
    doc.setContent(QStringLiteral("<stream xmlns='jabber:client'>") + xml + "</stream>", true);
    return doc.documentElement().firstChildElement();
}

} // namespace

// In-band sequence numbers are 16 bits: 0 follows 65535, and a number from
// before the wrap is then a repeat. 65,538 one-byte blocks go straight to the
// manager (its client is not connected, so its answers go nowhere), which
// keeps the run short.
class tst_XmppIbbWrap : public QObject
{
    Q_OBJECT

private slots:
    void sequenceWraps()
    {
        xmpp::QXmppClient client;
        client.setLogger(nullptr);
        auto *manager = new xmpp::QXmppTransferManager;
        client.addExtension(manager);
        manager->setSupportedMethods(xmpp::QXmppTransferJob::InBandMethod);
        xmpp::QXmppTransferJob *job = nullptr;
        connect(manager, &xmpp::QXmppTransferManager::fileReceived,
            [&job](xmpp::QXmppTransferJob *offered) { job = offered; });

        const int size = 65538;
        manager->handleStanza(parse(QStringLiteral(
            "<iq type='set' id='offer' from='%1'><si xmlns='http://jabber.org/protocol/si' "
            "id='wrap' profile='http://jabber.org/protocol/si/profile/file-transfer'>"
            "<file xmlns='http://jabber.org/protocol/si/profile/file-transfer' name='w' "
            "size='%2'/><feature xmlns='http://jabber.org/protocol/feature-neg'><x "
            "xmlns='jabber:x:data' type='form'><field var='stream-method' "
            "type='list-single'><option><value>http://jabber.org/protocol/ibb</value>"
            "</option></field></x></feature></si></iq>")
                                        .arg(peer)
                                        .arg(size)));
        QVERIFY(job);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        job->accept(&buffer);
        manager->handleStanza(parse(QStringLiteral("<iq type='set' id='o' from='%1'><open "
                                                   "xmlns='http://jabber.org/protocol/ibb' "
                                                   "sid='wrap' block-size='1'/></iq>")
                                        .arg(peer)));
        QCOMPARE(job->state(), xmpp::QXmppTransferJob::TransferState);

        QDomElement data = parse(QStringLiteral("<iq type='set' id='x' from='%1'><data "
                                                "xmlns='http://jabber.org/protocol/ibb' sid='wrap' "
                                                "seq='0'>eA==</data></iq>")
                                     .arg(peer));
        QDomElement payload = data.firstChildElement(QStringLiteral("data"));
        for (int i = 0; i < size; ++i) {
            payload.setAttribute(QStringLiteral("seq"), QString::number(i % 65536));
            QVERIFY(manager->handleStanza(data));
        }
        QCOMPARE(buffer.data().size(), size);

        QSignalSpy finished(job, &xmpp::QXmppTransferJob::finished);
        manager->handleStanza(parse(QStringLiteral("<iq type='set' id='c' from='%1'><close "
                                                   "xmlns='http://jabber.org/protocol/ibb' "
                                                   "sid='wrap'/></iq>")
                                        .arg(peer)));
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job->error(), xmpp::QXmppTransferJob::NoError);
    }
};

QTEST_MAIN(tst_XmppIbbWrap)
#include "tst_xmppibbwrap.moc"
