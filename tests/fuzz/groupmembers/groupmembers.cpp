// Group member replies are read from their bytes on the parse thread; a
// reply that came as a DOM feeds the same reader, and must read alike.

#include "contacts/groupmemberiq.h"
#include "contacts/groupmemberparsethread.h"
#include "fuzzsupport.h"

#include <QDomDocument>

namespace {

// The group JIDs go on the first line, then one line per members key with its subject (empty when
// none) and each member as jid/nickname/role, then the presence JIDs without a closing newline.
QByteArray describe(const GroupMemberIq::Lists &lists)
{
    QByteArray said = lists.jids.join(QLatin1Char(' ')).toUtf8() + "\n";
    for (auto it = lists.members.cbegin(); it != lists.members.cend(); ++it) {
        said += it.key().toUtf8() + " (" + lists.subjects.value(it.key()).toUtf8() + "):";
        for (const GroupMemberIq::MemberData &member : it.value())
            said += " " + member.jid.toUtf8() + "/" + member.nickname.toUtf8() + "/"
                + QByteArray::number(member.role);
        said += "\n";
    }
    return said + lists.presenceJids.join(QLatin1Char(' ')).toUtf8();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = veltofuzz::bytes(data, size);
    GroupMemberParseThread thread;
    thread.enqueue(bytes, 1);
    thread.startParsing();
    // The parse runs on the thread; waiting here makes the result complete before takeParsed()
    // reads it.
    thread.wait();
    bool read = false;
    const GroupMemberIq::Lists lists = thread.takeParsed(nullptr, &read);

    QDomDocument document;
    // Bytes the raw reader refuses, or that are not namespace-aware XML, are left alone; only
    // input both readers accept is compared.
    if (!read || !document.setContent(bytes, true))
        return 0;
    GroupMemberIq iq;
    iq.parse(document.documentElement());
    // The DOM reader's four lists are gathered into the same shape, so one describe() serves both
    // readings.
    GroupMemberIq::Lists fromDom;
    fromDom.members = iq.members();
    fromDom.jids = iq.groupJids();
    fromDom.subjects = iq.groupSubjects();
    fromDom.presenceJids = iq.memberPresenceJids();
    const QByteArray rawSaid = describe(lists);
    const QByteArray domSaid = describe(fromDom);
    veltofuzz::check(rawSaid == domSaid, "a member reply reads otherwise as a DOM",
        bytes + "\nbytes:\n" + rawSaid + "\nDOM:\n" + domSaid);
    return 0;
}
