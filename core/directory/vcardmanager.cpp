#include "directory/vcardmanager.h"

#include "directory/vcardelement.h"
#include "directory/vcardiq.h"
#include "session/fileutils.h"
#include "xmpp/xmppclient.h"
#include "xmpp/xmppconfiguration.h"
#include "xmpp/xmppconstants.h"
#include "xmpp/xmpppresence.h"
#include "xmpp/xmppvcardiq.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>
#include <QXmppUtils.h>

namespace {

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
    if (client) {
        connect(
            client, &xmpp::QXmppClient::presenceReceived, this, &VCardManager::presenceReceived);
    }
}

VCardManager::~VCardManager() = default;

QStringList VCardManager::discoveryFeatures() const
{
    return {QLatin1String(xmpp::ns_vcard)};
}

QString VCardManager::userOrOwn(const QString &userName)
{
    return userName.isEmpty() ? ownUserName() : userName;
}

QString VCardManager::cleanSignature(const QString &signature)
{
    QString clean = signature;
    clean.remove(QLatin1Char('\r'));
    clean.remove(QLatin1Char('\n'));
    if (clean.size() > maxSignatureLength)
        clean.truncate(maxSignatureLength);
    return clean;
}

void VCardManager::requestVCard(const QString &userName)
{
    const QString user = userOrOwn(userName);
    if (user.isEmpty() || isPending(user))
        return;
    const QString domain = client() ? client()->configuration().domain() : QString();
    sendRequest(user, VCardIq(user + QLatin1Char('@') + domain));
}

void VCardManager::requestKeyNow(const QString &key)
{
    requestVCard(key);
}

VCardManager::_VCard VCardManager::vCard(const QString &userName)
{
    const QString user = userOrOwn(userName);
    const auto it = m_cache.constFind(user);
    if (it != m_cache.cend())
        return *it;
    requestVCard(user);
    return _VCard();
}

bool VCardManager::containsVCard(const QString &userName)
{
    return m_cache.contains(userOrOwn(userName));
}

bool VCardManager::isVcardReceived(const QString &userName)
{
    return containsVCard(userName);
}

bool VCardManager::isClientVCardReceived()
{
    return m_cache.contains(ownUserName());
}

bool VCardManager::setVCard(const _VCard &vcard, bool save)
{
    if (vcard.userName.isEmpty())
        return false;
    m_cache.insert(vcard.userName, vcard);
    if (save)
        saveVCard(vcard.userName, vcard);
    answered(vcard.userName);
    return true;
}

void VCardManager::setClientVCard(const _VCard &vcard)
{
    const QString own = ownUserName();
    if (!own.isEmpty()) {
        m_cache.insert(own, vcard);
        saveVCard(own, vcard);
    }
    VCardIq iq;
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
    iq.setUserId(own);
    if (client())
        client()->sendPacket(iq);
}

void VCardManager::setClientSignature(const QString &signature)
{
    const QString own = ownUserName();
    if (!m_cache.contains(own))
        m_cache.insert(own, _VCard());
    _VCard vcard = m_cache.value(own);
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
    if (state != xmpp::QXmppPresence::VCardUpdateNoPhoto
        && state != xmpp::QXmppPresence::VCardUpdateValidPhoto)
        return;
    requestVCard(QXmppUtils::jidToUser(presence.from()));
}

bool VCardManager::handleStanza(const QDomElement &element)
{
    if (element.tagName() != QLatin1String("iq"))
        return false;
    const bool hasPayload = xmpp::QXmppVCardIq::isVCard(element);
    const QString payloadId = vcardElement(element)
                                  .firstChildElement(QStringLiteral("temp"))
                                  .attribute(QStringLiteral("id"));
    const QString requestedKey = requestKey(element);
    // The owner of the card may answer for itself from its bare JID.
    if (!claimIq(element, hasPayload, hasPayload ? payloadId : requestedKey))
        return false;

    if (element.attribute(QStringLiteral("type")) == QLatin1String("error")) {
        // Not data: the card and its file stay as they were.
        answered(hasPayload ? userOrOwn(payloadId) : requestedKey);
        return true;
    }

    VCardIq iq;
    iq.parse(element);
    setTimeStamp(iq.stamp());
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
    vcard.signature = cleanSignature(iq.signature());
    m_cache.insert(user, vcard);
    saveVCard(user, vcard);
    answered(user);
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
    m_cache.clear();
}

