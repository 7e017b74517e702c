#include "session/fileutils.h"

#include "xmpp/starttagbound.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QVector>
#include <QXmlStreamReader>

#include <memory>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QFile::Permissions ownerFilePermissions = QFile::ReadOwner | QFile::WriteOwner;
const QFile::Permissions ownerDirPermissions =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

bool restrictDir(const QString &path)
{
    const QFileInfo info(path);
    // Only the owner bits may remain; QFileInfo also reports the "User" bits,
    // which mirror the owner ones for the owner.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    if (!(info.permissions() & others)
        && (info.permissions() & ownerDirPermissions) == ownerDirPermissions)
        return true;
    return QFile::setPermissions(path, ownerDirPermissions);
}

QFile *openBeside(
    const QString &path, QObject *parent, FileUtils::Access access, const char *caller)
{
    const QFileInfo target(path);
    // It would be refused only once the content is written.
    if (target.isDir() && !target.isSymLink()) {
        qWarning("%s: %s is a folder", caller, qPrintable(path));
        return nullptr;
    }
    QString error;
    // A name of its own is taken at the first try but for a rare clash.
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto *file =
            new QFile(QStringLiteral("%1/.%2.part")
                          .arg(target.absolutePath(),
                              QString::number(QRandomGenerator::system()->generate64(), 36)),
                parent);
        // Created by this call or not at all: an exclusive creation
        // (O_CREAT | O_EXCL) never follows a link or takes a file that is
        // there already. Its writers hand over whole blocks, which a buffer
        // of the file's own would only copy once more; a writer of pieces
        // reads them back through it, never through its name.
        if (!file->open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            error = file->errorString();
            delete file;
            continue;
        }
#ifdef Q_OS_UNIX
        const bool restricted =
            access != FileUtils::OwnerOnly || ::fchmod(file->handle(), 0600) == 0;
#else
        const bool restricted =
            access != FileUtils::OwnerOnly || file->setPermissions(ownerFilePermissions);
#endif
        if (restricted)
            return file;
        error = QStringLiteral("cannot make it private");
        file->remove();
        delete file;
        break;
    }
    qWarning("%s: cannot create a file beside %s: %s", caller, qPrintable(path), qPrintable(error));
    return nullptr;
}

#ifdef Q_OS_UNIX
// Whether leaf in the folder dir is, itself and not through a link, the file
// described by written.
bool isSameFile(int dir, const QByteArray &leaf, const struct stat &written)
{
    struct stat found = {};
    return ::fstatat(dir, leaf.constData(), &found, AT_SYMLINK_NOFOLLOW) == 0
        && found.st_dev == written.st_dev && found.st_ino == written.st_ino;
}

int openFolder(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}
#endif

// The name of the file is not trusted: what was written is known by the
// open file, and its name is taken only while it still names that file.
bool placeOnto(QFile *file, const QString &path, bool sync, const char *caller)
{
#ifdef Q_OS_UNIX
    const QFileInfo from(file->fileName());
    const QFileInfo to(path);
    const QByteArray fromLeaf = QFile::encodeName(from.fileName());
    const QByteArray toLeaf = QFile::encodeName(to.fileName());
    const int fromDir = openFolder(from.absolutePath());
    const int toDir = openFolder(to.absolutePath());
    struct stat written = {};
    const char *refusal = nullptr;
    int error = 0;
    bool renamed = false;
    if (fromDir < 0 || toDir < 0 || file->handle() < 0 || ::fstat(file->handle(), &written) != 0)
        error = errno ? errno : EBADF;
    else if (sync && ::fsync(file->handle()) != 0)
        error = errno;
    else if (!isSameFile(fromDir, fromLeaf, written))
        refusal = "its name no longer names the file written";
    else if (::renameat(fromDir, fromLeaf.constData(), toDir, toLeaf.constData()) != 0)
        error = errno;
    else {
        renamed = true;
        // Swapped in between the look and the move: what was moved is
        // whatever took the hidden name.
        if (!isSameFile(toDir, toLeaf, written))
            refusal = "its name was taken by another file as it was moved";
    }
    const bool moved = renamed && !refusal;
    file->close();
    // Whatever holds the name that was the file's (a link, say) goes as a
    // name; nothing is followed.
    if (!moved && renamed)
        ::unlinkat(toDir, toLeaf.constData(), 0);
    else if (!moved && fromDir >= 0)
        ::unlinkat(fromDir, fromLeaf.constData(), 0);
    if (fromDir >= 0)
        ::close(fromDir);
    if (toDir >= 0)
        ::close(toDir);
    if (!moved)
        qWarning("%s: cannot move %s to %s: %s", caller, qPrintable(file->fileName()),
            qPrintable(path), refusal ? refusal : strerror(error));
    return moved;
#else
    if (sync)
        file->flush();
    file->close();
    QFile::remove(path);
    const bool moved = file->rename(path);
    if (!moved) {
        qWarning("%s: cannot move %s to %s: %s", caller, qPrintable(file->fileName()),
            qPrintable(path), qPrintable(file->errorString()));
        file->remove();
    }
    return moved;
#endif
}

