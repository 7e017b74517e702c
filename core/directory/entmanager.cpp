#include "directory/entmanager.h"

#include "directory/entcontactsiq.h"
#include "directory/entstructcompanynode.h"
#include "directory/entstructiq.h"
#include "directory/entstructmodel.h"
#include "directory/entstructparsethread.h"
#include "directory/entupdateiq.h"
#include "session/clientsettings.h"
#include "session/core.h"
#include "session/discard.h"
#include "session/xmppclient.h"
#include "xmpp/rawiq.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppconstants.h"

#include <QDomElement>
#include <QTimer>

#include <climits>

EntManager::EntManager(XmppClient *client)
    : m_model(new EntStructModel(this))
    , m_parseThread(new EntStructParseThread(this))
    , m_xmppClient(client)
    , m_attachTimer(new QTimer(this))
{
    // The signal's map travels by value, also through queued connections.
    qRegisterMetaType<QMap<QString, EntIq::EntData>>("QMap<QString,EntIq::EntData>");
    setParent(client);
    setClient(client);
    m_model->setClient(client);
    connect(m_parseThread, &EntStructParseThread::companyParsed, this, &EntManager::companyParsed);
    connect(client, &xmpp::QXmppClient::disconnected, this, &EntManager::clientDisconnected);
    // A chart whose rows are still coming in and that the model lets go of
    // is never told of.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_attaching = false;
        m_attachTimer->stop();
    });
    // A timer, not a posted call: the timers run once per pass of the event
    // loop, where posted calls can run twice in one when it is busy.
    m_attachTimer->setSingleShot(true);
    m_attachTimer->setInterval(0);
    connect(m_attachTimer, &QTimer::timeout, this, [this] {
        if (m_attaching)
            attachStep();
    });
}

EntManager::~EntManager()
{
    // The thread must not outlive the nodes' future owner.
    delete m_parseThread;
}

QStringList EntManager::discoveryFeatures() const
{
    return {QLatin1String(xmpp::ns_ent), QLatin1String(xmpp::ns_ent_struct)};
}

bool EntManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq"))
        return false;
    const bool isError = element.attribute(QStringLiteral("type")) == QLatin1String("error");

    // A refusal of the structure request that leaves its query out, or a
    // result without the structure (with it, it comes by the raw route).
    if (refusesStructRequest(
            element.attribute(QStringLiteral("type")), element.attribute(QStringLiteral("id")))) {
        if (!isFromOwnServer(element))
            return false;
        structureRefused();
        return true;
    }

    // The company list, or any answer to the request for it: a server may
    // answer it with an error that has no <query>.
    if (claimIq(element, EntIq::isEntIq(element))) {
        if (isError) {
            // Not data: the chart counts as received and empty.
            companyListReceived(QStringList(), QMap<QString, EntIq::EntData>());
            return true;
        }
        EntIq iq;
        iq.parse(element);
        companyListReceived(iq.companyIds(), iq.companyDatas());
        return true;
    }
    if (EntUpdateIq::isEntUpdateIq(element)) {
        // Anyone else could make every client fetch the whole chart again.
        if (!isFromOwnServer(element))
            return false;
        if (isError)
            return true;
        EntUpdateIq iq;
        iq.parse(element);
        if (!iq.companies().isEmpty())
            requestEnts();
        return true;
    }
    if (EntContactsIq::isEntContactsIq(element)) {
        if (!isFromOwnServer(element))
            return false;
        EntContactsIq iq;
        iq.parse(element);
        return true;
    }
    return false;
}

// The structure result, tens of megabytes of DOM for a large company, comes
// as the bytes it arrived in and is read on the parse thread.
QStringList EntManager::rawIqNamespaces() const
{
    return {QLatin1String(xmpp::ns_ent_struct)};
}

bool EntManager::handleRawIq(const xmpp::RawIq &iq)
{
    if (iq.payloadNamespace != QLatin1String(xmpp::ns_ent_struct))
        return false;
    // An error leaves the chart as it is, and the gate shut.
    if (iq.type != QLatin1String("error")) {
        if (iq.id == m_structRequestId)
            m_structRequestId.clear();
        structureReceived(iq.xml);
    } else if (refusesStructRequest(iq.type, iq.id)) {
        structureRefused();
    }
    return true;
}

