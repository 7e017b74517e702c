#ifndef VELTO_SESSION_FILEUTILS_H
#define VELTO_SESSION_FILEUTILS_H

#include "core_global.h"

#include <QByteArray>
#include <QString>

class QDomDocument;
class QDomElement;
class QFile;
class QObject;
class QXmlStreamReader;

// The one place for writing files safely: every settings file, cache and
// download goes through these, so a crash never leaves half a file behind and
// the user's secrets are never readable by other users.
class CORE_EXPORT FileUtils
{
public:
    enum Access {
        OwnerOnly, // 0600: accounts, settings, anything with personal data
        Shared // what the user's umask gives, for files meant to be opened elsewhere
    };

    // The one writer of files: every file made from outside bytes (downloads,
    // received files, caches of what a server or a peer sent) and every file
    // of ours is written this way, never through QSaveFile or a QFile opened
    // on the path itself, which write through a link placed there.
    //
    //   QFile *file = FileUtils::createBeside(path, parent);   // 1. make it
    //   file->write(...);                                      // 2. fill it
    //   ok = FileUtils::moveOnto(file, path);                  // 3. place it
    //   // or, to give it up: file->remove();
    //
    // The file is created beside path under a hidden name of its own, by
    // this call or not at all (never an existing file, never through a
    // link), and is written through what was opened, whatever happens to
    // its name meanwhile. moveOnto() replaces path itself (a link there is
    // replaced, never followed) and tells success only when the file then
    // at path is the very file written: one swapped in for the hidden name
    // is refused, and path keeps what it held.

    // Writes the whole of data to path through the writer above, on disk
    // before it replaces the old file. Returns false (and leaves the old
    // file as it was) when any step fails.
    static bool writeAtomically(
        const QString &path, const QByteArray &data, Access access = OwnerOnly);
    // Like writeAtomically() for a file only the owner reads, but the new
    // content is not forced to disk first. For caches of what the server
    // holds: a file lost or cut short by a crash is refused at its next read
    // and fetched again, while a disk flush for each of tens of thousands of
    // records would hold a sign-out for minutes.
    static bool writeCacheFile(const QString &path, const QByteArray &data);

    // Step 1: a new, empty file beside path, open for writing and reading
    // back, unbuffered (for writers of whole blocks). Shared files are readable as the umask
    // allows, like any file the user saves; OwnerOnly ones are made private
    // before the first byte. Null, with a warning, when it cannot be made.
    static QFile *createBeside(const QString &path, QObject *parent, Access access = Shared);
    // Step 3: closes the file and moves it onto path. On failure (warned)
    // the file is removed and path left as it was.
    static bool moveOnto(QFile *file, const QString &path);

    // Reads a whole file of ours. Only a regular file is read (a link to a
    // device or a pipe would feed or block the reader for ever), and only up
    // to maxBytes: a larger one is refused with a warning naming the file.
    // False when it is missing, cannot be opened or is refused.
    static bool readFile(
        const QString &path, QByteArray *data, qint64 maxBytes = maxSettingsFileBytes);
    // What readFile() checks before it opens the file, with the same
    // warnings: for a cache that reads the file only when it is needed.
    static bool isReadableFile(const QString &path, qint64 maxBytes);
    // A settings file holds a few dozen values and lists of names; far below
    // this.
    static const qint64 maxSettingsFileBytes = 16 * 1024 * 1024;

    // Creates the folder with every missing parent; each folder created here,
    // and the folder itself, end up enterable by the owner only (0700).
    static bool makeOwnerOnlyDir(const QString &path);

    // Renames a file that could not be understood to path + ".bad" so that the
    // user (or support) can still recover it; an older ".bad" is replaced.
    static bool keepAside(const QString &path);

    // A name that can be used as one file or folder name inside a folder of
    // ours without reaching outside it, that every file system takes, and
    // that reads as what it is.
    static bool isSafeLeafName(const QString &name);
    static const int maxLeafNameBytes = 255;

    // Whether a key that came from the network (a user name, a worker id) may
    // name a file of a cache folder: a safe leaf name that XML can carry, of at
    // most maxFileKeyBytes in UTF-8, so that the key with its suffix stays
    // within the 255 bytes file systems allow in a name.
    static bool isSafeFileKey(const QString &key);
    static const int maxFileKeyBytes = 200;
    // The key a cache file holds: its name up to the last dot, so that
    // "john.smith.xml" belongs to "john.smith".
    static QString fileKey(const QString &fileName);

    // What one XML document from outside may hold: its reader refuses it
    // beyond any of these before the tree grows further. A DOM node costs
    // 300 to 500 bytes and a microsecond or two to build.
    struct DocumentCaps
    {
        qint64 maxBytes; // its bytes, or its characters for a decoded text
        int maxNodes; // elements, attributes and text runs
        int maxDepth;
    };
    // Settings files, the update manifest, the instance programs' payloads:
    // a few dozen values and lists of names.
    static constexpr DocumentCaps fileCaps{maxSettingsFileBytes, 200000, 64};

    // Whether text of nothing but white space between elements is kept:
    // dropped, as QDomDocument drops it, for files; kept where it is a
    // message's text.
    enum Whitespace { DropWhitespace, KeepWhitespace };

    // The one reader of XML documents from outside (files, HTTP replies,
    // local-socket payloads, documents carried inside stanzas) into a DOM,
    // with namespace processing. Bounded before it expands anything: no
    // document type declaration (refused from the bytes, StartTagBound), no
    // processing instruction and no entity reference beyond XML's own, no
    // tag beyond StartTagBound's attributes, and nothing beyond caps. On
    // refusal or failure it warns, naming the caller and the reason or where
    // the text broke (never the text itself, which may hold secrets), and
    // returns false with doc untouched. Comments are dropped.
    static bool parseDocument(const QByteArray &text, QDomDocument *doc, const char *caller,
        const DocumentCaps &caps = fileCaps, Whitespace whitespace = DropWhitespace);
    static bool parseDocument(const QString &text, QDomDocument *doc, const char *caller,
        const DocumentCaps &caps = fileCaps, Whitespace whitespace = DropWhitespace);

    // Appends the reader's current element, with its attributes, to parent,
    // or makes it the document element when parent is null: how the stream
    // and the reader above build their trees.
    static QDomElement appendElement(
        QDomDocument &document, QDomElement parent, const QXmlStreamReader &reader);

    // Whether every character of text can be carried by an XML 1.0 document.
    static bool isXmlText(const QString &text);

    // The text without the characters XML 1.0 cannot carry: one of them in a
    // value (often from the server or a peer) would make the whole settings
    // file unreadable at the next start. Warns, naming the caller, when any
    // had to go.
    static QString xmlText(const QString &text, const char *caller);

    // Appends <name>text</name> to parent, the text passed through xmlText.
    static void appendTextElement(QDomDocument &doc, QDomElement &parent, const QString &name,
        const QString &text, const char *caller);
};

#endif // VELTO_SESSION_FILEUTILS_H
