// The stamps reply is read from its bytes on the parse thread and compared
// there with the stamps held; a reply that came as a DOM is read by the same
// reader and must read alike.

#include "directory/stampsiq.h"
#include "directory/stampsparsethread.h"
#include "fuzzsupport.h"

#include <QDomDocument>

namespace {

QByteArray describe(const StampsIq::Stamps &stamps)
{
    QByteArray said;
    for (auto it = stamps.cbegin(); it != stamps.cend(); ++it)
        said += it.key().toUtf8() + "=" + QByteArray::number(it.value()) + " ";
    return said + "\n";
}

QByteArray describe(const StampsIq::Lists &lists)
{
    return describe(lists.vcards) + describe(lists.avatars) + describe(lists.workers);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = veltofuzz::bytes(data, size);
    StampsParseThread thread;
    StampsIq::Lists held;
    held.vcards.insert(QStringLiteral("alice"), 5);
    held.workers.insert(QStringLiteral("w1"), 7);
    thread.setHeld(held, QStringLiteral("me"));
    thread.enqueue(bytes, 1);
    thread.startParsing();
    thread.wait();
    thread.takeParsed();

    StampsIq::Lists raw;
    const bool rawRead = StampsIq::readRaw(bytes, &raw);
    QDomDocument document;
    if (!rawRead || !document.setContent(bytes, true))
        return 0;
    StampsIq iq;
    iq.parse(document.documentElement());
    StampsIq::Lists fromDom{iq.vcards(), iq.avatars(), iq.workers()};
    const QByteArray rawSaid = describe(raw);
    const QByteArray domSaid = describe(fromDom);
    veltofuzz::check(rawSaid == domSaid, "a stamps reply reads otherwise as a DOM",
        bytes + "\nbytes:\n" + rawSaid + "DOM:\n" + domSaid);
    return 0;
}
