/*
 * Exercises ClientSettings, a per-account settings store written as an XML file in
 * Core::settingsDir(user). Most tests fill or load an object, save it, compare the file text with
 * a fixed expected text or pick out single elements, then load the file into a fresh object. Other
 * tests cover load on partial, empty, unreadable or foreign files, sign-ins that switch accounts
 * on one object, saves run in the background, and sound playback through the object's SoundPlayer.
 * init deletes the files of the three test accounts before every test function, so each test
 * starts with no file unless it writes one. fileContent, writeFile, modeOf, treeOf and testRoot
 * come from the shared session test helpers.
 */
#include "session/clientsettings.h"
#include "session/core.h"
#include "session/soundplayer.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <limits>

#include "sessiontesthelpers.h"

namespace {

// The file name is appended with no separator, so the path is right only because settingsDir's
// result ends in one.
QString settingsFile(const QString &user)
{
    return Core::settingsDir(user) + "settings.xml";
}

// The default for both transferDir and fileSavePath, as defaults() checks.
QString documents()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// The reply list a new object starts with; its last entry is the default selected reply, and a
// load appends its own replies after these three, skipping any already present.
const QStringList defaultReplies = {"OK", "Thanks", "I'm busy now. I will connect you later."};

// Every field away from its default, the way a long-used account looks.
void fillFixed(ClientSettings &s)
{
    // Size 12 and colour 0x12abef come back in fixedText as font_size 12 and font_color #12abef.
    s.setChatTextFormat(
        true, false, true, QString::fromUtf8("微软雅黑"), 12, QColor(0x12, 0xab, 0xef));
    s.setCloseToTray(false);
    s.setStaysOnTopHint(true);
    s.setCloseToTrayNotice(true);
    s.setEnterToSend(false);
    s.setTransferDir("/data/in");
    s.setEntStructAvatarType(1);
    // The ampersand must be escaped as &amp; in the file; together with the <msg> path below this
    // checks that save escapes XML text.
    s.setFileSavePath("/data/save & keep");
    // The string overload sets the sound's file and the bool overload its switch; they are written
    // as separate elements, online and soundOnline.
    s.setSoundOnline(QString("/s/on.wav"));
    s.setSoundOnline(false);
    s.setSoundShake(QString("/s/shake.wav"));
    s.setSoundShake(true);
    // In fixedText only the < is escaped, as &lt;, while the > is left as it is.
    s.setSoundMsg(QString("/s/<msg>.wav"));
    s.setSoundMsg(false);
    s.setPlaySound(true);
    s.setCloseAllNotice(true);
    s.setCloseShenpi(false);
    s.setCloseXietong(true);
    s.setCloseGonggao(false);
    s.setContactOnlineTip(true);
    // The repeated "one" is collapsed by save, so the file holds two reply elements.
    s.setAutoReplyMessages({"one", "two", "one"});
    s.setAutoReplyMsg("two");
    s.setAutoReply(true);
    // Stores add-contact policy 3 and recommend-friend false without announcing them; they appear
    // as addContact 3 and recommend_friend false.
    s.onPersonalSettingsReceived(PersonalSettings{3, false});
    // carol goes in first and bob second; each new name goes to the front, so the file lists bob
    // before carol.
    s.insertRecentUsername("carol");
    s.insertRecentUsername("bob");
    // Larger than the default stamp 1, so the only-grows rule in setTimeStamp lets it through.
    s.setTimeStamp(1700000000123ULL);
    // g2 is set before g10, yet the file lists g10 first: ids are written in string order, where
    // "g1..." sorts before "g2".
    s.setGroupMessageSetting("g2", 3);
    s.setGroupMessageSetting("g10", 1);
    s.setExpandTip(false);
    s.setFunctionGuideVersion(4);
    s.setLastCompanyId("c-77");
    s.setBaFileDialog("dialog state");
}

// The exact bytes save must write for fillFixed. The test compares whole files, so element order,
// two-space indentation, the final newline and escaping all count. The selected reply and
// needAutoReply come before the reply elements.
const char fixedText[] =
    "<settings>\n"
    "  <chat_style>\n"
    "    <font_size>12</font_size>\n"
    "    <font_family>\xe5\xbe\xae\xe8\xbd\xaf\xe9\x9b\x85\xe9\xbb\x91</font_family>\n"
    "    <font_color>#12abef</font_color>\n"
    "    <bold>true</bold>\n"
    "    <italic>false</italic>\n"
    "    <underline>true</underline>\n"
    "  </chat_style>\n"
    "  <gui>\n"
    "    <close_to_tray>false</close_to_tray>\n"
    "    <stay_on_top>true</stay_on_top>\n"
    "    <close_to_tray_notice>true</close_to_tray_notice>\n"
    "    <enter_to_send>false</enter_to_send>\n"
    "    <transfer_dir>/data/in</transfer_dir>\n"
    "    <ent_struct_avatar_type>1</ent_struct_avatar_type>\n"
    "    <file_save_path>/data/save &amp; keep</file_save_path>\n"
    "  </gui>\n"
    "  <sound>\n"
    "    <online>/s/on.wav</online>\n"
    "    <soundOnline>false</soundOnline>\n"
    "    <shake>/s/shake.wav</shake>\n"
    "    <soundShake>true</soundShake>\n"
    "    <msg>/s/&lt;msg>.wav</msg>\n"
    "    <soundMsg>false</soundMsg>\n"
    "    <playsound>true</playsound>\n"
    "  </sound>\n"
    "  <notice>\n"
    "    <allnotice>true</allnotice>\n"
    "    <shenpi>false</shenpi>\n"
    "    <xietong>true</xietong>\n"
    "    <gonggao>false</gonggao>\n"
    "  </notice>\n"
    "  <tips>\n"
    "    <contact_online>true</contact_online>\n"
    "  </tips>\n"
    "  <chat_auto_reply>\n"
    "    <selected>two</selected>\n"
    "    <needAutoReply>true</needAutoReply>\n"
    "    <reply>one</reply>\n"
    "    <reply>two</reply>\n"
    "  </chat_auto_reply>\n"
    "  <addContact>3</addContact>\n"
    "  <recent_usernames>\n"
    "    <item>bob</item>\n"
    "    <item>carol</item>\n"
    "  </recent_usernames>\n"
    "  <stamp>1700000000123</stamp>\n"
    "  <recommend_friend>false</recommend_friend>\n"
    "  <group_message_settings>\n"
    "    <group_message_setting>\n"
    "      <group_id>g10</group_id>\n"
    "      <message_setting>1</message_setting>\n"
    "    </group_message_setting>\n"
    "    <group_message_setting>\n"
    "      <group_id>g2</group_id>\n"
    "      <message_setting>3</message_setting>\n"
    "    </group_message_setting>\n"
    "  </group_message_settings>\n"
    "  <expand_tip>false</expand_tip>\n"
    "  <function_guide>4</function_guide>\n"
    "  <last_company>c-77</last_company>\n"
    "</settings>\n";

} // namespace

