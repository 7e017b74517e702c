#ifndef VELTO_DIRECTORY_ENTUPDATEIQ_H
#define VELTO_DIRECTORY_ENTUPDATEIQ_H

#include "core_global.h"

#include <QMap>
#include <QXmppIq.h>

// The server's push that companies changed ("jabber:iq:ent:update").
class CORE_EXPORT EntUpdateIq : public QXmppIq
{
public:
    struct UpdateData
    {
        QString name;
        QString shortName;
        QString id;
        QString code;
        // Carried as the server wrote them; their meaning is the server's.
        QString stamp;
        QString type;
    };

    explicit EntUpdateIq(const QString &jid = QString());

    static bool isEntUpdateIq(const QDomElement &element);

    QMap<QString, UpdateData> companies() const { return m_companies; }

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QMap<QString, UpdateData> m_companies;
};

#endif // VELTO_DIRECTORY_ENTUPDATEIQ_H
