/*
 * Builds roster pushes and reads row texts back out of item models for the contact-list tests. A
 * test hands the element from rosterPush to the roster manager as if the server had sent it, then
 * compares topTexts and childTexts against plain string lists of the groups and of one group's
 * contacts.
 */
#ifndef VELTO_TESTS_CONTACTS_ROSTERTESTHELPERS_H
#define VELTO_TESTS_CONTACTS_ROSTERTESTHELPERS_H

#include "contacts/rostermodel.h"

#include <QDomDocument>
#include <QDomElement>
#include <QStringList>
#include <QXmppRosterIq.h>

// A roster push of one item, as the server sends it.
inline QDomElement rosterPush(const QString &jid, QXmppRosterIq::Item::SubscriptionType type,
    const QString &name, const QStringList &groups, const QString &ask)
{
    // Indexed by the subscription type's value; a value above 4 gets no subscription attribute at
    // all.
    static const char *const types[] = {"none", "from", "to", "both", "remove"};
    QDomDocument doc;
    QDomElement iq = doc.createElement(QStringLiteral("iq"));
    iq.setAttribute(QStringLiteral("type"), QStringLiteral("set"));
    iq.setAttribute(QStringLiteral("id"), QStringLiteral("push-") + jid);
    // The query, the item and each group element all carry the roster namespace, as in a real
    // push.
    QDomElement query =
        doc.createElementNS(QStringLiteral("jabber:iq:roster"), QStringLiteral("query"));
    QDomElement item =
        doc.createElementNS(QStringLiteral("jabber:iq:roster"), QStringLiteral("item"));
    item.setAttribute(QStringLiteral("jid"), jid);
    if (int(type) <= 4)
        item.setAttribute(QStringLiteral("subscription"), QString::fromLatin1(types[type]));
    if (!name.isEmpty())
        item.setAttribute(QStringLiteral("name"), name);
    if (!ask.isEmpty())
        item.setAttribute(QStringLiteral("ask"), ask);
    for (const QString &group : groups) {
        QDomElement g =
            doc.createElementNS(QStringLiteral("jabber:iq:roster"), QStringLiteral("group"));
        g.appendChild(doc.createTextNode(group));
        item.appendChild(g);
    }
    query.appendChild(item);
    iq.appendChild(query);
    // The iq becomes the document's root element; callers use only the returned iq.
    doc.appendChild(iq);
    return iq;
}

// Texts of the top-level rows in row order; for a RosterModel these are the group names. Every row
// must hold an item, because item(row) is dereferenced unchecked.
inline QStringList topTexts(const QStandardItemModel *model)
{
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts << model->item(row)->text();
    return texts;
}

// The contacts of a group in row order; empty for a group that is not there.
inline QStringList childTexts(const RosterModel *model, const QString &group)
{
    QStringList texts;
    const QStandardItem *parent = model->groupItem(group);
    // The null test sits in the loop condition, so a missing group yields the empty list without a
    // separate return.
    for (int row = 0; parent && row < parent->rowCount(); ++row)
        texts << parent->child(row)->text();
    return texts;
}

#endif // VELTO_TESTS_CONTACTS_ROSTERTESTHELPERS_H