// QtTest runs the private slots in declaration order and calls init before each; slots with a
// _data partner run once per data row.
class TestClientSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void defaults();
    // The exact file of a fixed set of values, then read back into a new object.
    void exactFileAndReadBack();
    void freshObjectWritesDefaults();
    void fileIsPrivate();
    void unsafeUserNameTouchesNothing();
    // A save that does not wait for the disk is still read back by the next
    // load, is not overtaken by an earlier one, goes to its own account's
    // file, and outlives its object.
    void backgroundSaves();

    void emptyDocumentClearsCollectionsOnly();
    void partialSections();
    void repliesAreAppendedOnce();
    void loadedListsAndMaps();
    void loadSetsValuesWithoutSignals();
    void unreadableFileKeptAside_data();
    void unreadableFileKeptAside();
    // One object serves every sign-in: account B must not see account A's values.
    void anotherAccountStartsFromDefaults();
    void textsXmlCannotCarryAreDropped();

    void sounds_data();
    void sounds();
    // The process's first sound sets up the media back end, which takes a
    // second or more: the player is built on a thread of its own.
    void firstSoundOffTheMainThread();
    // A burst of messages in separate turns of the event loop sounds once
    // per SoundPlayer::burstMs, not once per turn.
    void soundOncePerBurst();
    void chatTextFormatAnnouncedEveryTime();
    void personalSettings();
    void recentUsernames();
    void updateRecentUsernames();
    void timeStampOnlyGrows();
    void groupMessageSettings();
};

// Removes both the normal and the set-aside .bad file of every account the tests use, so no test
// sees a file left by another.
void TestClientSettings::init()
{
    for (const char *user : {"alice", "bob", "zed"}) {
        QFile::remove(settingsFile(user));
        QFile::remove(settingsFile(user) + ".bad");
    }
}

