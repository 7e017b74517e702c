#include "directory/vcardelement.h"

bool isVcardElement(const QDomElement &element, const QString &ns)
{
    if (element.isNull())
        return false;
    const QDomElement lower = element.firstChildElement(QStringLiteral("vcard"));
    if (!lower.isNull() && lower.namespaceURI() == ns)
        return true;
    const QDomElement capital = element.firstChildElement(QStringLiteral("vCard"));
    return !capital.isNull() && capital.namespaceURI() == ns;
}

QDomElement vcardElement(const QDomElement &element)
{
    const QDomElement lower = element.firstChildElement(QStringLiteral("vcard"));
    if (!lower.isNull())
        return lower;
    return element.firstChildElement(QStringLiteral("vCard"));
}
