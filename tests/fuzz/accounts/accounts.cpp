// The accounts file (and the same text from the manager's local socket):
// whatever is read is written back whole, so that a second read of what was
// written gives the same accounts again and no saved account is lost.

#include "fuzzsupport.h"
#include "session/accountscache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    AccountsCache first;
    if (!first.fromStream(veltofuzz::bytes(data, size)))
        return 0;
    const QByteArray written = first.toStream();
    AccountsCache second;
    veltofuzz::check(second.fromStream(written), "the accounts written could not be read", written);
    veltofuzz::check(
        second.getAccounts() == first.getAccounts(), "accounts lost or reordered", written);
    veltofuzz::check(second.toStream() == written, "the accounts changed when read back", written);
    return 0;
}
