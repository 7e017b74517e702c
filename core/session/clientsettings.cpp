/*
 * Keeps one account's client options in memory and stores them as an XML document in that
 * account's settings folder. load() fills the Values section by section from the file.
 * saveInBackground() rebuilds the whole document with Writer and hands the bytes to a one-thread
 * pool that replaces the file; save() and load() first drain that pool, so reads and writes keep
 * their order. Most setters only change memory, while the add-contact and recommend switches also
 * emit the personal settings. The sound slots play through SoundPlayer only when both the global
 * switch and that sound's own switch are on.
 */
#include "session/clientsettings.h"

#include "session/core.h"
#include "session/fileutils.h"
#include "session/soundplayer.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QStandardPaths>
#include <QThreadPool>

namespace {

// Returned by groupMessageSetting() for any id that was never set or loaded, so a group with no
// entry reads as 2.
const ClientSettings::GroupMessageSetting groupSettingWithoutEntry = 2;

// Writes the settings files off the main thread: replacing a file waits
// until it is on the disk, which takes as long as the disk is busy. One
// thread, so that the files are written in the order they were saved; it
// lives until the process ends. The writes still queued are waited for when
// the application object goes, while the thread still runs (a library's
// statics may go only after the system has ended the process's threads),
// and again at the writer's own end.
QThreadPool &settingsWriter()
{
    static QThreadPool writer;
    // The lambda runs only on the first call, through static initialisation, so the pool is made
    // serial and the post routine is registered before any task is queued.
    static const bool serial = [] {
        writer.setMaxThreadCount(1);
        qAddPostRoutine([] { writer.waitForDone(); });
        return true;
    }();
    Q_UNUSED(serial)
    return writer;
}

QString documentsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString boolText(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// Anything but the exact text "true" reads as false, including a missing element, whose text is
// empty.
bool readBool(const QDomElement &parent, const char *name)
{
    return parent.firstChildElement(QLatin1String(name)).text() == QLatin1String("true");
}

// toInt() gives 0 for a missing element or for text that is not a whole number; for example "12px"
// reads as 0.
int readInt(const QDomElement &element)
{
    return element.text().toInt();
}

int readInt(const QDomElement &parent, const char *name)
{
    return readInt(parent.firstChildElement(QLatin1String(name)));
}

QString readText(const QDomElement &parent, const char *name)
{
    return parent.firstChildElement(QLatin1String(name)).text();
}

// An empty or missing folder falls back to the documents folder, the same default that Values()
// gives.
QString readFolder(const QDomElement &parent, const char *name)
{
    const QString text = readText(parent, name);
    return text.isEmpty() ? documentsDir() : text;
}

// A missing or empty entry leaves the colour invalid rather than black.
QColor readColor(const QDomElement &parent, const char *name)
{
    QColor color;
    const QString text = readText(parent, name);
    if (!text.isEmpty())
        color.setNamedColor(text);
    return color;
}

// Builds the document in the order the file has always had.
class Writer
{
public:
    // The root must be in the document before any section, because section() appends to it when no
    // parent is given.
    Writer()
        : m_root(m_doc.createElement(QStringLiteral("settings")))
    {
        m_doc.appendChild(m_root);
    }

    // With no parent the element goes under the root; the returned handle points into the same
    // document, so text() can add children to it later.
    QDomElement section(const char *name, QDomElement parent = QDomElement())
    {
        QDomElement element = m_doc.createElement(QLatin1String(name));
        (parent.isNull() ? m_root : parent).appendChild(element);
        return element;
    }

    void text(QDomElement parent, const char *name, const QString &value)
    {
        QDomElement element = section(name, parent);
        element.appendChild(
            m_doc.createTextNode(FileUtils::xmlText(value, "ClientSettings::save")));
    }

    void text(const char *name, const QString &value) { text(m_root, name, value); }

    // Serialised with an indent of two spaces per level.
    QByteArray bytes() const { return m_doc.toByteArray(2); }

private:
    QDomDocument m_doc;
    QDomElement m_root;
};

} // namespace

// Defaults for a first load or a switch of account: the sounds point into the program's sound
// folder, both folders point to Documents, and the selected auto reply is the last of the three
// built-in replies.
ClientSettings::Values::Values()
    : fontFamily(QString::fromUtf8("\xe5\xae\x8b\xe4\xbd\x93"))
    , fontColor(Qt::black)
    , transferDir(documentsDir())
    , soundOnline(Core::soundDir() + QStringLiteral("online.wav"))
    , soundMsg(Core::soundDir() + QStringLiteral("msg.wav"))
    , soundShake(Core::soundDir() + QStringLiteral("shaking.wav"))
    , autoReplyMessages({QCoreApplication::translate("ClientSettings", "OK"),
          QCoreApplication::translate("ClientSettings", "Thanks"),
          QCoreApplication::translate("ClientSettings", "I'm busy now. I will connect you later.")})
    , autoReplyMsg(autoReplyMessages.last())
    , fileSavePath(documentsDir())
{}

// The sound player is a child of this object and is deleted with it.
ClientSettings::ClientSettings(QObject *parent)
    : QObject(parent)
    , m_sound(new SoundPlayer(this))
{
    // Registered so that PersonalSettings can be carried by value through queued signal
    // connections.
    qRegisterMetaType<PersonalSettings>("PersonalSettings");
}

ClientSettings::~ClientSettings()
{
    // Blocks until every queued write is on the disk, so no file is left half-written once the
    // settings object is gone.
    waitForSaved();
}

// Empty when the account has no settings folder; load() and saveInBackground() then leave the disk
// alone.
QString ClientSettings::settingsFile(const QString &userName)
{
    const QString dir = Core::settingsDir(userName);
    return dir.isEmpty() ? QString() : dir + QStringLiteral("settings.xml");
}

void ClientSettings::load(const QString &userName)
{
    // A save of the sign-out just before is read back, not the file before it.
    waitForSaved();
    // Switching accounts resets to the defaults; reloading the same account keeps the current
    // values, so anything the file lacks keeps what was in memory.
    if (m_loaded && userName != m_loadedUserName)
        m = Values();
    m_loaded = true;
    m_loadedUserName = userName;

    const QString path = settingsFile(userName);
    QByteArray text;
    // With no file, or one that cannot be read, the values stay as they are, and the account still
    // counts as loaded.
    if (path.isEmpty() || !FileUtils::readFile(path, &text))
        return;
    QDomDocument doc;
    // A document that does not parse is handed to keepAside, and the values stay as they were
    // before the parse.
    if (!FileUtils::parseDocument(text, &doc, "ClientSettings::load")) {
        FileUtils::keepAside(path);
        return;
    }
    const QDomElement root = doc.documentElement();

    // A section is read only when present, but inside a present section a missing child reads as
    // false, 0 or empty, not as its default.
    const QDomElement style = root.firstChildElement(QStringLiteral("chat_style"));
    if (!style.isNull()) {
        m.fontSize = readInt(style, "font_size");
        m.fontFamily = readText(style, "font_family");
        m.fontColor = readColor(style, "font_color");
        m.bold = readBool(style, "bold");
        m.italic = readBool(style, "italic");
        m.underline = readBool(style, "underline");
    }

    const QDomElement gui = root.firstChildElement(QStringLiteral("gui"));
    if (!gui.isNull()) {
        m.closeToTray = readBool(gui, "close_to_tray");
        m.staysOnTop = readBool(gui, "stay_on_top");
        m.closeToTrayNotice = readBool(gui, "close_to_tray_notice");
        m.enterToSend = readBool(gui, "enter_to_send");
        m.transferDir = readFolder(gui, "transfer_dir");
        m.fileSavePath = readFolder(gui, "file_save_path");
        // Read only when the element exists, so a file without it keeps the current avatar type.
        const QDomElement avatarType =
            gui.firstChildElement(QStringLiteral("ent_struct_avatar_type"));
        if (!avatarType.isNull())
            m.entStructAvatarType = readInt(avatarType);
    }

    const QDomElement sound = root.firstChildElement(QStringLiteral("sound"));
    if (!sound.isNull()) {
        m.soundOnline = readText(sound, "online");
        m.soundShake = readText(sound, "shake");
        m.soundMsg = readText(sound, "msg");
        m.soundOnlineOn = readBool(sound, "soundOnline");
        m.soundShakeOn = readBool(sound, "soundShake");
        m.soundMsgOn = readBool(sound, "soundMsg");
        m.playSound = readBool(sound, "playsound");
    }

    const QDomElement notice = root.firstChildElement(QStringLiteral("notice"));
    if (!notice.isNull()) {
        m.closeAllNotice = readBool(notice, "allnotice");
        m.closeShenpi = readBool(notice, "shenpi");
        m.closeGonggao = readBool(notice, "gonggao");
        m.closeXietong = readBool(notice, "xietong");
    }

    const QDomElement autoReply = root.firstChildElement(QStringLiteral("chat_auto_reply"));
    if (!autoReply.isNull()) {
        m.needAutoReply = readBool(autoReply, "needAutoReply");
        m.autoReplyMsg = readText(autoReply, "selected");
        // File replies are appended after the ones already held, so the built-in replies come
        // first; removeDuplicates below keeps the first copy of each.
        for (QDomElement reply = autoReply.firstChildElement(QStringLiteral("reply"));
             !reply.isNull(); reply = reply.nextSiblingElement(QStringLiteral("reply")))
            m.autoReplyMessages.append(reply.text());
    }
    m.autoReplyMessages.removeDuplicates();

    const QDomElement tips = root.firstChildElement(QStringLiteral("tips"));
    if (!tips.isNull())
        m.contactOnlineTip = readBool(tips, "contact_online");

    const QDomElement addContact = root.firstChildElement(QStringLiteral("addContact"));
    if (!addContact.isNull())
        m.addContactType = readInt(addContact);

    // Cleared even when the section is missing; the account being loaded is left out, so items
    // "a", "b" loaded for user "b" give just "a".
    m.recentUsernames.clear();
    const QDomElement recent = root.firstChildElement(QStringLiteral("recent_usernames"));
    for (QDomElement item = recent.firstChildElement(QStringLiteral("item")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("item"))) {
        if (item.text() != userName)
            m.recentUsernames.append(item.text());
    }

    const QDomElement stamp = root.firstChildElement(QStringLiteral("stamp"));
    if (!stamp.isNull())
        m.timeStamp = stamp.text().toULongLong();

    const QDomElement recommend = root.firstChildElement(QStringLiteral("recommend_friend"));
    if (!recommend.isNull())
        m.recommendFriend = recommend.text() == QLatin1String("true");

    // Rebuilt from the file each time; if an id appears twice, QMap::insert keeps the later value.
    m.groupMessageSettings.clear();
    const QDomElement groups = root.firstChildElement(QStringLiteral("group_message_settings"));
    for (QDomElement group = groups.firstChildElement(QStringLiteral("group_message_setting"));
         !group.isNull(); group = group.nextSiblingElement(QStringLiteral("group_message_setting")))
        m.groupMessageSettings.insert(
            readText(group, "group_id"), readInt(group, "message_setting"));

    const QDomElement expandTip = root.firstChildElement(QStringLiteral("expand_tip"));
    if (!expandTip.isNull())
        m.expandTip = expandTip.text() == QLatin1String("true");
    const QDomElement guide = root.firstChildElement(QStringLiteral("function_guide"));
    if (!guide.isNull())
        m.functionGuideVersion = readInt(guide);
    const QDomElement company = root.firstChildElement(QStringLiteral("last_company"));
    if (!company.isNull())
        m.lastCompanyId = company.text();
}

// Like saveInBackground(), but it returns only after this write and all earlier ones have
// finished.
void ClientSettings::save(const QString &userName)
{
    saveInBackground(userName);
    waitForSaved();
}

void ClientSettings::waitForSaved()
{
    settingsWriter().waitForDone();
}

void ClientSettings::saveInBackground(const QString &userName)
{
    // With no path nothing is built or queued.
    const QString path = settingsFile(userName);
    if (path.isEmpty())
        return;

    Writer w;
    QDomElement style = w.section("chat_style");
    w.text(style, "font_size", QString::number(m.fontSize));
    w.text(style, "font_family", m.fontFamily);
    w.text(style, "font_color", m.fontColor.name());
    w.text(style, "bold", boolText(m.bold));
    w.text(style, "italic", boolText(m.italic));
    w.text(style, "underline", boolText(m.underline));

    QDomElement gui = w.section("gui");
    w.text(gui, "close_to_tray", boolText(m.closeToTray));
    w.text(gui, "stay_on_top", boolText(m.staysOnTop));
    w.text(gui, "close_to_tray_notice", boolText(m.closeToTrayNotice));
    w.text(gui, "enter_to_send", boolText(m.enterToSend));
    w.text(gui, "transfer_dir", m.transferDir);
    w.text(gui, "ent_struct_avatar_type", QString::number(m.entStructAvatarType));
    w.text(gui, "file_save_path", m.fileSavePath);

    QDomElement sound = w.section("sound");
    w.text(sound, "online", m.soundOnline);
    w.text(sound, "soundOnline", boolText(m.soundOnlineOn));
    w.text(sound, "shake", m.soundShake);
    w.text(sound, "soundShake", boolText(m.soundShakeOn));
    w.text(sound, "msg", m.soundMsg);
    w.text(sound, "soundMsg", boolText(m.soundMsgOn));
    w.text(sound, "playsound", boolText(m.playSound));

    QDomElement notice = w.section("notice");
    w.text(notice, "allnotice", boolText(m.closeAllNotice));
    w.text(notice, "shenpi", boolText(m.closeShenpi));
    w.text(notice, "xietong", boolText(m.closeXietong));
    w.text(notice, "gonggao", boolText(m.closeGonggao));

    QDomElement tips = w.section("tips");
    w.text(tips, "contact_online", boolText(m.contactOnlineTip));

    // Also pruned here, so the saved list and the in-memory list match.
    m.autoReplyMessages.removeDuplicates();
    QDomElement autoReply = w.section("chat_auto_reply");
    w.text(autoReply, "selected", m.autoReplyMsg);
    w.text(autoReply, "needAutoReply", boolText(m.needAutoReply));
    for (const QString &reply : qAsConst(m.autoReplyMessages))
        w.text(autoReply, "reply", reply);

    // Written straight under the root, because load() reads it with readInt on the element itself.
    w.text("addContact", QString::number(m.addContactType));

    QDomElement recent = w.section("recent_usernames");
    for (const QString &name : qAsConst(m.recentUsernames))
        w.text(recent, "item", name);

    w.text("stamp", QString::number(m.timeStamp));
    w.text("recommend_friend", boolText(m.recommendFriend));

    QDomElement groups = w.section("group_message_settings");
    // QMap iterates in key order, so the groups are written sorted by id.
    for (auto it = m.groupMessageSettings.cbegin(); it != m.groupMessageSettings.cend(); ++it) {
        QDomElement group = w.section("group_message_setting", groups);
        w.text(group, "group_id", it.key());
        w.text(group, "message_setting", QString::number(it.value()));
    }

    w.text("expand_tip", boolText(m.expandTip));
    w.text("function_guide", QString::number(m.functionGuideVersion));
    w.text("last_company", m.lastCompanyId);

    // Serialised here, on the caller's thread; the task captures only the path and the bytes, so
    // later changes to m never reach this write.
    const QByteArray bytes = w.bytes();
    // With the pool limited to one thread, queued writes of the same path run in order and the
    // last save wins.
    settingsWriter().start(
        [path, bytes] { FileUtils::writeAtomically(path, bytes, FileUtils::OwnerOnly); });
}

void ClientSettings::setChatTextFormat(bool bold, bool italic, bool underline,
    const QString &fontFamily, int fontSize, const QColor &color)
{
    m.bold = bold;
    m.italic = italic;
    m.underline = underline;
    m.fontFamily = fontFamily;
    m.fontSize = fontSize;
    m.fontColor = color;
    // Emits even when nothing changed, unlike the two personal-setting setters below.
    emit chatTextFormatChanged(bold, italic, underline, fontFamily, fontSize, color);
}

void ClientSettings::setAddContactType(AddContactType type)
{
    // An unchanged value sends no personal settings to the server.
    if (type == m.addContactType)
        return;
    m.addContactType = type;
    onPersonalSettingsChanged();
}

void ClientSettings::setRecommendFriend(bool on)
{
    if (on == m.recommendFriend)
        return;
    m.recommendFriend = on;
    onPersonalSettingsChanged();
}

// Moves the name to the front with no duplicates: with a, b, c, inserting c gives c, a, b; a name
// already first changes nothing and emits nothing.
void ClientSettings::insertRecentUsername(const QString &userName)
{
    if (userName.isEmpty())
        return;
    if (!m.recentUsernames.isEmpty() && m.recentUsernames.first() == userName)
        return;
    m.recentUsernames.removeAll(userName);
    m.recentUsernames.prepend(userName);
    emit recentChanged(userName);
}

// Keeps only the names found in either list, walking from the end so that removeAt does not shift
// indices still to visit; a, b, c with first = [c] and second = [a] leaves a, c.
void ClientSettings::updateRecentUsername(const QStringList &first, const QStringList &second)
{
    m.recentUsernames.removeDuplicates();
    for (int i = m.recentUsernames.size() - 1; i >= 0; --i) {
        const QString &name = m.recentUsernames.at(i);
        if (!first.contains(name) && !second.contains(name))
            m.recentUsernames.removeAt(i);
    }
}

// The stamp only grows: a smaller or equal value is ignored, so calls that arrive out of order
// cannot move it back.
void ClientSettings::setTimeStamp(quint64 stamp)
{
    if (stamp > m.timeStamp)
        m.timeStamp = stamp;
}

ClientSettings::GroupMessageSetting ClientSettings::groupMessageSetting(const QString &id) const
{
    return m.groupMessageSettings.value(id, groupSettingWithoutEntry);
}

// Overwrites any earlier setting for the id; the change reaches the disk with the next save.
void ClientSettings::setGroupMessageSetting(const QString &id, GroupMessageSetting setting)
{
    m.groupMessageSettings.insert(id, setting);
}

void ClientSettings::playSoundOnline()
{
    playSound(m.soundOnlineOn, m.soundOnline);
}

void ClientSettings::playSoundMsg()
{
    playSound(m.soundMsgOn, m.soundMsg);
}

void ClientSettings::playSoundShake()
{
    playSound(m.soundShakeOn, m.soundShake);
}

// Takes the received values without emitting personalSettingsChanged, so settings that came from
// the server are not sent back.
void ClientSettings::onPersonalSettingsReceived(const PersonalSettings &personalSettings)
{
    m.addContactType = personalSettings.addContactType;
    m.recommendFriend = personalSettings.recommendFriend;
}

void ClientSettings::onPersonalSettingsChanged()
{
    PersonalSettings settings;
    settings.addContactType = m.addContactType;
    settings.recommendFriend = m.recommendFriend;
    emit personalSettingsChanged(settings);
}

void ClientSettings::stopPlaySound()
{
    m_sound->stop();
}

void ClientSettings::playSound(bool on, const QString &path)
{
    // Both the global switch and this sound's own switch must be on.
    if (m.playSound && on)
        m_sound->play(path);
}
