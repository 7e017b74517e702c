#ifndef VELTO_VELTO_UPDATE_UPDATECHECKER_H
#define VELTO_VELTO_UPDATE_UPDATECHECKER_H

#include "update/versionsetting.h"

#include <QBuffer>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

#include <functional>

class DialogUpdate;
class QFile;
class HttpFetcher;
class QNetworkReply;

// Checks the update host for a newer build and downloads it: the manifest
// "version.xml" decides between no update, a full patch, a full installer
// and an ordinary patch (the patcher program first), and whether the update
// is forced. Every file, the manifest included, must carry a valid detached
// signature (UpdateSignature) and its MD5 before it is kept under its final
// name; anything else is an update error and nothing is recorded or started.
// A finished download of an automatic check is recorded in "update.xml" for
// the next start; a check the user watches offers "Install now" instead.
class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    enum State {
        Idle = 0,
        Checking = 1,
        DownloadingPatcher = 2,
        DownloadingUpdateFile = 3,
    };

    // Codes of updateError beside the network errors of QNetworkReply
    // (which all lie below 1000); 0 is any other failure.
    enum ErrorCode {
        GeneralError = 0,
        SignatureMissing = 1001,
        SignatureInvalid = 1002,
        DownloadTooLarge = 1003,
        // The host stopped sending for longer than the transfer time-out.
        TransferTimedOut = 1004,
    };

    // Largest answers taken; past them the download is cut and fails.
    static constexpr qint64 MaxManifestSize = 1024 * 1024;
    static constexpr qint64 DefaultMaxFileSize = qint64(1024) * 1024 * 1024;
    // A request that receives nothing for this long fails; without it a host
    // that accepts and never answers would hold the checker busy for good.
    static constexpr int DefaultTransferTimeout = 30 * 1000;
    // Bytes per second a request must bring over each window of the transfer
    // time-out until it ends: a host that drips its answer would otherwise
    // keep the checker busy, and automatic checks skipped, for good. Even a
    // 1 GiB installer arrives at this rate in twelve days, so no real link
    // falls below it.
    static constexpr qint64 MinTransferRate = 1024;
    // What a download may hold in memory before it is written to its file;
    // beyond it the host waits.
    static constexpr qint64 DownloadReadBuffer = 1024 * 1024;

    static UpdateChecker *instance();

    // The update host of the deployment: "host", "host:port" or an http or
    // https URL of the host. At first the "host" of "veltoupdate.ini" beside
    // the program, else the one built in; without one a check fails at once.
    static QString updateHost();
    static void setUpdateHost(const QString &host);

    VersionInfo installedVersion() const { return m_installed; }
    void setInstalledVersion(const VersionInfo &version) { m_installed = version; }

    int state() const { return m_state; }
    bool isInteractive() const { return m_interactive; }
    void setInteractive(bool interactive) { m_interactive = interactive; }
    bool isForced() const { return m_forced; }
    bool isPatch() const { return m_patch; }
    bool isFullPatch() const { return m_fullPatch; }
    QString updateFilePath() const { return m_updateFilePath; }
    QString patcherPath() const { return m_patcherPath; }

    qint64 maxFileSize() const { return m_maxFileSize; }
    void setMaxFileSize(qint64 bytes) { m_maxFileSize = bytes; }
    int transferTimeout() const { return m_transferTimeout; }
    void setTransferTimeout(int milliseconds) { m_transferTimeout = milliseconds; }

    // The process-wide checker drives the process-wide dialog; tests build
    // a pair of their own.
    explicit UpdateChecker(DialogUpdate *dialog = nullptr, QObject *parent = nullptr);

    DialogUpdate *dialog() const { return m_dialog; }
    ~UpdateChecker() override;

signals:
    void checkStarted();
    void updateChecked(const QString &newVersion, const QStringList &updateTexts);
    void downloadUpdateFileStarted();
    void downloadUpdateFileProgress(qint64 bytesRead, qint64 totalBytes);
    void updateFileDownloaded(const QString &fileName);
    void downloadPatcherStarted();
    void downloadPatcherProgress(qint64 bytesRead, qint64 totalBytes);
    void patcherDownloaded(const QString &fileName);
    void updateError(int errCode);
    void noNeedUpdate();
    void startInstall(const QString &updateFilePath, bool patch, const QString &patcherPath);
    void forceUpdate();

