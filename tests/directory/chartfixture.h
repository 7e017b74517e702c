#ifndef VELTO_TESTS_DIRECTORY_CHARTFIXTURE_H
#define VELTO_TESTS_DIRECTORY_CHARTFIXTURE_H

#include "directory/entstructcompanynode.h"
#include "directory/entstructdeptnode.h"
#include "directory/entstructworkernode.h"

#include <QStringList>
#include <QXmlStreamReader>

// A small company with every shape the chart has: workers of the company
// itself (written after its departments), a department Dev with own workers
// and two sub-departments A (with a sub-department A1) and B, an unbound
// worker, a user listed in two departments, presences of several resources
// and a Contacts list naming one real and one unknown worker.
inline QByteArray fixtureCompanyXml()
{
    return QByteArrayLiteral(
        "<company id='c1' name='Acme' code='AC'>"
        "<depts>"
        "<dept id='dev' name='Dev' orderby='3'>"
        "<workers>"
        "<worker workerid='w1' name='Ann' id='ann'><presences>"
        "<presence><status>busy</status><show>dnd</show><jid>ann@corp.test/pc</jid></presence>"
        "<presence><status/><show/><jid>ann@corp.test</jid></presence>"
        "<presence><status/><show/><jid>eve@corp.test/phone</jid></presence>"
        "</presences></worker>"
        "<worker workerid='w2' name='Nobody' id='0'/>"
        "</workers>"
        "<depts>"
        "<dept id='a' name='A'>"
        "<depts><dept id='a1' name='A1'><workers>"
        "<worker workerid='w6' name='Fay' id='fay'/></workers></dept></depts>"
        "<workers><worker workerid='w5' name='Eve' id='eve'/>"
        "<worker workerid='w4' name='Dan' id='dan'/></workers>"
        "</dept>"
        "<dept id='b' name='B' orderby='abc'><workers>"
        "<worker workerid='w3' name='Cat' id='cat'/>"
        "<worker workerid='w7' name='Ann again' id='ann'/>"
        "<worker name='no id'/>"
        "</workers></dept>"
        "<dept name='no id'><workers><worker workerid='w9' name='lost' id='lost'/></workers></dept>"
        "</depts>"
        "</dept>"
        "<dept id='empty' name='Empty' orderby='-2'><workers>"
        "<worker workerid='w8' name='Unbound' id=''/></workers></dept>"
        "</depts>"
        "<workers><worker workerid='w0' name='Boss' id='boss'/></workers>"
        "<contacts><contact workerid='w4'/><contact workerid='nope'/></contacts>"
        "</company>");
}

inline EntStructCompanyNode *parseCompany(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    reader.readNextStartElement();
    return EntStructCompanyNode::parse(reader);
}

// The rows below an item as "type:id", copies marked with a star (their
// parent id is not the item's id).
inline QStringList rowsOf(const QStandardItem *item)
{
    QStringList rows;
    const auto *node = static_cast<const EntStructNode *>(item);
    for (int row = 0; row < item->rowCount(); ++row) {
        const auto *child = static_cast<const EntStructNode *>(item->child(row));
        const char *type = child->nodeType() == EntStructNode::Worker ? "w"
            : child->nodeType() == EntStructNode::Dept                ? "d"
                                                                      : "c";
        const bool copy =
            child->nodeType() == EntStructNode::Worker && child->parentId() != node->id();
        rows << QString("%1:%2%3").arg(type, child->id(), copy ? "*" : "");
    }
    return rows;
}

#endif // VELTO_TESTS_DIRECTORY_CHARTFIXTURE_H
