#ifndef VELTO_CONTACTS_SEARCHMANAGER_H
#define VELTO_CONTACTS_SEARCHMANAGER_H

#include "contacts/searchiq.h"
#include "contacts/searchuserdata.h"
#include "core_global.h"
#include "xmpp/rawiqparsethread.h"
#include "xmpp/xmppclientextension.h"

#include <QHash>
#include <QList>

// Finds people on the server page by page and reports each page the server
// sends as searchDone. Replies are not matched to requests: what the server
// echoes of the request says which kind of search a page answers.
// Pages carry their users' pictures: they come as bytes through the stream's
// raw route and are read on a parse thread.
class CORE_EXPORT SearchManager : public xmpp::QXmppClientExtension
{
    Q_OBJECT

public:
    // The kinds of search, as searchDone reports them.
    enum SearchType { Recommended = 0, ByAccount = 1, ByConditions = 2 };

    SearchManager();
    ~SearchManager() override;

    QStringList discoveryFeatures() const override;
    QStringList rawIqNamespaces() const override;
    bool handleStanza(const QDomElement &element) override;
    bool handleRawIq(const xmpp::RawIq &iq) override;

    void search(int currentPage, int rowsOfPage, const QString &recommend, const QString &account,
        const QString &nickname, const QString &gender, const QString &age, const QString &province,
        const QString &city, const QString &area, const QString &trade);

signals:
    // The users are deleted once control is back in the event loop, so a
    // queued receiver in this thread still reads them; a receiver that keeps
    // a user keeps a copy.
    void searchDone(int searchType, int currentPage, int totalRows, int rowsOfPage,
        QList<SearchUserData *> users);

protected:
    void setClient(xmpp::QXmppClient *client) override;

private:
    static int searchType(const QString &recommend, const QString &account);
    // The kind of the search of that id, forgotten; ByConditions when unknown.
    int takeRequestType(const QString &id);
    void onPagesParsed();
    void report(int searchType, const SearchIq::Page &page);
    void clientDisconnected();

    // The kind of each search still unanswered, for a server that answers
    // with an error that leaves the request out.
    QHash<QString, int> m_requestTypes;
    xmpp::RawIqParseThread<SearchIq::Page> *m_parseThread;
    // The kind each page being read was asked as, in the order they went in.
    QList<int> m_readingTypes;
};

#endif // VELTO_CONTACTS_SEARCHMANAGER_H