bool writeWhole(const QString &path, const QByteArray &data, FileUtils::Access access, bool sync,
    const char *caller)
{
    const std::unique_ptr<QFile> file(openBeside(path, nullptr, access, caller));
    if (!file)
        return false;
    if (file->write(data) != data.size()) {
        qWarning(
            "%s: cannot write %s: %s", caller, qPrintable(path), qPrintable(file->errorString()));
        file->remove();
        return false;
    }
    return placeOnto(file.get(), path, sync, caller);
}

} // namespace

bool FileUtils::writeAtomically(const QString &path, const QByteArray &data, Access access)
{
    return writeWhole(path, data, access, true, "FileUtils::writeAtomically");
}

bool FileUtils::writeCacheFile(const QString &path, const QByteArray &data)
{
    return writeWhole(path, data, OwnerOnly, false, "FileUtils::writeCacheFile");
}

QFile *FileUtils::createBeside(const QString &path, QObject *parent, Access access)
{
    return openBeside(path, parent, access, "FileUtils::createBeside");
}

bool FileUtils::moveOnto(QFile *file, const QString &path)
{
    return placeOnto(file, path, false, "FileUtils::moveOnto");
}

namespace {

void warnLarger(const QString &path, qint64 maxBytes)
{
    qWarning("FileUtils::readFile: skipped %s, larger than %lld bytes", qPrintable(path), maxBytes);
}

void warnNotRegular(const QString &path)
{
    qWarning("FileUtils::readFile: skipped %s, which is not a regular file", qPrintable(path));
}

#ifdef Q_OS_UNIX
// The profile caches read tens of thousands of small files at a sign-in:
// here a file costs an open, a status, two reads and a close, where QFile
// and QFileInfo made nine calls. The open does not block, so that a pipe
// waits for no writer; what is read counts, up to one byte past the limit.
bool readRegularFile(const QString &path, QByteArray *data, qint64 maxBytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status = {};
    bool ok = ::fstat(fd, &status) == 0;
    if (ok && !S_ISREG(status.st_mode)) {
        warnNotRegular(path);
        ok = false;
    } else if (ok && status.st_size > maxBytes) {
        warnLarger(path, maxBytes);
        ok = false;
    }
    const qint64 limit = maxBytes + 1;
    QByteArray bytes;
    qint64 got = 0;
    if (ok)
        bytes.resize(int(qMin<qint64>(limit, status.st_size + 1)));
    while (ok) {
        if (got == bytes.size()) {
            if (got >= limit)
                break;
            bytes.resize(int(qMin<qint64>(limit, got + 1024 * 1024)));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        got += n;
    }
    ::close(fd);
    if (!ok)
        return false;
    if (got > maxBytes) {
        warnLarger(path, maxBytes);
        return false;
    }
    bytes.resize(int(got));
    *data = bytes;
    return true;
}
#endif

} // namespace

bool FileUtils::isReadableFile(const QString &path, qint64 maxBytes)
{
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    if (!info.isFile()) {
        warnNotRegular(path);
        return false;
    }
    if (info.size() > maxBytes) {
        warnLarger(path, maxBytes);
        return false;
    }
    return true;
}

bool FileUtils::readFile(const QString &path, QByteArray *data, qint64 maxBytes)
{
#ifdef Q_OS_UNIX
    return readRegularFile(path, data, maxBytes);
#else
    if (!isReadableFile(path, maxBytes))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The size told before opening may have grown since: what is read
    // counts, and reading stops one byte past the limit.
    const qint64 limit = maxBytes + 1;
    QByteArray bytes = file.read(qMin(limit, file.size() + 1));
    while (bytes.size() < limit) {
        const QByteArray more = file.read(qMin<qint64>(limit - bytes.size(), 1024 * 1024));
        if (more.isEmpty())
            break;
        bytes += more;
    }
    if (bytes.size() > maxBytes) {
        warnLarger(path, maxBytes);
        return false;
    }
    *data = bytes;
    return true;
#endif
}

bool FileUtils::makeOwnerOnlyDir(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(clean).isDir())
        return restrictDir(clean);

