/*
 * Drives the session file helpers and data-folder paths through Qt Test. Covered here are atomic
 * writes and the modes they leave, owner-only folder creation, setting a bad file aside, creating
 * a file beside a target and moving it on, bounded reads, leaf-name and XML-text checks, bounded
 * XML parsing and per-account folders. Each write test shares the rows built by writers(), so it
 * runs once with the synced writer and once with the cache writer. Tests work in the fixture
 * folder or in their own QTemporaryDir when a listing of that folder must see only their files.
 */
#include "session/datapaths.h"
#include "session/fileutils.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "sessiontesthelpers.h"
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <memory>

using Writer = std::function<bool(const QString &, const QByteArray &)>;
// Registering the type lets QTest::addColumn<Writer> and QFETCH carry a std::function in a data
// row.
Q_DECLARE_METATYPE(Writer)

class TestFileUtils : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function; the fixture folder is not emptied in between, so tests pick
    // distinct file names or make their own folder.
    void init();

    // Settings hold secrets: a new file and a replaced group-readable one
    // both end up owner-only, with exactly the bytes given.
    void writeCreatesOwnerOnlyFile_data() { writers(); }
    void writeCreatesOwnerOnlyFile();
    void writeReplacesAndRestricts_data() { writers(); }
    void writeReplacesAndRestricts();
    // With the Shared mode the process umask decides the mode instead of it being forced to
    // owner-only.
    void writeSharedFollowsUmask();
    // A write that fails half-way (here the file-size limit cuts it off) must
    // leave the old file whole and no stray temporary file beside it.
    void interruptedWriteKeepsOldFile_data() { writers(); }
    void interruptedWriteKeepsOldFile();
    void writeIntoMissingFolderFails_data() { writers(); }
    // Writers are expected to fail rather than create missing parent folders.
    void writeIntoMissingFolderFails();
    // A link at the path is replaced; what it points to stays as it was.
    void writeReplacesLinkNotTarget_data() { writers(); }
    void writeReplacesLinkNotTarget();

    void makeOwnerOnlyDirCreatesEveryLevelPrivate();
    // The leaf asked for is tightened even though it already exists, while its parent keeps its
    // wider mode.
    void makeOwnerOnlyDirTightensExistingFolder();

    // A bad file is renamed to the same path plus ".bad", replacing any older one; with nothing at
    // the path the call reports failure.
    void keepAsideRenamesAndReplacesOlder();

    // A file made beside a path never opens what is there, not even through
    // a link, and takes the path's place only when moved onto it, and only
    // while its own name still names it.
    void createBesideThenMove_data();
    void createBesideThenMove();

    void readFile_data();
    void readFile();

    void safeLeafName_data();
    void safeLeafName();
    void xmlText_data();
    void xmlText();
    void parseDocument_data();
    void parseDocument();

    void dataDirIsPrivateAndShared();
    void accountDir_data();
    void accountDir();

private:
    // The synced writer and the cache's one replace a file alike.
    static void writers()
    {
        QTest::addColumn<Writer>("write");
        // writeAtomically also accepts a third mode argument, so it is wrapped in a two-argument
        // lambda; writeCacheFile's address fits Writer as it is.
        QTest::newRow("synced") << Writer([](const QString &path, const QByteArray &data) {
            return FileUtils::writeAtomically(path, data);
        });
        QTest::newRow("cache") << Writer(&FileUtils::writeCacheFile);
    }

    // One temporary folder for the whole test object, removed when the object is destroyed.
    QTemporaryDir m_dir;
};

void TestFileUtils::init()
{
    // A failed QVERIFY in init fails the test about to run, so no test writes into a folder that
    // was never made.
    QVERIFY(m_dir.isValid());
}

