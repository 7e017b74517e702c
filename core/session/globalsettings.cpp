/*
 * Keeps the program's global settings (the auto sign-in account, the main window's position, auto
 * run and three shortcuts) in one shared instance, and turns them to and from an XML text. A
 * process that is not a client reads and writes the settings file itself. A client asks for the
 * settings through loadRequest and sends them through saveRequest. A save made before the client's
 * first load reply is held until that reply arrives. toStream caches its text, and fromStream
 * clears that cache after each successful parse.
 */
#include "session/globalsettings.h"

#include "session/autostart.h"
#include "session/datapaths.h"
#include "session/fileutils.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>

namespace {

// The primary screen's area without the task bar; empty when the program has
// no screen at all (the manager may run without one).
QRect availableArea()
{
    // QGuiApplication::primaryScreen needs a GUI application, so a plain QCoreApplication gets the
    // empty rectangle.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QRect();
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// Returns within unchanged, so a caller can gate an assignment on it and still get the warning.
bool withinBound(bool within, const char *field, int characters)
{
    if (!within)
        qWarning("GlobalSettings::fromStream: %s of %d characters refused; the field keeps its "
                 "value",
            field, characters);
    return within;
}

void appendTextElement(
    QDomDocument &doc, QDomElement &parent, const QString &name, const QString &text)
{
    FileUtils::appendTextElement(doc, parent, name, text, "GlobalSettings::toStream");
}

} // namespace

// The default position is 400 pixels left of the screen's right edge and 100 below its top;
// without a screen the point keeps its default.
GlobalSettings::GlobalSettings()
    : m_shortcutSnapShot(QStringLiteral("Ctrl+Alt+A"))
    , m_shortcutShowMainPanel(QStringLiteral("Ctrl+Alt+S"))
    , m_shortcutGetMsg(QStringLiteral("Ctrl+Alt+X"))
{
    const QRect area = availableArea();
    if (area.isValid())
        m_mainWindowPos = QPoint(area.right() - 400, area.top() + 100);
}

GlobalSettings &GlobalSettings::instance()
{
    static GlobalSettings settings;
    return settings;
}

QByteArray GlobalSettings::toStream() const
{
    // The cached text stays until the next successful fromStream clears it.
    if (!m_stream.isEmpty())
        return m_stream;
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("globalsettings"));
    doc.appendChild(root);
    appendTextElement(doc, root, QStringLiteral("auto_signin_account"), m_autoSigninAccount);
    appendTextElement(doc, root, QStringLiteral("mainwindow_pos"),
        QStringLiteral("%1,%2").arg(m_mainWindowPos.x()).arg(m_mainWindowPos.y()));
    appendTextElement(doc, root, QStringLiteral("auto_run"),
        m_autoRun ? QStringLiteral("true") : QStringLiteral("false"));
    QDomElement shortcut = doc.createElement(QStringLiteral("shortcut"));
    root.appendChild(shortcut);
    appendTextElement(doc, shortcut, QStringLiteral("snap_shot"), m_shortcutSnapShot);
    appendTextElement(doc, shortcut, QStringLiteral("get_message"), m_shortcutGetMsg);
    appendTextElement(doc, shortcut, QStringLiteral("show_main_panel"), m_shortcutShowMainPanel);
    m_stream = doc.toByteArray(2);
    return m_stream;
}

// Only a switch into client mode resets the reply state; calling it again with true keeps a reply
// already received.
void GlobalSettings::setClient(bool client)
{
    if (client && !m_client) {
        m_loadReplied = false;
        m_heldFields = 0;
        m_saveHeld = false;
    }
    m_client = client;
}

