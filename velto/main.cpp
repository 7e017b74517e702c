#include "flashcheck.h"
#include "flashpluginreader.h"
#include "qtsingleapplication.h"
#include "session/accountscache.h"
#include "session/globalsettings.h"
#include "snapshot/snapshot.h"
#include "themestager.h"
#include "update/onlineupdate.h"
#include "update/updatefiles.h"
#include "update/updateservice.h"
#include "update/updatesettings.h"
#include "veltomanager.h"
#include "widgets/widgetmessagebox.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QProcess>
#include <QTranslator>

#include <memory>

namespace {

const QString ApplicationId = QStringLiteral("veltomanager");
const QString InstanceProgram = QStringLiteral("veltoinstance");
const char RequiredFlashVersion[] = "11.3.300.257";

// The instance program lives beside the manager; "first=0" tells it that a
// manager was already running when the user started the program again.
void startInstance(bool first)
{
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/%1").arg(InstanceProgram);
    if (!QFileInfo(program).isExecutable()) {
        qWarning("startInstance: no instance program at %s", qPrintable(program));
        return;
    }
    const QStringList arguments{QStringLiteral("first=%1").arg(first ? 1 : 0)};
    if (!QProcess::startDetached(program, arguments))
        qWarning("startInstance: %s did not start", qPrintable(program));
}

// --help and --version answer on the terminal; anything else on the command
// line is left alone, as the manager takes no arguments of its own.
void answerCommandLine(const QCoreApplication &app)
{
    QCommandLineParser parser;
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.parse(app.arguments());
    if (parser.isSet(help))
        parser.showHelp(0);
    if (parser.isSet(version))
        parser.showVersion();
}

void installTranslator(const QString &name)
{
    // Owned by the application; a failed load is installed all the same and
    // simply translates nothing.
    auto *translator = new QTranslator(QCoreApplication::instance());
    translator->load(name, QStringLiteral(":/translations"));
    QCoreApplication::installTranslator(translator);
}

void checkFlashPlugin()
{
    FlashCheck check(QDir(QCoreApplication::applicationDirPath()).absolutePath()
            + QStringLiteral("/tools/") + QStringLiteral("install_flash_player.exe"),
        [] {
            FlashVersion version;
            version.setFromString(QString::fromLatin1(RequiredFlashVersion));
            return version;
        }());
    if (!check.needsInstall())
        return;
    const int answer = WidgetMessageBox::ask(WidgetMessageBox::Question,
        QObject::tr("Would you please install flash plugin?"),
        QDialogButtonBox::Yes | QDialogButtonBox::No, QObject::tr("Install flash plugin"));
    if (answer == QDialog::Accepted)
        check.install();
}

// True when an update downloaded by an earlier run was launched: the
// manager then ends at once and starts no instance.
bool applyPendingUpdate()
{
    UpdateSettings &settings = UpdateSettings::instance();
    settings.load();
    if (!settings.hasPendingUpdate()) {
        removeDownloadedFiles();
        settings.clear();
        settings.save();
        return false;
    }
    UpdateService *updates = VeltoManager::instance()->updateService();
    if (!updates || !updates->installPendingUpdate())
        return false; // offered again at the next start
    settings.clear();
    settings.save();
    return true;
}

int runManager(QtSingleApplication &app)
{
    if (app.isRunning()) {
        startInstance(false);
        return 0;
    }

    installTranslator(QStringLiteral("qt_zh_CN"));
    installTranslator(QStringLiteral("veltomanager_zh"));

    checkFlashPlugin();

    // The online update plugs into the manager before the manager is first
    // created, which is when a pending update is offered.
    VeltoManager::setUpdateServiceFactory([](QObject *parent) { return new OnlineUpdate(parent); });

    if (applyPendingUpdate()) {
        VeltoManager::destroyInstance();
        return 0;
    }

    GlobalSettings &settings = GlobalSettings::instance();
    settings.setClient(false);
    settings.load();
    AccountsCache &accounts = AccountsCache::instance();
    accounts.setClient(false);
    accounts.load();

    // The capture hotkey and the instances' capture requests reach the
    // capture tool through the manager.
    VeltoManager::setScreenCaptureFactory([](QObject *parent) { return new SnapShot(parent); });
    if (!VeltoManager::instance()->initialize()) {
        VeltoManager::destroyInstance();
        return -1;
    }
    startInstance(true);
    const int code = app.exec();
    VeltoManager::destroyInstance();
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    auto app = std::make_unique<QtSingleApplication>(ApplicationId, argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velto"));
    QApplication::setApplicationName(QStringLiteral("Velto"));
    QApplication::setApplicationVersion(QStringLiteral(VELTO_VERSION));
    answerCommandLine(*app);

    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/logo.png")));
    QApplication::setQuitOnLastWindowClosed(false);

    ThemeStager *skins = ThemeStager::instance();
    if (skins->skinIds().contains(QStringLiteral("veltomanager")))
        skins->setSkin(QStringLiteral("veltomanager"));

    QFont font = QApplication::font();
    font.setStyleStrategy(QFont::PreferAntialias);
    QApplication::setFont(font);

    // The focus style made for Windows XP has no use here: no other system
    // draws a focus frame on the skinned buttons.

    const int code = runManager(*app);
    app.reset();
    return code;
}
