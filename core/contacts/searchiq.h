#ifndef VELTO_CONTACTS_SEARCHIQ_H
#define VELTO_CONTACTS_SEARCHIQ_H

#include "contacts/searchuserdata.h"
#include "core_global.h"

#include <QSharedPointer>
#include <QXmppIq.h>

#include <atomic>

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
//
// A page carries each user's picture inline in Base64, megabytes for a page
// of pictures, so a reply is read from its bytes by a stream reader that can
// be told to stop (readPage, which builds no IQ); the DOM form only feeds the
// same reader.
class CORE_EXPORT SearchIq : public QXmppIq
{
public:
    explicit SearchIq(const QString &jid = QString());
    ~SearchIq() override;

    static bool isSearchIq(const QDomElement &element);

    // What a reply says, as a plain value that any thread can make.
    struct Page
    {
        QString recommend;
        QString account;
        int currentPage = 0;
        int rowsOfPage = 0;
        int totalRows = 0;
        QList<SearchUserFields> users;
    };
    // Reads the page of a reply from the bytes of its whole <iq>, on any
    // thread, pictures decoded. The stop flag is read before each user; once
    // it is set the page is left as it was. False when the reply is not
    // well-formed; the page is left as it was then too.
    static bool readPage(const QByteArray &iqXml, const std::atomic<bool> &stop, Page *page);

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