void TestFileUtils::writeCreatesOwnerOnlyFile()
{
    QFETCH(Writer, write);
    const QString path = m_dir.filePath("new.xml");
    // Non-ASCII UTF-8 bytes and a trailing newline make the byte-exact comparison catch any
    // re-encoding or line-ending change.
    const QByteArray data("<a>\xe4\xb8\xad</a>\n");
    QVERIFY(write(path, data));
    QCOMPARE(fileContent(path), data);
    // 0600 is read and write for the owner and nothing for group or others.
    QCOMPARE(modeOf(path), 0600);
}

void TestFileUtils::writeReplacesAndRestricts()
{
    QFETCH(Writer, write);
    const QString path = m_dir.filePath("old.xml");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The old content is longer than the new, so a writer that overwrote in place without
        // truncating would leave trailing bytes behind.
        file.write("a much longer old content that must not survive");
    }
    // A group- and world-readable start proves the writer narrows an existing mode instead of
    // keeping it.
    QVERIFY(QFile::setPermissions(
        path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QCOMPARE(modeOf(path), 0644);
    QVERIFY(write(path, "short"));
    QCOMPARE(fileContent(path), QByteArray("short"));
    QCOMPARE(modeOf(path), 0600);
}

void TestFileUtils::writeSharedFollowsUmask()
{
    // umask returns the mask in force, which is restored before any check, so a failing QVERIFY
    // cannot leave the process with a changed umask.
    const mode_t mask = ::umask(022);
    const QString path = m_dir.filePath("shared.bin");
    const bool written = FileUtils::writeAtomically(path, "x", FileUtils::Shared);
    ::umask(mask);
    QVERIFY(written);
    // Under umask 022 the shared file is expected at 0644: readable by group and others, writable
    // by none.
    QCOMPARE(modeOf(path), 0644);
}

void TestFileUtils::interruptedWriteKeepsOldFile()
{
    QFETCH(Writer, write);
    // A folder of its own, so the final listing sees only what this test made and left.
    QTemporaryDir own;
    const QString path = own.filePath("accounts.xml");
    const QByteArray old("<accounts><account/></accounts>");
    QVERIFY(write(path, old));

    // The limit and the signal handler are both saved here and restored right after the write,
    // before any check can return early and leave them in force for later tests.
    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 4096;
    // Growing a file past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process;
    // ignoring it first makes the write fail with an error instead.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // 1 << 20 is 1,048,576 bytes, 256 times the 4096-byte limit, so the write is cut off part way.
    const bool written = write(path, QByteArray(1 << 20, 'z'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!written);
    QCOMPARE(fileContent(path), old);
    // Hidden entries are listed too, so a dot-named temporary file left behind would show up.
    QCOMPARE(QDir(own.path()).entryList(QDir::Files | QDir::Hidden),
        QStringList{QStringLiteral("accounts.xml")});
}

void TestFileUtils::writeIntoMissingFolderFails()
{
    QFETCH(Writer, write);
    QVERIFY(!write(m_dir.filePath("no/such/folder/file"), "x"));
}

void TestFileUtils::writeReplacesLinkNotTarget()
{
    QFETCH(Writer, write);
    QTemporaryDir own;
    const QString path = own.filePath("linked.xml");
    const QString outside = own.filePath("elsewhere.txt");
    // Sixteen bytes, longer than the eight written through the link, so a write that followed the
    // link would visibly change this file.
    QVERIFY(write(outside, "sixteen bytes..."));
    QVERIFY(QFile::link(outside, path));
    QVERIFY(write(path, "received"));
    // The link itself is gone and a regular file stands at the path.
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(fileContent(path), QByteArray("received"));
    QCOMPARE(fileContent(outside), QByteArray("sixteen bytes..."));
}

void TestFileUtils::makeOwnerOnlyDirCreatesEveryLevelPrivate()
{
    const QString base = m_dir.filePath("made");
    // Three levels that do not exist yet, each expected to come out at 0700.
    QVERIFY(FileUtils::makeOwnerOnlyDir(base + "/one/two"));
    QCOMPARE(modeOf(base), 0700);
    QCOMPARE(modeOf(base + "/one"), 0700);
    QCOMPARE(modeOf(base + "/one/two"), 0700);
    // A second call on what exists is harmless.
    QVERIFY(FileUtils::makeOwnerOnlyDir(base + "/one/two"));
}

void TestFileUtils::makeOwnerOnlyDirTightensExistingFolder()
{
    const QString parent = m_dir.filePath("open");
    QVERIFY(QDir().mkpath(parent + "/leaf"));
    // Both folders are widened to 0755 first so the test can see which one gets tightened.
    QVERIFY(::chmod(QFile::encodeName(parent).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(parent + "/leaf").constData(), 0755) == 0);
    QVERIFY(FileUtils::makeOwnerOnlyDir(parent + "/leaf"));
    QCOMPARE(modeOf(parent + "/leaf"), 0700);
    // Folders that were there before and are not the one asked for stay as they are.
    QCOMPARE(modeOf(parent), 0755);
}

void TestFileUtils::keepAsideRenamesAndReplacesOlder()
{
    const QString path = m_dir.filePath("settings.xml");
    // An unclosed tag stands in for a settings file that failed to load.
    QVERIFY(FileUtils::writeAtomically(path, "<settings><oops"));
    QVERIFY(FileUtils::writeAtomically(path + ".bad", "older bad one"));
    QVERIFY(FileUtils::keepAside(path));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(fileContent(path + ".bad"), QByteArray("<settings><oops"));
    QVERIFY(!FileUtils::keepAside(m_dir.filePath("missing.xml")));
}

void TestFileUtils::createBesideThenMove_data()
{
    // existing names what sits at the target before createBeside; created says whether a file is
    // expected. Only a folder at the path is refused, and the swapped rows start with nothing
    // there.
    QTest::addColumn<QString>("existing");
    QTest::addColumn<bool>("created");
    QTest::newRow("nothing") << "nothing" << true;
    QTest::newRow("file") << "file" << true;
    QTest::newRow("link to a file elsewhere") << "link" << true;
    QTest::newRow("link to nothing") << "dangling link" << true;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("its own name swapped for a link") << "swapped" << true;
    QTest::newRow("its own name swapped for a file") << "swapped for a file" << true;
}

void TestFileUtils::createBesideThenMove()
{
    QFETCH(QString, existing);
    QFETCH(bool, created);
    QTemporaryDir folder;
    const QString path = folder.filePath("target.txt");
    // Kept outside the folder under test so the final listing sees only the target; removed first
    // because the fixture folder keeps it from earlier rows.
    const QString outside = m_dir.filePath("outside.txt");
    // A file that cannot be opened reads as the fixed marker "(none)", so a missing target or a
    // dangling link compares the same way before and after.
    auto read = [](const QString &name) {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    };
    QFile::remove(outside);
    QVERIFY(FileUtils::writeAtomically(outside, "outside"));
    if (existing == "file")
        QVERIFY(FileUtils::writeAtomically(path, "old"));
    else if (existing == "link")
        QVERIFY(QFile::link(outside, path));
    else if (existing == "dangling link")
        QVERIFY(QFile::link(m_dir.filePath("nowhere"), path));
    else if (existing == "folder")
        QVERIFY(QDir().mkpath(path));
    // For example "old" in the file row, "outside" through the link, "(none)" with nothing or a
    // dangling link.
    const QByteArray before = read(path);

    // ignoreMessage must be registered before the call that emits the warning.
    if (!created)
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("FileUtils::createBeside: .* folder"));
    std::unique_ptr<QFile> file(FileUtils::createBeside(path, nullptr));
    QCOMPARE(bool(file), created);
    if (!created)
        return;
    // The new file is expected in the target's own folder, not in some shared temporary location.
    QCOMPARE(QFileInfo(file->fileName()).absolutePath(), folder.path());
    QCOMPARE(file->write("new"), qint64(3));
    // Writing to the new file leaves the target as it was until the move.
    QCOMPARE(read(path), before);
    // Someone with the folder replaces the file's hidden name while it is
    // written: the bytes written are not there, so nothing is placed.
    if (existing.startsWith("swapped")) {
        // Removing the name leaves the open QFile on the unlinked file, while a link or a
        // different file now sits under that name.
        QVERIFY(QFile::remove(file->fileName()));
        if (existing == "swapped")
            QVERIFY(QFile::link(outside, file->fileName()));
        else
            QVERIFY(FileUtils::writeAtomically(file->fileName(), "other"));
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("FileUtils::moveOnto: .* no longer names the file written"));
        // The name no longer refers to the file written, so moveOnto is expected to refuse and
        // warn, leaving the target untouched.
        QVERIFY(!FileUtils::moveOnto(file.get(), path));
        QCOMPARE(read(path), before);
    } else {
        QVERIFY(FileUtils::moveOnto(file.get(), path));
        QCOMPARE(read(path), QByteArray("new"));
    }
    // In every row that reaches here a link at the path was replaced, not followed, and the file
    // outside kept its content.
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(read(outside), QByteArray("outside"));
    // After a move only target.txt remains; in the swapped rows the folder is expected empty, with
    // nothing placed and the swapped-in name gone too.
    QCOMPARE(QDir(folder.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        existing.startsWith("swapped") ? QStringList() : QStringList{"target.txt"});
    if (existing.startsWith("swapped"))
        return;
    // A received file is never made runnable.
    QCOMPARE(QFile::permissions(path) & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther),
        QFile::Permissions());
}

