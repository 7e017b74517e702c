#ifndef VELTO_DIRECTORY_AVATARIQ_H
#define VELTO_DIRECTORY_AVATARIQ_H

#include "core_global.h"

#include <QByteArray>
#include <QString>
#include <QXmppIq.h>

// A user's picture in the company's "vcard-avatar" namespace: a get asks for
// the avatar of the recipient's user, a result carries it, a set uploads the
// user's own.
class CORE_EXPORT AvatarIq : public QXmppIq
{
public:
    // A picture above this is refused before it is decoded.
    static const int maxImageBytes = 2 * 1024 * 1024;

    explicit AvatarIq(const QString &jid = QString());
    ~AvatarIq() override;

    static bool isAvatar(const QDomElement &element);

    QByteArray imageData() const { return m_imageData; }
    void setImageData(const QByteArray &data) { m_imageData = data; }
    QString imageType() const { return m_imageType; }
    void setImageType(const QString &type) { m_imageType = type; }
    QString userId() const { return m_userId; }
    quint64 stamp() const { return m_stamp; }
    // True when the received picture was above maxImageBytes and was left out.
    bool isOversized() const { return m_oversized; }

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    QByteArray m_imageData;
    QString m_imageType;
    QString m_userId;
    quint64 m_stamp = 0;
    bool m_oversized = false;
};

#endif // VELTO_DIRECTORY_AVATARIQ_H