    // Create one level at a time so that every folder made here is private,
    // not only the last one.
    QStringList missing;
    QString current = clean;
    while (!QFileInfo::exists(current)) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString &dir : qAsConst(missing)) {
        if (!QDir().mkdir(dir) && !QFileInfo(dir).isDir()) {
            qWarning("FileUtils::makeOwnerOnlyDir: cannot create %s", qPrintable(dir));
            return false;
        }
        if (!restrictDir(dir)) {
            qWarning("FileUtils::makeOwnerOnlyDir: cannot restrict %s", qPrintable(dir));
            return false;
        }
    }
    return QFileInfo(clean).isDir();
}

bool FileUtils::keepAside(const QString &path)
{
    const QString aside = path + QStringLiteral(".bad");
    if (QFileInfo::exists(aside) && !QFile::remove(aside)) {
        qWarning("FileUtils::keepAside: cannot replace %s", qPrintable(aside));
        return false;
    }
    if (!QFile::rename(path, aside)) {
        qWarning("FileUtils::keepAside: cannot rename %s", qPrintable(path));
        return false;
    }
    qWarning("FileUtils::keepAside: %s could not be read and was kept as %s", qPrintable(path),
        qPrintable(aside));
    return true;
}

namespace {

// Why the reader gave up on a document, or null while it goes on.
const char *readNext(QXmlStreamReader &reader, QDomDocument &document, QDomElement &current,
    const FileUtils::DocumentCaps &caps, FileUtils::Whitespace whitespace, int *depth, int *nodes,
    bool *lastWasText)
{
    switch (reader.readNext()) {
    case QXmlStreamReader::DTD:
        return "a document type declaration";
    case QXmlStreamReader::EntityReference:
        return "an entity reference";
    case QXmlStreamReader::ProcessingInstruction:
        return "a processing instruction";
    case QXmlStreamReader::StartElement:
        *lastWasText = false;
        if (++*depth > caps.maxDepth)
            return "elements nested too deep";
        *nodes += 1 + reader.attributes().size();
        if (*nodes > caps.maxNodes)
            return "too many nodes";
        current = FileUtils::appendElement(document, current, reader);
        return nullptr;
    case QXmlStreamReader::EndElement:
        *lastWasText = false;
        --*depth;
        current = current.parentNode().toElement();
        return nullptr;
    case QXmlStreamReader::Characters:
        if (current.isNull() || (whitespace == FileUtils::DropWhitespace && reader.isWhitespace()))
            return nullptr;
        // Consecutive text (CDATA sections, say) makes one run, one node.
        if (*lastWasText) {
            current.lastChild().toText().appendData(reader.text().toString());
            return nullptr;
        }
        *lastWasText = true;
        if (++*nodes > caps.maxNodes)
            return "too many nodes";
        current.appendChild(document.createTextNode(reader.text().toString()));
        return nullptr;
    default:
        // The XML declaration and comments.
        return nullptr;
    }
}

template<typename Text>
bool readDocument(const Text &text, QDomDocument *doc, const char *caller,
    const FileUtils::DocumentCaps &caps, FileUtils::Whitespace whitespace)
{
    if (text.size() > caps.maxBytes) {
        qWarning("%s: refused a document of %lld bytes (at most %lld)", caller, qint64(text.size()),
            caps.maxBytes);
        return false;
    }
    // The reader's time on a tag grows with the square of its attributes,
    // and on a document type with the square of its definitions: both are
    // bounded on the text, before the reader sees them.
    xmpp::StartTagBound bound;
    if (bound.feed(text.constData(), text.size()) >= 0) {
        if (bound.refusal() == xmpp::StartTagBound::Declaration)
            qWarning("%s: refused a document: a document type declaration", caller);
        else
            qWarning("%s: refused a document: a start tag with more than %d attributes", caller,
                xmpp::StartTagBound::MaxAttributes);
        return false;
    }
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(true);
    QDomDocument built;
    QDomElement current;
    int depth = 0;
    int nodes = 0;
    bool lastWasText = false;
    while (!reader.atEnd()) {
        if (const char *refusal =
                readNext(reader, built, current, caps, whitespace, &depth, &nodes, &lastWasText)) {
            qWarning("%s: refused a document: %s", caller, refusal);
            return false;
        }
    }
    if (reader.hasError() || built.documentElement().isNull()) {
        qWarning("%s: unreadable XML (%s at %lld:%lld)", caller,
            qPrintable(reader.hasError() ? reader.errorString() : QStringLiteral("no element")),
            reader.lineNumber(), reader.columnNumber());
        return false;
    }
    *doc = built;
    return true;
}

} // namespace

