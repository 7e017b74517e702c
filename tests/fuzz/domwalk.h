#ifndef VELTO_TESTS_DOMWALK_H
#define VELTO_TESTS_DOMWALK_H

// For the targets of raw-route readers: a reply read from its bytes must say
// what a walk of the same reply as a DOM says.

#include "fuzzsupport.h"
#include "session/fileutils.h"

#include <QDomDocument>

#include <atomic>

namespace veltofuzz {

// The next child element of that local name from after, or the first.
inline QDomElement child(
    const QDomElement &parent, const QString &name, const QDomElement &after = {})
{
    QDomElement element = after.isNull() ? parent.firstChildElement() : after.nextSiblingElement();
    while (!element.isNull() && element.localName() != name)
        element = element.nextSiblingElement();
    return element;
}

// A reply read by the raw reader and walked as a DOM, each described alike;
// bytes either reader refuses are left alone.
template<class Parsed>
void checkAgainstDom(const QByteArray &bytes, const char *what,
    bool (*read)(const QByteArray &, const std::atomic<bool> &, Parsed *),
    QByteArray (*describe)(const Parsed &), Parsed (*walk)(const QDomElement &))
{
    const std::atomic<bool> never{false};
    Parsed parsed;
    QDomDocument document;
    if (!read(bytes, never, &parsed)
        || !FileUtils::parseDocument(
            bytes, &document, what, FileUtils::fileCaps, FileUtils::KeepWhitespace))
        return;
    const QByteArray rawSaid = describe(parsed);
    const QByteArray domSaid = describe(walk(document.documentElement()));
    check(rawSaid == domSaid, "the raw reader reads otherwise than a DOM walk",
        bytes + "\nbytes:\n" + rawSaid + "\nDOM:\n" + domSaid);
}

} // namespace veltofuzz

#endif // VELTO_TESTS_DOMWALK_H