void TestFileUtils::readFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("warning");

    // The byte limit passed below is 1024: 1024 bytes are read, 1025 are refused with a warning,
    // and a missing path is refused without one.
    QTest::newRow("empty file") << "file 0" << true << "";
    QTest::newRow("small file") << "file 10" << true << "";
    QTest::newRow("at the limit") << "file 1024" << true << "";
    QTest::newRow("one byte past the limit") << "file 1025" << false << "larger than 1024 bytes";
    QTest::newRow("link to a file") << "link to file" << true << "";
    QTest::newRow("link to a device that never ends")
        << "link to /dev/zero" << false << "not a regular file";
    QTest::newRow("a pipe, which blocks the reader") << "fifo" << false << "not a regular file";
    QTest::newRow("a folder") << "folder" << false << "not a regular file";
    QTest::newRow("missing") << "missing" << false << "";
}

// Only regular files are read, and never more than the limit and one byte:
// what lies in a folder of ours may be anything.
void TestFileUtils::readFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, read);
    QFETCH(QString, warning);

    // Built from the data tag, so each row gets its own name in the shared fixture folder.
    const QString path = m_dir.filePath(QString("read-%1").arg(QTest::currentDataTag()));
    QByteArray content;
    if (kind.startsWith("file ")) {
        // mid(5) takes the count after "file ", so "file 1025" writes 1025 bytes of 'a'.
        content = QByteArray(kind.mid(5).toInt(), 'a');
        QVERIFY(FileUtils::writeAtomically(path, content));
    } else if (kind == "link to file") {
        content = "linked";
        QVERIFY(FileUtils::writeAtomically(path + ".target", content));
        QVERIFY(QFile::link(path + ".target", path));
    } else if (kind == "link to /dev/zero") {
        // Through the link the path is a character device with no end, refused by type instead of
        // being read up to the cap.
        QVERIFY(QFile::link("/dev/zero", path));
    } else if (kind == "fifo") {
        // Opening a FIFO for reading blocks until a writer opens it, so the test would hang if
        // readFile opened it before checking its type.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    }
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("FileUtils::readFile: .*" + warning));
    // Preset so a refusal is seen to leave the output buffer as it was.
    QByteArray data("untouched");
    QCOMPARE(FileUtils::readFile(path, &data, 1024), read);
    QCOMPARE(data, read ? content : QByteArray("untouched"));
}

