#ifndef VELTO_SESSION_ACCOUNT_H
#define VELTO_SESSION_ACCOUNT_H

#include "core_global.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// One account: the one being signed in, or one of the saved accounts.
class CORE_EXPORT Account
{
public:
    Account();

    QString accountName() const { return m_accountName; }
    void setAccountName(const QString &accountName) { m_accountName = accountName; }

    QString passwd() const { return m_passwd; }
    void setPasswd(const QString &passwd) { m_passwd = passwd; }

    // A presence status type: 0 Offline, 1 Online, 2 Away, 3 XA, 4 DND, 5 Chat.
    int status() const { return m_status; }
    void setStatus(int status) { m_status = status; }

    // The stored picture, or the built-in default avatar when none is stored.
    QImage avatar() const;
    // encoded: the picture as it was saved, when known; it is then written
    // as it stands instead of being encoded anew.
    void setAvatar(const QImage &avatar, const QByteArray &encoded = QByteArray())
    {
        m_avatar = avatar;
        m_avatarBytes = encoded;
    }
    QByteArray avatarBytes() const { return m_avatarBytes; }

    QString uid() const { return m_uid; }
    void setUid(const QString &uid) { m_uid = uid; }

    // Only valid accounts are saved or taken from the saved list. The name
    // becomes a folder name, so a name that could reach outside the data folder
    // or that XML cannot carry is refused.
    bool isValid() const;

private:
    QString m_accountName;
    QString m_passwd;
    int m_status;
    QImage m_avatar;
    QByteArray m_avatarBytes;
    QString m_uid;
};

#endif // VELTO_SESSION_ACCOUNT_H
