#ifndef VELTO_SESSION_BINDIQ_H
#define VELTO_SESSION_BINDIQ_H

#include "core_global.h"

#include <QXmppIq.h>

// Account binding ("jabber:iq:register" with the company's payload instead of
// XEP-0077's): links a user account to a company's staff account. The reply
// reports a failure as <error errorCode="...">text</error> in the query.
class CORE_EXPORT BindIq : public QXmppIq
{
public:
    explicit BindIq(const QString &jid = QString());

    static bool isBindIq(const QDomElement &element);

    void setBindData(const QString &workerAccount, const QString &workerPassword,
        const QString &userAccount, const QString &userPassword, bool needCreate);

    QString errorCode() const { return m_errorCode; }
    QString errorText() const { return m_errorText; }

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QString m_workerAccount;
    QString m_workerPassword;
    QString m_userAccount;
    QString m_userPassword;
    bool m_needCreate = false;
    QString m_errorCode;
    QString m_errorText;
};

#endif // VELTO_SESSION_BINDIQ_H