void TestFileUtils::safeLeafName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    // Plain names, non-Latin scripts, inner dots, spaces and a leading dot are all accepted.
    QTest::newRow("plain") << "alice" << true;
    QTest::newRow("mail address") << "alice@example.com" << true;
    QTest::newRow("chinese") << QString::fromUtf8("张三") << true;
    QTest::newRow("dots inside") << "a..b" << true;
    QTest::newRow("leading dot") << ".hidden" << true;
    QTest::newRow("spaces") << "my file.png" << true;
    // Empty, dot names, path separators and control characters, C1 included, are refused.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("parent path") << "../etc" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("nul") << QString(QChar(0)) + "a" << false;
    QTest::newRow("newline") << "a\nb" << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("delete") << "a\x7f" << false;
    QTest::newRow("c1 control") << QString("a") + QChar(0x85) << false;
    // Names that read otherwise than they are, or that Windows changes.
    QTest::newRow("right-to-left override") << QString::fromUtf8("photo\u202Egpj.exe") << false;
    QTest::newRow("left-to-right isolate") << QString::fromUtf8("a\u2066b.txt") << false;
    QTest::newRow("right-to-left mark") << QString::fromUtf8("a\u200Fb.txt") << false;
    QTest::newRow("zero-width space") << QString::fromUtf8("invoice\u200B.pdf") << false;
    QTest::newRow("zero-width no-break space") << QString::fromUtf8("a\uFEFF.txt") << false;
    QTest::newRow("tag character") << QString::fromUcs4(U"a\U000E0041.txt") << false;
    // Trailing dots and spaces, whitespace-only names and a drive prefix are refused; a colon
    // later in the name is accepted.
    QTest::newRow("trailing dot") << "evil.exe." << false;
    QTest::newRow("trailing space") << "evil.exe " << false;
    QTest::newRow("only spaces") << "   " << false;
    QTest::newRow("drive") << "C:evil.txt" << false;
    QTest::newRow("lower-case drive") << "c:x" << false;
    QTest::newRow("colon later") << "meeting 10:30.txt" << true;
    // Joiners inside real emoji and script sequences pass, while the zero-width space above is
    // refused.
    QTest::newRow("zero-width joiner in emoji")
        << QString::fromUtf8("\U0001F469\u200D\U0001F4BB.png") << true;
    QTest::newRow("zero-width non-joiner in persian")
        << QString::fromUtf8("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.txt") << true;
    QTest::newRow("leading space") << " notes.txt" << true;
    QTest::newRow("line separator") << QString::fromUtf8("a\u2028b.txt") << false;
    QTest::newRow("paragraph separator") << QString::fromUtf8("a\u2029b.txt") << false;
    QTest::newRow("hangul filler") << QString::fromUtf8("a\u3164.txt") << false;
    QTest::newRow("hangul choseong filler") << QString::fromUtf8("\u115F.txt") << false;
    QTest::newRow("halfwidth hangul filler") << QString::fromUtf8("a\uFFA0b.txt") << false;
    QTest::newRow("braille blank") << QString::fromUtf8("invoice\u2800.pdf") << false;
    QTest::newRow("combining grapheme joiner") << QString::fromUtf8("a\u034F.txt") << false;
    // Three marks on one letter pass in the Hebrew row below, but five on one letter are already
    // refused.
    QTest::newRow("200 stacked marks") << "a" + QString(200, QChar(0x0301)) + ".txt" << false;
    QTest::newRow("five marks on a letter") << "a" + QString(5, QChar(0x0301)) + ".txt" << false;
    QTest::newRow("vietnamese, decomposed")
        << QString::fromUtf8("Vie\u0323\u0302t Nam.txt") << true;
    QTest::newRow("hebrew with points")
        << QString::fromUtf8("\u05E9\u05C1\u05BC\u05B8.txt") << true;
    QTest::newRow("emoji with variation selector") << QString::fromUtf8("\u2764\uFE0F.png") << true;
    QTest::newRow("keycap") << QString::fromUtf8("1\uFE0F\u20E3.png") << true;
    // Look-alikes of the dot, slash and backslash are refused, while other punctuation from the
    // same blocks passes.
    QTest::newRow("one dot leader twice") << QString::fromUtf8("\u2024\u2024") << false;
    QTest::newRow("one dot leader") << QString::fromUtf8("photo\u2024jpg") << false;
    QTest::newRow("fullwidth full stop") << QString::fromUtf8("a\uFF0Etxt") << false;
    QTest::newRow("division slash") << QString::fromUtf8("a\u2215b.txt") << false;
    QTest::newRow("fraction slash") << QString::fromUtf8("a\u2044b.txt") << false;
    QTest::newRow("fullwidth solidus") << QString::fromUtf8("a\uFF0Fb.txt") << false;
    QTest::newRow("set minus") << QString::fromUtf8("a\u2216b.txt") << false;
    QTest::newRow("fullwidth reverse solidus") << QString::fromUtf8("a\uFF3Cb.txt") << false;
    QTest::newRow("katakana no") << QString::fromUtf8("\u30CE\u30FC\u30C8.txt") << true;
    QTest::newRow("middle dots and ideographic full stop")
        << QString::fromUtf8("\u4F1A\u8BAE\u00B7\u7EAA\u8981\u3002\u30FB.txt") << true;
    QTest::newRow("fullwidth colon") << QString::fromUtf8("\u4F1A\u8BAE\uFF1A2024.docx") << true;
    QTest::newRow("ellipsis") << QString::fromUtf8("to be continued\u2026.txt") << true;
    QTest::newRow("persian digits") << QString::fromUtf8("\u06F1\u06F4\u06F0\u06F0.pdf") << true;
    QTest::newRow("times sign") << QString::fromUtf8("1920\u00D71080.png") << true;
    // No-break and ideographic spaces count as spaces: a name made only of them or ending in one
    // is refused, one inside the name is accepted.
    QTest::newRow("only no-break spaces") << QString::fromUtf8("\u00A0\u00A0") << false;
    QTest::newRow("only ideographic spaces") << QString::fromUtf8("\u3000\u3000") << false;
    QTest::newRow("trailing no-break space") << QString::fromUtf8("evil.exe\u00A0") << false;
    QTest::newRow("trailing ideographic space") << QString::fromUtf8("a.txt\u3000") << false;
    QTest::newRow("no-break space inside") << QString::fromUtf8("my\u00A0file.txt") << true;
    // Length is counted in UTF-8 bytes: 251 + 4 = 255 passes and 256 fails; each of these Chinese
    // characters takes 3 bytes, so 85 × 3 = 255 passes and 86 × 3 = 258 fails.
    QTest::newRow("255 bytes") << QString(251, 'a') + ".txt" << true;
    QTest::newRow("256 bytes") << QString(252, 'a') + ".txt" << false;
    QTest::newRow("85 chinese characters, 255 bytes") << QString(85, QChar(0x5F20)) << true;
    QTest::newRow("86 chinese characters, 258 bytes") << QString(86, QChar(0x5F20)) << false;
}

