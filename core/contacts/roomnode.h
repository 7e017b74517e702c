#ifndef VELTO_CONTACTS_ROOMNODE_H
#define VELTO_CONTACTS_ROOMNODE_H

#include "contacts/teamnode.h"
#include "core_global.h"

// One room row of the room model (node type 2), or the base of a member row.
class CORE_EXPORT RoomNode : public TeamNode
{
public:
    RoomNode(const QString &jid, const QString &name, const QString &description, int nodeType)
        : TeamNode(jid, name, description, nodeType)
    {}
};

#endif // VELTO_CONTACTS_ROOMNODE_H
