/*
 * Fetches the signed manifest from the update host and picks a full installer, a full patch or an
 * updater patch. It then downloads the chosen file under a temporary suffix, fetching the patcher
 * first when a patch is chosen. m_state moves through Checking and the two downloading states, and
 * each outcome reaches the dialog through the signals connected in the constructor. Every request
 * goes through get(), which refuses encoded bodies and aborts on silence or a crawl; readInto caps
 * sizes, and a property records why, which abortReason reads back. Digest and signature checks run
 * in turn on m_verifier and report back queued on this object's thread.
 */
#include "update/updatechecker.h"

#include "media/httpfetcher.h"
#include "media/httpmediahelper.h"
#include "session/accountscache.h"
#include "session/deploymentfile.h"
#include "session/fileutils.h"
#include "update/dialogupdate.h"
#include "update/updatefiles.h"
#include "update/updatesettings.h"
#include "update/updatesignature.h"

#include <QBuffer>
#include <QDomDocument>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace {

// serverUrl joins these paths to the host URL; only the manifest path carries the uid query.
const QString ManifestPath = QStringLiteral("/download/updates/version.xml");
const QString PatchFolder = QStringLiteral("/download/updates/patch/");
const QString InstallerFolder = QStringLiteral("/download/updates/installer/");
const QString PatcherName = QStringLiteral("veltopatcher.exe");
// A download is written under this suffix and takes its own name only once
// its digest and signature are checked.
const QString PartSuffix = QStringLiteral(".download");
// Why this side cut a reply short, set before the abort.
const char TooLargeProperty[] = "veltoTooLarge";
const char TimedOutProperty[] = "veltoTimedOut";
const char EncodingRefusedProperty[] = "veltoEncodingRefused";
// Beside the error codes, which are all 0 or more: no error.
constexpr int Succeeded = -1;

// The updateError code of a reply this side aborted, or Succeeded.
int abortReason(const QNetworkReply *reply)
{
    // Checked in this order, so the first marked reason decides the reported code.
    if (reply->property(TimedOutProperty).toBool())
        return UpdateChecker::TransferTimedOut;
    // A refused Content-Encoding has no code of its own and shows as a general error.
    if (reply->property(EncodingRefusedProperty).toBool())
        return UpdateChecker::GeneralError;
    if (reply->property(TooLargeProperty).toBool())
        return UpdateChecker::DownloadTooLarge;
    return Succeeded;
}

QString &hostSetting()
{
    // Chosen at deployment: built in, or named by "host" in "veltoupdate.ini"
    // beside the program, which wins.
    static QString host = [] {
        // Read once, on first use; afterwards only setUpdateHost changes the stored string, and
        // later edits to the file are not seen.
        const DeploymentFile deployment;
        return deployment.contains(QString(), QStringLiteral("host"))
            ? deployment.value(QString(), QStringLiteral("host"))
            : QStringLiteral(VELTO_UPDATE_HOST);
    }();
    return host;
}

// "host", "host:port" or a URL; the scheme is checked where the URL is built.
QUrl hostUrl()
{
    const QString text = hostSetting().trimmed();
    if (text.isEmpty())
        return QUrl();
    return QUrl(text.contains(QLatin1String("://")) ? text : QStringLiteral("http://") + text,
        QUrl::StrictMode);
}

int readNumber(const QDomElement &element)
{
    // Text that is not a number reads as 0, which compares below every positive reversion.
    return element.text().trimmed().toInt();
}

} // namespace

