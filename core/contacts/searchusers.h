#ifndef VELTO_CONTACTS_SEARCHUSERS_H
#define VELTO_CONTACTS_SEARCHUSERS_H

#include "core_global.h"

#include <QList>
#include <QObject>

class SearchUserData;

// One page of search results: its place among all results and the users on
// it, which it owns until they are taken.
class CORE_EXPORT SearchUsers : public QObject
{
    Q_OBJECT

public:
    explicit SearchUsers(QObject *parent = nullptr);
    ~SearchUsers() override;

    // Deletes the users held; the page numbers stay.
    void clear();
    // Hands the users over to the caller, who then owns them.
    QList<SearchUserData *> takeUsers();

    int currentPage = 0;
    int rowsOfPage = 0;
    int totalRows = 0;
    QList<SearchUserData *> users;
};

#endif // VELTO_CONTACTS_SEARCHUSERS_H
