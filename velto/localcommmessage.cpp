/*
 * Serializes a message into a frame of a 16-byte little-endian header plus payload and parses one
 * back, checking only the header's length field.
 */
#include "localcommmessage.h"

#include <QtEndian>

QByteArray LocalCommMessage::header() const
{
    QByteArray header(HeaderSize, Qt::Uninitialized);
    char *out = header.data();
    // The length field counts the header too: a 5-byte payload gives 21.
    qToLittleEndian<quint32>(quint32(HeaderSize + m_payload.size()), out);
    qToLittleEndian<qint32>(m_type, out + 4);
    qToLittleEndian<qint32>(m_subType, out + 8);
    qToLittleEndian<qint32>(m_value, out + 12);
    return header;
}

QByteArray LocalCommMessage::toByteArray() const
{
    return header() + m_payload;
}

void LocalCommMessage::fromByteArray(const QByteArray &frame)
{
    if (frame.size() < HeaderSize)
        return;
    const char *in = frame.constData();
    // A buffer holding more than one frame fails here, since the length must equal the whole
    // buffer's size.
    if (qFromLittleEndian<quint32>(in) != quint32(frame.size()))
        return;
    m_type = qFromLittleEndian<qint32>(in + 4);
    m_subType = qFromLittleEndian<qint32>(in + 8);
    m_value = qFromLittleEndian<qint32>(in + 12);
    m_payload = frame.mid(HeaderSize);
}

bool LocalCommMessage::operator==(const LocalCommMessage &other) const
{
    return m_type == other.m_type && m_subType == other.m_subType && m_value == other.m_value
        && m_payload == other.m_payload;
}
