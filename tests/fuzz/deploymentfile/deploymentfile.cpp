// The deployment file beside the programs, read from a real file.

#include "session/deploymentfile.h"
#include "fuzzsupport.h"
#include "session/fileutils.h"

#include <QTemporaryDir>

namespace {
QString path;
}

void veltofuzz::setUp()
{
    static QTemporaryDir dir;
    path = dir.filePath(QStringLiteral("veltoupdate.ini"));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!FileUtils::writeCacheFile(path, veltofuzz::bytes(data, size)))
        veltofuzz::broken("the file could not be written");
    const DeploymentFile file(path);
    // A value is the rest of one line.
    for (const char *key : {"host", "server", "domain", "port"}) {
        veltofuzz::check(!file.value(QStringLiteral("server"), QLatin1String(key)).contains('\n')
                && !file.value(QString(), QLatin1String(key)).contains('\n'),
            "a value runs over a line");
    }
    return 0;
}
