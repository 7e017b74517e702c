// The readers of fixed-shape digit fields must read exactly what Qt's date
// parser reads, in a zone with daylight saving time: the plain dates of
// cards and records, and the store's stamps with their offsets.

#include "directory/packedrecord.h"
#include "directory/profilecachemanager.h"
#include "fuzzsupport.h"
#include "messaging/message.h"
#include "xmpp/xmppdate.h"

#include <QDateTime>

#include <ctime>

namespace {

QByteArray describe(const QString &text, const QDateTime &quick, const QDateTime &parsed)
{
    return text.toUtf8() + " -> " + quick.toString(Qt::ISODateWithMs).toUtf8() + " / "
        + parsed.toString(Qt::ISODateWithMs).toUtf8();
}

} // namespace

void veltofuzz::setUp()
{
    qputenv("TZ", "Europe/Berlin");
    tzset();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = veltofuzz::bytes(data, size);
    // As the XML reader and the records read a text: a leading byte-order
    // mark is a character of it.
    const QString text = PackedRecord::textFromUtf8(bytes.constData(), bytes.size());

    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    veltofuzz::check(
        xmpp::dateFromText(text) == date, "a plain date read otherwise than Qt reads it", bytes);
    const ProfileCacheManager::RecordFile::Text field{bytes.constData(), bytes.size(), true};
    veltofuzz::check(ProfileCacheManager::RecordFile::toDate(field) == date,
        "a record's date read otherwise than Qt reads it", bytes);

    const QDateTime quick = Message::fromStoreStampString(text);
    const QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    veltofuzz::check(quick.isValid() == parsed.isValid(), "a stamp's validity differs",
        describe(text, quick, parsed));
    if (parsed.isValid()) {
        veltofuzz::check(quick.date() == parsed.date() && quick.time() == parsed.time()
                && quick.toMSecsSinceEpoch() == parsed.toMSecsSinceEpoch()
                && quick.offsetFromUtc() == parsed.offsetFromUtc(),
            "a stamp read otherwise than Qt reads it", describe(text, quick, parsed));
    }
    return 0;
}