// A fresh object that never loaded: every value here is a built-in default.
void TestClientSettings::defaults()
{
    ClientSettings s;
    QVERIFY(s.isEnterToSend());
    QCOMPARE(s.chatTextFontSize(), 10);
    QCOMPARE(s.chatTextFont(), QString::fromUtf8("宋体"));
    QCOMPARE(s.chatTextClr(), QColor(Qt::black));
    QVERIFY(!s.isChatTextBold() && !s.isChatTextItalic() && !s.isChatTextUnderline());
    QVERIFY(!s.isCloseToTrayNotice());
    QVERIFY(s.isCloseToTray());
    QVERIFY(!s.isStaysOnTopHint());
    QVERIFY(s.baFileDialog().isEmpty());
    QCOMPARE(s.transferDir(), documents());
    QCOMPARE(s.fileSavePath(), documents());
    // The default sound paths are fixed file names under Core::soundDir().
    QCOMPARE(s.soundOnline(), Core::soundDir() + "online.wav");
    QCOMPARE(s.soundMsg(), Core::soundDir() + "msg.wav");
    QCOMPARE(s.soundShake(), Core::soundDir() + "shaking.wav");
    QVERIFY(s.isSoundOnline() && s.isSoundMsg() && s.isSoundShake() && s.isPlaySound());
    QVERIFY(!s.isContactOnlineTip());
    QCOMPARE(s.addContactType(), 2);
    QCOMPARE(s.autoReplyMessages(), defaultReplies);
    QCOMPARE(s.autoReplyMsg(), defaultReplies.last());
    QVERIFY(!s.needAutoReply());
    QVERIFY(s.recentUsername().isEmpty());
    QCOMPARE(s.timeStamp(), quint64(1));
    QCOMPARE(s.entStructAvatarType(), 0);
    QVERIFY(s.recommendFriend());
    QVERIFY(s.expandTip());
    QCOMPARE(s.functionGuideVersion(), 0);
    QVERIFY(s.lastCompanyId().isEmpty());
    QVERIFY(
        !s.isCloseAllNotice() && !s.isCloseShenpi() && !s.isCloseXietong() && !s.isCloseGonggao());
    // No player thread exists until the first sound plays.
    QVERIFY(!s.soundPlayer()->playerThread());
}

// Saves fillFixed's values, checks the bytes, then loads them into a separate object and saves
// again. The second save matches the first only after the reply list is reset.
void TestClientSettings::exactFileAndReadBack()
{
    ClientSettings s;
    fillFixed(s);
    s.save("alice");
    QCOMPARE(fileContent(settingsFile("alice")), QByteArray(fixedText));
    // Duplicates were removed from the list in memory, too.
    QCOMPARE(s.autoReplyMessages(), (QStringList{"one", "two"}));

    ClientSettings reader;
    reader.load("alice");
    QCOMPARE(reader.chatTextFont(), QString::fromUtf8("微软雅黑"));
    QCOMPARE(reader.chatTextClr(), QColor(0x12, 0xab, 0xef));
    // Escaped characters come back unescaped on load.
    QCOMPARE(reader.fileSavePath(), QString("/data/save & keep"));
    QCOMPARE(reader.soundMsg(), QString("/s/<msg>.wav"));
    QCOMPARE(reader.addContactType(), 3);
    QVERIFY(!reader.recommendFriend());
    QCOMPARE(reader.timeStamp(), quint64(1700000000123ULL));
    QCOMPARE(reader.groupMessageSetting("g2"), 3);
    // The loaded replies come after the defaults.
    QCOMPARE(reader.autoReplyMessages(), defaultReplies + (QStringList{"one", "two"}));
    // The dialog state is never written.
    QVERIFY(reader.baFileDialog().isEmpty());
    // The load put the three defaults in front of the file's replies; setting the list back to the
    // two own entries makes the next save byte-identical to the first.
    reader.setAutoReplyMessages({"one", "two"});
    reader.save("alice");
    QCOMPARE(fileContent(settingsFile("alice")), QByteArray(fixedText));
}

// Empty collections are written as self-closing tags and an empty string as an open/close pair, so
// all of them are present even on a fresh object.
void TestClientSettings::freshObjectWritesDefaults()
{
    ClientSettings s;
    s.save("alice");
    const QByteArray text = fileContent(settingsFile("alice"));
    for (const char *expected :
        {"<stamp>1</stamp>", "<addContact>2</addContact>", "<font_size>10</font_size>",
            "<font_color>#000000</font_color>", "<recent_usernames/>", "<group_message_settings/>",
            "<last_company></last_company>", "<recommend_friend>true</recommend_friend>"})
        QVERIFY2(text.contains(expected), expected);
}