// Attributes are set once the element is in the tree: QDom sets them on a
// detached element several times more slowly, which shows in a stanza of many
// thousand elements.
QDomElement FileUtils::appendElement(
    QDomDocument &document, QDomElement parent, const QXmlStreamReader &reader)
{
    QDomElement element = document.createElementNS(
        reader.namespaceUri().toString(), reader.qualifiedName().toString());
    if (parent.isNull())
        document.appendChild(element);
    else
        parent.appendChild(element);
    const QXmlStreamAttributes attributes = reader.attributes();
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (attribute.namespaceUri().isEmpty())
            element.setAttribute(
                attribute.qualifiedName().toString(), attribute.value().toString());
        else
            element.setAttributeNS(attribute.namespaceUri().toString(),
                attribute.qualifiedName().toString(), attribute.value().toString());
    }
    return element;
}

bool FileUtils::parseDocument(const QByteArray &text, QDomDocument *doc, const char *caller,
    const DocumentCaps &caps, Whitespace whitespace)
{
    return readDocument(text, doc, caller, caps, whitespace);
}

bool FileUtils::parseDocument(const QString &text, QDomDocument *doc, const char *caller,
    const DocumentCaps &caps, Whitespace whitespace)
{
    return readDocument(text, doc, caller, caps, whitespace);
}

namespace {

// Marks (accents, vowel signs, variation selectors) on one letter: no
// writing system in use puts more on one, and a pile of them runs over the
// lines above and below the name.
constexpr int maxMarksPerLetter = 4;

bool isPathCharacter(const icu::UnicodeString &text)
{
    return text.length() == 1 && (text[0] == u'.' || text[0] == u'/' || text[0] == u'\\');
}

// Whether a character reads as a dot, a slash or a backslash: by its
// compatibility form (the fullwidth and small forms, the one-dot leader) or
// by its look, after Unicode's table of confusables (the division slash).
bool readsAsPathCharacter(UChar32 c)
{
    const icu::UnicodeString character(c);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *compatibility = icu::Normalizer2::getNFKCInstance(status);
    if (U_SUCCESS(status) && isPathCharacter(compatibility->normalize(character, status)))
        return true;
    static USpoofChecker *const checker = [] {
        UErrorCode opened = U_ZERO_ERROR;
        USpoofChecker *made = uspoof_open(&opened);
        return U_SUCCESS(opened) ? made : nullptr;
    }();
    if (!checker)
        return false;
    icu::UnicodeString skeleton;
    status = U_ZERO_ERROR;
    uspoof_getSkeletonUnicodeString(checker, 0, character, skeleton, &status);
    return U_SUCCESS(status) && isPathCharacter(skeleton);
}

} // namespace