public slots:
    void manualCheck();
    void autoCheck();
    void stopChecking();
    void installUpdate();
    bool installUpdate(const QString &versionString, const QStringList &updateTexts,
        const QString &updateFilePath, bool patch, const QString &patcherPath);
    void checkDone();
    void downloadUpdateFileReadyRead();
    void downloadUpdateFileDone();
    void downloadPatcherReadyRead();
    void downloadPatcherDone();

private:
    // error is an updateError code, or -1 when the signature arrived.
    using SignatureHandler = std::function<void(int error, const QByteArray &signature)>;

    void check();
    void manifestVerified(const QByteArray &manifest);
    // The stored patcher when it still matches, else a fresh download.
    void downloadPatcher(const QString &baseUrl, const QString &patcherName);
    void fetchPatcher(const QString &baseUrl, const QString &patcherName);
    void downloadUpdateFile(const QString &baseUrl, const QString &fileName, bool patch);
    // readBuffer bounds what the reply holds before it is read; a reply
    // read only once finished needs room for all of it.
    QNetworkReply *get(const QUrl &url, qint64 readBuffer);
    QUrl serverUrl(const QString &path) const;
    void fetchSignature(const QUrl &fileUrl, SignatureHandler handler);
    void signatureDone();
    // Moves a verified download to its final name, with its signature beside
    // it; programs get their exec bit. False (after a warning) on failure.
    bool keepDownload(const QString &partPath, const QString &finalPath,
        const QByteArray &signature, bool program);
    // Opens "<localPath>.download" as *file and requests url into it; false
    // (after updateError) when the file cannot be written.
    bool startDownload(QFile **file, const QString &localPath, const QUrl &url,
        void (UpdateChecker::*readyRead)(), void (UpdateChecker::*done)(),
        void (UpdateChecker::*progress)(qint64, qint64));
    // Takes what the reply holds into file (a download, or the body of an
    // answer kept in memory); past limit the reply is cut and fails.
    void readInto(QNetworkReply *reply, QIODevice *file, qint64 limit);
    void startBody(QBuffer *body);
    int finishDownload(QNetworkReply *reply, QFile **file, QString *partPath);
    // Closes the running download and checks its digest and signature; only
    // a file that passes both is kept and handed on.
    void finishVerifiedDownload(QFile **file, const QString &md5, bool program, const char *caller,
        std::function<void(const QString &path)> kept);
    void releaseManifestReply();
    // Runs work on the checker's own thread, a digest over a whole download
    // taking seconds, then done with its result back on this one.
    void offThread(std::function<bool()> work, std::function<void(bool)> done);
    void discardDownload(const QString &partPath);

    DialogUpdate *m_dialog;
    HttpFetcher *m_http;
    QPointer<QNetworkReply> m_checkReply;
    QPointer<QNetworkReply> m_downloadReply;
    QPointer<QNetworkReply> m_signatureReply;
    // The answers to the running manifest and signature requests so far.
    QBuffer m_checkBody;
    QBuffer m_signatureBody;
    SignatureHandler m_signatureHandler;
    QFile *m_patcherFile = nullptr; // owned
    QFile *m_updateFile = nullptr; // owned

    int m_state = Idle;
    bool m_interactive = false;
    bool m_patch = true;
    bool m_fullPatch = false;
    bool m_forced = false;

    QString m_updateFileName;
    QString m_updateMd5;
    QString m_patcherMd5;
    int m_reversion = 0;
    QString m_versionString;
    QStringList m_updateTexts;

    QString m_updateFilePath;
    QString m_patcherPath;
    QUrl m_downloadUrl;
    VersionInfo m_installed;
    qint64 m_maxFileSize = DefaultMaxFileSize;
    int m_transferTimeout = DefaultTransferTimeout;
    QThreadPool m_verifier;
    int m_discarded = 0;
};

#endif // VELTO_VELTO_UPDATE_UPDATECHECKER_H
