// Who sent it: a JID from outside, as any sender may write it, becomes the
// one name the client shows and keeps. A name it gives is an own-domain
// user's name or the bare JID of someone elsewhere, and the address made
// back from it reaches the server the JID named, never a namesake on the
// own server; where only own users are kept, a user elsewhere gets no name.
// The first byte chooses the rule; the rest is the JID in UTF-8.

#include "fuzzsupport.h"
#include "session/core.h"

#include <QXmppUtils.h>

namespace {

const QString ownDomain = QStringLiteral("corp.example");

} // namespace

void veltofuzz::setUp()
{
    Core::setXmppDomain(ownDomain);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool ownOnly = data[0] & 1;
    const QString jid = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), int(size - 1));
    const QString name =
        Core::nameOfJid(jid, nullptr, ownOnly ? Core::OwnUsersOnly : Core::AnyServer, ownDomain);
    if (name.isEmpty())
        return 0;
    const QString bare = QXmppUtils::jidToBareJid(jid);
    const QString back = Core::userNameToBareJid(name);
    const QByteArray detail = jid.toUtf8() + " -> " + name.toUtf8() + " -> " + back.toUtf8();
    veltofuzz::check(!QXmppUtils::jidToUser(back).isEmpty(), "a name without a user", detail);
    veltofuzz::check(
        QXmppUtils::jidToDomain(back).compare(QXmppUtils::jidToDomain(bare), Qt::CaseInsensitive)
            == 0,
        "a name whose address reaches another server", detail);
    veltofuzz::check(
        QXmppUtils::jidToUser(back).compare(QXmppUtils::jidToUser(bare), Qt::CaseInsensitive) == 0,
        "a name whose address reaches another user", detail);
    veltofuzz::check(!ownOnly || !name.contains(QLatin1Char('@')),
        "a user of another server kept where only own users are", detail);
    return 0;
}