UpdateChecker::UpdateChecker(DialogUpdate *dialog, QObject *parent)
    : QObject(parent)
    , m_dialog(dialog ? dialog : DialogUpdate::instance())
    , m_http(new HttpFetcher(this))
{
    // A single thread runs the digest checks, signature checks and deletions one after another, in
    // the order they were started.
    m_verifier.setMaxThreadCount(1);
    // Reassigned so that the given dialog and the fallback are wired the same way below.
    dialog = m_dialog;
    dialog->setChecker(this);
    connect(this, &UpdateChecker::checkStarted, dialog, &DialogUpdate::checkStarted);
    connect(this, &UpdateChecker::updateChecked, dialog, &DialogUpdate::updateChecked);
    connect(this, &UpdateChecker::downloadUpdateFileStarted, dialog,
        &DialogUpdate::downloadUpdateFileStarted);
    connect(this, &UpdateChecker::downloadUpdateFileProgress, dialog,
        &DialogUpdate::downloadUpdateFileProgress);
    connect(
        this, &UpdateChecker::updateFileDownloaded, dialog, &DialogUpdate::downloadUpdateFileDone);
    connect(this, &UpdateChecker::downloadPatcherStarted, dialog,
        &DialogUpdate::downloadPatcherStarted);
    connect(this, &UpdateChecker::downloadPatcherProgress, dialog,
        &DialogUpdate::downloadPatcherProgress);
    connect(this, &UpdateChecker::patcherDownloaded, dialog, &DialogUpdate::downloadPatcherDone);
    connect(this, &UpdateChecker::updateError, dialog, &DialogUpdate::updateError);
    connect(this, &UpdateChecker::noNeedUpdate, dialog, &DialogUpdate::noNeedUpdate);
    // The cast picks the no-argument overload; installUpdate is also declared with five arguments.
    connect(dialog, &DialogUpdate::installUpdate, this,
        static_cast<void (UpdateChecker::*)()>(&UpdateChecker::installUpdate));
}

UpdateChecker::~UpdateChecker()
{
    // Its results go to this object, which must outlive the work.
    m_verifier.waitForDone();
    // QFile's destructor closes any open part file, which stays on disk under its suffix.
    delete m_patcherFile;
    delete m_updateFile;
}

UpdateChecker *UpdateChecker::instance()
{
    // Never destroyed: it lives as long as the process and its network
    // objects must not outlive the application object in a static's
    // destructor.
    static UpdateChecker *checker = new UpdateChecker;
    return checker;
}

QString UpdateChecker::updateHost()
{
    return hostSetting();
}

void UpdateChecker::setUpdateHost(const QString &host)
{
    hostSetting() = host;
}

void UpdateChecker::manualCheck()
{
    // Set before check(), so a download finished in this run is not saved as a pending update (see
    // downloadUpdateFileDone).
    m_interactive = true;
    // A check already under way is left alone; the dialog just comes forward showing its current
    // page.
    if (m_state == Idle)
        check();
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}

void UpdateChecker::autoCheck()
{
    // While the dialog is in interactive use, forced updates included, the automatic check stays
    // out.
    if (m_state != Idle || m_interactive)
        return;
    m_interactive = false;
    check();
}

void UpdateChecker::stopChecking()
{
    m_state = Idle;
}

QUrl UpdateChecker::serverUrl(const QString &path) const
{
    HttpMediaHelper::QueryItems query;
    // Only the manifest request names the first cached account's uid; file and signature requests
    // go without a query.
    if (path == ManifestPath) {
        const QStringList accounts = AccountsCache::instance().getAccounts();
        if (!accounts.isEmpty())
            query.append(
                {QStringLiteral("uid"), AccountsCache::instance().account(accounts.first()).uid()});
    }
    return HttpMediaHelper::serviceUrl(hostUrl(), path, query, "UpdateChecker::check");
}