// modeOf gives the permission bits: the file is read/write for the owner only and the directory is
// owner-only too.
void TestClientSettings::fileIsPrivate()
{
    ClientSettings s;
    s.save("alice");
    QCOMPARE(modeOf(settingsFile("alice")), 0600);
    QCOMPARE(modeOf(Core::settingsDir("alice")), 0700);
}

void TestClientSettings::unsafeUserNameTouchesNothing()
{
    // Called before the snapshot so whatever this call itself creates is already in before; the
    // comparison then catches only what save or load add for "../..".
    Core::settingsDir();
    const QStringList before = treeOf(testRoot());
    ClientSettings s;
    s.setLastCompanyId("kept");
    s.save("../..");
    s.load("../..");
    QCOMPARE(treeOf(testRoot()), before);
    // The refused load leaves the values in memory unchanged.
    QCOMPARE(s.lastCompanyId(), QString("kept"));
}

// A document with no sections clears the recent usernames and the group settings (g2 falls back to
// 2). The reply list keeps its own entries, loses its repeated "x" and gets no defaults. Every
// scalar keeps its value because its section is absent.
void TestClientSettings::emptyDocumentClearsCollectionsOnly()
{
    ClientSettings s;
    s.load("alice");
    fillFixed(s);
    s.setAutoReplyMessages({"x", "y", "x"});
    // The first load found no file; this writes one, so the second load reads it.
    QVERIFY(writeFile(settingsFile("alice"), "<settings/>"));
    s.load("alice");
    QVERIFY(s.recentUsername().isEmpty());
    QCOMPARE(s.groupMessageSetting("g2"), 2);
    QCOMPARE(s.autoReplyMessages(), (QStringList{"x", "y"}));
    QCOMPARE(s.chatTextFontSize(), 12);
    QCOMPARE(s.lastCompanyId(), QString("c-77"));
    QCOMPARE(s.timeStamp(), quint64(1700000000123ULL));
    QCOMPARE(s.entStructAvatarType(), 1);
}

// Sections that are present but short reset the children they lack, unlike whole absent sections.
// The root element here is x, not settings, and is still read.
void TestClientSettings::partialSections()
{
    ClientSettings s;
    s.setEntStructAvatarType(1);
    s.setChatTextFont("Kept Font");
    // bold reads "True" with a capital, which is not taken as true; font_color holds text that is
    // not a colour.
    QVERIFY(writeFile(settingsFile("alice"),
        "<x><chat_style><bold>True</bold><font_color>nocolour</font_color>"
        "</chat_style><gui><transfer_dir/><file_save_path>/f</file_save_path>"
        "</gui><sound/><addContact>lots</addContact></x>"));
    s.load("alice");
    // chat_style is present, so the missing size and family become 0 and empty rather than staying
    // at 10 and "Kept Font".
    QCOMPARE(s.chatTextFontSize(), 0);
    QVERIFY(s.chatTextFont().isEmpty());
    QVERIFY(!s.chatTextClr().isValid());
    QVERIFY(!s.isChatTextBold());
    // An empty transfer_dir falls back to documents(), while an empty sound section below leaves
    // soundMsg empty.
    QCOMPARE(s.transferDir(), documents());
    QCOMPARE(s.fileSavePath(), QString("/f"));
    // close_to_tray is absent from gui, so it becomes false, not its default true.
    QVERIFY(!s.isCloseToTray());
    // The one child whose absence keeps the value.
    QCOMPARE(s.entStructAvatarType(), 1);
    QVERIFY(s.soundMsg().isEmpty());
    QVERIFY(!s.isPlaySound());
    // "lots" is not a number and gives 0.
    QCOMPARE(s.addContactType(), 0);
    // Sections that are absent keep their values.
    QVERIFY(s.expandTip());
    QCOMPARE(s.timeStamp(), quint64(1));
}

// The file holds the three defaults in another order plus "Own". The result keeps the defaults'
// own order and adds "Own" once, and a second load of the same file adds nothing.
void TestClientSettings::repliesAreAppendedOnce()
{
    QVERIFY(writeFile(settingsFile("alice"),
        "<settings><chat_auto_reply><reply>Thanks</reply><reply>Own</reply>"
        "<reply>OK</reply><reply>I'm busy now. I will connect you later.</reply>"
        "</chat_auto_reply></settings>"));
    ClientSettings s;
    s.load("alice");
    QCOMPARE(s.autoReplyMessages(), defaultReplies + QStringList{"Own"});
    s.load("alice");
    QCOMPARE(s.autoReplyMessages(), defaultReplies + QStringList{"Own"});
}

