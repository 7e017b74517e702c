#ifndef VELTO_DIRECTORY_ENTSTRUCTIQ_H
#define VELTO_DIRECTORY_ENTSTRUCTIQ_H

#include "core_global.h"

#include <QStringList>
#include <QXmppIq.h>

// The request for the departments and staff of companies
// ("jabber:iq:ent-struct"). Its large result is never read through this
// class: the stream hands the bytes to EntStructParseThread.
class CORE_EXPORT EntStructIq : public QXmppIq
{
public:
    explicit EntStructIq(const QString &jid = QString());

    static bool isEntStructIq(const QDomElement &element);

    QStringList companyIds() const { return m_companyIds; }
    void setCompanyIds(const QStringList &ids) { m_companyIds = ids; }

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QStringList m_companyIds;
};

#endif // VELTO_DIRECTORY_ENTSTRUCTIQ_H
