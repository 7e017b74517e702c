#ifndef VELTO_CONTACTS_GROUPMEMBERPARSETHREAD_H
#define VELTO_CONTACTS_GROUPMEMBERPARSETHREAD_H

#include "contacts/groupmemberiq.h"
#include "core_global.h"
#include "xmpp/rawiqparsethread.h"

// Reads member replies off the main thread into the plain lists of a
// GroupMemberIq; a reply that is not well-formed comes out as empty lists.
class CORE_EXPORT GroupMemberParseThread : public xmpp::RawIqParseThread<GroupMemberIq::Lists>
{
    Q_OBJECT

public:
    explicit GroupMemberParseThread(QObject *parent = nullptr);

private:
    static bool read(
        const QByteArray &iqXml, const std::atomic<bool> &stop, GroupMemberIq::Lists *lists);
};

#endif // VELTO_CONTACTS_GROUPMEMBERPARSETHREAD_H
