/*
 * Keeps colleagues' cards in a cache of packed records keyed by user name, fed three ways: files
 * read at sign-in by the load thread, replies to card requests, and the user's own edits. Replies
 * and edits update the cache and queue the card on the save thread, which writes one record file
 * per user under the account's vCards folder. The load thread reads those files straight back into
 * packed records. Presences that announce a card update make the card be requested again.
 */
#include "directory/vcardmanager.h"

#include "directory/packedrecord.h"
#include "directory/vcardelement.h"
#include "directory/vcardiq.h"
#include "session/core.h"
#include "session/discard.h"
#include "session/fileutils.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppconstants.h"
#include "xmpp/xmpppresence.h"
#include "xmpp/xmppvcardiq.h"

#include <QDomElement>
#include <QFileInfo>

namespace {

// A card's file is the user's key plus ".xml" in this folder under the account's cache directory.
const char vcardsFolder[] = "vCards";
const char vcardSuffix[] = ".xml";
const char dateFormat[] = "yyyy-MM-dd";
// A card file holds ten short texts; anything larger is not one of ours.
const qint64 maxCardFileBytes = 256 * 1024;

} // namespace

VCardManager::VCardManager(xmpp::QXmppClient *client)
    : ProfileCacheManager(client)
    , m_loadThread(new VCardLoadThread(this))
    , m_saveThread(new VCardSaveThread(this))
{
    setThreads(m_loadThread, m_saveThread);
    // Without a client no presence is followed, and requests are built with an empty domain.
    if (client) {
        connect(
            client, &xmpp::QXmppClient::presenceReceived, this, &VCardManager::presenceReceived);
    }
}

// A session's end does not wait while tens of thousands of records are
// freed; the load thread, stopped only after this, never touches the cache.
VCardManager::~VCardManager()
{
    discardOffThread(m_cache);
}

QStringList VCardManager::discoveryFeatures() const
{
    return {QLatin1String(xmpp::ns_vcard)};
}

QString VCardManager::userOrOwn(const QString &userName)
{
    // An empty name stands for the signed-in user, so vCard(QString()) looks up the own card.
    return userName.isEmpty() ? ownUserName() : userName;
}

QString VCardManager::cleanSignature(const QString &signature)
{
    QString clean = signature;
    clean.remove(QLatin1Char('\r'));
    clean.remove(QLatin1Char('\n'));
    // Line breaks go before the length is measured: a signature of five characters followed by
    // "\r\n" counts five.
    if (clean.size() > maxSignatureLength) {
        // Half of a surrogate pair is no character: the file could not carry
        // it, and the cache would then differ from the file.
        const bool splitsPair = clean.at(maxSignatureLength - 1).isHighSurrogate()
            && clean.at(maxSignatureLength).isLowSurrogate();
        // With a limit L, when the characters at L-1 and L form one pair, L-1 characters are kept,
        // so the pair is dropped whole instead of being split.
        clean.truncate(splitsPair ? maxSignatureLength - 1 : maxSignatureLength);
    }
    return clean;
}

void VCardManager::requestVCard(const QString &userName)
{
    const QString user = userOrOwn(userName);
    // An empty user, such as the own card before the own name is known, and a user isPending()
    // reports, are not asked for again.
    if (user.isEmpty() || isPending(user))
        return;
    // The request goes to user@domain on the own server.
    const QString domain = client() ? client()->configuration().domain() : QString();
    sendRequest(user, VCardIq(user + QLatin1Char('@') + domain));
}

// For cards the request key is the user name.
void VCardManager::requestKeyNow(const QString &key)
{
    requestVCard(key);
}

VCardManager::_VCard VCardManager::vCard(const QString &userName)
{
    const QString user = userOrOwn(userName);
    const auto it = m_cache.constFind(user);
    // A hit is unpacked; a miss returns a card with an empty userName and passes the name to
    // requestMissing(), so the card arrives later through vCardReceived.
    if (it != m_cache.cend())
        return unpack(*it);
    if (!user.isEmpty())
        requestMissing(user);
    return _VCard();
}

