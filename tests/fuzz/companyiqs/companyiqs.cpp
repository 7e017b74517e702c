// Company-namespace IQs on the DOM route: the stanza, cut to the stream's
// caps for a stanza that becomes a DOM, is read by every IQ class that
// reads such a stanza, as whichever handler claims it would. Each read ends
// within the target's time, and a second read of the same stanza by a fresh
// object writes back what the first wrote.

#include "contacts/groupcreateiq.h"
#include "contacts/groupgetiq.h"
#include "contacts/groupinfoiq.h"
#include "contacts/groupupdateiq.h"
#include "contacts/roomcreateiq.h"
#include "contacts/roomgetiq.h"
#include "contacts/roomupdateiq.h"
#include "contacts/searchiq.h"
#include "directory/avatariq.h"
#include "directory/companyinfoiq.h"
#include "directory/contactstaffiq.h"
#include "directory/entcontactsiq.h"
#include "directory/entiq.h"
#include "directory/entstructiq.h"
#include "directory/entupdateiq.h"
#include "directory/stampsiq.h"
#include "directory/vcardiq.h"
#include "directory/workeriq.h"
#include "fuzzsupport.h"
#include "messaging/historymessageiq.h"
#include "session/bindiq.h"
#include "session/fileutils.h"
#include "session/oauthiq.h"
#include "session/personalsettingsiq.h"
#include "stanzautil.h"
#include "xmpp/xmppstream.h"

#include <QDomDocument>

namespace {

template<class Iq>
QByteArray readAndWrite(const QDomElement &stanza)
{
    Iq iq;
    iq.parse(stanza);
    return wireForm(iq);
}

template<class Iq>
void readTwice(const QDomElement &stanza, const char *name)
{
    const QByteArray first = readAndWrite<Iq>(stanza);
    const QByteArray second = readAndWrite<Iq>(stanza);
    veltofuzz::check(first == second, name, first + "\n" + second);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static constexpr FileUtils::DocumentCaps stanzaCaps{
        xmpp::QXmppStream::MaxDomStanzaSize, xmpp::QXmppStream::MaxStanzaNodes, 256};
    QDomDocument document;
    if (!FileUtils::parseDocument(veltofuzz::bytes(data, size), &document, "companyiqs", stanzaCaps,
            FileUtils::KeepWhitespace))
        return 0;
    const QDomElement stanza = document.documentElement();
    readTwice<GroupCreateIq>(stanza, "GroupCreateIq");
    readTwice<GroupGetIq>(stanza, "GroupGetIq");
    readTwice<GroupInfoIq>(stanza, "GroupInfoIq");
    readTwice<GroupUpdateIq>(stanza, "GroupUpdateIq");
    readTwice<RoomCreateIq>(stanza, "RoomCreateIq");
    readTwice<RoomGetIq>(stanza, "RoomGetIq");
    readTwice<RoomUpdateIq>(stanza, "RoomUpdateIq");
    readTwice<SearchIq>(stanza, "SearchIq");
    readTwice<AvatarIq>(stanza, "AvatarIq");
    readTwice<CompanyInfoIq>(stanza, "CompanyInfoIq");
    readTwice<CompanyInfoUpdateIq>(stanza, "CompanyInfoUpdateIq");
    readTwice<ContactStaffIq>(stanza, "ContactStaffIq");
    readTwice<EntContactsIq>(stanza, "EntContactsIq");
    readTwice<EntIq>(stanza, "EntIq");
    readTwice<EntStructIq>(stanza, "EntStructIq");
    readTwice<EntUpdateIq>(stanza, "EntUpdateIq");
    readTwice<StampsIq>(stanza, "StampsIq");
    readTwice<VCardIq>(stanza, "VCardIq");
    readTwice<WorkerIq>(stanza, "WorkerIq");
    readTwice<HistoryMessageIq>(stanza, "HistoryMessageIq");
    readTwice<BindIq>(stanza, "BindIq");
    readTwice<OauthIq>(stanza, "OauthIq");
    readTwice<PersonalSettingsIq>(stanza, "PersonalSettingsIq");
    return 0;
}
