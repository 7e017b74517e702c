#ifndef VELTO_DIRECTORY_ENTMANAGER_H
#define VELTO_DIRECTORY_ENTMANAGER_H

#include "core_global.h"
#include "directory/entiq.h"
#include "xmpp/xmppclientextension.h"

#include <QMap>
#include <QStringList>

class EntStructModel;
class QTimer;
class EntStructParseThread;
class XmppClient;

// Fetches the organisation chart of the user's companies and keeps it in an
// EntStructModel: the company list arrives in a small result read here, the
// structure of all companies in one large result that EntStructParseThread
// builds off the main thread.
class CORE_EXPORT EntManager : public xmpp::QXmppClientExtension
{
    Q_OBJECT

public:
    explicit EntManager(XmppClient *client);
    ~EntManager() override;

    QStringList discoveryFeatures() const override;
    QStringList rawIqNamespaces() const override;
    bool handleStanza(const QDomElement &element) override;

    // Both return the id of the request, or "" when it was not sent.
    QString requestEnts(const QString &jid = QString());
    QString requestEntStruct(const QStringList &companyIds, const QString &jid = QString());
    void setEntContact(const QString &companyId, const QString &workerId, bool add);
    void reset();

    EntStructModel *entStructModel() const { return m_model; }
    bool isStructReceived() const { return m_structReceived; }
    // The company list of the last requestEnts() has come; the structure
    // request follows it.
    bool isCompanyListReceived() const { return !m_companyIds.isEmpty(); }
    // The first company of the last company list, in the server's order.
    QString defaultCompany() const { return m_defaultCompany; }

signals:
    void allCompanyReceived(QStringList compIds, QMap<QString, EntIq::EntData> compDatas);
    void entStructReceived();
    // The server answered the structure request with an error: the chart
    // does not come on this connection.
    void entStructFailed();

public slots:
    void companyParsed();
    void clientDisconnected();

protected:
    bool handleRawIq(const xmpp::RawIq &iq) override;

private:
    void companyListReceived(QStringList ids, const QMap<QString, EntIq::EntData> &datas);
    void structureReceived(const QByteArray &bytes);
    // True when the IQ answers the structure request under way without the
    // structure: an error, or a result (one with the structure comes by the
    // raw route).
    bool refusesStructRequest(const QString &type, const QString &id) const;
    void structureRefused();
    // Items of the rows that come into the model per pass: a few
    // milliseconds of the model's and a view's work.
    static constexpr int AttachPartItems = 16384;
    // Puts about so many items of the new chart's rows into the model, and
    // tells that the chart arrived once they are all in.
    void attachStep(int budget = AttachPartItems);
    // The chart being put in the model is all put in at once (something
    // else is about to happen to it), and then told of.
    void finishAttach();
    // Empties the model; the chart is freed on a worker.
    void discardChart();

    EntStructModel *m_model;
    EntStructParseThread *m_parseThread;
    bool m_structReceived = false;
    QStringList m_companyIds;
    // The structure request under way, empty when none is.
    QString m_structRequestId;
    QString m_defaultCompany;
    XmppClient *m_xmppClient;
    // The chart's rows are coming into the model, a part per turn of the
    // timer. Not the timer's state: it holds also while a part goes in,
    // when the timer has fired and is not started again yet, and a slot of
    // the model's signals may reach finishAttach() then.
    bool m_attaching = false;
    QTimer *m_attachTimer;
};

#endif // VELTO_DIRECTORY_ENTMANAGER_H
