/*
 * Finds the payload of the company's vcard IQs under either spelling of its tag, and names the
 * MIME type of picture bytes from how they begin.
 */
#include "directory/vcardelement.h"

bool isVcardElement(const QDomElement &element, const QString &ns)
{
    if (element.isNull())
        return false;
    // A <vcard> child in another namespace does not decide the matter: the <vCard> child is still
    // tried.
    const QDomElement lower = element.firstChildElement(QStringLiteral("vcard"));
    if (!lower.isNull() && lower.namespaceURI() == ns)
        return true;
    const QDomElement capital = element.firstChildElement(QStringLiteral("vCard"));
    return !capital.isNull() && capital.namespaceURI() == ns;
}

// Unlike isVcardElement(), no namespace is checked: a <vcard> child in any namespace is returned
// ahead of a <vCard> one.
QDomElement vcardElement(const QDomElement &element)
{
    const QDomElement lower = element.firstChildElement(QStringLiteral("vcard"));
    if (!lower.isNull())
        return lower;
    return element.firstChildElement(QStringLiteral("vCard"));
}

QString imageMimeType(const QByteArray &bytes)
{
    if (bytes.startsWith(QByteArrayLiteral("\x89PNG\x0d\x0a\x1a\x0a")))
        return QStringLiteral("image/png");
    if (bytes.startsWith(QByteArrayLiteral("\x8aMNG")))
        return QStringLiteral("video/x-mng");
    if (bytes.startsWith("GIF8"))
        return QStringLiteral("image/gif");
    if (bytes.startsWith("BM"))
        return QStringLiteral("image/bmp");
    // These text formats are searched anywhere in the bytes, and only after the prefix tests above
    // have failed.
    if (bytes.contains("/* XPM */"))
        return QStringLiteral("image/x-xpm");
    if (bytes.contains("<?xml") && bytes.contains("<svg"))
        return QStringLiteral("image/svg+xml");
    if (bytes.startsWith(QByteArrayLiteral("\xff\xd8\xff\xe0")))
        return QStringLiteral("image/jpeg");
    return QStringLiteral("image/unknown");
}
