/*
 * Holds a group, room or member row by keeping each field in its own QStandardItem data role, so
 * views and sorting read the same values the getters return. The constructor fills id, name,
 * description and type and starts every node as Normal. Copying goes through QStandardItem, which
 * carries all roles along. A role never set reads as an empty string or 0, such as the member role
 * on a group row.
 */
#include "contacts/teamnode.h"

TeamNode::TeamNode(const QString &id, const QString &name, const QString &description, int nodeType)
{
    setId(id);
    setName(name);
    setDescription(description);
    setNodeType(nodeType);
    setStatusType(Normal);
}

TeamNode::TeamNode(const TeamNode &other)
    : QStandardItem(other)
{}

TeamNode &TeamNode::operator=(const TeamNode &other)
{
    QStandardItem::operator=(other);
    return *this;
}

TeamNode::~TeamNode() = default;

QString TeamNode::id() const
{
    return data(IdRole).toString();
}

void TeamNode::setId(const QString &id)
{
    setData(id, IdRole);
}

QString TeamNode::name() const
{
    return data(NameRole).toString();
}

void TeamNode::setName(const QString &name)
{
    // The text is set as well so views show the name without reading NameRole.
    setText(name);
    setData(name, NameRole);
}

QString TeamNode::owner() const
{
    return data(OwnerRole).toString();
}

void TeamNode::setOwner(const QString &owner)
{
    setData(owner, OwnerRole);
}

int TeamNode::nodeType() const
{
    return data(NodeTypeRole).toInt();
}

void TeamNode::setNodeType(int type)
{
    setData(type, NodeTypeRole);
}

QString TeamNode::description() const
{
    return data(DescriptionRole).toString();
}

void TeamNode::setDescription(const QString &description)
{
    setData(description, DescriptionRole);
}

int TeamNode::statusType() const
{
    return data(StatusRole).toInt();
}

void TeamNode::setStatusType(int status)
{
    setData(status, StatusRole);
}

int TeamNode::memberRoleValue() const
{
    return data(MemberRoleRole).toInt();
}

void TeamNode::setMemberRoleValue(int role)
{
    setData(role, MemberRoleRole);
}
