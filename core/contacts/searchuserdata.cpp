/*
 * Constructors and copies of a search user: a copy takes the record's fields only, never a QObject
 * parent, since QObject itself cannot be copied.
 */
#include "contacts/searchuserdata.h"

SearchUserData::SearchUserData(QObject *parent)
    : QObject(parent)
{}

SearchUserData::SearchUserData(const SearchUserFields &fields)
    : SearchUserFields(fields)
{}

SearchUserData::SearchUserData(const SearchUserData &other)
    : QObject(nullptr)
    , SearchUserFields(other)
{}

SearchUserData &SearchUserData::operator=(const SearchUserData &other)
{
    SearchUserFields::operator=(other);
    return *this;
}

SearchUserData::~SearchUserData() = default;
