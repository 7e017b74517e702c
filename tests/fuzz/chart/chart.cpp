// The organisation chart is built from the bytes of a structure result on
// its parse thread.

#include "directory/entstructcompanynode.h"
#include "directory/entstructparsethread.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    EntStructParseThread thread;
    const quint64 generation = thread.parse(veltofuzz::bytes(data, size));
    thread.wait();
    const EntStructParseThread::Result result = thread.takeResult();
    veltofuzz::check(!result.valid || result.generation == generation, "a stale chart handed out");
    qDeleteAll(result.companies);
    return 0;
}
