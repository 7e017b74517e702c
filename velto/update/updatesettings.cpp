/*
 * Keeps the pending-update record as one process-wide object and moves it to and from an XML
 * document with an "update" root, one text element per field and an "update_texts" list. load
 * reads filePath() through fromStream, and save writes toStream back. fromStream resets the
 * pending fields with clear() before filling them, so an absent element reads as empty, zero or
 * false, except current_reversion, which keeps the value already held. Any update or patcher path
 * outside its expected folder is dropped. hasPendingUpdate weighs the two build numbers and the
 * recorded files' digests.
 */
#include "update/updatesettings.h"

#include "session/fileutils.h"
#include "update/updatefiles.h"

#include <QDomDocument>
#include <QFile>

namespace {

void appendTextElement(
    QDomDocument &doc, QDomElement &parent, const QString &name, const QString &text)
{
    FileUtils::appendTextElement(doc, parent, name, text, "UpdateSettings::toStream");
}

} // namespace

UpdateSettings::UpdateSettings() = default;

UpdateSettings &UpdateSettings::instance()
{
    // A function-local static, built on the first call and shared by every caller in the process.
    static UpdateSettings settings;
    return settings;
}

void UpdateSettings::clear()
{
    m_reversion = 0;
    m_versionString.clear();
    m_updateFile.clear();
    m_md5Update.clear();
    m_patcherFile.clear();
    m_md5Patcher.clear();
    // A cleared record defaults to a patch, but fromStream sets false when the patch element is
    // missing.
    m_patch = true;
    m_fullPatch = false;
    m_updateTexts.clear();
}

bool UpdateSettings::hasPendingUpdate() const
{
    // A zero on either side means no known build, so nothing is pending. For example, current 12
    // and recorded 14 pass, while 14 and 14, or 15 and 14, do not.
    if (m_currentReversion == 0 || m_reversion == 0 || m_currentReversion >= m_reversion)
        return false;
    if (!fileMd5Matches(m_updateFile, m_md5Update))
        return false;
    // A full installer (m_patch false) needs only its own file to match; a patch also needs the
    // patcher to match its digest.
    return !m_patch || fileMd5Matches(m_patcherFile, m_md5Patcher);
}

QByteArray UpdateSettings::toStream() const
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("update"));
    doc.appendChild(root);
    appendTextElement(
        doc, root, QStringLiteral("current_reversion"), QString::number(m_currentReversion));
    appendTextElement(doc, root, QStringLiteral("reversion"), QString::number(m_reversion));
    appendTextElement(doc, root, QStringLiteral("version_string"), m_versionString);
    appendTextElement(doc, root, QStringLiteral("update_file"), m_updateFile);
    appendTextElement(doc, root, QStringLiteral("md5_update"), m_md5Update);
    appendTextElement(doc, root, QStringLiteral("patcher_file"), m_patcherFile);
    appendTextElement(doc, root, QStringLiteral("md5_patcher"), m_md5Patcher);
    appendTextElement(
        doc, root, QStringLiteral("patch"), m_patch ? QStringLiteral("1") : QStringLiteral("0"));
    appendTextElement(doc, root, QStringLiteral("full_patch"),
        m_fullPatch ? QStringLiteral("1") : QStringLiteral("0"));
    QDomElement texts = doc.createElement(QStringLiteral("update_texts"));
    root.appendChild(texts);
    for (const QString &text : m_updateTexts)
        appendTextElement(doc, texts, QStringLiteral("text"), text);
    // Indented by two spaces per level.
    return doc.toByteArray(2);
}

bool UpdateSettings::fromStream(const QByteArray &stream)
{
    QDomDocument doc;
    if (!FileUtils::parseDocument(stream, &doc, "UpdateSettings::fromStream"))
        return false;
    // Cleared only after the parse succeeded, so bytes that are not XML leave the record
    // untouched.
    clear();
    const QDomElement root = doc.documentElement();
    const auto text = [&root](const char *name) {
        return root.firstChildElement(QLatin1String(name)).text();
    };
    // Only a present, non-empty number overwrites it, because clear() leaves the current reversion
    // alone. Non-numeric text gives 0 through toInt, which hasPendingUpdate treats as no build.
    if (!text("current_reversion").isEmpty())
        m_currentReversion = text("current_reversion").toInt();
    if (!text("reversion").isEmpty())
        m_reversion = text("reversion").toInt();
    m_versionString = text("version_string");
    m_updateFile = text("update_file");
    m_md5Update = text("md5_update");
    m_patcherFile = text("patcher_file");
    m_md5Patcher = text("md5_patcher");
    // Any non-zero integer is true, while "0", a missing element or non-numeric text is false. A
    // record without the element is therefore read as a full installer.
    m_patch = text("patch").toInt() != 0;
    m_fullPatch = text("full_patch").toInt() != 0;
    // The record names what the next start launches: only downloads in the
    // update's own folders are taken from it.
    if (!m_updateFile.isEmpty() && !isFileInFolder(m_updateFile, updateDirPath())) {
        qWarning("UpdateSettings::fromStream: update_file is not in the update folder; cleared");
        m_updateFile.clear();
    }
    if (!m_patcherFile.isEmpty() && !isFileInFolder(m_patcherFile, patcherDirPath())) {
        qWarning("UpdateSettings::fromStream: patcher_file is not in the patcher folder; cleared");
        m_patcherFile.clear();
    }
    const QDomElement texts = root.firstChildElement(QStringLiteral("update_texts"));
    // Every "text" child is kept in document order; other children of update_texts are skipped.
    for (QDomElement element = texts.firstChildElement(QStringLiteral("text")); !element.isNull();
         element = element.nextSiblingElement(QStringLiteral("text")))
        m_updateTexts.append(element.text());
    return true;
}

QString UpdateSettings::filePath()
{
    return dataDirPath() + QStringLiteral("update.xml");
}

void UpdateSettings::load()
{
    QByteArray text;
    // A file that cannot be read, as at a first start, leaves the record as it was; fromStream's
    // result is not checked here.
    if (FileUtils::readFile(filePath(), &text))
        fromStream(text);
}

void UpdateSettings::save()
{
    // Written atomically, so an interrupted save leaves the previous record rather than a
    // truncated one.
    FileUtils::writeAtomically(filePath(), toStream(), FileUtils::OwnerOnly);
}
