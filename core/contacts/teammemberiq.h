#ifndef VELTO_CONTACTS_TEAMMEMBERIQ_H
#define VELTO_CONTACTS_TEAMMEMBERIQ_H

#include "contacts/teamxml.h"

#include <QMap>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QXmppIq.h>

#include <atomic>

// The readers of group and room lists that work on bytes, on any thread.
namespace TeamReader {

// Moves on to the next child element of that name, skipping the others;
// false at the end of the current element.
inline bool enterChild(QXmlStreamReader &reader, QLatin1String name)
{
    while (reader.readNextStartElement()) {
        if (reader.name() == name)
            return true;
        reader.skipCurrentElement();
    }
    return false;
}

// The attribute of the current start element; empty when missing.
inline QString attribute(const QXmlStreamReader &reader, QLatin1String name)
{
    return reader.attributes().value(name).toString();
}

} // namespace TeamReader

// What a member reply lists, as a plain record that any thread may build: a
// QXmppIq may only be made on the main thread, since its constructor draws
// from QXmpp's id counter, which is not thread-safe.
template<class MemberRole>
struct TeamMemberLists
{
    QMap<QString, QList<TeamMemberData<MemberRole>>> members;
    QStringList jids;
    QMap<QString, QString> subjects;
    QStringList presenceJids;

    void clear()
    {
        members.clear();
        jids.clear();
        subjects.clear();
        presenceJids.clear();
    }
};

// The member lists of listed groups or rooms: the request names them, the
// reply carries, per group or room, its name and its members with their
// roles and the full JIDs under which they are online. Roles gives the role
// enum and its wire words; GroupMemberIq and RoomMemberIq add their
// namespace and element names.
//
// A reply may list tens of thousands of members, so it is read from its
// bytes with a stream reader that can be told to stop between groups and
// members (readLists, which builds no IQ); the DOM form only feeds the same
// reader.
template<class Roles>
class TeamMemberIq : public QXmppIq, public Roles
{
public:
    using MemberRole = typename Roles::MemberRole;
    using MemberData = TeamMemberData<MemberRole>;
    using Members = QMap<QString, QList<MemberData>>;
    using Lists = TeamMemberLists<MemberRole>;

    QMap<QString, QList<MemberData>> members() const { return m_lists.members; }
    QStringList jids() const { return m_lists.jids; }
    void setJids(const QStringList &jids) { m_lists.jids = jids; }
    QMap<QString, QString> subjects() const { return m_lists.subjects; }
    QStringList memberPresenceJids() const { return m_lists.presenceJids; }
    bool hasMembers() const { return !m_lists.members.isEmpty(); }

    void clear() { m_lists.clear(); }

    // Reads a reply from the bytes of its whole <iq>, as readLists() does,
    // and takes its envelope.
    bool parseInThread(const QByteArray &iqXml, const std::atomic<bool> &stop)
    {
        clear();
        QXmlStreamReader reader(iqXml);
        if (!reader.readNextStartElement())
            return false;
        readEnvelope(reader);
        return readBody(reader, stop, m_container, m_item, &m_lists);
    }

protected:
    // Reads the lists of a reply from the bytes of its whole <iq>, on any
    // thread; container and item are the subclass's element names. The stop
    // flag is read before each group and each member; once it is set nothing
    // more is read and the lists are left empty. False when the reply is not
    // well-formed (the lists are then left empty too).
    static bool readLists(const QByteArray &iqXml, const std::atomic<bool> &stop,
        const char *container, const char *item, Lists *lists)
    {
        lists->clear();
        QXmlStreamReader reader(iqXml);
        if (!reader.readNextStartElement())
            return false;
        return readBody(reader, stop, container, item, lists);
    }

    TeamMemberIq(const QString &to, const char *ns, const char *container, const char *item)
        : QXmppIq(QXmppIq::Get)
        , m_ns(ns)
        , m_container(container)
        , m_item(item)
    {
        setTo(to);
    }

    void parseElementFromChild(const QDomElement &element) override
    {
        const std::atomic<bool> never{false};
        parseInThread(TeamXml::toBytes(element), never);
    }

    void toXmlElementFromChild(QXmlStreamWriter *writer) const override
    {
        if (type() != QXmppIq::Get)
            return;
        TeamXml::writeQueryStart(writer, m_ns);
        TeamXml::writeJidList(
            writer, QLatin1String(m_container), QLatin1String(m_item), m_lists.jids);
        writer->writeEndElement();
    }

private:
    static bool readBody(QXmlStreamReader &reader, const std::atomic<bool> &stop,
        const char *container, const char *item, Lists *lists)
    {
        if (TeamReader::enterChild(reader, QLatin1String("query"))
            && TeamReader::enterChild(reader, QLatin1String(container))) {
            while (!stop.load(std::memory_order_relaxed) && reader.readNextStartElement()) {
                if (reader.name() == QLatin1String(item))
                    readItem(reader, stop, lists);
                else
                    reader.skipCurrentElement();
            }
        }
        if (stop.load(std::memory_order_relaxed) || reader.hasError()) {
            lists->clear();
            return !reader.hasError();
        }
        return true;
    }

    // The envelope of a reply read from bytes: what QXmppIq::parse reads of
    // a DOM.
    void readEnvelope(const QXmlStreamReader &reader)
    {
        setId(TeamReader::attribute(reader, QLatin1String("id")));
        setFrom(TeamReader::attribute(reader, QLatin1String("from")));
        setTo(TeamReader::attribute(reader, QLatin1String("to")));
        const QString kind = TeamReader::attribute(reader, QLatin1String("type"));
        if (kind == QLatin1String("error"))
            setType(QXmppIq::Error);
        else if (kind == QLatin1String("set"))
            setType(QXmppIq::Set);
        else if (kind == QLatin1String("result"))
            setType(QXmppIq::Result);
        else
            setType(QXmppIq::Get);
    }

    static void readItem(QXmlStreamReader &reader, const std::atomic<bool> &stop, Lists *lists)
    {
        const QString jid = TeamReader::attribute(reader, QLatin1String("jid"));
        lists->jids.append(jid);
        lists->subjects.insert(jid, TeamReader::attribute(reader, QLatin1String("name")));
        QList<MemberData> members;
        while (!stop.load(std::memory_order_relaxed) && reader.readNextStartElement()) {
            if (reader.name() != QLatin1String("member")) {
                reader.skipCurrentElement();
                continue;
            }
            members.append(MemberData(TeamReader::attribute(reader, QLatin1String("jid")),
                TeamReader::attribute(reader, QLatin1String("nickname")),
                Roles::strToMemberRole(TeamReader::attribute(reader, QLatin1String("role")))));
            if (TeamReader::attribute(reader, QLatin1String("presence")) != QLatin1String("true")) {
                reader.skipCurrentElement();
                continue;
            }
            if (!TeamReader::enterChild(reader, QLatin1String("presences")))
                continue; // at </member> already
            while (reader.readNextStartElement()) {
                if (reader.name() == QLatin1String("presence"))
                    lists->presenceJids.append(
                        reader.readElementText(QXmlStreamReader::IncludeChildElements));
                else
                    reader.skipCurrentElement();
            }
            // From </presences> on to </member>.
            reader.skipCurrentElement();
        }
        lists->members.insert(jid, members);
    }

    Lists m_lists;
    const char *m_ns;
    const char *m_container;
    const char *m_item;
};

#endif // VELTO_CONTACTS_TEAMMEMBERIQ_H
