/*
 * Holds rooms through TeamModel and adds room icons. refreshRoomAvatar reads an icon file, skips
 * bytes whose digest matches what is shown, being decoded or refused, and hands the rest to
 * ImageDecoder. iconDecoded accepts only the digest still awaited, stores the icon and sets it on
 * the room's row. m_avatarFiles keeps the last file of each room so a decode that was turned away
 * can be tried again. The request hooks forward user actions to RoomManager when one is set.
 */
#include "contacts/roommodel.h"

#include "contacts/roomavatarsrv.h"
#include "contacts/roommanager.h"
#include "pictures/imagedecoder.h"
#include "session/fileutils.h"

#include <QImage>
#include <QPixmap>

RoomModel::RoomModel(xmpp::QXmppClient *client, QObject *parent)
    : TeamModel(client, parent)
    , m_decoder(new ImageDecoder("RoomModel::refreshRoomAvatar", this))
{
    connect(m_decoder, &ImageDecoder::decoded, this, &RoomModel::iconDecoded);
    // An icon that found no room to wait is read again from its file.
    connect(m_decoder, &ImageDecoder::roomFor, this, [this](const QString &roomJid) {
        // The last file recorded for the room; after clear() nothing is retried.
        const QString file = m_avatarFiles.value(roomJid);
        if (!file.isEmpty())
            refreshRoomAvatar(roomJid, file);
    });
}

RoomModel::~RoomModel() = default;

RoomNode *RoomModel::roomNode(const QString &jid) const
{
    return static_cast<RoomNode *>(node(jid));
}

RoomMemberModel *RoomModel::memberModel(const QString &jid) const
{
    return static_cast<RoomMemberModel *>(members(jid));
}

RoomMemberIq::MemberRole RoomModel::myRole(const QString &jid) const
{
    return RoomMemberIq::MemberRole(myRoleValue(jid));
}

void RoomModel::refreshRoomAvatar(const QString &roomJid, const QString &file)
{
    // Recorded before reading, so a later retry finds the file even when this read fails.
    m_avatarFiles.insert(roomJid, file);
    QByteArray bytes;
    // Read with the icon size limit; on failure the current icon stays.
    if (!FileUtils::readFile(file, &bytes, RoomAvatarSrv::MaxIconBytes))
        return;
    // Every room list brings every icon again, mostly unchanged; one that
    // was refused would only be refused again.
    const QByteArray digest = ImageDecoder::digestOf(bytes);
    // While a decode runs, the bytes are compared with the digest in flight; otherwise with the
    // digest of the icon shown.
    const bool same = m_decoder->isDecoding(roomJid)
        ? m_decodingDigests.value(roomJid) == digest
        : m_avatars.contains(roomJid) && m_avatarDigests.value(roomJid) == digest;
    if (same || m_decoder->wasRefused(digest))
        return;
    // A newer icon overwrites the awaited digest, so an older decode still running is dropped when
    // it ends.
    m_decodingDigests.insert(roomJid, digest);
    // Shown beside the room's name, at the size of an avatar.
    m_decoder->decode(roomJid, bytes, nullptr, ImageUtils::FitMaxSide,
        QSize(ImageDecoder::shownSide, ImageDecoder::shownSide));
}

void RoomModel::iconDecoded(const QString &roomJid, const QImage &image, const QByteArray &digest)
{
    // A decoding the model was cleared of since.
    if (m_decodingDigests.value(roomJid) != digest)
        return;
    m_decodingDigests.remove(roomJid);
    // A picture that did not decode leaves the previous icon in place.
    if (image.isNull())
        return;
    m_avatarDigests.insert(roomJid, digest);
    m_avatars.insert(roomJid, QIcon(QPixmap::fromImage(image)));
    // The icon is kept even when no row exists yet; plainIcon hands it out later.
    if (TeamNode *row = node(roomJid)) {
        row->setIcon(m_avatars.value(roomJid));
        emit roomChanged();
    }
}

void RoomModel::clear()
{
    m_avatarFiles.clear();
    m_avatars.clear();
    m_avatarDigests.clear();
    // Any decode still running for a cleared room is dropped when it ends.
    m_decodingDigests.clear();
    clearAll();
}

void RoomModel::destroyRoom(const QString &roomJid)
{
    destroyOne(roomJid);
}

void RoomModel::leaveRoom(const QString &roomJid)
{
    leave(roomJid);
}

void RoomModel::refreshRooms(
    const QMap<QString, QList<RoomMemberIq::MemberData>> &members, const QMap<QString, QString> &)
{
    refreshMembers(members);
}

void RoomModel::roomListRefreshed(const QList<RoomGetIq::RoomData> &roomDatas)
{
    listRefreshed({roomDatas.cbegin(), roomDatas.cend()});
}

TeamNode *RoomModel::createNode(const QString &jid, const QString &name, const QString &description)
{
    return new RoomNode(jid, name, description, TeamNode::TeamRow);
}

TeamMemberModel *RoomModel::createMemberModel()
{
    return new RoomMemberModel(this);
}

QIcon RoomModel::plainIcon(const QString &jid) const
{
    const QIcon avatar = m_avatars.value(jid);
    if (!avatar.isNull())
        return avatar;
    // The default picture is loaded on first use and reused for every room without an icon.
    if (m_plainIcon.isNull())
        m_plainIcon = QIcon(QStringLiteral(":/images/avatar.png"));
    return m_plainIcon;
}

QIcon RoomModel::ownIcon(const QString &jid) const
{
    return plainIcon(jid);
}

const char *RoomModel::unknownMemberListText() const
{
    return "refreshRooms got a none room member list!";
}

void RoomModel::notifyRemoved(const QString &jid, const QString &name, bool passive)
{
    emit roomDestroyed(jid, name, passive);
}

void RoomModel::notifyChanged()
{
    emit roomChanged();
}

void RoomModel::notifyHistoryChanged(const QString &jid)
{
    emit roomHistoryMessageSettingChanged(jid);
}

void RoomModel::requestChangeData(
    const QString &jid, const QString &name, const QString &description)
{
    // Without a manager the request is dropped.
    if (m_manager)
        m_manager->changeRoomData(jid, name, description);
}

void RoomModel::requestDestroy(const QString &jid)
{
    if (m_manager)
        m_manager->destroyRoom(jid);
}

void RoomModel::requestLeave(const QString &jid)
{
    if (m_manager)
        m_manager->leaveRoom(jid);
}

void RoomModel::requestKick(const QString &jid, const QString &memberJid)
{
    if (m_manager)
        m_manager->kickMember(jid, memberJid);
}

void RoomModel::requestTransferOwner(const QString &jid, const QString &memberJid)
{
    if (m_manager)
        m_manager->transferOwner(jid, memberJid);
}
