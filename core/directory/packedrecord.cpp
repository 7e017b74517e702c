/*
 * Encodes record fields into one compact byte string and decodes them back in the same order. A
 * count is stored in 7-bit groups, lowest first, with the high bit marking that more bytes follow.
 * Numbers are zigzag-mapped first, a text is a length count followed by its UTF-8 bytes, and a
 * date is a zigzagged Julian day plus one.
 */
#include "directory/packedrecord.h"

#include <cstring>

void PackedRecord::Writer::addCount(quint64 count)
{
    // For example, 300 is written as 0xAC then 0x02: the low seven bits 0x2C with the continue bit
    // set, then 300>>7 = 2.
    while (count >= 0x80) {
        m_bytes.append(char(0x80 | (count & 0x7f)));
        count >>= 7;
    }
    m_bytes.append(char(count));
}

void PackedRecord::Writer::addText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    addUtf8(utf8.constData(), utf8.size());
}

void PackedRecord::Writer::addUtf8(const char *data, int size)
{
    addCount(quint64(size));
    if (size > 0)
        m_bytes.append(data, size);
}

namespace {

// Small negative numbers stay short.
quint64 zigzag(qint64 number)
{
    // Maps 0, -1, 1, -2 to 0, 1, 2, 3; for -2, the shifted value ...11111100 XOR all ones gives 3.
    return (quint64(number) << 1) ^ quint64(number >> 63);
}

qint64 unzigzag(quint64 count)
{
    return qint64(count >> 1) ^ -qint64(count & 1);
}

} // namespace

void PackedRecord::Writer::addNumber(qint64 number)
{
    addCount(zigzag(number));
}

void PackedRecord::Writer::addDate(const QDate &date)
{
    // A valid Julian day is far inside the range of qint64; 0 is no date.
    addCount(date.isValid() ? zigzag(date.toJulianDay()) + 1 : 0);
}

quint64 PackedRecord::Reader::count()
{
    quint64 count = 0;
    // A count longer than ten bytes, or one cut off by the end, moves the reader to the end and
    // gives 0, so every later field reads empty.
    for (int shift = 0; m_at < m_bytes.size() && shift < 64; shift += 7) {
        const uchar byte = uchar(m_bytes.at(m_at++));
        count |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return count;
    }
    m_at = m_bytes.size();
    return 0;
}

QString PackedRecord::textFromUtf8(const char *data, int size)
{
    static const char mark[] = "\xef\xbb\xbf";
    // A leading mark is kept as U+FEFF, and the rest is decoded the same way, so repeated marks
    // each survive.
    if (size >= 3 && memcmp(data, mark, 3) == 0)
        return QChar(0xfeff) + textFromUtf8(data + 3, size - 3);
    return QString::fromUtf8(data, size);
}

QString PackedRecord::Reader::text()
{
    const quint64 size = count();
    // A length larger than the bytes left means the record was cut short.
    if (size > quint64(m_bytes.size() - m_at)) {
        m_at = m_bytes.size();
        return QString();
    }
    if (size == 0)
        return QString();
    const QString text = textFromUtf8(m_bytes.constData() + m_at, int(size));
    m_at += int(size);
    return text;
}

qint64 PackedRecord::Reader::number()
{
    return unzigzag(count());
}

QDate PackedRecord::Reader::date()
{
    const quint64 day = count();
    // Zero means no date; otherwise one is taken off before unzigzag, undoing addDate().
    return day == 0 ? QDate() : QDate::fromJulianDay(unzigzag(day - 1));
}
