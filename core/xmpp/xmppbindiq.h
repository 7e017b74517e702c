#ifndef VELTO_XMPP_XMPPBINDIQ_H
#define VELTO_XMPP_XMPPBINDIQ_H

#include "core_global.h"

#include <QXmppIq.h>

namespace xmpp {

// Resource binding (RFC 6120 section 7). The request carries a <client>
// element with the client's version, time and operating system; the company
// server's result carries its own time, from which the clock offset is read.
class CORE_EXPORT QXmppBindIq : public QXmppIq
{
public:
    static const char ClientVersion[];

    QXmppBindIq(QXmppIq::Type type = QXmppIq::Set);

    QString jid() const { return m_jid; }
    void setJid(const QString &jid) { m_jid = jid; }
    QString resource() const { return m_resource; }
    void setResource(const QString &resource) { m_resource = resource; }

    // Client time minus server time in milliseconds; 0 unless the result
    // carried both times.
    qint64 clockOffset() const { return m_clockOffset; }
    bool hasClockOffset() const { return m_hasClockOffset; }

    static bool isBindIq(const QDomElement &element);
    // The operating system named in <client><os>.
    static QString operatingSystem();

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    // False for a decimal number outside 64 bits.
    static bool readMilliseconds(const QString &text, qint64 *value);

    QString m_jid;
    QString m_resource;
    qint64 m_clockOffset = 0;
    bool m_hasClockOffset = false;
};

} // namespace xmpp

#endif // VELTO_XMPP_XMPPBINDIQ_H
