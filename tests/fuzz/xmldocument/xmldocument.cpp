// XML documents from outside (settings, the accounts file, the update
// manifest, the local socket's payloads) go through one reader: what it
// accepts holds no document type declaration and no start tag beyond the
// bound, whatever the time and memory limits of the run let through.

#include "fuzzsupport.h"
#include "session/fileutils.h"
#include "xmpp/starttagbound.h"

#include <QDomDocument>

namespace {

void checkTree(const QDomElement &element)
{
    veltofuzz::check(element.attributes().count() <= xmpp::StartTagBound::MaxAttributes,
        "an element beyond the attribute bound was accepted");
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement())
        checkTree(child);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QDomDocument document;
    if (!FileUtils::parseDocument(veltofuzz::bytes(data, size), &document, "fuzz"))
        return 0;
    veltofuzz::check(document.doctype().name().isEmpty() && document.doctype().entities().isEmpty(),
        "a document type declaration was accepted");
    checkTree(document.documentElement());
    return 0;
}
