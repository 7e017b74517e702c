#ifndef VELTO_CONTACTS_TEAMNODE_H
#define VELTO_CONTACTS_TEAMNODE_H

#include "core_global.h"

#include <QStandardItem>

// A row of a group or room model, or of one of their member models. Both
// twins keep their data in the same item roles.
class CORE_EXPORT TeamNode : public QStandardItem
{
public:
    enum Role {
        IdRole = Qt::UserRole + 1, // 257: the group or room JID; a member's user name
        NameRole, // 258: also the item's text
        OwnerRole, // 259: the owner's user name, empty until known
        NodeTypeRole, // 260
        MemberRoleRole, // 261: member rows only
        DescriptionRole, // 262
        StatusRole // 263
    };
    enum NodeType { TeamRow = 2, MemberRow = 3 };
    // Leaving: the user asked to leave and the server has not confirmed yet.
    enum StatusType { Normal = 0, Leaving = 1 };

    TeamNode(const QString &id, const QString &name, const QString &description, int nodeType);
    TeamNode(const TeamNode &other);
    TeamNode &operator=(const TeamNode &other);
    ~TeamNode() override;

    QString id() const;
    void setId(const QString &id);
    QString name() const;
    void setName(const QString &name);
    QString owner() const;
    void setOwner(const QString &owner);
    int nodeType() const;
    void setNodeType(int type);
    QString description() const;
    void setDescription(const QString &description);
    int statusType() const;
    void setStatusType(int status);

    int memberRoleValue() const;
    void setMemberRoleValue(int role);
};

#endif // VELTO_CONTACTS_TEAMNODE_H
