#ifndef VELTO_TESTS_SESSION_SIGNINHELPERS_H
#define VELTO_TESTS_SESSION_SIGNINHELPERS_H

#include "session/core.h"

#include <QDomDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

// Fake-server script entries that leave the requests of a sign-in
// unanswered: the tests answer them in the order they choose.
inline QJsonArray swallowedSigninRequests()
{
    return QJsonArray{
        QJsonObject{{"namespace", "jabber:iq:roster"}, {"type", "get"}, {"reply", QJsonArray{}}},
        QJsonObject{{"namespace", "jabber:iq:ent"}, {"reply", QJsonArray{}}},
        QJsonObject{{"namespace", "jabber:iq:ent-struct"}, {"reply", QJsonArray{}}},
        QJsonObject{{"namespace", "jabber:iq:oauth"}, {"reply", QJsonArray{}}},
        QJsonObject{{"namespace", "jabber:iq:personal:settings"}, {"reply", QJsonArray{}}},
        QJsonObject{{"namespace", "jabber:iq:room:get"}, {"reply", QJsonArray{}}},
        QJsonObject{{"namespace", "jabber:iq:group:get"}, {"reply", QJsonArray{}}},
        QJsonObject{{"namespace", "jabber:iq:history-message"}, {"reply", QJsonArray{}}},
        QJsonObject{{"namespace", "jabber:iq:contact-staff"}, {"reply", QJsonArray{}}},
    };
}

inline QDomElement parseXml(const QString &xml)
{
    QDomDocument doc;
    doc.setContent(xml, true);
    return doc.documentElement();
}

// The session's own loop that signs in again after a quiet end.
inline QTimer *sessionLoop(Core *core)
{
    return core->findChild<QTimer *>(QStringLiteral("reconnectTimer"), Qt::FindDirectChildrenOnly);
}

#endif // VELTO_TESTS_SESSION_SIGNINHELPERS_H
