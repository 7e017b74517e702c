#ifndef VELTO_CONTACTS_SEARCHIQ_H
#define VELTO_CONTACTS_SEARCHIQ_H

#include "core_global.h"

#include <QSharedPointer>
#include <QXmppIq.h>

class SearchUsers;

// A user search ("jabber:iq:search" with the company's payload instead of
// XEP-0055's fields or form): one page of recommended users, a user by
// account, or users matching profile conditions, and the page the server
// answers with.
//
// <query xmlns="jabber:iq:search">
//   <search currentpage="1" rowsofpage="20"><nickname>…</nickname></search>
//   <users currentpage="1" rowsofpage="20" totalrows="42"><user …/></users>
// </query>
class CORE_EXPORT SearchIq : public QXmppIq
{
public:
    explicit SearchIq(const QString &jid = QString());
    ~SearchIq() override;

    static bool isSearchIq(const QDomElement &element);

    // Criteria left empty are not sent.
    void setRequest(int currentPage, int rowsOfPage, const QString &recommend,
        const QString &account, const QString &nickname, const QString &gender, const QString &age,
        const QString &province, const QString &city, const QString &area, const QString &trade);

    int currentPage() const { return m_currentPage; }
    int rowsOfPage() const { return m_rowsOfPage; }
    // After parsing a reply, the two criteria the server echoed.
    QString recommend() const { return m_recommend; }
    QString account() const { return m_account; }

    // The page of a parsed reply. Copies of the IQ share it; each parse
    // starts a new one, so a copy made before keeps what it had.
    SearchUsers *users() const { return m_users.data(); }

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    int m_currentPage = 0;
    int m_rowsOfPage = 0;
    QString m_recommend;
    QString m_account;
    QString m_nickname;
    QString m_gender;
    QString m_age;
    QString m_province;
    QString m_city;
    QString m_area;
    QString m_trade;
    QSharedPointer<SearchUsers> m_users;
};

#endif // VELTO_CONTACTS_SEARCHIQ_H