bool GlobalSettings::fromStream(const QByteArray &stream)
{
    // The written document nests only three levels (root, shortcut, key), so a depth of 8 leaves
    // room.
    static constexpr FileUtils::DocumentCaps caps{maxStreamBytes, maxStreamNodes, 8};
    QDomDocument doc;
    if (!FileUtils::parseDocument(stream, &doc, "GlobalSettings::fromStream", caps))
        return false;
    m_stream.clear();
    // Only the first reply after becoming a client merges with what the user changed; later
    // replies replace every field they carry.
    const bool firstReply = m_client && !m_loadReplied;
    // What the user set before the manager's copy arrived wins over it.
    const int keep = firstReply ? m_heldFields : 0;
    m_loadReplied = true;
    const QDomElement root = doc.documentElement();

    const QDomElement account = root.firstChildElement(QStringLiteral("auto_signin_account"));
    if (!account.isNull() && !(keep & AutoSigninField)) {
        const QString name = account.text();
        // The warning counts UTF-16 characters, while the bound is on UTF-8 bytes.
        if (withinBound(name.toUtf8().size() <= FileUtils::maxLeafNameBytes, "auto_signin_account",
                name.size()))
            m_autoSigninAccount = name;
    }

    const QDomElement pos = root.firstChildElement(QStringLiteral("mainwindow_pos"));
    if (!pos.isNull() && !(keep & MainWindowPosField)
        && withinBound(
            pos.text().size() <= maxPositionLength, "mainwindow_pos", pos.text().size())) {
        // Text without exactly one comma is ignored. A part that is not a number reads as 0, which
        // falls below 50 and is moved when there is a screen.
        const QStringList parts = pos.text().split(QLatin1Char(','));
        if (parts.size() == 2) {
            int x = parts.at(0).toInt();
            int y = parts.at(1).toInt();
            // Without a screen there is nothing to keep the window on: the
            // position is taken as stored.
            const QRect area = availableArea();
            if (area.isValid()) {
                // With an area of right 1919, top 0 and bottom 1039, x = 2000 exceeds 1619 and
                // becomes 1519, and y = 500 gives 1100 > 1039, so it becomes 100.
                if (x > area.right() - 300 || x < 50)
                    x = area.right() - 400;
                // Widened: the stored text may hold the largest int.
                if (qint64(y) + 600 > area.bottom() || y < 50)
                    y = area.top() + 100;
            }
            m_mainWindowPos = QPoint(x, y);
        }
    }

    const QDomElement autoRun = root.firstChildElement(QStringLiteral("auto_run"));
    if (!autoRun.isNull() && !(keep & AutoRunField))
        m_autoRun = autoRun.text() == QLatin1String("true");

    const QDomElement shortcut = root.firstChildElement(QStringLiteral("shortcut"));
    if (!shortcut.isNull()) {
        const auto readKeys = [&shortcut](const char *name, QString *keys) {
            // A missing child yields empty text, which passes the bound and empties that shortcut.
            const QString text = shortcut.firstChildElement(QLatin1String(name)).text();
            if (withinBound(text.size() <= maxShortcutLength, name, text.size()))
                *keys = text;
        };
        if (!(keep & SnapShotField))
            readKeys("snap_shot", &m_shortcutSnapShot);
        if (!(keep & GetMsgField))
            readKeys("get_message", &m_shortcutGetMsg);
        if (!(keep & ShowMainPanelField))
            readKeys("show_main_panel", &m_shortcutShowMainPanel);
    }

    // The held fields are released, and a save the user asked for early goes out now, with the
    // merged values.
    if (firstReply) {
        m_heldFields = 0;
        const bool saveWanted = m_saveHeld;
        m_saveHeld = false;
        if (saveWanted)
            emit saveRequest(toStream());
    }
    return true;
}

void GlobalSettings::load()
{
    if (m_client) {
        emit loadRequest();
        return;
    }
    const QString path = filePath();
    QByteArray text;
    // A missing or refused file leaves every field as it was, and auto run is not applied.
    if (!FileUtils::readFile(path, &text))
        return;
    // A file that cannot be parsed changes no field and is renamed aside; auto run is then applied
    // with the current value.
    if (!fromStream(text))
        FileUtils::keepAside(path);
    applyAutoRun(m_autoRun);
}

void GlobalSettings::save()
{
    // Before the manager's copy arrives, saving would overwrite it with defaults, so the save
    // waits for fromStream.
    if (m_client && !m_loadReplied) {
        m_saveHeld = true;
        return;
    }
    const QByteArray text = toStream();
    if (m_client) {
        emit saveRequest(text);
        return;
    }
    // Auto run follows the setting only once the file is on disk.
    if (FileUtils::writeAtomically(filePath(), text, FileUtils::OwnerOnly))
        applyAutoRun(m_autoRun);
}

void GlobalSettings::applyAutoRun(bool on)
{
    AutoStart::apply(
        QCoreApplication::applicationName(), QCoreApplication::applicationFilePath(), on);
}

QString GlobalSettings::settingDirPath()
{
    return DataPaths::dataDir();
}

QString GlobalSettings::filePath()
{
    // No separator is added: the folder path is used exactly as DataPaths::dataDir() returns it.
    return settingDirPath() + QStringLiteral("globalsettings.xml");
}
