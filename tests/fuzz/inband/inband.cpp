// An in-band block of a file being received: a block is stored only when
// its text is the base64 of exactly the bytes stored, and a block that is
// not ends the transfer rather than being answered as taken.

#include "../../support/inbandreceiver.h"
#include "fuzzsupport.h"
#include "session/fileutils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The text as the DOM holds it: one character per byte, of those XML
    // can carry.
    const QByteArray text = veltofuzz::bytes(data, size);
    if (!FileUtils::isXmlText(QString::fromLatin1(text.constData(), text.size())))
        return 0;
    testing::InBandReceiver receiver(QStringLiteral("s"), 100000, 4096);
    if (!receiver.isOpen())
        veltofuzz::broken("the offer was not taken or the stream did not open");
    receiver.manager->handleStanza(receiver.block(0, QString::fromLatin1(text)));

    const QByteArray stored = receiver.buffer.data();
    veltofuzz::check(stored.isEmpty() || stored.toBase64() == text,
        "a block stored that its text does not hold", text);
    const bool canonical = QByteArray::fromBase64(text).toBase64() == text;
    veltofuzz::check(canonical || !receiver.isOpen(), "a malformed block taken", text);
    return 0;
}
