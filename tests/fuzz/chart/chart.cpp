// The organisation chart is built from the bytes of a structure result on
// its parse thread; the chart built is freed there too.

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
    thread.discard(result.companies.values());
    return 0;
}
