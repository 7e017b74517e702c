#ifndef VELTO_DIRECTORY_VCARDELEMENT_H
#define VELTO_DIRECTORY_VCARDELEMENT_H

#include "core_global.h"

#include <QDomElement>

// The company's "vcard" IQs (vCards, avatars, staff records, company records)
// carry their payload in a <vcard> child, which older servers spell <vCard>.

// True when the IQ's first <vcard> child, or failing that its first <vCard>
// child, is in the namespace.
CORE_EXPORT bool isVcardElement(const QDomElement &element, const QString &ns);

// The IQ's first <vcard> child, else its first <vCard> child, else null.
CORE_EXPORT QDomElement vcardElement(const QDomElement &element);

// The MIME type of picture bytes, told by their first bytes; "image/unknown"
// when none matches.
CORE_EXPORT QString imageMimeType(const QByteArray &bytes);

#endif // VELTO_DIRECTORY_VCARDELEMENT_H