// Decided by Unicode's categories and properties, so that characters Unicode
// adds later fall where their kind belongs.
bool FileUtils::isSafeLeafName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // Windows drops a trailing dot ("a.exe." opens as "a.exe"), and "C:name"
    // lies on drive C.
    if (name.endsWith(QLatin1Char('.')))
        return false;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).unicode() < 0x80
        && name.at(0).isLetter())
        return false;
    // What file systems take in one name (Windows counts UTF-16 units, never
    // more than the UTF-8 bytes).
    if (name.toUtf8().size() > maxLeafNameBytes)
        return false;
    const QVector<uint> codePoints = name.toUcs4();
    bool seen = false;
    int marks = 0;
    for (const uint codePoint : codePoints) {
        // Both separators are refused everywhere: a name written on one system
        // must not become a path on another.
        if (codePoint == '/' || codePoint == '\\')
            return false;
        const auto c = UChar32(codePoint);
        const int8_t category = u_charType(c);
        if (category == U_CONTROL_CHAR || category == U_LINE_SEPARATOR
            || category == U_PARAGRAPH_SEPARATOR)
            return false;
        // Invisible characters make a name read otherwise than it is:
        // bidirectional controls ("photo\u202Egpj.exe" shows as
        // "photoexe.jpg"), the Hangul fillers, the combining grapheme joiner.
        // The two joiners stay, which scripts and emoji need, and the
        // variation selectors, which choose how the character before looks.
        const bool joiner = u_hasBinaryProperty(c, UCHAR_JOIN_CONTROL);
        if (!joiner && !u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR)
            && (category == U_FORMAT_CHAR
                || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)))
            return false;
        // Braille is read by touch: on screen the empty cell shows as nothing.
        UErrorCode status = U_ZERO_ERROR;
        if (uscript_getScript(c, &status) == USCRIPT_BRAILLE)
            return false;
        if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK) {
            if (++marks > maxMarksPerLetter)
                return false;
            continue;
        }
        marks = 0;
        if (codePoint >= 0x80 && (U_MASK(category) & (U_GC_P_MASK | U_GC_S_MASK))
            && readsAsPathCharacter(c))
            return false;
        seen = seen || (!joiner && !u_isUWhiteSpace(c));
    }
    // Spaces of any width alone show as no name, and one at the end makes a
    // name look like another; Windows drops a trailing space too.
    return seen && !u_isUWhiteSpace(UChar32(codePoints.last()));
}

bool FileUtils::isSafeFileKey(const QString &key)
{
    return isSafeLeafName(key) && isXmlText(key) && key.toUtf8().size() <= maxFileKeyBytes;
}

QString FileUtils::fileKey(const QString &fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.left(dot);
}

bool FileUtils::isXmlText(const QString &text)
{
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const ushort u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 >= n || !QChar::isLowSurrogate(text.at(i + 1).unicode()))
                return false;
            ++i;
            continue;
        }
        if (QChar::isLowSurrogate(u))
            return false;
        if (u < 0x20 && u != 0x09 && u != 0x0a && u != 0x0d)
            return false;
        if (u == 0xfffe || u == 0xffff)
            return false;
    }
    return true;
}

QString FileUtils::xmlText(const QString &text, const char *caller)
{
    if (isXmlText(text))
        return text;
    qWarning("%s: dropped characters XML cannot carry", caller);
    QString result;
    for (int i = 0; i < text.size(); ++i) {
        const bool pair =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const QString one = text.mid(i, pair ? 2 : 1);
        if (isXmlText(one))
            result += one;
        i += one.size() - 1;
    }
    return result;
}

void FileUtils::appendTextElement(QDomDocument &doc, QDomElement &parent, const QString &name,
    const QString &text, const char *caller)
{
    QDomElement element = doc.createElement(name);
    element.appendChild(doc.createTextNode(xmlText(text, caller)));
    parent.appendChild(element);
}
