// Answers of an HTTP host, as every service fetches them (HttpFetcher): the
// input is the answer's bytes as they stand, head and body, served over
// loopback and closed. Whatever they hold, the reply finishes once, never
// holds more than its read buffer unread, and brings no more body than the
// host sent; a failed reply says why.

#include "fuzzsupport.h"
#include "media/httpfetcher.h"
#include "streaminghost.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// Small, so that answers of a few kilobytes already wait for their reader.
constexpr qint64 ReadBuffer = 1024;

testing::StreamingHost *host = nullptr;
HttpFetcher *fetcher = nullptr;

} // namespace

void veltofuzz::setUp()
{
    host = new testing::StreamingHost;
    if (host->port() == 0)
        veltofuzz::broken("no loopback HTTP host");
    fetcher = new HttpFetcher;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray answer(reinterpret_cast<const char *>(data), int(size));
    host->setRaw(QStringLiteral("/a"), answer);
    QNetworkReply *reply = fetcher->get(QNetworkRequest(QUrl(host->url() + "/a")), ReadBuffer);
    int finished = 0;
    qint64 body = 0;
    QObject::connect(reply, &QNetworkReply::finished, [&] { ++finished; });
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        veltofuzz::check(reply->bytesAvailable() <= ReadBuffer, "more held unread than the bound");
        body += reply->readAll().size();
    });
    while (finished == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    body += reply->readAll().size();
    veltofuzz::check(finished == 1, "a reply finished twice");
    veltofuzz::check(body <= answer.size(), "more body than the host sent");
    veltofuzz::check(reply->isFinished(), "finished() before isFinished()");
    veltofuzz::check(reply->error() == QNetworkReply::NoError || !reply->errorString().isEmpty(),
        "a failure without a reason");
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    veltofuzz::check(reply->error() != QNetworkReply::NoError || (status >= 200 && status <= 999),
        "a success without a final status");
    reply->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
