#ifndef VELTO_SESSION_PERSONALSETTINGS_H
#define VELTO_SESSION_PERSONALSETTINGS_H

#include <QMetaType>

// The two preferences the server keeps for the user: who may add them as a
// contact (a ClientSettings::AddContactType: 1, 2 or 3) and whether they are
// recommended to others as a friend.
struct PersonalSettings
{
    int addContactType = 2;
    bool recommendFriend = true;

    bool operator==(const PersonalSettings &other) const
    {
        return addContactType == other.addContactType && recommendFriend == other.recommendFriend;
    }
    bool operator!=(const PersonalSettings &other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(PersonalSettings)

#endif // VELTO_SESSION_PERSONALSETTINGS_H
