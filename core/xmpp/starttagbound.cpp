/*
 * Scans XML text, fed in byte or QChar chunks that may split markup anywhere, with a state that
 * carries across calls until reset(). In plain mode it refuses a start tag with more than
 * MaxAttributes unquoted '=' or a '<!' followed by a letter, and returns the offset of the
 * offending character. In element mode it skips both checks and returns the offset just past the
 * '>' that closes the first element. holds() runs the plain check over one whole buffer and warns
 * on refusal.
 */
#include "xmpp/starttagbound.h"

#include <QByteArray>
#include <QString>

namespace xmpp {

namespace {

const char commentOpen[] = "--";
const char cdataOpen[] = "[CDATA[";

// Bytes pass unchanged; the bytes of a UTF-8 sequence are all 0x80 or above and so match no markup
// character.
char ascii(char c)
{
    return c;
}

// Any character outside ASCII plays no part in markup; '\x80' stands for it.
char ascii(QChar c)
{
    return c.unicode() < 0x80 ? char(c.unicode()) : '\x80';
}

} // namespace

void StartTagBound::reset()
{
    *this = StartTagBound();
}

int StartTagBound::feed(const char *data, int size)
{
    return scan(data, size);
}

int StartTagBound::feed(const QChar *data, int size)
{
    return scan(data, size);
}

int StartTagBound::feedElement(const char *data, int size)
{
    // Element mode stays on for later feed() calls too, until reset().
    m_following = true;
    return scan(data, size);
}

bool StartTagBound::closes(bool startTag)
{
    // A start tag not ending in '/>' opens a level; an empty-element or end tag closes when the
    // depth is back at zero, as the '</a>' of '<a><b/></a>' does.
    if (startTag && !m_slash) {
        ++m_depth;
        return false;
    }
    return startTag ? m_depth == 0 : --m_depth == 0;
}

template<typename Char>
int StartTagBound::scan(const Char *data, int size)
{
    // Once refused, every later chunk returns 0 without scanning.
    if (m_state == Exceeded)
        return 0;
    for (int i = 0; i < size; ++i) {
        const char c = ascii(data[i]);
        switch (m_state) {
        case Text:
            if (c == '<')
                m_state = Open;
            break;
        case Open:
            m_run = 0;
            if (c == '!') {
                m_state = Bang;
            } else if (c == '?') {
                m_state = Instruction;
            } else if (c == '/') {
                m_state = EndTag;
            } else {
                m_state = Tag;
                m_counting = true;
                m_attributes = 0;
                m_slash = false;
                --i; // the name's first character is the tag's
            }
            break;
        case Tag:
            // A start tag, or a declaration (a document type, say), whose
            // quoted literals may hold '>' too.
            if (c == '"' || c == '\'') {
                m_quote = c;
                m_state = Quoted;
            } else if (c == '=' && m_counting && !m_following) {
                if (++m_attributes > MaxAttributes) {
                    m_state = Exceeded;
                    m_refusal = TooManyAttributes;
                    return i;
                }
            } else if (c == '>') {
                m_state = Text;
                // m_slash still holds the character before '>', so '/>' is seen as an
                // empty-element tag.
                if (m_following && m_counting && closes(true))
                    return i + 1;
            }
            m_slash = c == '/';
            break;
        case Quoted:
            if (c == m_quote)
                m_state = Tag;
            break;
        case EndTag:
            if (c == '>') {
                m_state = Text;
                if (m_following && closes(false))
                    return i + 1;
            }
            break;
        case Bang:
            // Told apart by what follows "<!": a comment, a CDATA section, or
            // a declaration.
            if (m_run == 0 && !m_following && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
                m_state = Exceeded;
                m_refusal = Declaration;
                return i;
            }
            if (m_run == 0)
                m_expected = c == '-' ? commentOpen : c == '[' ? cdataOpen : nullptr;
            if (m_expected && c == m_expected[m_run]) {
                if (m_expected[++m_run] == '\0') {
                    m_state = Section;
                    m_closer = m_expected == commentOpen ? '-' : ']';
                    m_run = 0;
                }
            } else {
                // Anything else after '<!' is scanned as a declaration: quoted '>' are skipped,
                // but it neither nests nor counts attributes.
                m_state = Tag;
                m_counting = false;
                --i; // this character is the declaration's
            }
            break;
        // m_run counts closer characters in a row, so '--->' or ']]]>' also end the section, while
        // '-->' inside a CDATA section does not.
        case Section:
            // A comment ends at "-->", a CDATA section at "]]>".
            if (c == m_closer)
                ++m_run;
            else if (c == '>' && m_run >= 2)
                m_state = Text;
            else
                m_run = 0;
            break;
        case Instruction:
            // m_run is 1 only right after a '?', so only '?>' ends it; the '?' of '<?' itself is
            // not counted, so '<?>' does not.
            if (c == '>' && m_run > 0)
                m_state = Text;
            m_run = c == '?' ? 1 : 0;
            break;
        case Exceeded:
            return i;
        }
    }
    return -1;
}

bool StartTagBound::holds(const QByteArray &xml, const char *caller, const QString &source)
{
    StartTagBound bound;
    // A buffer that ends inside markup still holds; only a refusal fails.
    if (bound.feed(xml.constData(), xml.size()) < 0)
        return true;
    if (bound.refusal() == Declaration)
        qWarning("%s: refused %s: a document type declaration", caller, qUtf8Printable(source));
    else
        qWarning("%s: refused %s: a start tag with more than %d attributes", caller,
            qUtf8Printable(source), MaxAttributes);
    return false;
}

} // namespace xmpp
