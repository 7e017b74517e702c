#include "flashcheck.h"
#include "flashpluginreader.h"
#include "localserver.h"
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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <xcb/xcb.h>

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

void setIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Velto"));
    QCoreApplication::setApplicationName(QStringLiteral("Velto"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTO_VERSION));
}

// Help and version answer on the terminal and end the process, before
// anything needs a display; other options are refused once Qt has taken its
// own (refuseUnknownOptions). Qt's own help option knows
// "-?" only on Windows and leaves "--help-all" to QCommandLineParser::process,
// which would refuse the arguments the manager ignores: one option here takes
// every spelling.
void answerCommandLine(int argc, char *argv[])
{
    static const char *const helpNames[] = {"-h", "--help", "-?", "--help-all"};
    static const char *const versionNames[] = {"-v", "--version"};
    bool asked = false;
    for (int i = 1; i < argc && !asked; ++i) {
        for (const char *option : helpNames)
            asked = asked || std::strcmp(argv[i], option) == 0;
        for (const char *option : versionNames)
            asked = asked || std::strcmp(argv[i], option) == 0;
    }
    if (!asked)
        return;
    QCoreApplication app(argc, argv);
    setIdentity();
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Velto manager: starts the Velto instance programs of this user and serves their "
        "settings, accounts, hotkeys, screen capture and updates."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("?"), QStringLiteral("help"),
                                      QStringLiteral("help-all")},
        QStringLiteral("Displays this help."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    parser.parse(app.arguments());
    if (parser.isSet(help))
        parser.showHelp(0);
    if (parser.isSet(version))
        parser.showVersion();
}

// Qt has taken its own options (-platform, -style, ...) out of the arguments
// by now, and help and version were answered before: the manager has no
// other option, so a further one is a mistake, never a request to start a
// manager. Arguments without a dash stay the instance program's business.
bool refuseUnknownOptions()
{
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (const QString &argument : arguments) {
        if (!argument.startsWith(QLatin1Char('-')))
            continue;
        std::fprintf(stderr, "velto: unknown option '%s'\nTry 'velto --help' for the options.\n",
            qPrintable(argument));
        return false;
    }
    return true;
}

// Qt's default platform ends the process when no X server answers. Without
// one the manager still serves its instances, offscreen: without hotkeys,
// screen capture or a window anyone could see.
void chooseDisplay()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (reachable)
        return;
    qWarning("velto: no display answers; the manager runs without hotkeys, screen capture or "
             "windows.");
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Each instance holds a connection to the manager; the soft limit a session
// starts with (often 1,024 open files) lies far below what the system allows.
void raiseFileLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        qWarning("raiseFileLimit: %s", std::strerror(errno));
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
    raiseFileLimit();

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
    // The manager has no window: started from a terminal, it says what it is
    // doing and where.
    qInfo("velto: waiting for instance programs on %s (Ctrl+C stops the manager)",
        qPrintable(VeltoManager::instance()->localServer()->fullServerName()));
    startInstance(true);
    const int code = app.exec();
    VeltoManager::destroyInstance();
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    answerCommandLine(argc, argv);
    chooseDisplay();
    auto app = std::make_unique<QtSingleApplication>(ApplicationId, argc, argv);
    if (!refuseUnknownOptions())
        return 2;
    setIdentity();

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
