// Builds a session in a program of its own, so that the deployment file it
// reads is the one beside this copy of the program, and prints on standard
// output the names the session and its client were given, as one JSON object.
#include "session/core.h"
#include "session/xmppclient.h"
#include "transfer/xmpptransfermanager.h"
#include "xmpp/xmppconfiguration.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Core core;
    const xmpp::QXmppConfiguration &config = core.client()->configuration();
    const QJsonObject names{
        {"xmppServerHost", Core::xmppServerHost()},
        {"xmppDomain", Core::xmppDomain()},
        {"groupServiceHost", Core::groupServiceHost()},
        {"roomServiceHost", Core::roomServiceHost()},
        {"socks5ProxyHost", Core::socks5ProxyHost()},
        {"proxyPublicAddress", Core::proxyPublicAddress()},
        {"fileCacheUrl", Core::fileCacheUrl().toString()},
        {"userCenterUrl", Core::userCenterUrl().toString()},
        {"downloadSiteUrl", Core::downloadSiteUrl()},
        {"configurationHost", config.host()},
        {"configurationDomain", config.domain()},
        {"transferProxy", core.client()->transferManager()->proxy()},
        {"transferProxyPublicAddress", core.client()->transferManager()->proxyPublicAddress()},
        {"groupJid", Core::isGroupJid(QStringLiteral("g1@") + Core::groupServiceHost())},
        {"roomJid", Core::isRoomJid(QStringLiteral("r1@") + Core::roomServiceHost())},
    };
    const QByteArray json = QJsonDocument(names).toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    std::fputc('\n', stdout);
    return 0;
}