bool EntManager::refusesStructRequest(const QString &type, const QString &id) const
{
    return !m_structRequestId.isEmpty() && id == m_structRequestId
        && (type == QLatin1String("error") || type == QLatin1String("result"));
}

void EntManager::structureRefused()
{
    m_structRequestId.clear();
    qWarning("EntManager::structureRefused: the server refused the organisation chart request");
    emit entStructFailed();
}

void EntManager::companyListReceived(QStringList ids, const QMap<QString, EntIq::EntData> &datas)
{
    if (!ids.isEmpty())
        m_defaultCompany = ids.first();
    Core *core = m_xmppClient->core();
    ClientSettings *settings = core ? core->settings() : nullptr;
    const QString lastCompany = settings ? settings->lastCompanyId() : QString();
    if (!lastCompany.isEmpty() && ids.contains(lastCompany)) {
        ids.removeAll(lastCompany);
        ids.prepend(lastCompany);
    }
    emit allCompanyReceived(ids, datas);
    if (ids.isEmpty()) {
        m_structReceived = true;
        emit entStructReceived();
        return;
    }
    m_companyIds = ids;
    requestEntStruct(ids);
}

void EntManager::structureReceived(const QByteArray &bytes)
{
    m_parseThread->parse(bytes);
}

QString EntManager::requestEnts(const QString &jid)
{
    finishAttach();
    m_structReceived = false;
    m_structRequestId.clear();
    m_companyIds.clear();
    // The chart asked for now replaces whatever is being parsed.
    m_parseThread->stop();
    EntIq iq(jid);
    iq.setType(QXmppIq::Get);
    if (!client() || !client()->sendPacket(iq))
        return QString();
    addPendingRequest(iq.id());
    return iq.id();
}

QString EntManager::requestEntStruct(const QStringList &companyIds, const QString &jid)
{
    m_structReceived = false;
    if (!client())
        return QString();
    EntStructIq iq(jid.isEmpty() ? client()->configuration().jidBare() : jid);
    iq.setType(QXmppIq::Get);
    iq.setCompanyIds(companyIds);
    m_structRequestId = client()->sendPacket(iq) ? iq.id() : QString();
    return m_structRequestId;
}

void EntManager::setEntContact(const QString &companyId, const QString &workerId, bool add)
{
    if (!client())
        return;
    EntContactsIq iq;
    iq.setType(QXmppIq::Set);
    iq.setContact(companyId, workerId, add);
    client()->sendPacket(iq);
}

void EntManager::reset()
{
    finishAttach();
    m_structReceived = false;
    m_structRequestId.clear();
    m_companyIds.clear();
    m_parseThread->stop();
}

void EntManager::companyParsed()
{
    const EntStructParseThread::Result result = m_parseThread->takeResult();
    if (!result.valid)
        return;
    // A chart still coming in is superseded (the model's reset ends it).
    discardChart();
    QMap<QString, EntStructCompanyNode *> companies = result.companies;
    for (const QString &id : qAsConst(m_companyIds)) {
        EntStructCompanyNode *company = companies.take(id);
        if (company && !m_model->appendCompany(id, company))
            delete company;
    }
    // Companies the list did not name.
    qDeleteAll(companies);
    m_attaching = true;
    attachStep();
}

// The companies came in with their rows detached (the parse thread took
// them out); the rows follow, about so many items per pass of the event
// loop: each costs the model and a view that shows it a visit, a few
// milliseconds per ten thousand.
void EntManager::attachStep(int budget)
{
    const QStringList ids = m_model->allCompanyIds();
    for (const QString &id : ids) {
        EntStructCompanyNode *company = m_model->company(id);
        while (budget > 0 && company->hasDetachedRows())
            budget -= company->attachRows(budget);
        if (budget <= 0)
            break;
    }
    for (const QString &id : ids) {
        if (m_model->company(id)->hasDetachedRows()) {
            m_attachTimer->start();
            return;
        }
    }
    m_attaching = false;
    m_structReceived = true;
    emit entStructReceived();
}

void EntManager::finishAttach()
{
    if (!m_attaching)
        return;
    m_attachTimer->stop();
    attachStep(INT_MAX);
}

void EntManager::clientDisconnected()
{
    discardChart();
    reset();
}

// A large chart is hundreds of thousands of items and maps, whose freeing
// would hold the main thread for a tenth of a second and more.
void EntManager::discardChart()
{
    TakenItems chart = m_model->takeCompanies();
    discardOffThread(chart);
}
