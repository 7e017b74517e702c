#ifndef VELTO_XMPP_XMPPVCARDIQ_H
#define VELTO_XMPP_XMPPVCARDIQ_H

#include "core_global.h"

#include <QDate>
#include <QXmppIq.h>

namespace xmpp {

// The company's short vCard in "vcard-temp": <vcard><temp id="user">, with the
// profile fields inside a <user> element when written and directly inside
// <temp> when read, as the server has it.
class CORE_EXPORT QXmppVCardIq : public QXmppIq
{
public:
    explicit QXmppVCardIq(const QString &jid = QString());

    static bool isVCard(const QDomElement &element);

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QDate birthday() const { return m_birthday; }
    void setBirthday(const QDate &birthday) { m_birthday = birthday; }
    int gender() const { return m_gender; }
    void setGender(int gender) { m_gender = gender; }
    QString nickname() const { return m_nickname; }
    void setNickname(const QString &nickname) { m_nickname = nickname; }
    QString msn() const { return m_msn; }
    void setMsn(const QString &msn) { m_msn = msn; }
    QString qq() const { return m_qq; }
    void setQq(const QString &qq) { m_qq = qq; }
    QString signature() const { return m_signature; }
    void setSignature(const QString &signature) { m_signature = signature; }

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QString m_name;
    QDate m_birthday;
    int m_gender = 0;
    QString m_nickname;
    QString m_msn;
    QString m_qq;
    QString m_signature;
};

} // namespace xmpp

#endif // VELTO_XMPP_XMPPVCARDIQ_H
