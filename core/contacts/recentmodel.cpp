/*
 * Keeps the recent user names as rows of a QStandardItemModel, with a map from name to item for
 * lookups, so that each name appears once and insertRecent moves it to row 0.
 */
#include "contacts/recentmodel.h"

#include "session/core.h"

RecentModel::RecentModel(Core *core, QObject *parent)
    : QStandardItemModel(parent)
    , m_core(core)
{}

RecentModel::~RecentModel() = default;

XmppClient *RecentModel::client() const
{
    // With no Core there is no client either.
    return m_core ? m_core->client() : nullptr;
}

void RecentModel::init(const QStringList &userNames)
{
    // The map goes first: clear() deletes the items, so otherwise it would keep dangling pointers.
    m_items.clear();
    clear();
    for (const QString &name : userNames) {
        // A repeated name is skipped, so ["a", "b", "a"] gives the rows a, b.
        if (m_items.contains(name))
            continue;
        auto *item = new QStandardItem(name);
        appendRow(item);
        m_items.insert(name, item);
    }
}

bool RecentModel::isContain(const QString &userName) const
{
    return m_items.contains(userName);
}

void RecentModel::insertRecent(const QString &userName)
{
    // take() drops the entry from the map; removeRow() deletes the old item, and a fresh item is
    // then put at the top.
    if (QStandardItem *old = m_items.take(userName))
        removeRow(old->row());
    auto *item = new QStandardItem(userName);
    insertRow(0, item);
    m_items.insert(userName, item);
}

void RecentModel::clientDisconnected()
{
    clear();
    m_items.clear();
}
