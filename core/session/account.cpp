/*
 * Starts each account as Online, falls back to one shared built-in picture when none is stored,
 * and accepts only an account whose name and password fit the field limit and whose name can serve
 * as a folder name.
 */
#include "session/account.h"

#include "session/datapaths.h"

namespace {
const int maxFieldLength = 64;
const int statusOnline = 1;
} // namespace

Account::Account()
    : m_status(statusOnline)
{}

QImage Account::avatar() const
{
    if (!m_avatar.isNull())
        return m_avatar;
    // Built on first use and returned as a copy to every account without a picture, so all those
    // copies share one cacheKey.
    static const QImage defaultAvatar(QStringLiteral(":/images/avatar.png"), "PNG");
    return defaultAvatar;
}

bool Account::isValid() const
{
    if (m_accountName.isEmpty() || m_accountName.size() > maxFieldLength
        || m_passwd.size() > maxFieldLength)
        return false;
    if (!DataPaths::isAccountFolderName(m_accountName)) {
        qWarning("Account::isValid: refused an account name that cannot be a folder name");
        return false;
    }
    return true;
}
