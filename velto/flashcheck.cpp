/*
 * Decides whether the Flash browser plug-in needs installing by comparing a required four-part
 * version with the one read from the platform's plug-in registration, and runs the installer on
 * request. The constructor reads the installed version once through a FlashPluginReader. Where the
 * reader is not applicable, needsInstall is false and install does nothing.
 */
#include "flashcheck.h"

#include "flashpluginreader.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <tuple>

FlashVersion::FlashVersion(int majorNumber, int minorNumber, int build, int revision)
    : majorNumber(majorNumber)
    , minorNumber(minorNumber)
    , build(build)
    , revision(revision)
{}

void FlashVersion::setFromString(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return;
    majorNumber = parts.at(0).toInt();
    minorNumber = parts.at(1).toInt();
    build = parts.at(2).toInt();
    revision = parts.at(3).toInt();
}

bool FlashVersion::operator<(const FlashVersion &other) const
{
    return std::tie(majorNumber, minorNumber, build, revision)
        < std::tie(other.majorNumber, other.minorNumber, other.build, other.revision);
}

bool FlashVersion::operator==(const FlashVersion &other) const
{
    return std::tie(majorNumber, minorNumber, build, revision)
        == std::tie(other.majorNumber, other.minorNumber, other.build, other.revision);
}

FlashCheck::FlashCheck(const QString &installerPath, const FlashVersion &requiredVersion,
    std::unique_ptr<FlashPluginReader> reader)
    : m_installerPath(installerPath)
    , m_required(requiredVersion)
    , m_reader(reader ? std::move(reader) : FlashPluginReader::create())
{
    readInstalledVersion();
}

FlashCheck::~FlashCheck() = default;

bool FlashCheck::isApplicable() const
{
    return m_reader->isApplicable();
}

bool FlashCheck::needsInstall() const
{
    return isApplicable() && m_installed < m_required;
}

void FlashCheck::install()
{
    if (isApplicable())
        QProcess::execute(m_installerPath, QStringList());
}

void FlashCheck::readInstalledVersion()
{
    m_installed.clear();
    if (!m_reader->isApplicable() || !m_reader->open())
        return;
    QString version;
    QString playerPath;
    if (m_reader->readValue(QStringLiteral("Version"), &version)
        && m_reader->readValue(QStringLiteral("PlayerPath"), &playerPath)) {
        // Only the browser plug-in itself (NPSWF*.dll) counts, not the
        // other Flash programs that register the same key.
        const QString fileName =
            QFileInfo(QString(playerPath).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
        // Backslashes were turned into slashes so that QFileInfo finds the file name on any
        // platform; a path ending in NPSWF32.dll gives base name NPSWF32 and suffix dll, compared
        // without regard to case.
        const QFileInfo file(fileName);
        if (file.baseName().toUpper().startsWith(QLatin1String("NPSWF"))
            && file.suffix().toUpper() == QLatin1String("DLL"))
            m_installed.setFromString(version);
    }
    m_reader->close();
}
