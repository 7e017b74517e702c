#ifndef VELTO_CONTACTS_SEARCHUSERDATA_H
#define VELTO_CONTACTS_SEARCHUSERDATA_H

#include "core_global.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// What a search result says of one user, as a plain record that the
// thread reading the reply can make.
struct SearchUserFields
{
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

// One user found by a search, as the server described it. A QObject because
// the search result hands users out by pointer; copies have no parent and
// are how receivers keep a user.
class CORE_EXPORT SearchUserData : public QObject, public SearchUserFields
{
    Q_OBJECT

public:
    explicit SearchUserData(QObject *parent = nullptr);
    explicit SearchUserData(const SearchUserFields &fields);
    SearchUserData(const SearchUserData &other);
    SearchUserData &operator=(const SearchUserData &other);
    ~SearchUserData() override;
};

#endif // VELTO_CONTACTS_SEARCHUSERDATA_H