void VCardManager::takeLoaded()
{
    const QMap<QString, _VCard> loaded = m_loadThread->takeLoaded();
    if (m_cache.isEmpty()) {
        m_cache = loaded;
        return;
    }
    for (auto it = loaded.cbegin(); it != loaded.cend(); ++it) {
        if (!m_cache.contains(it.key()))
            m_cache.insert(it.key(), it.value());
    }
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

// Read with a stream reader: a card is ten short texts, and at sign-in tens
// of thousands of them are read, where a DOM per file would cost seconds.
QString VCardManager::load(const QString &fileName, _VCard &vcard)
{
    if (fileName.isEmpty())
        return QString();
    QFile file(fileName);
    if (file.size() > maxCardFileBytes || !file.open(QIODevice::ReadOnly))
        return QString();
    QXmlStreamReader reader(&file);
    if (!reader.readNextStartElement())
        return QString();
    // The first child of each name counts, as in the DOM.
    QHash<QString, QString> texts;
    while (reader.readNextStartElement()) {
        const QString name = reader.name().toString();
        const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        if (!texts.contains(name))
            texts.insert(name, text);
    }
    // Reading to the end checks that the whole document is well-formed.
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError())
        return QString();

    const QString userName = texts.value(QStringLiteral("userName"));
    if (userName.isEmpty() || userName != FileUtils::fileKey(QFileInfo(fileName).fileName()))
        return QString();
    vcard.name = texts.value(QStringLiteral("name"));
    vcard.nickname = texts.value(QStringLiteral("nickname"));
    vcard.signature = texts.value(QStringLiteral("signature"));
    vcard.gender = texts.value(QStringLiteral("gender")).toInt();
    vcard.birthday =
        QDate::fromString(texts.value(QStringLiteral("birthday")), QLatin1String(dateFormat));
    vcard.qq = texts.value(QStringLiteral("qq"));
    vcard.msn = texts.value(QStringLiteral("msn"));
    vcard.province = texts.value(QStringLiteral("province"));
    vcard.city = texts.value(QStringLiteral("city"));
    return userName;
}

void VCardManager::save(const QString &userName, const _VCard &vcard, const QString &account)
{
    const QString path = vCardFilename(account, userName);
    if (path.isEmpty())
        return;
    static const char caller[] = "VCardManager::save";
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("vCard"));
    doc.appendChild(root);
    FileUtils::appendTextElement(doc, root, QStringLiteral("userName"), userName, caller);
    FileUtils::appendTextElement(doc, root, QStringLiteral("name"), vcard.name, caller);
    FileUtils::appendTextElement(doc, root, QStringLiteral("birthday"),
        vcard.birthday.isValid() ? vcard.birthday.toString(QLatin1String(dateFormat)) : QString(),
        caller);
    FileUtils::appendTextElement(
        doc, root, QStringLiteral("gender"), QString::number(vcard.gender), caller);
    FileUtils::appendTextElement(doc, root, QStringLiteral("nickname"), vcard.nickname, caller);
    FileUtils::appendTextElement(doc, root, QStringLiteral("signature"), vcard.signature, caller);
    FileUtils::appendTextElement(doc, root, QStringLiteral("qq"), vcard.qq, caller);
    FileUtils::appendTextElement(doc, root, QStringLiteral("msn"), vcard.msn, caller);
    FileUtils::appendTextElement(doc, root, QStringLiteral("province"), vcard.province, caller);
    FileUtils::appendTextElement(doc, root, QStringLiteral("city"), vcard.city, caller);
    FileUtils::writeAtomically(path, doc.toByteArray(2));
}

QString VCardLoadThread::folder(const QString &account) const
{
    return VCardManager::vCardDir(account);
}

QString VCardLoadThread::nameFilter() const
{
    return QStringLiteral("*") + QLatin1String(vcardSuffix);
}

void VCardLoadThread::readFile(const QString &path, const QString &)
{
    VCardManager::_VCard vcard;
    const QString userName = VCardManager::load(path, vcard);
    if (userName.isEmpty())
        return;
    vcard.signature = VCardManager::cleanSignature(vcard.signature);
    m_loaded.insert(userName, vcard);
}

const char *VCardLoadThread::loadedLine() const
{
    return "vcard loaded";
}

VCardSaveThread::VCardSaveThread(QObject *parent)
    : ProfileMapSaveThread(&VCardManager::save, parent)
{}