// One recent name, three group entries and a stamp, each showing how load treats odd input.
void TestClientSettings::loadedListsAndMaps()
{
    QVERIFY(writeFile(settingsFile("alice"),
        "<settings><recent_usernames><item>bob</item><item>alice</item>"
        "<item>ALICE</item></recent_usernames>"
        "<group_message_settings>"
        "<group_message_setting><group_id>g</group_id><message_setting>3"
        "</message_setting></group_message_setting>"
        "<group_message_setting><group_id>g</group_id><message_setting>1"
        "</message_setting></group_message_setting>"
        "</group_message_settings><stamp>5</stamp></settings>"));
    ClientSettings s;
    // Load replaces the stamp with the file's 5 even though 5 is below 9 and setTimeStamp would
    // not lower it.
    s.setTimeStamp(9);
    s.load("alice");
    // "alice" is left out while "ALICE" is kept.
    QCOMPARE(s.recentUsername(), (QStringList{"bob", "ALICE"}));
    // Two entries for group g: the later one, 1, wins.
    QCOMPARE(s.groupMessageSetting("g"), 1);
    QCOMPARE(s.timeStamp(), quint64(5));
}

// Values read from a file are stored without emitting personalSettingsChanged or recentChanged.
void TestClientSettings::loadSetsValuesWithoutSignals()
{
    QVERIFY(writeFile(settingsFile("alice"),
        "<settings><addContact>1</addContact>"
        "<recommend_friend>false</recommend_friend>"
        "<recent_usernames><item>x</item>"
        "</recent_usernames></settings>"));
    ClientSettings s;
    QSignalSpy personal(&s, &ClientSettings::personalSettingsChanged);
    QSignalSpy recent(&s, &ClientSettings::recentChanged);
    s.load("alice");
    QCOMPARE(s.addContactType(), 1);
    QVERIFY(!s.recommendFriend());
    QCOMPARE(personal.size(), 0);
    QCOMPARE(recent.size(), 0);
}

// Three ways a file can fail to parse. The binary row passes its length, 10, so the leading zero
// bytes are kept in the array.
void TestClientSettings::unreadableFileKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut off") << QByteArray("<settings><chat_style><font_size>30</font_si");
    QTest::newRow("binary") << QByteArray("\x00\x01\x02garbage", 10);
}

// A file that cannot be parsed is moved to settings.xml.bad with its bytes unchanged and nothing
// is taken from it. For the account already in memory the values stay, and the font size remains
// 10 because the truncated 30 is not read.
void TestClientSettings::unreadableFileKeptAside()
{
    QFETCH(QByteArray, content);
    ClientSettings s;
    s.load("alice");
    s.setLastCompanyId("in memory");
    QVERIFY(writeFile(settingsFile("alice"), content));
    s.load("alice");
    QCOMPARE(fileContent(settingsFile("alice") + ".bad"), content);
    QVERIFY(!QFileInfo::exists(settingsFile("alice")));
    QCOMPARE(s.lastCompanyId(), QString("in memory"));
    QCOMPARE(s.chatTextFontSize(), 10);

    // The same file met by another account's sign-in gives that account the defaults.
    QVERIFY(writeFile(settingsFile("bob"), content));
    // bob is a different account from the one in memory, so after the failed load the object holds
    // defaults and lastCompanyId is empty again.
    s.load("bob");
    QVERIFY(s.lastCompanyId().isEmpty());
    QCOMPARE(fileContent(settingsFile("bob") + ".bad"), content);
}

