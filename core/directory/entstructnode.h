#ifndef VELTO_DIRECTORY_ENTSTRUCTNODE_H
#define VELTO_DIRECTORY_ENTSTRUCTNODE_H

#include "core_global.h"

#include <QStandardItem>

// One item of the organisation chart: a company, a department or a worker.
// The chart is built on the parse thread and only read on the main thread
// once the model owns it.
class CORE_EXPORT EntStructNode : public QStandardItem
{
public:
    enum NodeType { Company = 1, Dept = 2, Worker = 3 };

    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        NodeTypeRole,
        UserNameRole,
        CodeRole,
        ParentIdRole
    };

    EntStructNode(const QString &id, const QString &name, NodeType nodeType);
    EntStructNode(const EntStructNode &other);
    EntStructNode &operator=(const EntStructNode &other);
    ~EntStructNode() override;

    QString id() const { return data(IdRole).toString(); }
    void setId(const QString &id) { setData(id, IdRole); }
    QString name() const { return data(NameRole).toString(); }
    void setName(const QString &name) { setData(name, NameRole); }
    NodeType nodeType() const { return static_cast<NodeType>(data(NodeTypeRole).toInt()); }
    void setNodeType(NodeType nodeType) { setData(int(nodeType), NodeTypeRole); }
    QString parentId() const { return data(ParentIdRole).toString(); }
    void setParentId(const QString &id) { setData(id, ParentIdRole); }

    // Every item of the chart is an EntStructNode, so the parent is one too.
    EntStructNode *parentNode() const;
    QString parentName() const;
};

#endif // VELTO_DIRECTORY_ENTSTRUCTNODE_H
