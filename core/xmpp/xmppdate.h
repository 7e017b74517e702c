#ifndef VELTO_XMPP_XMPPDATE_H
#define VELTO_XMPP_XMPPDATE_H

#include <QDate>
#include <QString>

namespace xmpp {

// A date written "yyyy-MM-dd" (a birthday, a staff record's entry date), as
// QDate::fromString(text, "yyyy-MM-dd") reads it. The plain form is read
// directly: Qt's format parser goes through the local time zone and re-reads
// the zone's file for every date, which a burst of vCards at a sign-in paid
// once a card. Any other text is left to the parser, so what is accepted
// stays the same.
inline QDate dateFromText(const QString &text)
{
    static const QString format = QStringLiteral("yyyy-MM-dd");
    if (text.size() == 10 && text.at(4) == QLatin1Char('-') && text.at(7) == QLatin1Char('-')) {
        int fields[3] = {0, 0, 0};
        const int starts[3] = {0, 5, 8};
        const int lengths[3] = {4, 2, 2};
        bool digits = true;
        for (int f = 0; f < 3 && digits; ++f) {
            for (int i = starts[f]; i < starts[f] + lengths[f]; ++i) {
                const ushort c = text.at(i).unicode();
                if (c < '0' || c > '9') {
                    digits = false;
                    break;
                }
                fields[f] = fields[f] * 10 + (c - '0');
            }
        }
        if (digits && fields[0] > 0)
            return QDate(fields[0], fields[1], fields[2]);
    }
    return QDate::fromString(text, format);
}

} // namespace xmpp

#endif // VELTO_XMPP_XMPPDATE_H