void TestClientSettings::textsXmlCannotCarryAreDropped()
{
    // Peer names and group ids come from the server: one character XML cannot
    // carry must not turn the whole file unreadable at the next sign-in.
    const QChar notXml(0xfffe);
    ClientSettings s;
    s.load("alice");
    s.setChatTextFontSize(14);
    s.insertRecentUsername(QString("bo") + notXml + "b");
    s.setGroupMessageSetting(QString("g") + notXml + "1", 3);
    s.setLastCompanyId(QString("c") + QChar(0x1) + "-9");
    // One expected "dropped" warning for each of the three affected texts; QtTest fails the test
    // if any of them is not emitted.
    for (int i = 0; i < 3; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ClientSettings::save: dropped"));
    s.save("alice");

    ClientSettings fresh;
    fresh.load("alice");
    // The file parsed: no .bad copy. Only the offending character was removed from each text, so
    // "bob", "g1" and "c-9" remain, and the font size shows the rest of the file was read too.
    QVERIFY(!QFileInfo::exists(settingsFile("alice") + ".bad"));
    QCOMPARE(fresh.chatTextFontSize(), 14);
    QCOMPARE(fresh.recentUsername(), QStringList{"bob"});
    QCOMPARE(fresh.groupMessageSetting("g1"), 3);
    QCOMPARE(fresh.lastCompanyId(), QString("c-9"));
}

// No QTRY waits are used, so each check reads the file or loads right after the saves are issued.
void TestClientSettings::backgroundSaves()
{
    ClientSettings s;
    s.load("alice");
    s.setLastCompanyId("c-1");
    s.saveInBackground("alice");
    s.setLastCompanyId("c-2");
    s.saveInBackground("alice");
    // The second object's load must already see c-2, the later of the two background saves.
    ClientSettings reader;
    reader.load("alice");
    QCOMPARE(reader.lastCompanyId(), QString("c-2"));

    s.setLastCompanyId("c-3");
    s.saveInBackground("alice");
    s.setLastCompanyId("c-4");
    // The synchronous c-4 save must remain in the file, so the earlier background c-3 save cannot
    // land after it.
    s.save("alice");
    QVERIFY(fileContent(settingsFile("alice")).contains("<last_company>c-4</last_company>"));

    // The next account, signing in at once, starts from its own file; the
    // save lands in the file of the account it was made for.
    s.setLastCompanyId("c-6");
    s.saveInBackground("alice");
    s.load("zed");
    QVERIFY(s.lastCompanyId().isEmpty());
    // Loading an account with no file does not create one.
    QVERIFY(!QFile::exists(settingsFile("zed")));
    // The background save keeps the account it was made for, so alice's file gets c-6 even though
    // the object has since switched to zed.
    QVERIFY(fileContent(settingsFile("alice")).contains("<last_company>c-6</last_company>"));

    {
        // Destroyed right after the background save; the file is read as soon as the scope closes,
        // with no waiting.
        ClientSettings gone;
        gone.setLastCompanyId("c-5");
        gone.saveInBackground("bob");
    }
    QVERIFY(fileContent(settingsFile("bob")).contains("<last_company>c-5</last_company>"));
}

// The same object signs in as alice, then bob, then alice again; each switch must replace every
// per-account value.
void TestClientSettings::anotherAccountStartsFromDefaults()
{
    ClientSettings s;
    s.load("alice");
    fillFixed(s);
    s.save("alice");

    // bob has no file, so every value returns to its default, collections included.
    s.load("bob");
    QVERIFY(s.recentUsername().isEmpty());
    QCOMPARE(s.groupMessageSetting("g2"), 2);
    QVERIFY(s.lastCompanyId().isEmpty());
    QCOMPARE(s.timeStamp(), quint64(1));
    QCOMPARE(s.addContactType(), 2);
    QCOMPARE(s.chatTextFont(), QString::fromUtf8("宋体"));
    QCOMPARE(s.autoReplyMessages(), defaultReplies);

    s.load("alice");
    QCOMPARE(s.recentUsername(), (QStringList{"bob", "carol"}));
    QCOMPARE(s.lastCompanyId(), QString("c-77"));
    QCOMPARE(s.groupMessageSetting("g2"), 3);

    // Signing in again as the same account keeps what is in memory.
    s.setLastCompanyId("newer");
    // With the file gone, loading the account already in memory changes nothing.
    QFile::remove(settingsFile("alice"));
    s.load("alice");
    QCOMPARE(s.lastCompanyId(), QString("newer"));
}

// Nine rows: each of the three sounds with both switches on, with its own switch off, and with the
// master switch off. Only the first of these plays.
void TestClientSettings::sounds_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<bool>("master");
    QTest::addColumn<bool>("own");
    QTest::addColumn<bool>("played");
    for (const char *which : {"online", "msg", "shake"}) {
        QTest::addRow("%s on", which) << which << true << true << true;
        QTest::addRow("%s own switch off", which) << which << true << false << false;
        QTest::addRow("%s master off", which) << which << false << true << false;
    }
}

