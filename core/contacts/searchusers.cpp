/*
 * Owns the users of one page: clear and the destructor delete whatever is still in the list, while
 * takeUsers swaps the list out so those users escape deletion.
 */
#include "contacts/searchusers.h"

#include "contacts/searchuserdata.h"

SearchUsers::SearchUsers(QObject *parent)
    : QObject(parent)
{}

SearchUsers::~SearchUsers()
{
    clear();
}

void SearchUsers::clear()
{
    qDeleteAll(users);
    users.clear();
}

QList<SearchUserData *> SearchUsers::takeUsers()
{
    QList<SearchUserData *> taken;
    taken.swap(users);
    return taken;
}
