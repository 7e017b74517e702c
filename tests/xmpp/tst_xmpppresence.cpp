/*
 * Pins the wire form and the reading of presence stanzas. Data rows give the exact bytes written
 * for each mix of type, status, room item, vCard-update and capability fields, and the fields read
 * back from incoming XML, including numbers and hex that do not parse. Separate cases cover what
 * parsing leaves in the extension list, the depth limit on extensions, the room and capability
 * children, the warnings for unknown type and show strings, and both directions of the two string
 * tables. Rows are built with the presence setters and checked through the wireForm and parsed
 * helpers.
 */
#include "stanzautil.h"
#include "xmpp/xmpppresence.h"

#include <QtTest>

using xmpp::QXmppPresence;
using Status = xmpp::QXmppPresence::Status;

class tst_XmppPresence : public QObject
{
    Q_OBJECT

private slots:
    // The exact bytes of outgoing presences: the status children, then the
    // error, room, vCard-update and capability elements, then <content>.
    void writing_data()
    {
        // Each row pairs a presence built with setters with the one byte string it must give.
        // Attribute quotes are double and empty elements self-close, so any change of order,
        // quoting or escaping fails the row.
        QTest::addColumn<QXmppPresence>("presence");
        QTest::addColumn<QByteArray>("expected");

        // A default presence is an available one with a default status: no type attribute and no
        // children at all.
        QTest::newRow("available") << QXmppPresence() << QByteArray("<presence/>");

        // Online writes no <show> and the empty text writes no <status>, so only the priority 8
        // appears.
        QXmppPresence initial(QXmppPresence::Available, Status(Status::Online, QString(), 8));
        QTest::newRow("priority") << initial
                                  << QByteArray("<presence><priority>8</priority></presence>");

        QXmppPresence stamped(
            QXmppPresence::Available, Status(Status::Away, QStringLiteral("lunch")));
        // The largest quint64, 18446744073709551615, must come out in full: the stamp is written
        // as an unsigned 64-bit number.
        stamped.status().setStamp(std::numeric_limits<quint64>::max());
        QTest::newRow("largest stamp")
            << stamped
            << QByteArray("<presence><show>away</show><status>lunch</status>"
                          "<stamp>18446744073709551615</stamp></presence>");

        QXmppPresence request(QXmppPresence::Subscribe);
        request.setTo(QStringLiteral("bob@corp"));
        // The content is free text: the Chinese characters pass through unchanged and the angle
        // brackets are escaped as entities. The to and type attributes still come before any
        // child.
        request.setContent(QStringLiteral("我是爱丽丝 <hi>"));
        QTest::newRow("subscription request")
            << request
            << QByteArray("<presence to=\"bob@corp\" type=\"subscribe\">"
                          "<content>我是爱丽丝 &lt;hi&gt;</content></presence>");

        // Sets every field at once to fix their order. The attributes come as xml:lang, id, to,
        // from, type. The children come as show, status, a negative priority, stamp, error, the
        // room <x> with its item and status codes, the vCard <x>, the capability <c>, <content>,
        // and extensions last.
        QXmppPresence full(
            QXmppPresence::Unavailable, Status(Status::DND, QStringLiteral("busy"), -5));
        full.setLang(QStringLiteral("en"));
        full.setId(QStringLiteral("p1"));
        full.setTo(QStringLiteral("room@groups.corp"));
        full.setFrom(QStringLiteral("alice@corp/pc"));
        full.status().setStamp(42);
        full.setError(QXmppStanza::Error(QXmppStanza::Error::Auth, QXmppStanza::Error::Forbidden));
        QXmppMucItem item;
        item.setNick(QStringLiteral("alice"));
        item.setRole(QXmppMucItem::ModeratorRole);
        full.setMucItem(item);
        full.setMucStatusCodes({110, 201});
        full.setVCardUpdateType(QXmppPresence::VCardUpdateValidPhoto);
        // The photo hash is stored as raw bytes and written as lower-case hex, so the two bytes
        // made by fromHex come back as the four characters in the expected text.
        full.setPhotoHash(QByteArray::fromHex("0aff"));
        full.setCapabilityHash(QStringLiteral("sha-1"));
        full.setCapabilityNode(QStringLiteral("http://velto"));
        // The capability ver is set as raw bytes and comes out base64-encoded in the ver
        // attribute.
        full.setCapabilityVer(QByteArray("ver"));
        full.setContent(QStringLiteral("c"));
        full.setExtensions({QXmppElement(elementOf("<ext xmlns='urn:e'/>"))});
        QTest::newRow("every field")
            << full
            << QByteArray(
                   "<presence xml:lang=\"en\" id=\"p1\" to=\"room@groups.corp\" "
                   "from=\"alice@corp/pc\" type=\"unavailable\"><show>dnd</show>"
                   "<status>busy</status><priority>-5</priority><stamp>42</stamp>"
                   "<error type=\"auth\"><forbidden xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
                   "</error><x xmlns=\"http://jabber.org/protocol/muc#user\">"
                   "<item nick=\"alice\" role=\"moderator\"/><status code=\"110\"/>"
                   "<status code=\"201\"/></x><x xmlns=\"vcard-temp:x:update\">"
                   "<photo>0aff</photo></x><c xmlns=\"http://jabber.org/protocol/caps\" "
                   "hash=\"sha-1\" node=\"http://velto\" ver=\"dmVy\"/><content>c</content>"
                   "<ext xmlns=\"urn:e\"/></presence>");

        QXmppPresence noPhoto;
        noPhoto.setVCardUpdateType(QXmppPresence::VCardUpdateNoPhoto);
        QTest::newRow("no photo")
            << noPhoto
            << QByteArray("<presence><x xmlns=\"vcard-temp:x:update\"><photo/></x></presence>");

        QXmppPresence notReady;
        notReady.setVCardUpdateType(QXmppPresence::VCardUpdateNotReady);
        // NotReady writes an empty update <x> and no <photo>, so a hash set next to it is left out
        // entirely.
        notReady.setPhotoHash("ignored");
        QTest::newRow("not ready")
            << notReady << QByteArray("<presence><x xmlns=\"vcard-temp:x:update\"/></presence>");

        // Without a ver no <c> element is written, even with node and hash set.
        QXmppPresence partialCaps;
        partialCaps.setCapabilityNode(QStringLiteral("n"));
        partialCaps.setCapabilityHash(QStringLiteral("sha-1"));
        QTest::newRow("caps need all three") << partialCaps << QByteArray("<presence/>");

        // Type and show are independent: a probe still carries <show>chat</show>.
        QXmppPresence chat(QXmppPresence::Probe, Status(Status::Chat));
        QTest::newRow("probe chat")
            << chat << QByteArray("<presence type=\"probe\"><show>chat</show></presence>");

        // Offline writes no <show> and a zero priority is not written, so this presence is as bare
        // as the default one.
        QXmppPresence offline(QXmppPresence::Available, Status(Status::Offline, QString(), 0));
        QTest::newRow("offline shows nothing") << offline << QByteArray("<presence/>");
    }
    void writing()
    {
        QFETCH(QXmppPresence, presence);
        QFETCH(QByteArray, expected);
        // wireForm's result is compared byte for byte with the row.
        QCOMPARE(wireForm(presence), expected);
    }