// started carries the played file as its first argument, so the test checks both that a sound
// started and which one.
void TestClientSettings::sounds()
{
    QFETCH(QString, which);
    QFETCH(bool, master);
    QFETCH(bool, own);
    QFETCH(bool, played);
    ClientSettings s;
    QSignalSpy started(s.soundPlayer(), &SoundPlayer::started);
    // The default sounds, which the build puts beside the programs.
    QString file;
    s.setPlaySound(master);
    if (which == "online") {
        // The file is read before the switch is set; the bool overloads change only the switch.
        file = s.soundOnline();
        s.setSoundOnline(own);
        s.playSoundOnline();
    } else if (which == "msg") {
        file = s.soundMsg();
        s.setSoundMsg(own);
        s.playSoundMsg();
    } else {
        file = s.soundShake();
        s.setSoundShake(own);
        s.playSoundShake();
    }
    // The default files must exist on disk, since the test plays the real ones.
    QVERIFY2(QFile::exists(file), qPrintable(file));
    QCOMPARE(started.count(), played ? 1 : 0);
    if (played)
        QCOMPARE(started.first().first().toString(), file);
    s.stopPlaySound();
}

// started is counted right after the call while the player thread shows up only later
// (QTRY_VERIFY), so the call returns at once and the back end is built afterwards on another
// thread.
void TestClientSettings::firstSoundOffTheMainThread()
{
    ClientSettings s;
    QVERIFY(!s.soundPlayer()->playerThread());
    QSignalSpy started(s.soundPlayer(), &SoundPlayer::started);
    s.playSoundMsg();
    QCOMPARE(started.count(), 1);
    QTRY_VERIFY(s.soundPlayer()->playerThread());
    // The player lives on a thread other than the test's own.
    QVERIFY(s.soundPlayer()->playerThread() != QThread::currentThread());
    s.stopPlaySound();
}

void TestClientSettings::soundOncePerBurst()
{
    ClientSettings s;
    QSignalSpy started(s.soundPlayer(), &SoundPlayer::started);
    // 20 messages 20 ms apart, each in a turn of its own, as live group
    // messages in separate reads come.
    const int count = 20;
    int played = 0;
    QElapsedTimer burst;
    qint64 spanMs = 0;
    // Twenty timer ticks give nineteen 20 ms gaps, so on an idle machine the burst spans about 380
    // ms from the first call to the last.
    QTimer pace;
    pace.setInterval(20);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        if (played == 0)
            burst.start();
        s.playSoundMsg();
        if (++played == count) {
            spanMs = burst.elapsed();
            pace.stop();
        }
    });
    pace.start();
    QTRY_COMPARE(played, count);
    // Once, unless a loaded machine spread the burst over more than a window.
    QVERIFY(started.count() >= 1);
    // The allowed count grows by one for each full burstMs the burst took, using integer division;
    // a span under burstMs allows a single start.
    QVERIFY2(started.count() <= 1 + spanMs / SoundPlayer::burstMs,
        qPrintable(QStringLiteral("%1 starts in %2 ms").arg(started.count()).arg(spanMs)));
    // Another sound is not held back by this one's burst.
    s.playSoundShake();
    // The shake sound starts at once in the middle of the message burst: the burst window is kept
    // per sound.
    QCOMPARE(started.last().first().toString(), s.soundShake());
    s.stopPlaySound();
}

// The single setters store values quietly; only setChatTextFormat announces, and it does so on
// every call, even when nothing changed.
void TestClientSettings::chatTextFormatAnnouncedEveryTime()
{
    ClientSettings s;
    QSignalSpy spy(&s, &ClientSettings::chatTextFormatChanged);
    s.setChatTextBold(true);
    s.setChatTextFont("Serif");
    // The size is cut toward zero: 13.9 becomes 13 and -2.7 becomes -2.
    s.setChatTextFontSize(13.9);
    QCOMPARE(s.chatTextFontSize(), 13);
    s.setChatTextFontSize(-2.7);
    QCOMPARE(s.chatTextFontSize(), -2);
    QCOMPARE(spy.size(), 0);
    s.setChatTextFormat(true, true, false, "Mono", 11, Qt::red);
    s.setChatTextFormat(true, true, false, "Mono", 11, Qt::red);
    QCOMPARE(spy.size(), 2);
    // Arguments come in the order bold, italic, underline, family, size, colour.
    const QList<QVariant> args = spy.at(1);
    QCOMPARE(args.at(0).toBool(), true);
    QCOMPARE(args.at(1).toBool(), true);
    QCOMPARE(args.at(2).toBool(), false);
    QCOMPARE(args.at(3).toString(), QString("Mono"));
    QCOMPARE(args.at(4).toInt(), 11);
    QCOMPARE(args.at(5).value<QColor>(), QColor(Qt::red));
    QCOMPARE(s.chatTextFont(), QString("Mono"));
    QVERIFY(s.isChatTextItalic());
}

