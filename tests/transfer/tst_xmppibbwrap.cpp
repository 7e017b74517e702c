#include "../support/inbandreceiver.h"

#include <QSignalSpy>
#include <QtTest>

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
        const int size = 65538;
        testing::InBandReceiver receiver(QStringLiteral("wrap"), size, 1);
        QVERIFY(receiver.isOpen());

        QDomElement data = receiver.block(0, QStringLiteral("eA=="));
        QDomElement payload = data.firstChildElement(QStringLiteral("data"));
        for (int i = 0; i < size; ++i) {
            payload.setAttribute(QStringLiteral("seq"), QString::number(i % 65536));
            QVERIFY(receiver.manager->handleStanza(data));
        }
        QCOMPARE(receiver.buffer.data().size(), size);

        QSignalSpy finished(receiver.job, &xmpp::QXmppTransferJob::finished);
        QSignalSpy errors(receiver.job,
            QOverload<xmpp::QXmppTransferJob::Error>::of(&xmpp::QXmppTransferJob::error));
        receiver.manager->handleStanza(receiver.close());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(receiver.job->error(), xmpp::QXmppTransferJob::NoError);
        QCOMPARE(receiver.job->state(), xmpp::QXmppTransferJob::FinishedState);
    }
};

QTEST_MAIN(tst_XmppIbbWrap)
#include "tst_xmppibbwrap.moc"
