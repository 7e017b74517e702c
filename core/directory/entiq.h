#ifndef VELTO_DIRECTORY_ENTIQ_H
#define VELTO_DIRECTORY_ENTIQ_H

#include "core_global.h"

#include <QMap>
#include <QStringList>
#include <QXmppIq.h>

// The list of companies the user belongs to ("jabber:iq:ent"): an empty query
// asks for it, the result lists one <company> per company.
class CORE_EXPORT EntIq : public QXmppIq
{
public:
    struct EntData
    {
        QString name;
        QString id;
        QString code;
    };

    explicit EntIq(const QString &jid = QString());

    static bool isEntIq(const QDomElement &element);

    QStringList companyIds() const { return m_companyIds; }
    QMap<QString, EntData> companyDatas() const { return m_companyDatas; }

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QMap<QString, EntData> m_companyDatas;
    // In the server's order; a repeated id stands here as often as it came.
    QStringList m_companyIds;
};

Q_DECLARE_METATYPE(EntIq::EntData)

#endif // VELTO_DIRECTORY_ENTIQ_H