void TestFileUtils::safeLeafName()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(FileUtils::isSafeLeafName(name), safe);
}

void TestFileUtils::xmlText_data()
{
    // Whether XML can carry the text, and the text with what it cannot carry dropped.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("carried");
    QTest::addColumn<QString>("cleaned");
    // A four-byte UTF-8 sequence, which becomes a surrogate pair in QString and must survive
    // cleaning whole.
    const QString emoji = QString::fromUtf8("x\xf0\x9f\x98\x80y");
    QTest::newRow("empty") << "" << true << "";
    QTest::newRow("ascii with markup") << "a<b>&c" << true << "a<b>&c";
    // Tab, line feed and carriage return are the only C0 controls XML allows; other controls below
    // 0x20 are refused.
    QTest::newRow("tab lf cr") << "a\tb\nc\r" << true << "a\tb\nc\r";
    QTest::newRow("emoji pair") << emoji << true << emoji;
    QTest::newRow("nul") << QString(QChar(0)) << false << "";
    QTest::newRow("escape") << "a\x1b" << false << "a";
    // Unpaired surrogates and U+FFFE or U+FFFF are not XML characters; cleaning drops them and
    // keeps a valid pair beside them.
    QTest::newRow("lone high surrogate") << QString(QChar(0xd83d)) + "a" << false << "a";
    QTest::newRow("high surrogate at end") << "a" + QString(QChar(0xd83d)) << false << "a";
    QTest::newRow("lone low surrogate") << QString(QChar(0xde00)) << false << "";
    QTest::newRow("fffe") << QString(QChar(0xfffe)) << false << "";
    QTest::newRow("ffff beside a pair") << QChar(0xffff) + emoji << false << emoji;
}