bool VCardManager::containsVCard(const QString &userName)
{
    return m_cache.contains(userOrOwn(userName));
}

bool VCardManager::isVcardReceived(const QString &userName)
{
    // A card counts as received as soon as it is in the cache, whether it came from a file or a
    // reply.
    return containsVCard(userName);
}

bool VCardManager::isClientVCardReceived()
{
    return m_cache.contains(ownUserName());
}

bool VCardManager::setVCard(const _VCard &vcard, bool save)
{
    // A card without a user name changes nothing and returns false.
    if (vcard.userName.isEmpty())
        return false;
    m_cache.insert(vcard.userName, pack(vcard));
    if (save)
        saveVCard(vcard.userName, vcard);
    // Reported to answered() in the same way a reply from the server is.
    answered(vcard.userName);
    return true;
}

void VCardManager::setClientVCard(const _VCard &vcard)
{
    const QString own = ownUserName();
    // The cache and file are updated only while the own name is known; the upload is sent either
    // way.
    if (!own.isEmpty()) {
        m_cache.insert(own, pack(vcard));
        saveVCard(own, vcard);
    }
    VCardIq iq;
    // With no to, the set goes to the account's own server, as XMPP routes such a stanza.
    iq.setTo(QString());
    iq.setFrom(QString());
    iq.setType(QXmppIq::Set);
    iq.setName(vcard.name);
    iq.setNickname(vcard.nickname);
    iq.setAccount(vcard.account);
    iq.setMsn(vcard.msn);
    iq.setQq(vcard.qq);
    iq.setBirthday(vcard.birthday);
    iq.setSignature(vcard.signature);
    iq.setGender(vcard.gender);
    iq.setProvince(vcard.province);
    iq.setCity(vcard.city);
    // Becomes the id attribute of the uploaded <temp>.
    iq.setUserId(own);
    if (client())
        client()->sendPacket(iq);
}

void VCardManager::setClientSignature(const QString &signature)
{
    const QString own = ownUserName();
    // Without a cached own card, a blank one is used, so the upload carries only the new
    // signature.
    if (!m_cache.contains(own))
        m_cache.insert(own, pack(_VCard()));
    _VCard vcard = unpack(m_cache.value(own));
    vcard.signature = signature;
    setClientVCard(vcard);
}

void VCardManager::saveVCard(const QString &userName, const _VCard &vcard)
{
    prepareSave();
    m_saveThread->enqueue(userName, vcard);
}

void VCardManager::checkVCards(const QStringList &userNames)
{
    check(userNames, true);
}

void VCardManager::vcardCheckTimeout()
{
    checkStep();
}

void VCardManager::presenceReceived(const xmpp::QXmppPresence &presence)
{
    const auto state = presence.vCardUpdateType();
    // Only presences announcing an update, with a photo or without one, lead to a request.
    if (state != xmpp::QXmppPresence::VCardUpdateNoPhoto
        && state != xmpp::QXmppPresence::VCardUpdateValidPhoto)
        return;
    // The cache holds the own server's users: a namesake elsewhere, or a
    // server, is neither one of them nor the user.
    const QString user = Core::nameOfJid(presence.from(), "VCardManager::presenceReceived",
        Core::OwnUsersOnly, client() ? client()->configuration().domain() : QString());
    if (!user.isEmpty())
        requestVCard(user);
}

