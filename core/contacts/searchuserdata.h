#ifndef VELTO_CONTACTS_SEARCHUSERDATA_H
#define VELTO_CONTACTS_SEARCHUSERDATA_H

#include "core_global.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QDomElement;

// One user found by a search, as the server described it. A QObject because
// the search result hands users out by pointer; copies have no parent and
// are how receivers keep a user.
class CORE_EXPORT SearchUserData : public QObject
{
    Q_OBJECT

public:
    explicit SearchUserData(QObject *parent = nullptr);
    SearchUserData(const SearchUserData &other);
    SearchUserData &operator=(const SearchUserData &other);
    ~SearchUserData() override;

    // Fills the fields from a <user> element of a search result.
    void parse(const QDomElement &user);

    QString id;
    QString jid;
    QString nickname;
    QString gender;
    QString avatarId;
    QByteArray avatar;
    QString avatarType;
    QString birthday;
    QString signature;
    QString presence;
    QString province;
    QString city;
    QString tradeName;
    QString friendsCount;
};

#endif // VELTO_CONTACTS_SEARCHUSERDATA_H