void TestFileUtils::xmlText()
{
    QFETCH(QString, text);
    QFETCH(bool, carried);
    QFETCH(QString, cleaned);
    QCOMPARE(FileUtils::isXmlText(text), carried);
    // The warning is expected only when something is dropped, prefixed with the caller name passed
    // as the second argument.
    if (!carried)
        QTest::ignoreMessage(
            QtWarningMsg, "TestFileUtils::xmlText: dropped characters XML cannot carry");
    QCOMPARE(FileUtils::xmlText(text, "TestFileUtils::xmlText"), cleaned);
}

void TestFileUtils::parseDocument_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("refusal"); // empty: read
    QTest::addColumn<QString>("text"); // of the root, when read
    // The row limits are read from fileCaps, so the depth and node rows stay exactly one past the
    // limit if the caps change.
    const FileUtils::DocumentCaps caps = FileUtils::fileCaps;
    QTest::newRow("settings") << QByteArray("<?xml version=\"1.0\"?>\n<s>\n <a>x</a>\n <b/>\n</s>")
                              << ""
                              << "x";
    QTest::newRow("character references and CDATA")
        << QByteArray("<s>&lt;&#x4e2d;<![CDATA[&]]></s>") << "" << QString::fromUtf8("<中&");
    QTest::newRow("comment") << QByteArray("<s><!-- c -->x</s>") << ""
                             << "x";
    // Any document type declaration is refused before entities are looked at, so internal and
    // external entities fail alike.
    QTest::newRow("internal entity")
        << QByteArray("<!DOCTYPE s [<!ENTITY e \"x\">]><s>&e;</s>") << "a document type declaration"
        << "";
    QTest::newRow("external entity")
        << QByteArray("<!DOCTYPE s [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><s>&e;</s>")
        << "a document type declaration"
        << "";
    QTest::newRow("undeclared entity") << QByteArray("<s>&e;</s>") << "unreadable XML"
                                       << "";
    QTest::newRow("processing instruction")
        << QByteArray("<s><?x y?></s>") << "a processing instruction"
        << "";
    // 12,000 attributes against a stated limit of 64.
    QByteArray tag = "<s";
    for (int i = 0; i < 12000; ++i)
        tag += " a" + QByteArray::number(i) + "=''";
    QTest::newRow("a tag of 12,000 attributes") << tag + "/>"
                                                << "more than 64 attributes"
                                                << "";
    // maxDepth + 1 unclosed opening tags; the depth refusal is expected before the missing end
    // tags are reported.
    QTest::newRow("nested too deep")
        << QByteArray("<a>").repeated(caps.maxDepth + 1) << "nested too deep"
        << "";
    // The root plus maxNodes children comes to one element more than the cap.
    QTest::newRow("nodes beyond the cap")
        << "<s>" + QByteArray("<a/>").repeated(caps.maxNodes) + "</s>"
        << "too many nodes"
        << "";
    QTest::newRow("not XML") << QByteArray("plain") << "unreadable XML"
                             << "";
}

