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

    // What a received avatar carries, as a plain value that a worker thread
    // can make.
    struct Payload
    {
        QString userId;
        quint64 stamp = 0;
        QString imageType;
        QByteArray imageData;
        bool oversized = false;
    };
    // Reads the payload of the bytes of a whole <iq> (the stream's raw
    // route), Base64 included; false when they are not well-formed or carry
    // no avatar payload.
    static bool readRaw(const QByteArray &iqXml, Payload *payload);
    // The user id of such bytes, read no further than the <avatar> tag.
    static QString userIdOf(const QByteArray &iqXml);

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
