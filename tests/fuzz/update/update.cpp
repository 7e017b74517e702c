// The update manifest, as the update host serves it over loopback HTTP with
// a valid signature: whatever it holds, the check ends, and it asks the host
// for nothing but the files the update is made of.

#include "fuzzsupport.h"
#include "httptestserver.h"
#include "testwait.h"
#include "update/dialogupdate.h"
#include "update/updatechecker.h"
#include "update/updatesettings.h"
#include "updatetesthelpers.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

const QString manifestPath = QStringLiteral("/download/updates/version.xml");

HttpTestServer *server = nullptr;
SigningKey *key = nullptr;
DialogUpdate *dialog = nullptr;

} // namespace

QCoreApplication *veltofuzz::makeApplication(int &argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
}

void veltofuzz::setUp()
{
    static QTemporaryDir keyDir;
    key = new SigningKey;
    if (!key->isValid() || !key->install(keyDir.filePath(QStringLiteral("veltoupdate.pem"))))
        veltofuzz::broken("no signing key");
    server = new HttpTestServer;
    if (!server->listen())
        veltofuzz::broken("no loopback HTTP server");
    UpdateChecker::setUpdateHost(QStringLiteral("127.0.0.1:%1").arg(server->url().port()));
    UpdateSettings::instance().setCurrentReversion(50);
    UpdateSettings::instance().save();
    dialog = new DialogUpdate;
    // What Qt and the libraries under it set up once (fonts, say) is set up
    // before the first input, so that it is not taken for the input's leak.
    LLVMFuzzerTestOneInput(nullptr, 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray manifest(reinterpret_cast<const char *>(data), int(size));
    server->setFile(manifestPath, manifest);
    server->setFile(manifestPath + UpdateSignature::suffix(), key->sign(manifest));
    server->clearRequests();
    UpdateChecker checker(dialog);
    VersionInfo installed;
    installed.reversion = 50;
    checker.setInstalledVersion(installed);
    checker.manualCheck();
    while (checker.state() != UpdateChecker::Idle)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // The manifest, and the files it names in the update's folders.
    static const QRegularExpression allowed(
        QStringLiteral("^/download/updates/(version\\.xml(\\.sig)?|(patch|installer)/"
                       "(?!\\.\\.?(\\.sig)?$)[^/\\\\]+)$"));
    for (const HttpTestServer::Request &request : server->requests()) {
        veltofuzz::check(allowed.match(request.path).hasMatch() && request.query.isEmpty(),
            "a request outside the update folders", request.target);
    }
    return 0;
}
