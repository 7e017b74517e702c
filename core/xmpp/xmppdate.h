#ifndef VELTO_XMPP_XMPPDATE_H
#define VELTO_XMPP_XMPPDATE_H

#include <QDate>
#include <QString>

namespace xmpp {

// Reads a text of fixed shape, "yyyy-MM-dd" say: count fields of ASCII
// digits of the given widths, each after its separator. False for any other
// shape, which the caller leaves to Qt's parser.
inline bool readDigitFields(
    const QString &text, const int *widths, const char *separators, int count, int *fields)
{
    int at = 0;
    for (int field = 0; field < count; ++field) {
        if (field > 0) {
            if (at >= text.size() || text.at(at) != QLatin1Char(separators[field - 1]))
                return false;
            ++at;
        }
        if (at + widths[field] > text.size())
            return false;
        int value = 0;
        for (const int end = at + widths[field]; at < end; ++at) {
            const ushort digit = ushort(text.at(at).unicode() - '0');
            if (digit > 9)
                return false;
            value = value * 10 + digit;
        }
        fields[field] = value;
    }
    return at == text.size();
}

// A date written "yyyy-MM-dd" (a birthday, a staff record's entry date), as
// QDate::fromString(text, "yyyy-MM-dd") reads it. The plain form is read
// directly: Qt's format parser goes through the local time zone and re-reads
// the zone's file for every date, which a burst of vCards at a sign-in paid
// once a card. Any other text is left to the parser, so what is accepted
// stays the same.
inline QDate dateFromText(const QString &text)
{
    static const int widths[3] = {4, 2, 2};
    int fields[3];
    if (readDigitFields(text, widths, "--", 3, fields) && fields[0] > 0)
        return QDate(fields[0], fields[1], fields[2]);
    return QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
}

} // namespace xmpp

#endif // VELTO_XMPP_XMPPDATE_H
