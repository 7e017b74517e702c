/*
 * Parses an instance's version report into a VersionInfo under fixed size and node caps, reading
 * six named child elements of the root.
 */
#include "update/versionsetting.h"

#include "session/fileutils.h"

#include <QDomDocument>

VersionSetting::VersionSetting(QObject *parent)
    : QObject(parent)
{}

bool VersionSetting::parse(const QByteArray &payload)
{
    // Static, so the caps are built once; a payload beyond them fails in parseDocument and leaves
    // m_info unchanged.
    static constexpr FileUtils::DocumentCaps caps{maxReportBytes, maxReportNodes, 8};
    QDomDocument doc;
    if (!FileUtils::parseDocument(payload, &doc, "VersionSetting::parse", caps))
        return false;
    const QDomElement root = doc.documentElement();
    bool complete = true;
    const auto text = [&root, &complete](const char *name) {
        const QDomElement element = root.firstChildElement(QLatin1String(name));
        // A missing element only marks the report incomplete; reading goes on, and one check
        // follows after all six fields.
        if (element.isNull())
            complete = false;
        return element.text();
    };
    m_info.releaseDate =
        QDateTime::fromString(text("release_dt"), QStringLiteral("yyyy_MM_dd_hh_mm_ss"));
    m_info.versionString = text("strversion");
    m_info.installerFile = text("installer_file");
    m_info.patchFile = text("patch_file");
    // Non-numeric text gives 0 here without failing the parse.
    m_info.reversion = text("reversion").toInt();
    m_info.minUpdateReversion = text("minupdatereversion").toInt();
    if (!complete) {
        qWarning("VersionSetting::parse: the version report lacks an element");
        m_info.clear();
        return false;
    }
    return true;
}
