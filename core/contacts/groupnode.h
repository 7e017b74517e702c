#ifndef VELTO_CONTACTS_GROUPNODE_H
#define VELTO_CONTACTS_GROUPNODE_H

#include "contacts/teamnode.h"
#include "core_global.h"

// One group row of the group model (node type 2), or the base of a member row.
class CORE_EXPORT GroupNode : public TeamNode
{
public:
    GroupNode(const QString &jid, const QString &name, const QString &description, int nodeType)
        : TeamNode(jid, name, description, nodeType)
    {}
};

#endif // VELTO_CONTACTS_GROUPNODE_H
