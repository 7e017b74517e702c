// The start-tag bound promises the stream and the file readers that no start
// tag the XML reader sees has more than MaxAttributes attributes and
// namespace declarations, and that no document type declaration reaches it;
// and it must say the same however the bytes are cut into pieces. Following
// an element on its bytes (a stanza the stream drops), it must end it where
// the XML reader does, however the bytes are cut.

#include "xmpp/starttagbound.h"
#include "fuzzsupport.h"

#include <QXmlStreamReader>

#include <algorithm>

namespace {

using xmpp::StartTagBound;

struct Verdict
{
    int at = -1;
    StartTagBound::Refusal refusal = StartTagBound::NoRefusal;
};

Verdict feedInPieces(const QByteArray &xml, int piece)
{
    StartTagBound bound;
    for (int from = 0; from < xml.size(); from += piece) {
        const int at = bound.feed(xml.constData() + from, qMin(piece, xml.size() - from));
        if (at >= 0)
            return {from + at, bound.refusal()};
    }
    return {};
}

// The bound reads UTF-8 (or an encoding that keeps ASCII as is): the stream
// refuses any other before the bound sees it.
bool keepsAscii(const QByteArray &xml)
{
    return !xml.contains('\0') && !xml.startsWith("\xfe\xff") && !xml.startsWith("\xff\xfe")
        && !xml.contains("encoding");
}

// Where feedElement() ends the element that starts at the first byte, fed in
// pieces of the given size: the offset past its '>', or -1.
int elementEnd(const QByteArray &xml, int piece)
{
    StartTagBound bound;
    for (int from = 0; from < xml.size(); from += piece) {
        const int at = bound.feedElement(xml.constData() + from, qMin(piece, xml.size() - from));
        if (at >= 0)
            return from + at;
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray xml = veltofuzz::bytes(data, size);
    const Verdict whole = feedInPieces(xml, qMax(1, xml.size()));
    for (const int piece : {1, 2, 7, 64}) {
        const Verdict cut = feedInPieces(xml, piece);
        veltofuzz::check(cut.at == whole.at && cut.refusal == whole.refusal,
            "the bound's verdict depends on how the bytes are cut",
            QByteArray::number(piece) + " " + QByteArray::number(cut.at) + " "
                + QByteArray::number(whole.at));
    }
    if (whole.refusal != StartTagBound::NoRefusal || !keepsAscii(xml))
        return 0;

    QXmlStreamReader reader(xml);
    int depth = 0;
    qint64 rootEnd = -1;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::EndElement:
            if (--depth == 0 && rootEnd < 0)
                rootEnd = reader.characterOffset();
            break;
        case QXmlStreamReader::DTD:
            veltofuzz::broken("a document type declaration passed the bound");
        case QXmlStreamReader::StartElement:
            veltofuzz::check(reader.attributes().size() + reader.namespaceDeclarations().size()
                    <= StartTagBound::MaxAttributes,
                "a start tag beyond the bound passed it");
            ++depth;
            break;
        default:
            break;
        }
    }
    // A document of one element from its first byte, well-formed up to the
    // element's end, in ASCII so that characters and bytes count alike: the
    // element ends at the same byte for the reader and the bound.
    const bool ascii = std::all_of(xml.begin(), xml.end(), [](char c) { return uchar(c) < 0x80; });
    if (rootEnd < 0 || !xml.startsWith('<') || xml.startsWith("<?") || xml.startsWith("<!")
        || !ascii)
        return 0;
    for (const int piece : {1, 3, 64, int(xml.size())}) {
        const int end = elementEnd(xml, piece);
        veltofuzz::check(end == rootEnd, "the bound ends an element where the reader does not",
            QByteArray::number(piece) + " " + QByteArray::number(end) + " "
                + QByteArray::number(rootEnd));
    }
    return 0;
}
