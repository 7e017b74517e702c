// The accounts file (and the same text from the manager's local socket),
// read as the cache's worker reads it: whatever is read is written back
// whole, so that a second read of what was written gives the same accounts
// again and no saved account is lost.

#include "fuzzsupport.h"
#include "session/accountscache.h"

namespace {

QStringList namesOf(const QList<Account> &accounts)
{
    QStringList names;
    for (const Account &account : accounts)
        names.append(account.accountName());
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QList<Account> first;
    if (!AccountsCache::readStream(veltofuzz::bytes(data, size), &first))
        return 0;
    const QByteArray written = AccountsCache::streamOf(first);
    QList<Account> second;
    veltofuzz::check(AccountsCache::readStream(written, &second),
        "the accounts written could not be read", written);
    veltofuzz::check(namesOf(second) == namesOf(first), "accounts lost or reordered", written);
    veltofuzz::check(
        AccountsCache::streamOf(second) == written, "the accounts changed when read back", written);
    return 0;
}
