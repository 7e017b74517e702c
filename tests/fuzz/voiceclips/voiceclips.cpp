// A voice clip, as the file-cache host serves it over loopback HTTP in one
// block: it is fetched, joined and converted to WAV by the voice service, or
// refused with a warning. A WAV file made holds no more than the clip's
// frames can carry: 20 ms of 8 kHz, 16-bit sound (320 bytes) for each byte
// of the clip at most, beside its header.

#include "fuzzsupport.h"
#include "httptestserver.h"
#include "media/chatvoicesrv.h"
#include "session/core.h"

#include <QFileInfo>

namespace {

const QString user = QStringLiteral("alice");

HttpTestServer *server = nullptr;
ChatVoiceSrv *voices = nullptr;
int outcomes = 0;
bool converted = false;
QtMessageHandler previousHandler = nullptr;

void countRefusals(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("ChatVoiceSrv::")))
        ++outcomes;
    else
        previousHandler(type, context, message);
}

} // namespace

void veltofuzz::setUp()
{
    server = new HttpTestServer;
    if (!server->listen())
        veltofuzz::broken("no loopback HTTP server");
    voices = new ChatVoiceSrv;
    voices->setMyUsername(user);
    voices->setFileCacheUrl(server->url());
    QObject::connect(voices, &ChatVoiceSrv::getFinished, [] {
        converted = true;
        ++outcomes;
    });
    previousHandler = qInstallMessageHandler(countRefusals);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray clip(reinterpret_cast<const char *>(data), int(size));
    server->setFile(QStringLiteral("/OfflineFiles/S_0.tmp"), clip);
    outcomes = 0;
    converted = false;
    VoiceTipMessage tip(QStringLiteral("bob"), QStringLiteral("clip.amr"), QStringLiteral("1"),
        VoiceTipMessage::TipOfflineFileSent, QStringLiteral("voice"));
    tip.setServerFileName(QStringLiteral("S"));
    tip.setTotalBlock(1);
    const QString wav =
        Core::voiceDir(user) + ChatVoiceSrv::wavFileName(QStringLiteral("clip.amr"));
    QFile::remove(wav);
    voices->get(tip, false);
    while (outcomes == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    veltofuzz::check(outcomes == 1, "a clip fetched more than once");
    if (converted) {
        const qint64 made = QFileInfo(wav).size();
        veltofuzz::check(made <= 44 + 320 * qint64(size), "a WAV file larger than the clip carries",
            QByteArray::number(made));
    }
    return 0;
}