// Every document from outside is read through the one bounded reader: what
// it cannot read, or will not, is refused with a warning naming the caller
// and why.
void TestFileUtils::parseDocument()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, refusal);
    QFETCH(QString, text);
    // Anchored at the start, so the warning must begin with the caller name and a colon; the
    // reason is escaped to match literally.
    if (!refusal.isEmpty())
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("^tst_fileutils: .*" + QRegularExpression::escape(refusal)));
    QDomDocument document;
    QCOMPARE(FileUtils::parseDocument(xml, &document, "tst_fileutils"), refusal.isEmpty());
    // On refusal the document is left with no root, so its text compares as empty.
    QCOMPARE(document.documentElement().text(), text);
    if (refusal.isEmpty()) {
        // Whitespace between elements is dropped, as QDomDocument does.
        QCOMPARE(document.documentElement().firstChild().isElement(), xml.startsWith("<?xml"));
        // The same text, decoded.
        QDomDocument decoded;
        // The QString overload must yield the same tree as the bytes.
        QVERIFY(FileUtils::parseDocument(QString::fromUtf8(xml), &decoded, "tst_fileutils"));
        QCOMPARE(decoded.toString(), document.toString());
    }
}

void TestFileUtils::dataDirIsPrivateAndShared()
{
    // Whatever the running program calls itself, the folder is Velto's.
    QCoreApplication::setOrganizationName("Other");
    // The organization and application names are set to something else to show dataDir does not
    // follow them.
    QCoreApplication::setApplicationName("veltoinstance");
    const QString expected = qEnvironmentVariable("XDG_DATA_HOME") + "/Velto/Velto/";
    QCOMPARE(DataPaths::dataDir(), expected);
    // Both levels of the data folder are expected owner-only.
    QCOMPARE(modeOf(expected), 0700);
    QCOMPARE(modeOf(qEnvironmentVariable("XDG_DATA_HOME") + "/Velto"), 0700);
}