bool VCardManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq"))
        return false;
    const bool hasPayload = xmpp::QXmppVCardIq::isVCard(element);
    // Empty when there is no payload or no <temp>.
    const QString payloadId = vcardElement(element)
                                  .firstChildElement(QStringLiteral("temp"))
                                  .attribute(QStringLiteral("id"));
    // A reply without a payload, such as an error, is matched through the key of the request it
    // answers.
    const QString requestedKey = requestKey(element);
    // The owner of the card may answer for itself from its bare JID.
    if (!claimIq(element, hasPayload, hasPayload ? payloadId : requestedKey))
        return false;

    if (element.attribute(QStringLiteral("type")) == QLatin1String("error")) {
        // Not data: the card and its file stay as they were.
        refused(hasPayload ? userOrOwn(payloadId) : requestedKey);
        return true;
    }

    VCardIq iq;
    iq.parse(element);
    // A reply without a stamp passes 0.
    setTimeStamp(iq.stamp());
    // An id that is empty in the reply stands for the own card.
    const QString user = userOrOwn(iq.userId());
    if (user.isEmpty())
        return true;
    _VCard vcard;
    vcard.userName = user;
    vcard.name = iq.name();
    vcard.birthday = iq.birthday();
    vcard.gender = iq.gender();
    vcard.nickname = iq.nickname();
    vcard.msn = iq.msn();
    vcard.qq = iq.qq();
    vcard.account = iq.account();
    vcard.province = iq.province();
    vcard.city = iq.city();
    // Cleaned here so that the cache, the file and loadPacked() hold the same text.
    vcard.signature = cleanSignature(iq.signature());
    m_cache.insert(user, pack(vcard));
    saveVCard(user, vcard);
    answered(user);
    // The own card and a colleague's card raise different signals.
    if (user == ownUserName())
        emit clientVCardReceived();
    else
        emit vCardReceived(user);
    return true;
}

bool VCardManager::cacheContains(const QString &key) const
{
    return m_cache.contains(key);
}

void VCardManager::clearCache()
{
    // The old map goes to the load thread's discard() instead of being cleared here.
    m_loadThread->discard(m_cache);
}

void VCardManager::takeLoaded()
{
    mergeUnder(m_cache, m_loadThread->takeLoaded());
}

void VCardManager::emitLoaded()
{
    emit vCardsLoaded();
}

QString VCardManager::vCardDir(const QString &account)
{
    return cacheDir(account, QLatin1String(vcardsFolder));
}

QString VCardManager::vCardFilename(const QString &account, const QString &userName)
{
    return cacheFile(account, QLatin1String(vcardsFolder), userName, vcardSuffix);
}

QString VCardManager::load(const QString &fileName, _VCard &vcard)
{
    RecordFile file;
    // An unreadable file, or one over the size limit, yields an empty name and leaves vcard
    // untouched.
    if (!readRecordFile(fileName, maxCardFileBytes, &file))
        return QString();
    const auto text = [&file](const char *name) { return RecordFile::toString(file.text(name)); };
    const QString userName = text("userName");
    // The record has to name the user its file name stands for: a file whose userName differs from
    // the key fileKey() takes from the file name is rejected.
    if (userName.isEmpty() || userName != FileUtils::fileKey(QFileInfo(fileName).fileName()))
        return QString();
    vcard.name = text("name");
    vcard.nickname = text("nickname");
    vcard.signature = text("signature");
    vcard.gender = RecordFile::toInt(file.text("gender"));
    vcard.birthday = RecordFile::toDate(file.text("birthday"));
    vcard.qq = text("qq");
    vcard.msn = text("msn");
    vcard.province = text("province");
    vcard.city = text("city");
    // Account is left as it was: save() never writes it to the file.
    return userName;
}

// The card of each colleague is read at every sign-in: the texts go from
// the file's bytes to the packed record without a string between.
bool VCardManager::loadPacked(
    const QString &fileName, const QString &key, RecordFile *file, QByteArray *packed)
{
    if (!readRecordFile(fileName, maxCardFileBytes, file))
        return false;
    const RecordFile::Text userName = file->text("userName");
    // Files whose record names another user than the load thread's key are skipped.
    if (userName.size == 0 || !RecordFile::equals(userName, key))
        return false;
    // The user name and account slots of pack() are written empty, the first just below and the
    // other further down: the cache key carries the name and files do not hold an account.
    PackedRecord::Writer writer;
    const auto add = [file, &writer](const char *name) {
        const RecordFile::Text text = file->text(name);
        writer.addUtf8(text.data, text.size);
    };
    // In the order of pack().
    writer.addUtf8(nullptr, 0);
    add("name");
    writer.addDate(RecordFile::toDate(file->text("birthday")));
    writer.addNumber(RecordFile::toInt(file->text("gender")));
    add("nickname");
    add("msn");
    add("qq");
    const RecordFile::Text signature = file->text("signature");
    // Bytes that are no line break and no more than the characters kept
    // are a signature cleanSignature() leaves as it is.
    if (signature.size == 0
        || (signature.size <= maxSignatureLength
            && !memchr(signature.data, '\n', size_t(signature.size))
            && !memchr(signature.data, '\r', size_t(signature.size))))
        writer.addUtf8(signature.data, signature.size);
    else
        writer.addText(cleanSignature(RecordFile::toString(signature)));
    // The account slot.
    writer.addUtf8(nullptr, 0);
    add("province");
    add("city");
    *packed = writer.bytes();
    return true;
}

