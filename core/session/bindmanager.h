#ifndef VELTO_SESSION_BINDMANAGER_H
#define VELTO_SESSION_BINDMANAGER_H

#include "core_global.h"
#include "xmpp/xmppclientextension.h"

// Sends account-binding requests and turns the first reply into bindDone.
// The client makes one for a request and removes it once the reply is
// delivered, possibly from inside handleStanza.
class CORE_EXPORT BindManager : public xmpp::QXmppClientExtension
{
    Q_OBJECT

public:
    BindManager();

    void bind(const QString &workerAccount, const QString &workerPassword,
        const QString &userAccount, const QString &userPassword, bool needCreate);

    QStringList discoveryFeatures() const override;
    bool handleStanza(const QDomElement &element) override;

signals:
    void bindDone(bool bSuccess, const QString &info);
};

#endif // VELTO_SESSION_BINDMANAGER_H