    // What presence tracking, the caches and the session read from incoming
    // presences.
    void reading_data()
    {
        // Enum values are held as int here and compared as int in reading(), so one table can hold
        // the values of the presence type, the status type and the vCard-update type.
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("statusType");
        QTest::addColumn<QString>("statusText");
        QTest::addColumn<int>("priority");
        QTest::addColumn<int>("vCardUpdateType");
        QTest::addColumn<QByteArray>("photoHash");
        QTest::addColumn<QString>("content");

        // An unavailable presence with no <show> still reads as Online. The status type comes from
        // <show>, not from the presence type.
        QTest::newRow("unavailable without show is online")
            << QByteArray("<presence type='unavailable'/>") << int(QXmppPresence::Unavailable)
            << int(Status::Online) << "" << 0 << 0 << QByteArray() << "";
        // xa maps to XA, the status text keeps its non-ASCII characters, and a negative priority
        // is read as it stands.
        QTest::newRow("status children")
            << QByteArray("<presence><show>xa</show><status>away 中文</status>"
                          "<priority>-3</priority></presence>")
            << int(QXmppPresence::Available) << int(Status::XA) << "away 中文" << -3 << 0
            << QByteArray() << "";
        // An empty <photo/> means NoPhoto with an empty hash. A missing <photo> (the row after
        // next) means NotReady instead.
        QTest::newRow("empty photo")
            << QByteArray("<presence><x xmlns='vcard-temp:x:update'><photo/></x></presence>")
            << int(QXmppPresence::Available) << int(Status::Online) << "" << 0
            << int(QXmppPresence::VCardUpdateNoPhoto) << QByteArray() << "";
        // The hex is read case-insensitively: 0AfF gives the same two bytes that the writing rows
        // produce from lower-case hex.
        QTest::newRow("photo hash")
            << QByteArray(
                   "<presence><x xmlns='vcard-temp:x:update'><photo>0AfF</photo></x></presence>")
            << int(QXmppPresence::Available) << int(Status::Online) << "" << 0
            << int(QXmppPresence::VCardUpdateValidPhoto) << QByteArray::fromHex("0aff") << "";
        QTest::newRow("no photo element")
            << QByteArray("<presence><x xmlns='vcard-temp:x:update'/></presence>")
            << int(QXmppPresence::Available) << int(Status::Online) << "" << 0
            << int(QXmppPresence::VCardUpdateNotReady) << QByteArray() << "";
        // <content> is found by its local name, whatever namespace it declares.
        QTest::newRow("content in any namespace")
            << QByteArray("<presence type='subscribe'><content xmlns='urn:whatever'>加我</content>"
                          "</presence>")
            << int(QXmppPresence::Subscribe) << int(Status::Online) << "" << 0 << 0 << QByteArray()
            << "加我";
        // Twenty digits do not fit the priority, which then reads as 0 and not as some cut-off
        // value.
        QTest::newRow("huge priority reads 0")
            << QByteArray("<presence type='subscribed'><priority>99999999999999999999</priority>"
                          "</presence>")
            << int(QXmppPresence::Subscribed) << int(Status::Online) << "" << 0 << 0 << QByteArray()
            << "";
        // Priority text that is not a number also reads as 0.
        QTest::newRow("priority not a number")
            << QByteArray("<presence type='unsubscribe'><priority>high</priority></presence>")
            << int(QXmppPresence::Unsubscribe) << int(Status::Online) << "" << 0 << 0
            << QByteArray() << "";
        // A <photo> of non-hex characters gives an empty hash and, with it, NoPhoto rather than
        // ValidPhoto.
        QTest::newRow("photo of non-hex characters")
            << QByteArray("<presence type='unsubscribed'><x xmlns='vcard-temp:x:update'>"
                          "<photo>zz</photo></x></presence>")
            << int(QXmppPresence::Unsubscribed) << int(Status::Online) << "" << 0
            << int(QXmppPresence::VCardUpdateNoPhoto) << QByteArray() << "";
    }
    void reading()
    {
        QFETCH(QByteArray, xml);
        const QXmppPresence presence = parsed<QXmppPresence>(xml);
        QTEST(int(presence.type()), "type");
        QTEST(int(presence.status().type()), "statusType");
        QTEST(presence.status().statusText(), "statusText");
        QTEST(presence.status().priority(), "priority");
        QTEST(int(presence.vCardUpdateType()), "vCardUpdateType");
        QTEST(presence.photoHash(), "photoHash");
        QTEST(presence.content(), "content");
        // No row carries a <stamp>, and a received one is never read (see the next case), so the
        // stamp is 0 after every parse.
        QCOMPARE(presence.status().stamp(), quint64(0));
    }

