#ifndef VELTO_XMPP_STARTTAGBOUND_H
#define VELTO_XMPP_STARTTAGBOUND_H

#include "core_global.h"

class QByteArray;
class QChar;
class QString;

namespace xmpp {

// Bounds the attributes of each start tag in raw XML bytes, before a parser
// sees them. QXmlStreamReader's time on one tag grows with the square of its
// attributes, so a tag of thousands costs seconds (96,000 of them, under
// 1 MB, half a minute) before any cap on what it reports could be checked.
// Each attribute, a namespace declaration included, has exactly one '='
// outside its quoted value: those are counted, from the bytes, piece by piece
// as they arrive. Comments, CDATA sections and processing instructions are
// skipped, and '>' inside a quoted value does not end the tag. The bytes must
// be UTF-8 (or another encoding that keeps ASCII as is).
//
// A document type declaration is refused outright, at the "<!" and letter
// that open it (outside comments and CDATA sections): neither the stream nor
// our files use one, its attribute-list declarations hand the reader defaults
// that no '=' announces, and the reader's time on them grows with their
// square too (96,000 definitions, 1.6 MB, take over half a minute).
class CORE_EXPORT StartTagBound
{
public:
    // The stream allows 32 attributes and 32 namespace declarations in scope;
    // our own elements and files carry about ten.
    static constexpr int MaxAttributes = 64;

    enum Refusal { NoRefusal, TooManyAttributes, Declaration };

    // Reads the next piece. Returns the offset in it of the byte that the
    // bound refuses (the '=' that took a start tag past MaxAttributes, or the
    // letter after "<!" that opens a declaration), or -1 while all is within
    // it. After a refusal the scan is over: reset() starts a new document.
    int feed(const char *data, int size);
    // The same for a text already decoded: characters outside ASCII count as
    // the bytes that encode them do, as nothing.
    int feed(const QChar *data, int size);
    void reset();
    Refusal refusal() const { return m_refusal; }
    // Whether the bytes fed so far end inside a start tag.
    bool inStartTag() const { return (m_state == Tag || m_state == Quoted) && m_counting; }

    // Follows one element through the bytes, from the '<' of its start tag
    // (the first byte fed after reset()) on: the offset in the piece just
    // past the '>' that ends the element, or -1 while it goes on. What lies
    // inside is not checked as XML, nor bounded, only followed: a stanza
    // dropped unread is passed over without a parser taking its text, however
    // many attributes its tags hold; markup after "<!" that is neither a
    // comment nor a CDATA section is passed over to its '>'.
    int feedElement(const char *data, int size);

    // Whether a whole document (a file about to be parsed) is within the
    // bound; when not, false with a warning naming the caller and the source.
    static bool holds(const QByteArray &xml, const char *caller, const QString &source);

private:
    template<typename Char>
    int scan(const Char *data, int size);
    // A start tag ended (empty or not) or an end tag did: true when that
    // closed the element being followed.
    bool closes(bool startTag);

    enum State { Text, Open, Tag, Quoted, EndTag, Bang, Section, Instruction, Exceeded };

    State m_state = Text;
    Refusal m_refusal = NoRefusal;
    // In Tag: a start tag, whose '=' are counted, or markup after "<!" that
    // the reader will refuse as not well-formed.
    bool m_counting = false;
    int m_attributes = 0;
    char m_quote = 0;
    // The character of a comment's or CDATA section's end ("-->", "]]>").
    char m_closer = 0;
    // Characters matched after "<!" ("--" or "[CDATA["), or the run of
    // m_closer or '?' that may end a section or an instruction.
    int m_run = 0;
    const char *m_expected = nullptr;
    // Following one element: the elements open, and whether the character
    // before a start tag's '>' was '/', which makes it an empty element.
    bool m_following = false;
    int m_depth = 0;
    bool m_slash = false;
};

} // namespace xmpp

#endif // VELTO_XMPP_STARTTAGBOUND_H
