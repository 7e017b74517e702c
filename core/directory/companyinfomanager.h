#ifndef VELTO_DIRECTORY_COMPANYINFOMANAGER_H
#define VELTO_DIRECTORY_COMPANYINFOMANAGER_H

#include "core_global.h"
#include "directory/companyinfoiq.h"
#include "xmpp/rawiqparsethread.h"
#include "xmpp/xmppclientextension.h"

#include <QMap>

// The records of the user's companies, fetched at the end of sign-in and
// again when the server says one changed; kept in memory only. Records carry
// their logos inline: they come as bytes through the stream's raw route and
// are read on a parse thread.
class CORE_EXPORT CompanyInfoManager : public xmpp::QXmppClientExtension
{
    Q_OBJECT

public:
    CompanyInfoManager();
    ~CompanyInfoManager() override;

    QStringList discoveryFeatures() const override;
    QStringList rawIqNamespaces() const override;
    bool handleStanza(const QDomElement &element) override;
    bool handleRawIq(const xmpp::RawIq &iq) override;

    void requestCompanyInfo(const QString &companyId);
    // Empties the cache, then asks for each id in turn.
    void requestCompanyInfos(const QStringList &companyIds);
    bool containsCompanyInfo(const QString &companyId) const;
    // The cached record, or one with every field empty.
    CompanyInfoIq companyInfo(const QString &companyId) const;
    static bool isCompanyInfoComplete(const CompanyInfoIq &info);

signals:
    void companyInfoReceived(QString id);

protected:
    void setClient(xmpp::QXmppClient *client) override;

private:
    void onRecordsParsed();

    QMap<QString, CompanyInfoIq> m_infos;
    xmpp::RawIqParseThread<CompanyInfoIq::Record> *m_parseThread;
};

#endif // VELTO_DIRECTORY_COMPANYINFOMANAGER_H
