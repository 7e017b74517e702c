#ifndef VELTO_TESTS_PROSODY_PROSODYINFO_H
#define VELTO_TESTS_PROSODY_PROSODYINFO_H

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QStringList>

// What the "prosody" fixture tells its tests: where the server listens, its
// domain, the registered accounts, the certificate to trust and the SOCKS5
// proxy. The environment variable VELTO_PROSODY_INFO may point elsewhere.
struct ProsodyInfo
{
    struct Account
    {
        QString user;
        QString password;
    };

    QString host;
    quint16 port = 0;
    QString domain;
    QList<QSslCertificate> caCertificates;
    QList<Account> accounts;
    QString proxyJid;
    QString proxyHost;
    quint16 proxyPort = 0;

    bool isValid() const { return port != 0 && accounts.size() >= 2; }
    QString jid(int account) const { return accounts.at(account).user + '@' + domain; }
    // The position of the account of that user name, -1 when there is none.
    int indexOf(const QString &user) const
    {
        for (int i = 0; i < accounts.size(); ++i) {
            if (accounts.at(i).user == user)
                return i;
        }
        return -1;
    }

    // Where and as whom a client signs in; works for QXmpp's configuration and
    // for the project's own, which share these setters. Callers add the rest.
    template<typename Configuration>
    Configuration configuration(int account, const QString &resource) const
    {
        Configuration config;
        config.setHost(host);
        config.setPort(port);
        config.setDomain(domain);
        config.setUser(accounts.at(account).user);
        config.setPassword(accounts.at(account).password);
        config.setResource(resource);
        config.setCaCertificates(caCertificates);
        return config;
    }

    // The shared fixture's facts, or those of a Prosody a test started
    // itself with prosody-fixture.sh when path names its info.json.
    static ProsodyInfo load(QString path = QString())
    {
        ProsodyInfo info;
        if (path.isEmpty())
            path = qEnvironmentVariable("VELTO_PROSODY_INFO");
        if (path.isEmpty())
            path = QStringLiteral(VELTO_PROSODY_INFO);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning("ProsodyInfo::load: %s is missing; is the prosody fixture running?",
                qPrintable(path));
            return info;
        }
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        info.host = root.value(QStringLiteral("host")).toString();
        info.port = quint16(root.value(QStringLiteral("port")).toInt());
        info.domain = root.value(QStringLiteral("domain")).toString();
        info.caCertificates =
            QSslCertificate::fromPath(root.value(QStringLiteral("certificate")).toString());
        const QJsonObject proxy = root.value(QStringLiteral("proxy")).toObject();
        info.proxyJid = proxy.value(QStringLiteral("jid")).toString();
        info.proxyHost = proxy.value(QStringLiteral("host")).toString();
        info.proxyPort = quint16(proxy.value(QStringLiteral("port")).toInt());
        const QJsonArray accounts = root.value(QStringLiteral("accounts")).toArray();
        for (const QJsonValue &value : accounts) {
            const QJsonObject account = value.toObject();
            info.accounts.append({account.value(QStringLiteral("user")).toString(),
                account.value(QStringLiteral("password")).toString()});
        }
        return info;
    }
};

#endif // VELTO_TESTS_PROSODY_PROSODYINFO_H