    // A received <stamp> is not read: the status stamp stays 0 and the
    // element is kept among the extensions with the other unknown children.
    void receivedStampIsAnExtension()
    {
        // The <error> child is taken as the stanza error and leaves the list. Only <stamp> and
        // <unknown> remain, in document order.
        const QXmppPresence presence = parsed<QXmppPresence>(
            "<presence><show>away</show><stamp>123</stamp><error type='cancel'/>"
            "<unknown xmlns='urn:u'/></presence>");
        QCOMPARE(presence.status().stamp(), quint64(0));
        const QXmppElementList list = presence.extensions();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).tagName(), QStringLiteral("stamp"));
        // The stamp element keeps its text, so the value is still reachable through the extension
        // list.
        QCOMPARE(list.at(0).value(), QStringLiteral("123"));
        QCOMPARE(list.at(1).tagName(), QStringLiteral("unknown"));
    }

    // As for messages: an absurdly deep extension is dropped, not copied.
    void deeplyNestedExtensionDropped()
    {
        // The warning must appear exactly as written or QTest fails the case. It names both the
        // element and the 128-level limit.
        QTest::ignoreMessage(QtWarningMsg,
            "QXmppPresence::parse: dropped a <deep> nested more than 128 levels deep");
        const QXmppPresence presence = parsed<QXmppPresence>(
            "<presence><show>dnd</show>" + nested("deep", "urn:deep", 20000) + "</presence>");
        // Only the over-deep extension is lost: the <show> before it is still read as DND.
        QCOMPARE(presence.status().type(), Status::DND);
        QVERIFY(presence.extensions().isEmpty());
    }

    // Room presences and entity capabilities, as the library has them.
    void roomAndCapabilities()
    {
        const QXmppPresence presence = parsed<QXmppPresence>(
            "<presence from='room@groups.corp/bob'>"
            "<x xmlns='http://jabber.org/protocol/muc#user'><item affiliation='member' "
            "jid='bob@corp/pc' role='participant'/><status code='110'/><status code='x'/></x>"
            "<c xmlns='http://jabber.org/protocol/caps' hash='sha-1' node='http://n' "
            "ver='dmVy' ext='a  b '/></presence>");
        // The room item's jid and affiliation are read from the muc#user <x>.
        QCOMPARE(presence.mucItem().jid(), QStringLiteral("bob@corp/pc"));
        QCOMPARE(presence.mucItem().affiliation(), QXmppMucItem::MemberAffiliation);
        // A status code that is not a number reads as 0 rather than being skipped, so the list
        // keeps one entry per <status>: 110, then 0.
        QCOMPARE(presence.mucStatusCodes(), QList<int>({110, 0}));
        QCOMPARE(presence.capabilityHash(), QStringLiteral("sha-1"));
        QCOMPARE(presence.capabilityNode(), QStringLiteral("http://n"));
        QCOMPARE(presence.capabilityVer(), QByteArray("ver"));
        // The ext attribute is split on whitespace with empty parts dropped, so 'a  b ' gives
        // exactly two names.
        QCOMPARE(presence.capabilityExt(), QStringList({"a", "b"}));
        // The room <x> and the capability <c> are taken into their own fields and do not appear
        // again as extensions.
        QVERIFY(presence.extensions().isEmpty());
    }

    // Unknown type and show strings are logged and replaced, never rejected.
    void unknownStrings()
    {
        // The unknown type is quoted literally in the warning, format-like characters included.
        QTest::ignoreMessage(
            QtWarningMsg, "QXmppPresence::setTypeFromStr() invalid input string type: %s%n");
        QTest::ignoreMessage(QtWarningMsg,
            "QXmppPresence::Status::setTypeFromStr() invalid input string type offline");
        // An unknown type string becomes Error. The show offline, which the read table has no
        // entry for, becomes Online. Both are logged and the stanza is still read.
        const QXmppPresence presence =
            parsed<QXmppPresence>("<presence type='%s%n'><show>offline</show></presence>");
        QCOMPARE(presence.type(), QXmppPresence::Error);
        QCOMPARE(presence.status().type(), Status::Online);

        // Out-of-range values 99 and -2 are written as nothing. Neither a type attribute nor a
        // <show> appears, and each getter logs its warning.
        QXmppPresence invalid(QXmppPresence::Type(99));
        invalid.status().setType(Status::Type(-2));
        QTest::ignoreMessage(QtWarningMsg, "QXmppPresence::getTypeStr() invalid type 99");
        QTest::ignoreMessage(QtWarningMsg, "QXmppPresence::Status::getTypeStr() invalid type -2");
        QCOMPARE(wireForm(invalid), QByteArray("<presence/>"));
    }

    // The two tables of type strings, both ways.
    void typeStrings_data()
    {
        QTest::addColumn<QString>("str");
        QTest::addColumn<int>("type");
        QTest::newRow("error") << "error" << int(QXmppPresence::Error);
        // Available has the empty string both ways, which is why an available presence is written
        // without a type attribute.
        QTest::newRow("available") << "" << int(QXmppPresence::Available);
        QTest::newRow("unavailable") << "unavailable" << int(QXmppPresence::Unavailable);
        QTest::newRow("subscribe") << "subscribe" << int(QXmppPresence::Subscribe);
        QTest::newRow("subscribed") << "subscribed" << int(QXmppPresence::Subscribed);
        QTest::newRow("unsubscribe") << "unsubscribe" << int(QXmppPresence::Unsubscribe);
        QTest::newRow("unsubscribed") << "unsubscribed" << int(QXmppPresence::Unsubscribed);
        QTest::newRow("probe") << "probe" << int(QXmppPresence::Probe);
    }
    void typeStrings()
    {
        QFETCH(QString, str);
        QFETCH(int, type);
        // Starting from Probe, every row but the last has to change the type, so a setter that
        // left the type alone could not pass.
        QXmppPresence presence(QXmppPresence::Probe);
        presence.setTypeFromStr(str);
        QCOMPARE(int(presence.type()), type);
        QCOMPARE(presence.getTypeStr(), str);
    }

    void showStrings_data()
    {
        QTest::addColumn<QString>("str");
        QTest::addColumn<int>("type");
        // Online also maps to the empty string. Offline has no entry, which is why showStrings
        // starts from it.
        QTest::newRow("online") << "" << int(Status::Online);
        QTest::newRow("away") << "away" << int(Status::Away);
        QTest::newRow("xa") << "xa" << int(Status::XA);
        QTest::newRow("dnd") << "dnd" << int(Status::DND);
        QTest::newRow("chat") << "chat" << int(Status::Chat);
    }
    void showStrings()
    {
        QFETCH(QString, str);
        QFETCH(int, type);
        // Offline is not in the table, so every row has to change the type to pass.
        Status status(Status::Offline);
        status.setTypeFromStr(str);
        QCOMPARE(int(status.type()), type);
        QCOMPARE(status.getTypeStr(), str);
    }
};

QTEST_GUILESS_MAIN(tst_XmppPresence)
#include "tst_xmpppresence.moc"
