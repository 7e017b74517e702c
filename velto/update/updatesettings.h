#ifndef VELTO_VELTO_UPDATE_UPDATESETTINGS_H
#define VELTO_VELTO_UPDATE_UPDATESETTINGS_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

// The pending update, kept in "update.xml" in the data folder: an update
// that an automatic check downloaded is recorded here and installed at the
// next start of the manager. The installed build number (current reversion)
// lives in the same file.
class UpdateSettings : public QObject
{
    Q_OBJECT

public:
    static UpdateSettings &instance();

    int currentReversion() const { return m_currentReversion; }
    void setCurrentReversion(int reversion) { m_currentReversion = reversion; }
    int reversion() const { return m_reversion; }
    void setReversion(int reversion) { m_reversion = reversion; }
    QString versionString() const { return m_versionString; }
    void setVersionString(const QString &text) { m_versionString = text; }
    QString updateFile() const { return m_updateFile; }
    void setUpdateFile(const QString &path) { m_updateFile = path; }
    QString md5Update() const { return m_md5Update; }
    void setMd5Update(const QString &md5) { m_md5Update = md5; }
    QString patcherFile() const { return m_patcherFile; }
    void setPatcherFile(const QString &path) { m_patcherFile = path; }
    QString md5Patcher() const { return m_md5Patcher; }
    void setMd5Patcher(const QString &md5) { m_md5Patcher = md5; }
    bool isPatch() const { return m_patch; }
    void setPatch(bool patch) { m_patch = patch; }
    bool isFullPatch() const { return m_fullPatch; }
    void setFullPatch(bool fullPatch) { m_fullPatch = fullPatch; }
    QStringList updateTexts() const { return m_updateTexts; }
    void setUpdateTexts(const QStringList &texts) { m_updateTexts = texts; }

    // Forgets the pending update; the current reversion stays.
    void clear();
    // A newer build than the installed one whose files are all there and
    // match their digests.
    bool hasPendingUpdate() const;

    QByteArray toStream() const;
    // False, changing nothing, when the bytes are not XML.
    bool fromStream(const QByteArray &stream);

    static QString filePath();
    void load();
    void save();

    UpdateSettings();

private:
    int m_currentReversion = 0;
    int m_reversion = 0;
    QString m_versionString;
    QString m_updateFile;
    QString m_md5Update;
    QString m_patcherFile;
    QString m_md5Patcher;
    bool m_patch = true;
    bool m_fullPatch = false;
    QStringList m_updateTexts;
};

#endif // VELTO_VELTO_UPDATE_UPDATESETTINGS_H
