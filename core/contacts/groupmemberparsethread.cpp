/*
 * Gives RawIqParseThread GroupMemberIq::readLists as its reader and logs any reply that cannot be
 * read.
 */
#include "contacts/groupmemberparsethread.h"

GroupMemberParseThread::GroupMemberParseThread(QObject *parent)
    : RawIqParseThread(&GroupMemberParseThread::read, parent)
{}

// Runs on the parse thread; false drops the reply.
bool GroupMemberParseThread::read(
    const QByteArray &iqXml, const std::atomic<bool> &stop, GroupMemberIq::Lists *lists)
{
    if (GroupMemberIq::readLists(iqXml, stop, lists))
        return true;
    qWarning("GroupMemberParseThread::run: dropped a member reply that is not well-formed XML");
    return false;
}
