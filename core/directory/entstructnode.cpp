/*
 * Implements the chart node's constructor, its defaulted copy and destruction, and the lookup of
 * the parent node and its name, with all values kept as item data roles.
 */
#include "directory/entstructnode.h"

EntStructNode::EntStructNode(const QString &id, const QString &name, NodeType nodeType)
{
    setData(id, IdRole);
    setData(name, NameRole);
    setData(int(nodeType), NodeTypeRole);
}

EntStructNode::EntStructNode(const EntStructNode &other) = default;

EntStructNode &EntStructNode::operator=(const EntStructNode &other) = default;

EntStructNode::~EntStructNode() = default;

EntStructNode *EntStructNode::parentNode() const
{
    return static_cast<EntStructNode *>(parent());
}

QString EntStructNode::parentName() const
{
    const EntStructNode *node = parentNode();
    // A top-level company row has no parent item, so its parent name is an empty string.
    return node ? node->name() : QString();
}