QNetworkReply *UpdateChecker::get(const QUrl &url, qint64 readBuffer)
{
    QNetworkRequest request(url);
    // A redirect could lead anywhere; the host answers itself or not at all.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Left to itself, Qt asks for gzip and inflates the answer before any cap
    // sees it: a few hundred kilobytes on the wire could become gigabytes in
    // memory. Only what arrives as sent is counted against the caps.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = m_http->get(request, readBuffer);
    // Runs on each header change, before the body is read; a missing or identity encoding passes,
    // and anything else is marked and aborted.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply] {
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed();
        if (encoding.isEmpty() || encoding.compare("identity", Qt::CaseInsensitive) == 0)
            return;
        qWarning("UpdateChecker::get: %s came with Content-Encoding %s; refused",
            qPrintable(reply->url().path()), encoding.left(64).toPercentEncoding().constData());
        reply->setProperty(EncodingRefusedProperty, true);
        reply->abort();
    });
    // The time-out runs from the last sign of life, so a slow but steady
    // download of a large file goes on.
    auto *silence = new QTimer(reply);
    silence->setSingleShot(true);
    // start() without an argument reuses the interval set by the first start below.
    const auto restart = [silence] { silence->start(); };
    connect(reply, &QNetworkReply::metaDataChanged, silence, restart);
    connect(reply, &QNetworkReply::downloadProgress, silence, restart);
    connect(silence, &QTimer::timeout, reply, [reply, silence] {
        qWarning("UpdateChecker::get: nothing arrived for %s in %d ms",
            qPrintable(reply->url().path()), silence->interval());
        reply->setProperty(TimedOutProperty, true);
        reply->abort();
    });
    silence->start(m_transferTimeout);
    // The silence timer alone lets a host hold the checker for ever by
    // sending a byte now and then; each window of the time-out must also
    // bring the least rate a real link manages.
    auto *pace = new QTimer(reply);
    // For example, a rate of 1000 bytes per second and a time-out of 30000 ms ask for 30000 bytes
    // in each window.
    const qint64 leastPerWindow = MinTransferRate * m_transferTimeout / 1000;
    // Shared counters let the lambdas, which outlive this call, keep the running total and the
    // total at the last window.
    auto received = std::make_shared<qint64>(0);
    auto counted = std::make_shared<qint64>(0);
    connect(reply, &QNetworkReply::downloadProgress, pace,
        [received](qint64 bytes, qint64) { *received = bytes; });
    connect(pace, &QTimer::timeout, reply, [reply, pace, received, counted, leastPerWindow] {
        // A window without a byte is the silence timer's to judge.
        if (*received == *counted || *received - *counted >= leastPerWindow) {
            *counted = *received;
            return;
        }
        qWarning("UpdateChecker::get: %s brought %lld bytes in %d ms, below %lld bytes per second",
            qPrintable(reply->url().path()), *received - *counted, pace->interval(),
            MinTransferRate);
        // Stopped first so the timer cannot fire again on the reply being aborted.
        pace->stop();
        reply->setProperty(TimedOutProperty, true);
        reply->abort();
    });
    // Both timers are children of the reply and go with it when it is deleted.
    pace->start(m_transferTimeout);
    return reply;
}

void UpdateChecker::check()
{
    UpdateSettings &settings = UpdateSettings::instance();
    // The saved pending update is forgotten before anything else, so every check starts from an
    // empty record.
    settings.clear();
    settings.save();

    const QUrl url = serverUrl(ManifestPath);
    m_state = Checking;
    // Emitted before the URL test, so the dialog shows the checking page even when the error
    // follows at once.
    emit checkStarted();
    if (!url.isValid()) {
        qWarning("UpdateChecker::check: no usable update host is set");
        emit updateError(GeneralError);
        return;
    }
    // An earlier manifest request still running is disconnected and aborted so its finish cannot
    // reach checkDone.
    releaseManifestReply();
    m_checkReply = get(url, MaxManifestSize);
    QNetworkReply *reply = m_checkReply;
    startBody(&m_checkBody);
    connect(reply, &QNetworkReply::finished, this, &UpdateChecker::checkDone);
    connect(reply, &QNetworkReply::readyRead, this,
        [this, reply] { readInto(reply, &m_checkBody, MaxManifestSize); });
}

void UpdateChecker::startBody(QBuffer *body)
{
    body->close();
    body->setData(QByteArray());
    body->open(QIODevice::WriteOnly);
}

void UpdateChecker::releaseManifestReply()
{
    if (!m_checkReply)
        return;
    m_checkReply->disconnect(this);
    m_checkReply->abort();
    m_checkReply->deleteLater();
    m_checkReply = nullptr;
}

