#include "contacts/searchuserdata.h"

#include <QDomElement>

SearchUserData::SearchUserData(QObject *parent)
    : QObject(parent)
{}

SearchUserData::SearchUserData(const SearchUserData &other)
    : QObject(nullptr)
{
    *this = other;
}

SearchUserData &SearchUserData::operator=(const SearchUserData &other)
{
    id = other.id;
    jid = other.jid;
    nickname = other.nickname;
    gender = other.gender;
    avatarId = other.avatarId;
    avatar = other.avatar;
    avatarType = other.avatarType;
    birthday = other.birthday;
    signature = other.signature;
    presence = other.presence;
    province = other.province;
    city = other.city;
    tradeName = other.tradeName;
    friendsCount = other.friendsCount;
    return *this;
}

SearchUserData::~SearchUserData() = default;

void SearchUserData::parse(const QDomElement &user)
{
    id = user.attribute(QStringLiteral("id"));
    jid = user.attribute(QStringLiteral("jid"));
    nickname = user.attribute(QStringLiteral("nickname"));
    presence = user.attribute(QStringLiteral("presence"));
    gender = user.attribute(QStringLiteral("gender"));
    tradeName = user.attribute(QStringLiteral("tradename"));
    // A later child of the same name replaces an earlier one.
    for (QDomElement child = user.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("birthday")) {
            birthday = child.text();
        } else if (tag == QLatin1String("province")) {
            province = child.text();
        } else if (tag == QLatin1String("city")) {
            city = child.text();
        } else if (tag == QLatin1String("signature")) {
            signature = child.text();
        } else if (tag == QLatin1String("friendscount")) {
            friendsCount = child.text();
        } else if (tag == QLatin1String("avatar")) {
            avatarId = child.attribute(QStringLiteral("id"));
            avatarType = child.firstChildElement(QStringLiteral("type")).text();
            avatar = QByteArray::fromBase64(
                child.firstChildElement(QStringLiteral("binval")).text().toLatin1());
        }
    }
}
