#ifndef VELTO_DIRECTORY_PACKEDRECORD_H
#define VELTO_DIRECTORY_PACKEDRECORD_H

#include "core_global.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QVarLengthArray>

// A profile record in one allocation, as the caches keep it: they hold a
// record for each of tens of thousands of colleagues, most never looked at
// in a session, and a record of a dozen strings cost a dozen allocations and
// twice its text in UTF-16. Texts are UTF-8 after their length, numbers and
// dates variable-length; the record is unpacked each time it is asked for.
class CORE_EXPORT PackedRecord
{
public:
    class CORE_EXPORT Writer
    {
    public:
        void addText(const QString &text);
        void addUtf8(const char *data, int size);
        void addNumber(qint64 number);
        // An invalid date stays invalid.
        void addDate(const QDate &date);
        // The bytes, in an allocation of their size.
        QByteArray bytes() const { return QByteArray(m_bytes.constData(), m_bytes.size()); }

    private:
        void addCount(quint64 count);

        QVarLengthArray<char, 512> m_bytes;
    };

    // Reads the fields in the order they were added; past the end, or in a
    // record cut short, every field is empty.
    // QString::fromUtf8() drops a leading byte-order mark, as if the text
    // were a file; in a text it is a character of the text, and the XML
    // reader keeps it.
    static QString textFromUtf8(const char *data, int size);

    class CORE_EXPORT Reader
    {
    public:
        explicit Reader(const QByteArray &bytes)
            : m_bytes(bytes)
        {}
        QString text();
        qint64 number();
        QDate date();

    private:
        quint64 count();

        const QByteArray &m_bytes;
        int m_at = 0;
    };
};

#endif // VELTO_DIRECTORY_PACKEDRECORD_H