void UpdateChecker::checkDone()
{
    QNetworkReply *reply = m_checkReply;
    // Only the current manifest reply is handled; a direct call, which has no sender, passes this
    // test.
    if (!reply || (sender() && sender() != reply))
        return;
    reply->disconnect(this);
    m_checkReply = nullptr;
    reply->deleteLater();
    // The last chunk may come with finished and no readyRead; this read takes it and applies the
    // size cap to it too.
    readInto(reply, &m_checkBody, MaxManifestSize);
    const int aborted = abortReason(reply);
    if (aborted != Succeeded) {
        emit updateError(aborted);
        return;
    }
    // Qt's error number goes out as it is and is shown by the dialog as its code.
    if (reply->error() != QNetworkReply::NoError) {
        emit updateError(reply->error());
        return;
    }
    if (!HttpMediaHelper::replySucceeded(reply)) {
        qWarning("UpdateChecker::checkDone: the update host answered with status %d",
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        emit updateError(GeneralError);
        return;
    }
    const QByteArray manifest = m_checkBody.data();
    // The signature sits at the manifest's own URL plus the suffix; the manifest bytes are
    // captured by value because the next check clears m_checkBody.
    fetchSignature(reply->url(), [this, manifest](int error, const QByteArray &signature) {
        if (error != Succeeded) {
            emit updateError(error);
        } else if (!UpdateSignature::verifyData(manifest, signature)) {
            qWarning("UpdateChecker::checkDone: the manifest's signature does not verify");
            emit updateError(SignatureInvalid);
        } else {
            manifestVerified(manifest);
        }
    });
}

void UpdateChecker::manifestVerified(const QByteArray &manifest)
{
    QDomDocument doc;
    if (!FileUtils::parseDocument(manifest, &doc, "UpdateChecker::checkDone")) {
        emit updateError(GeneralError);
        return;
    }
    const QDomElement root = doc.documentElement();
    // Every listed element must be present, even those the chosen path never reads; a single
    // missing one ends the check.
    static const char *const required[] = {"release_dt", "strversion", "reversion",
        "installer_file", "md5_installer", "full_patch_file", "md5_full_patch", "updater_file",
        "md5_updater", "md5_patcher", "min_updater_reversion", "min_full_patch_reversion",
        "min_force_reversion"};
    QHash<QString, QDomElement> elements;
    for (const char *name : required) {
        const QDomElement element = root.firstChildElement(QLatin1String(name));
        if (element.isNull()) {
            qWarning("UpdateChecker::checkDone: the manifest lacks <%s>", name);
            emit updateError(GeneralError);
            return;
        }
        elements.insert(QLatin1String(name), element);
        // Only md5_patcher is kept as a member here; the rest are read by name below.
        if (qstrcmp(name, "md5_patcher") == 0)
            m_patcherMd5 = element.text();
    }
    const auto text = [&elements](
                          const char *name) { return elements.value(QLatin1String(name)).text(); };
    const auto number = [&elements](const char *name) {
        return readNumber(elements.value(QLatin1String(name)));
    };

    QStringList texts;
    const QDomElement updateTexts = root.firstChildElement(QStringLiteral("update_texts"));
    for (QDomElement element = updateTexts.firstChildElement(QStringLiteral("text"));
         !element.isNull(); element = element.nextSiblingElement(QStringLiteral("text")))
        texts.append(element.text());

    m_reversion = number("reversion");
    m_versionString = text("strversion");
    m_updateTexts = texts;

    const int current = m_installed.reversion;
    // 0 is only the record's value until an instance reports its build.
    // Below every manifest, it would force any signed manifest on the
    // installation, an old one replayed included.
    if (current <= 0) {
        qWarning("UpdateChecker::checkDone: no instance has reported its build yet; "
                 "nothing is offered");
        emit updateError(GeneralError);
        return;
    }
    // Equal counts as current: a manifest at reversion 120 against an installed 120 gives
    // noNeedUpdate.
    if (m_reversion <= current) {
        emit noNeedUpdate();
        return;
    }
    // At or below min_force_reversion the update is forced and turns interactive, so the result is
    // not saved as a pending update and closing the dialog asks first; the download goes on.
    if (current <= number("min_force_reversion")) {
        m_forced = true;
        m_interactive = true;
        emit forceUpdate();
    }
    // With min_full_patch_reversion 100 and min_updater_reversion 110: installed 100 takes the
    // full patch, 105 the full installer, and 110 or more the updater patch.
    if (current <= number("min_full_patch_reversion")) {
        m_patch = true;
        m_fullPatch = true;
        m_updateFileName = text("full_patch_file");
        m_updateMd5 = text("md5_full_patch");
    } else if (current < number("min_updater_reversion")) {
        m_patch = false;
        m_fullPatch = false;
        m_updateFileName = text("installer_file");
        m_updateMd5 = text("md5_installer");
    } else {
        m_patch = true;
        m_fullPatch = false;
        m_updateFileName = text("updater_file");
        m_updateMd5 = text("md5_updater");
    }
    // The name becomes a file in the update folder: it must stay one name.
    if (!FileUtils::isSafeLeafName(m_updateFileName)) {
        qWarning("UpdateChecker::checkDone: refused update file name %s",
            QUrl::toPercentEncoding(m_updateFileName).constData());
        emit updateError(GeneralError);
        return;
    }
    // The notes go out before any download, so the dialog can show them during the transfer.
    emit updateChecked(m_versionString, m_updateTexts);
    // A patch needs the patcher first; the patcher path goes on to the update file itself.
    if (m_patch)
        downloadPatcher(PatchFolder, PatcherName);
    else
        downloadUpdateFile(InstallerFolder, m_updateFileName, false);
}

void UpdateChecker::downloadPatcher(const QString &baseUrl, const QString &patcherName)
{
    const QString local = patcherDirPath() + patcherName;
    if (!QFile::exists(local)) {
        fetchPatcher(baseUrl, patcherName);
        return;
    }
    // Copied so the worker thread reads its own string rather than a member that the GUI thread
    // may change.
    const QString md5 = m_patcherMd5;
    // An existing patcher is reused only when it matches the manifest's MD5 and its kept
    // signature; any failure downloads it again.
    offThread(
        [local, md5] {
            return fileMd5Matches(local, md5)
                && UpdateSignature::verifyFileWithKeptSignature(local);
        },
        [this, local, baseUrl, patcherName](bool kept) {
            if (!kept) {
                fetchPatcher(baseUrl, patcherName);
                return;
            }
            m_patcherPath = local;
            downloadUpdateFile(PatchFolder, m_updateFileName, true);
        });
}

void UpdateChecker::fetchPatcher(const QString &baseUrl, const QString &patcherName)
{
    const QString local = patcherDirPath() + patcherName;
    // On a failed open, startDownload has already reported the error, and the state stays as it
    // was.
    if (!startDownload(&m_patcherFile, local, serverUrl(baseUrl + patcherName),
            &UpdateChecker::downloadPatcherReadyRead, &UpdateChecker::downloadPatcherDone,
            &UpdateChecker::downloadPatcherProgress))
        return;
    m_state = DownloadingPatcher;
    emit downloadPatcherStarted();
}

void UpdateChecker::downloadUpdateFile(const QString &baseUrl, const QString &fileName, bool patch)
{
    // downloadUpdateFileDone reads m_patch to decide whether the kept file gets the execute bit.
    m_patch = patch;
    const QString local = updateDirPath() + fileName;
    if (!startDownload(&m_updateFile, local, serverUrl(baseUrl + fileName),
            &UpdateChecker::downloadUpdateFileReadyRead, &UpdateChecker::downloadUpdateFileDone,
            &UpdateChecker::downloadUpdateFileProgress))
        return;
    m_state = DownloadingUpdateFile;
    emit downloadUpdateFileStarted();
}

bool UpdateChecker::startDownload(QFile **file, const QString &localPath, const QUrl &url,
    void (UpdateChecker::*readyRead)(), void (UpdateChecker::*done)(),
    void (UpdateChecker::*progress)(qint64, qint64))
{
    // Any earlier file object for this slot is closed and dropped; the truncating open below
    // overwrites a part file of the same name.
    delete *file;
    *file = new QFile(localPath + PartSuffix);
    if (!(*file)->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning("UpdateChecker: cannot write %s", qPrintable((*file)->fileName()));
        delete *file;
        *file = nullptr;
        emit updateError(GeneralError);
        return false;
    }
    // Kept so the signature can be fetched beside the file once the download finishes.
    m_downloadUrl = url;
    m_downloadReply = get(url, DownloadReadBuffer);
    QNetworkReply *reply = m_downloadReply;
    connect(reply, &QNetworkReply::readyRead, this, readyRead);
    connect(reply, &QNetworkReply::finished, this, done);
    connect(reply, &QNetworkReply::downloadProgress, this, progress);
    return true;
}

void UpdateChecker::readInto(QNetworkReply *reply, QIODevice *file, qint64 limit)
{
    // Nothing is read from a reply this side already aborted, so no bytes that come after the
    // abort are written.
    if (!reply || !file || abortReason(reply) != Succeeded)
        return;
    const QByteArray data = reply->readAll();
    // Both the bytes held plus this chunk and the declared Content-Length are tested: with a limit
    // of 100, holding 80 and receiving 30 aborts, and so does a header saying 150 before any body.
    if (file->size() + data.size() > limit
        || reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > limit) {
        qWarning(
            "UpdateChecker: %s is larger than %lld bytes", qPrintable(reply->url().path()), limit);
        reply->setProperty(TooLargeProperty, true);
        reply->abort();
        return;
    }
    // A short write is only logged here; finishDownload checks the file's error state.
    if (file->write(data) != data.size())
        qWarning("UpdateChecker: cannot keep what came of %s", qPrintable(reply->url().path()));
}

void UpdateChecker::downloadPatcherReadyRead()
{
    // m_downloadReply serves the patcher and the update file in turn.
    readInto(m_downloadReply, m_patcherFile, m_maxFileSize);
}

void UpdateChecker::downloadUpdateFileReadyRead()
{
    readInto(m_downloadReply, m_updateFile, m_maxFileSize);
}

// Takes the rest of the answer, closes the file and releases both. The
// result is the error to report, or Succeeded when the whole file arrived.
int UpdateChecker::finishDownload(QNetworkReply *reply, QFile **file, QString *partPath)
{
    // Read first: the final bytes may still sit in the reply, and the size cap applies to them
    // too.
    readInto(reply, *file, m_maxFileSize);
    int error = abortReason(reply);
    // The reason this side marked wins over Qt's error, which for an abort would only say
    // OperationCanceledError; an HTTP status outside success becomes GeneralError.
    if (error == Succeeded && reply->error() != QNetworkReply::NoError)
        error = reply->error();
    else if (error == Succeeded && !HttpMediaHelper::replySucceeded(reply))
        error = GeneralError;
    reply->disconnect(this);
    reply->deleteLater();
    m_downloadReply = nullptr;
    bool written = false;
    if (*file) {
        // Flush and the file's error decide whether every byte reached the disk; a complete
        // transfer that was not written counts as failed.
        written = (*file)->flush() && (*file)->error() == QFileDevice::NoError;
        (*file)->close();
        *partPath = (*file)->fileName();
        delete *file;
        *file = nullptr;
    }
    if (error == Succeeded && !written)
        error = GeneralError;
    // partPath stays empty when no file was open, so nothing is discarded then.
    if (error != Succeeded && !partPath->isEmpty())
        discardDownload(*partPath);
    return error;
}

void UpdateChecker::finishVerifiedDownload(QFile **file, const QString &md5, bool program,
    const char *caller, std::function<void(const QString &path)> kept)
{
    QString part;
    const int error = finishDownload(m_downloadReply, file, &part);
    if (error != Succeeded) {
        emit updateError(error);
        return;
    }
    // Copied before the asynchronous steps, because the next download overwrites m_downloadUrl.
    const QUrl url = m_downloadUrl;
    const auto fail = [this, part](int error) {
        discardDownload(part);
        emit updateError(error);
    };
    // A chain of three steps, each started by the one before: the MD5 check off the GUI thread,
    // the signature fetch, then the signature check off the GUI thread. Any failure discards the
    // part file and reports.
    offThread([part, md5] { return fileMd5Matches(part, md5); },
        [=](bool matches) {
            if (!matches) {
                qWarning("%s: %s does not match its MD5", caller, qPrintable(part));
                fail(GeneralError);
                return;
            }
            fetchSignature(url, [=](int error, const QByteArray &signature) {
                if (error != Succeeded) {
                    fail(error);
                    return;
                }
                offThread(
                    [part, signature] { return UpdateSignature::verifyFile(part, signature); },
                    [=](bool verified) {
                        // The final name is the part name less its suffix: "setup.exe.download"
                        // becomes "setup.exe".
                        const QString path = part.left(part.size() - PartSuffix.size());
                        if (!verified) {
                            qWarning("%s: the signature of %s does not verify", caller,
                                qPrintable(path));
                            fail(SignatureInvalid);
                        } else if (!keepDownload(part, path, signature, program)) {
                            fail(GeneralError);
                        } else {
                            kept(path);
                        }
                    });
            });
        });
}

// Deleting a file of a gigabyte takes its time: it is set aside under a name
// of its own, which a new download cannot take, and deleted on the
// verifier's thread.
void UpdateChecker::discardDownload(const QString &partPath)
{
    // With "a.exe.download" and the counter moving to 2, the file is set aside as
    // "a.exe.2.download".
    const QString aside = partPath.left(partPath.size() - PartSuffix.size())
        + QStringLiteral(".%1").arg(++m_discarded) + PartSuffix;
    if (!QFile::rename(partPath, aside)) {
        // If the rename fails, the file is removed here, on the GUI thread.
        QFile::remove(partPath);
        return;
    }
    // The result is ignored; a file that stays keeps its numbered name.
    offThread([aside] { return QFile::remove(aside); }, [](bool) {});
}

void UpdateChecker::offThread(std::function<bool()> work, std::function<void(bool)> done)
{
    // Work and done move into the task, and done is then copied into the queued call.
    m_verifier.start([this, work = std::move(work), done = std::move(done)] {
        const bool result = work();
        // Queued with this object as context, so done runs on this object's thread after the work
        // has returned.
        QMetaObject::invokeMethod(
            this, [done, result] { done(result); }, Qt::QueuedConnection);
    });
}

void UpdateChecker::downloadPatcherDone()
{
    // A finish from any reply other than the current download is ignored.
    if (!m_downloadReply || sender() != m_downloadReply)
        return;
    // The patcher is a program to be started, so it gets the owner execute bit.
    finishVerifiedDownload(&m_patcherFile, m_patcherMd5, true, "UpdateChecker::downloadPatcherDone",
        [this](const QString &path) {
            m_patcherPath = path;
            emit patcherDownloaded(path);
            // The patch download starts only after the patcher is kept.
            downloadUpdateFile(PatchFolder, m_updateFileName, true);
        });
}

void UpdateChecker::downloadUpdateFileDone()
{
    if (!m_downloadReply || sender() != m_downloadReply)
        return;
    // A full installer is started itself; a patch is only read by the
    // patcher.
    finishVerifiedDownload(&m_updateFile, m_updateMd5, !m_patch,
        "UpdateChecker::downloadUpdateFileDone", [this](const QString &path) {
            m_updateFilePath = path;
            // Only a download from an automatic check is saved as a pending update for a later
            // start; an interactive one goes straight to the dialog's install question.
            if (!m_interactive) {
                UpdateSettings &settings = UpdateSettings::instance();
                settings.setReversion(m_reversion);
                settings.setVersionString(m_versionString);
                settings.setUpdateFile(m_updateFilePath);
                settings.setMd5Update(m_updateMd5);
                settings.setPatcherFile(m_patcherPath);
                settings.setMd5Patcher(m_patcherMd5);
                settings.setPatch(m_patch);
                settings.setFullPatch(m_fullPatch);
                settings.setUpdateTexts(m_updateTexts);
                settings.save();
            }
            emit updateFileDownloaded(m_updateFilePath);
        });
}

void UpdateChecker::fetchSignature(const QUrl &fileUrl, SignatureHandler handler)
{
    QUrl url = fileUrl;
    // The suffix goes onto the decoded path, so escaped characters are encoded once; the query,
    // such as the manifest's uid, stays on the signature request.
    url.setPath(fileUrl.path(QUrl::FullyDecoded) + UpdateSignature::suffix(), QUrl::DecodedMode);
    m_signatureHandler = std::move(handler);
    m_signatureReply = get(url, UpdateSignature::MaxSignatureSize);
    QNetworkReply *reply = m_signatureReply;
    startBody(&m_signatureBody);
    connect(reply, &QNetworkReply::finished, this, &UpdateChecker::signatureDone);
    connect(reply, &QNetworkReply::readyRead, this,
        [this, reply] { readInto(reply, &m_signatureBody, UpdateSignature::MaxSignatureSize); });
}

void UpdateChecker::signatureDone()
{
    QNetworkReply *reply = m_signatureReply;
    if (!reply || sender() != reply)
        return;
    reply->disconnect(this);
    reply->deleteLater();
    m_signatureReply = nullptr;
    readInto(reply, &m_signatureBody, UpdateSignature::MaxSignatureSize);
    int error = abortReason(reply);
    QByteArray signature;
    // A signature over its cap counts as invalid rather than as a download that is too large.
    if (error == DownloadTooLarge) {
        error = SignatureInvalid;
    } else if (error != Succeeded) {
        // timed out or refused: reported as it is
    } else if (reply->error() == QNetworkReply::ContentNotFoundError) {
        // An answer of 404 means the host has no signature for the file.
        error = SignatureMissing;
    } else if (reply->error() != QNetworkReply::NoError) {
        error = reply->error();
    } else if (!HttpMediaHelper::replySucceeded(reply)) {
        error = GeneralError;
    } else {
        signature = m_signatureBody.data();
        // An empty body is treated the same as a missing signature.
        if (signature.isEmpty())
            error = SignatureMissing;
    }
    if (error == SignatureMissing || error == SignatureInvalid)
        qWarning("UpdateChecker::signatureDone: %s has no usable signature on the host",
            qPrintable(reply->url().path()));
    // Moved out and the member cleared before the call, so the handler may start a new fetch with
    // its own handler.
    const SignatureHandler handler = std::move(m_signatureHandler);
    m_signatureHandler = nullptr;
    if (handler)
        handler(error, signature);
}

bool UpdateChecker::keepDownload(
    const QString &partPath, const QString &finalPath, const QByteArray &signature, bool program)
{
    // The old file and its signature go first, so a new file is never left beside an old
    // signature, nor the other way round.
    QFile::remove(finalPath);
    QFile::remove(finalPath + UpdateSignature::suffix());
    // The signature is written before the rename, so the kept file never appears without it; if
    // the rename fails, the new signature is removed again.
    if (!FileUtils::writeAtomically(finalPath + UpdateSignature::suffix(), signature)
        || !QFile::rename(partPath, finalPath)) {
        qWarning("UpdateChecker: cannot keep the download %s", qPrintable(finalPath));
        QFile::remove(finalPath + UpdateSignature::suffix());
        return false;
    }
    // Owner read and write only; execute is added just for a program, so a patch file is not made
    // executable.
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (program)
        permissions |= QFileDevice::ExeOwner;
    if (!QFile::setPermissions(finalPath, permissions)) {
        qWarning("UpdateChecker: cannot set the permissions of %s", qPrintable(finalPath));
        return false;
    }
    return true;
}

void UpdateChecker::installUpdate()
{
    emit startInstall(m_updateFilePath, m_patch, m_patcherPath);
}

bool UpdateChecker::installUpdate(const QString &versionString, const QStringList &updateTexts,
    const QString &updateFilePath, bool patch, const QString &patcherPath)
{
    // Refused when the file named by the saved record is gone; a patch also needs its patcher.
    if (updateFilePath.isEmpty() || !QFile::exists(updateFilePath))
        return false;
    if (patch && (patcherPath.isEmpty() || !QFile::exists(patcherPath)))
        return false;
    // Marked interactive so the automatic checks stay off while the offer is up.
    m_interactive = true;
    emit updateChecked(versionString, updateTexts);
    m_updateFilePath = updateFilePath;
    m_patch = patch;
    m_patcherPath = patcherPath;
    // The dialog takes this as a finished download and turns to the install question.
    emit updateFileDownloaded(updateFilePath);
    return true;
}