// The slot order here must match unpack() and loadPacked(): a slot added to one and not the others
// shifts every later field.
QByteArray VCardManager::pack(const _VCard &vcard)
{
    PackedRecord::Writer writer;
    writer.addText(vcard.userName);
    writer.addText(vcard.name);
    writer.addDate(vcard.birthday);
    writer.addNumber(vcard.gender);
    writer.addText(vcard.nickname);
    writer.addText(vcard.msn);
    writer.addText(vcard.qq);
    writer.addText(vcard.signature);
    writer.addText(vcard.account);
    writer.addText(vcard.province);
    writer.addText(vcard.city);
    return writer.bytes();
}

VCardManager::_VCard VCardManager::unpack(const QByteArray &packed)
{
    PackedRecord::Reader reader(packed);
    _VCard vcard;
    vcard.userName = reader.text();
    vcard.name = reader.text();
    vcard.birthday = reader.date();
    // Stored as a number and narrowed back to int.
    vcard.gender = int(reader.number());
    vcard.nickname = reader.text();
    vcard.msn = reader.text();
    vcard.qq = reader.text();
    vcard.signature = reader.text();
    vcard.account = reader.text();
    vcard.province = reader.text();
    vcard.city = reader.text();
    return vcard;
}

void VCardManager::save(const QString &userName, const _VCard &vcard, const QString &account)
{
    // An invalid birthday is written as an empty text, matching the IQ's date format otherwise.
    const QString birthday =
        vcard.birthday.isValid() ? vcard.birthday.toString(QLatin1String(dateFormat)) : QString();
    // The account picks the file's path only; it is not one of the fields written.
    writeRecordFile(vCardFilename(account, userName), QStringLiteral("vCard"), {},
        {{QStringLiteral("userName"), userName}, {QStringLiteral("name"), vcard.name},
            {QStringLiteral("birthday"), birthday},
            {QStringLiteral("gender"), QString::number(vcard.gender)},
            {QStringLiteral("nickname"), vcard.nickname},
            {QStringLiteral("signature"), vcard.signature}, {QStringLiteral("qq"), vcard.qq},
            {QStringLiteral("msn"), vcard.msn}, {QStringLiteral("province"), vcard.province},
            {QStringLiteral("city"), vcard.city}},
        "VCardManager::save");
}

QString VCardLoadThread::folder(const QString &account) const
{
    return VCardManager::vCardDir(account);
}

QString VCardLoadThread::nameFilter() const
{
    return QStringLiteral("*") + QLatin1String(vcardSuffix);
}

void VCardLoadThread::readFile(const QString &path, const QString &key)
{
    // Kept from file to file: a file then costs no allocation but its bytes
    // and its record.
    thread_local ProfileCacheManager::RecordFile file;
    QByteArray packed;
    // A rejected file stores nothing, so that user's card stays absent until it is requested.
    if (VCardManager::loadPacked(path, key, &file, &packed))
        store(key, packed);
}

const char *VCardLoadThread::loadedLine() const
{
    return "vcard loaded";
}

// The save thread calls save() with the user, the card and the account for each card queued.
VCardSaveThread::VCardSaveThread(QObject *parent)
    : ProfileMapSaveThread(&VCardManager::save, parent)
{}