// Only the user's own changes travel to the server; the server's and the
// file's values are stored quietly so they are never sent back.
void TestClientSettings::personalSettings()
{
    ClientSettings s;
    QSignalSpy spy(&s, &ClientSettings::personalSettingsChanged);
    // 2 and true are the defaults, so these calls change nothing and announce nothing.
    s.setAddContactType(2);
    s.setRecommendFriend(true);
    QCOMPARE(spy.size(), 0);

    // A value from the server is stored without being announced, so it is not sent back.
    s.onPersonalSettingsReceived(PersonalSettings{1, false});
    QCOMPARE(spy.size(), 0);
    QCOMPARE(s.addContactType(), 1);

    // A real change announces the whole pair, with recommend-friend still false from the server.
    s.setAddContactType(3);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).value<PersonalSettings>(), (PersonalSettings{3, false}));
    s.setRecommendFriend(true);
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(1).at(0).value<PersonalSettings>(), (PersonalSettings{3, true}));
    // Announces the current pair again even though nothing changed.
    s.onPersonalSettingsChanged();
    QCOMPARE(spy.size(), 3);
    QCOMPARE(spy.at(2).at(0).value<PersonalSettings>(), (PersonalSettings{3, true}));
}

// New names go to the front; an empty name is ignored, and re-inserting the name already in front
// emits nothing.
void TestClientSettings::recentUsernames()
{
    ClientSettings s;
    QSignalSpy spy(&s, &ClientSettings::recentChanged);
    s.insertRecentUsername("");
    QCOMPARE(spy.size(), 0);
    s.insertRecentUsername("c");
    s.insertRecentUsername("b");
    s.insertRecentUsername("a");
    QCOMPARE(s.recentUsername(), (QStringList{"a", "b", "c"}));
    QCOMPARE(spy.size(), 3);
    s.insertRecentUsername("a");
    QCOMPARE(spy.size(), 3);
    // Moving an existing name to the front counts as a change and is announced with that name.
    s.insertRecentUsername("c");
    QCOMPARE(s.recentUsername(), (QStringList{"c", "a", "b"}));
    QCOMPARE(spy.size(), 4);
    QCOMPARE(spy.last().at(0).toString(), QString("c"));
}

// Load keeps the file's repeated "a" as it is.
void TestClientSettings::updateRecentUsernames()
{
    QVERIFY(writeFile(settingsFile("zed"),
        "<settings><recent_usernames><item>a</item>"
        "<item>b</item><item>a</item><item>c</item>"
        "</recent_usernames></settings>"));
    ClientSettings s;
    s.load("zed");
    QCOMPARE(s.recentUsername(), (QStringList{"a", "b", "a", "c"}));
    // From a, b, a, c this leaves a, c: b and the repeated a are gone.
    s.updateRecentUsername({"a"}, {"c"});
    QCOMPARE(s.recentUsername(), (QStringList{"a", "c"}));
    // "A" does not match "a", and the list ends empty.
    s.updateRecentUsername({"A"}, {});
    QVERIFY(s.recentUsername().isEmpty());
}

// 0 is below the current 1 and changes nothing; the largest quint64 is accepted and survives a
// save and load without overflow.
void TestClientSettings::timeStampOnlyGrows()
{
    ClientSettings s;
    s.setTimeStamp(0);
    QCOMPARE(s.timeStamp(), quint64(1));
    s.setTimeStamp(1);
    QCOMPARE(s.timeStamp(), quint64(1));
    s.setTimeStamp(std::numeric_limits<quint64>::max());
    QCOMPARE(s.timeStamp(), std::numeric_limits<quint64>::max());
    s.save("alice");
    ClientSettings reader;
    reader.load("alice");
    QCOMPARE(reader.timeStamp(), std::numeric_limits<quint64>::max());
}

void TestClientSettings::groupMessageSettings()
{
    ClientSettings s;
    // A group never set reports 2, the same value used after collections are cleared.
    QCOMPARE(s.groupMessageSetting("never"), 2);
    s.setGroupMessageSetting("g", 3);
    QCOMPARE(s.groupMessageSetting("g"), 3);
    s.setGroupMessageSetting("g", 1);
    QCOMPARE(s.groupMessageSetting("g"), 1);
}

// Runs with a QCoreApplication and no GUI; the .moc include is needed because the test class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestClientSettings)
#include "tst_clientsettings.moc"
