#include "directory/entstructcompanynode.h"

#include "directory/entstructdeptnode.h"
#include "directory/entstructmodel.h"
#include "directory/entstructworkernode.h"

#include <QObject>
#include <QXmlStreamReader>

EntStructCompanyNode::EntStructCompanyNode(const QString &id, const QString &name)
    : EntStructBranchNode(id, name, Company)
{}

EntStructCompanyNode::EntStructCompanyNode(const EntStructCompanyNode &other) = default;

EntStructCompanyNode &EntStructCompanyNode::operator=(const EntStructCompanyNode &other) = default;

EntStructCompanyNode::~EntStructCompanyNode() = default;

void EntStructCompanyNode::appendWorker(EntStructWorkerNode *worker)
{
    m_workersById.insert(worker->id(), worker);
    if (worker->isBinded())
        m_workersByUserName.insert(worker->userName(), worker);
    if (worker->parent() == this)
        m_bigAvatarWorkers.insert(worker->userName(), worker);
}

void EntStructCompanyNode::appendDept(EntStructDeptNode *dept)
{
    const QStringList ids = sortedKeys(dept->m_workersById);
    for (const QString &id : ids)
        appendWorker(dept->m_workersById.value(id));
    for (auto it = dept->m_bigAvatarWorkers.cbegin(); it != dept->m_bigAvatarWorkers.cend(); ++it)
        m_bigAvatarWorkers.insert(it.key(), it.value());
    m_deptsById.insert(dept->id(), dept);
}

void EntStructCompanyNode::workerPresenceChanged(
    const QString &userName, const PresenceManager::_Presence &presence, const QString &resource)
{
    if (userName.isEmpty() || userName == QLatin1String("0"))
        return;
    EntStructWorkerNode *worker = m_workersByUserName.value(userName);
    if (!worker)
        return;
    worker->setPresence(presence, resource);
    workerAvailabledChanged(userName, PresenceManager::isAvailable(worker->presences()));
}

// Applying every stored presence again, one after the other, ends with each
// branch holding the users whose node is available; that end state is set
// here in one pass, which costs a fraction of the walk per presence and so
// stays short on the main thread even for a large company.
QMap<QString, EntStructCompanyNode::Presences> EntStructCompanyNode::getAllWorkerPresences()
{
    QMap<QString, Presences> all;
    QSet<QString> available;
    const QStringList userNames = sortedKeys(m_workersByUserName);
    for (const QString &userName : userNames) {
        const Presences presences = m_workersByUserName.value(userName)->presences();
        all.insert(all.cend(), userName, presences);
        if (PresenceManager::isAvailable(presences))
            available.insert(userName);
    }
    applyAvailability(available);
    return all;
}

QStringList EntStructCompanyNode::topDeptIds() const
{
    return topDeptData(IdRole);
}

QStringList EntStructCompanyNode::topDeptNames() const
{
    return topDeptData(NameRole);
}

QStringList EntStructCompanyNode::topDeptData(int role) const
{
    QStringList values;
    for (int row = 0; row < rowCount(); ++row) {
        const QStandardItem *item = child(row);
        if (item->data(NodeTypeRole).toInt() == Dept)
            values.append(item->data(role).toString());
    }
    return values;
}

EntStructCompanyNode *EntStructCompanyNode::parse(QXmlStreamReader &reader)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    if (reader.name() != QLatin1String("company")
        || !attributes.hasAttribute(QLatin1String("id"))) {
        reader.skipCurrentElement();
        return nullptr;
    }
    const QString id = attributes.value(QLatin1String("id")).toString();
    auto *company = new EntStructCompanyNode(id, attributes.value(QLatin1String("name")).toString());
    company->setCode(attributes.value(QLatin1String("code")).toString());

    // Read in one pass, whatever the order of the three children; then put
    // together as workers, departments, contacts.
    QList<EntStructWorkerNode *> workers;
    QList<EntStructDeptNode *> depts;
    QStringList contactIds;
    bool workersRead = false;
    bool deptsRead = false;
    bool contactsRead = false;
    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (name == QLatin1String("workers") && !workersRead) {
            workersRead = true;
            workers = EntStructWorkerNode::parseWorkers(reader);
        } else if (name == QLatin1String("depts") && !deptsRead) {
            deptsRead = true;
            while (reader.readNextStartElement()) {
                if (EntStructDeptNode *dept = EntStructDeptNode::parse(reader))
                    depts.append(dept);
            }
        } else if (name == QLatin1String("contacts") && !contactsRead) {
            contactsRead = true;
            while (reader.readNextStartElement()) {
                if (reader.name() == QLatin1String("contact"))
                    contactIds.append(reader.attributes().value(QLatin1String("workerid")).toString());
                reader.skipCurrentElement();
            }
        } else {
            reader.skipCurrentElement();
        }
    }

    for (EntStructWorkerNode *worker : qAsConst(workers)) {
        company->appendRow(worker);
        company->appendWorker(worker);
        worker->setParentId(id);
    }
    for (EntStructDeptNode *dept : qAsConst(depts)) {
        company->appendRow(dept);
        company->appendDept(dept);
        dept->setParentId(id);
    }
    if (contactsRead) {
        auto *contacts = new EntStructDeptNode(
            EntStructModel::makeContactDeptId(id), QObject::tr("Contacts"));
        for (const QString &workerId : qAsConst(contactIds)) {
            EntStructWorkerNode *worker = company->workerById(workerId);
            if (!worker)
                continue;
            auto *copy = new EntStructWorkerNode(*worker);
            contacts->appendRow(copy);
            contacts->appendWorker(copy);
            copy->setParentId(contacts->id());
        }
        company->appendRow(contacts);
        company->appendDept(contacts);
        contacts->setParentId(id);
    }
    return company;
}
