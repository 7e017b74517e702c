#ifndef VELTO_TESTS_SESSION_SWALLOWEDREQUESTS_H
#define VELTO_TESTS_SESSION_SWALLOWEDREQUESTS_H

#include <QJsonArray>
#include <QJsonObject>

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

#endif // VELTO_TESTS_SESSION_SWALLOWEDREQUESTS_H
