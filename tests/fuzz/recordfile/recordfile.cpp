// A profile cache file is read by a strict scan of the form the caches write
// and, when the scan gives up, by the stream reader: what is accepted and
// what it yields must be the reader's either way. The input is read as it
// is (scan first) and behind a comment, which the scan never takes; and as
// a card, the card's two readers (to a card and to a packed record) must
// agree.

#include "directory/profilecachemanager.h"
#include "directory/vcardmanager.h"
#include "fuzzsupport.h"
#include "session/fileutils.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

namespace {

using RecordFile = ProfileCacheManager::RecordFile;

QString folder;

QString writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(folder).filePath(name);
    if (!FileUtils::writeCacheFile(path, bytes))
        veltofuzz::broken("the file could not be written");
    return path;
}

QByteArray field(const RecordFile::Text &text)
{
    return text.found ? "=" + QByteArray(text.data, text.size) : QByteArray("(none)");
}

// What a reader yields, told by the names the file may hold.
QByteArray yield(const RecordFile &file, const QSet<QByteArray> &names)
{
    QByteArray said;
    for (const QByteArray &name : names) {
        said += name + (file.rootIs(name.constData()) ? " root" : "") + " attribute"
            + field(file.attribute(name.constData())) + " text" + field(file.text(name.constData()))
            + '\n';
    }
    return said;
}

} // namespace

void veltofuzz::setUp()
{
    static QTemporaryDir dir;
    folder = dir.path();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = veltofuzz::bytes(data, size);
    QSet<QByteArray> names{"xmlns", "vCard", "userName", "name", "stamp"};
    static const QRegularExpression word(QStringLiteral("[A-Za-z_][-A-Za-z0-9_.:]*"));
    auto words = word.globalMatch(QString::fromUtf8(bytes));
    while (words.hasNext() && names.size() < 64)
        names.insert(words.next().captured().toUtf8());

    RecordFile scanned;
    const bool scanRead = ProfileCacheManager::readRecordFile(
        writeFile(QStringLiteral("u.xml"), bytes), 1 << 20, &scanned);
    // Only a file that opens with its root may be scanned; a comment before
    // a declaration would not be well-formed.
    const bool mayBeScanned =
        bytes.startsWith('<') && !bytes.startsWith("<?") && !bytes.startsWith("<!");
    RecordFile parsed;
    const bool parseRead = ProfileCacheManager::readRecordFile(
        writeFile(QStringLiteral("c.xml"), "<!---->" + bytes), 1 << 20, &parsed);
    veltofuzz::check(!mayBeScanned || scanRead == parseRead,
        "the scan and the reader disagree on the file",
        bytes + "\nscan " + QByteArray::number(scanRead));
    if (mayBeScanned && scanRead) {
        const QByteArray scanSaid = yield(scanned, names);
        const QByteArray parseSaid = yield(parsed, names);
        veltofuzz::check(scanSaid == parseSaid, "the scan and the reader read the file otherwise",
            bytes + "\nscan:\n" + scanSaid + "reader:\n" + parseSaid);
    }

    const QString card = QDir(folder).filePath(QStringLiteral("u.xml"));
    VCardManager::_VCard loaded;
    const bool cardRead = !VCardManager::load(card, loaded).isEmpty();
    RecordFile file;
    QByteArray packed;
    const bool packedRead = VCardManager::loadPacked(card, QStringLiteral("u"), &file, &packed);
    veltofuzz::check(cardRead == packedRead, "the card's readers disagree on the file", bytes);
    if (cardRead) {
        const VCardManager::_VCard unpacked = VCardManager::unpack(packed);
        veltofuzz::check(unpacked.name == loaded.name && unpacked.nickname == loaded.nickname
                && unpacked.msn == loaded.msn && unpacked.qq == loaded.qq
                && unpacked.signature == VCardManager::cleanSignature(loaded.signature)
                && unpacked.province == loaded.province && unpacked.city == loaded.city
                && unpacked.gender == loaded.gender && unpacked.birthday == loaded.birthday,
            "the card's readers read the file otherwise", bytes);
    }
    return 0;
}
