// Profile records as the caches keep them: a card or a staff record packed
// in memory and written to a card file gives back every text, number and
// date it held, and any bytes at all read as a record end without harm.
//
// The input is a list of fields: a byte for the kind, then the field (a text
// as UTF-16 code units after a byte of its length, a number or a Julian day
// as eight bytes).

#include "directory/packedrecord.h"
#include "directory/vcardmanager.h"
#include "fuzzsupport.h"
#include "session/fileutils.h"

#include <QVariant>
#include <QVector>

namespace {

class Input
{
public:
    Input(const uint8_t *data, size_t size)
        : m_data(data)
        , m_left(size)
    {}
    bool atEnd() const { return m_left == 0; }
    uint8_t byte()
    {
        if (m_left == 0)
            return 0;
        --m_left;
        return *m_data++;
    }
    qint64 number()
    {
        quint64 value = 0;
        for (int i = 0; i < 8; ++i)
            value = value << 8 | byte();
        return qint64(value);
    }
    QString text()
    {
        QString text;
        for (int size = byte(); size > 0 && m_left >= 2; --size) {
            const ushort high = byte();
            text += QChar(ushort(high << 8 | byte()));
        }
        return text;
    }

private:
    const uint8_t *m_data;
    size_t m_left;
};

QByteArray printable(const QString &text)
{
    QByteArray hex;
    for (const QChar c : text)
        hex += QByteArray::number(c.unicode(), 16) + ' ';
    return hex;
}

// Texts a card carries: what XML can hold, as the cache writes it.
QString cardText(Input &in)
{
    QString text = in.text();
    return text.isValidUtf16() ? FileUtils::xmlText(text, "fuzz") : QString();
}

void checkCard(const VCardManager::_VCard &card, const VCardManager::_VCard &back, const char *what)
{
    const bool same = back.name == card.name && back.nickname == card.nickname
        && back.msn == card.msn && back.qq == card.qq && back.signature == card.signature
        && back.province == card.province && back.city == card.city && back.gender == card.gender
        && back.birthday == card.birthday;
    veltofuzz::check(same, what,
        printable(card.name) + "/ " + printable(back.name) + "| " + printable(card.signature) + "/ "
            + printable(back.signature));
}

QString account = QStringLiteral("fuzz");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Any bytes as a record.
    const QByteArray raw = veltofuzz::bytes(data, size);
    PackedRecord::Reader any(raw);
    for (int i = 0; i < int(size) + 1; ++i) {
        any.text();
        any.number();
        any.date();
    }

    // Fields packed and read back.
    Input in(data, size);
    QVector<QVariant> fields;
    PackedRecord::Writer writer;
    while (!in.atEnd() && fields.size() < 64) {
        switch (in.byte() % 3) {
        case 0: {
            const QString text = in.text();
            if (!text.isValidUtf16())
                break;
            writer.addText(text);
            fields << text;
            break;
        }
        case 1: {
            const qint64 number = in.number();
            writer.addNumber(number);
            fields << number;
            break;
        }
        default: {
            const QDate date = QDate::fromJulianDay(in.number());
            writer.addDate(date);
            fields << date;
            break;
        }
        }
    }
    const QByteArray packed = writer.bytes();
    PackedRecord::Reader reader(packed);
    for (const QVariant &field : qAsConst(fields)) {
        if (field.type() == QVariant::String) {
            const QString text = reader.text();
            veltofuzz::check(text == field.toString(), "a packed text came back otherwise",
                printable(field.toString()) + "/ " + printable(text));
        } else if (field.type() == QVariant::LongLong) {
            veltofuzz::check(
                reader.number() == field.toLongLong(), "a packed number came back otherwise");
        } else {
            veltofuzz::check(reader.date() == field.toDate(), "a packed date came back otherwise");
        }
    }

    // A card from the same input, packed, and written to its file and read.
    Input cardIn(data, size);
    VCardManager::_VCard card;
    card.name = cardText(cardIn);
    card.nickname = cardText(cardIn);
    card.msn = cardText(cardIn);
    card.qq = cardText(cardIn);
    card.signature = cardText(cardIn);
    card.province = cardText(cardIn);
    card.city = cardText(cardIn);
    card.gender = int(cardIn.byte()) - 128;
    card.birthday = QDate(1900 + cardIn.byte(), 1 + cardIn.byte() % 12, 1 + cardIn.byte() % 28);
    checkCard(
        card, VCardManager::unpack(VCardManager::pack(card)), "a packed card came back otherwise");
    VCardManager::save(QStringLiteral("user"), card, account);
    VCardManager::_VCard back;
    const QString userName =
        VCardManager::load(VCardManager::vCardFilename(account, QStringLiteral("user")), back);
    veltofuzz::check(userName == QLatin1String("user"), "a card file written could not be read");
    checkCard(card, back, "a card file came back otherwise");
    return 0;
}