void TestFileUtils::accountDir_data()
{
    QTest::addColumn<QString>("name");
    // An empty name maps to the data folder itself.
    QTest::addColumn<QString>("relative"); // below the data folder; "-" for refused
    QTest::newRow("empty is the data folder") << ""
                                              << "";
    QTest::newRow("plain") << "13912345678"
                           << "13912345678/";
    QTest::newRow("mail") << "a@b.cn"
                          << "a@b.cn/";
    QTest::newRow("chinese") << QString::fromUtf8("李四") << QString::fromUtf8("李四/");
    QTest::newRow("dot dot") << ".."
                             << "-";
    QTest::newRow("dot") << "."
                         << "-";
    QTest::newRow("traversal") << "../../etc"
                               << "-";
    QTest::newRow("absolute") << "/tmp"
                              << "-";
    QTest::newRow("backslash") << "..\\x"
                               << "-";
    QTest::newRow("control") << "a\x01"
                             << "-";
    QTest::newRow("lone surrogate") << QString(QChar(0xdc00)) << "-";
}

void TestFileUtils::accountDir()
{
    QFETCH(QString, name);
    QFETCH(QString, relative);
    // Asked for first, so making the data folder is not counted as a change in the snapshot that
    // follows.
    const QString data = DataPaths::dataDir();
    const QStringList before = treeOf(testRoot());
    const QString dir = DataPaths::accountDir(name);
    if (relative == "-") {
        QVERIFY(dir.isEmpty());
        // Nothing was made anywhere, neither inside nor outside the data folder.
        QCOMPARE(treeOf(testRoot()), before);
        // The sub-folder call refuses the same names.
        QVERIFY(DataPaths::accountSubDir(name, "vCard").isEmpty());
        return;
    }
    QCOMPARE(dir, data + relative);
    QVERIFY(QFileInfo(dir).isDir());
    QCOMPARE(modeOf(dir), 0700);
    // Sub-folders end with a slash and are owner-only too.
    const QString sub = DataPaths::accountSubDir(name, "voice");
    QCOMPARE(sub, dir + "voice/");
    QCOMPARE(modeOf(sub), 0700);
}

// Builds a QCoreApplication with no GUI and runs every private slot in order.
QTEST_GUILESS_MAIN(TestFileUtils)
#include "tst_fileutils.moc"
