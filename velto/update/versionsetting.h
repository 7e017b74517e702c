#ifndef VELTO_VELTO_UPDATE_VERSIONSETTING_H
#define VELTO_VELTO_UPDATE_VERSIONSETTING_H

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

// One installed or offered build of the program.
struct VersionInfo
{
    QDateTime releaseDate;
    QString versionString;
    QString installerFile;
    QString patchFile;
    int reversion = 0;
    int minUpdateReversion = 0;

    void clear() { *this = VersionInfo(); }
};

// The installed version as an instance program reports it.
class VersionSetting : public QObject
{
    Q_OBJECT

public:
    // A report is six short elements; a larger text is refused before it is
    // read, since it is read on the manager's main thread.
    static const int maxReportBytes = 64 * 1024;
    static const int maxReportNodes = 256;

    explicit VersionSetting(QObject *parent = nullptr);

    // Reads the version XML of an instance (UTF-8; the root's name does not
    // matter). Text that is not XML leaves the record as it was; XML that
    // lacks one of the six elements clears it. True when all were read.
    bool parse(const QByteArray &payload);
    VersionInfo versionInfo() const { return m_info; }

private:
    VersionInfo m_info;
};

#endif // VELTO_VELTO_UPDATE_VERSIONSETTING_H
