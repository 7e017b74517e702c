#ifndef VELTO_CONTACTS_TEAMMEMBERIQ_H
#define VELTO_CONTACTS_TEAMMEMBERIQ_H

#include "contacts/teamxml.h"

#include <QMap>
#include <QStringList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QXmppIq.h>

#include <atomic>

// The member lists of listed groups or rooms: the request names them, the
// reply carries, per group or room, its name and its members with their
// roles and the full JIDs under which they are online. Roles gives the role
// enum and its wire words; GroupMemberIq and RoomMemberIq add their
// namespace and element names.
//
// A reply may list tens of thousands of members, so it is read from its
// bytes with a stream reader that can be told to stop between groups and
// members (parseInThread); the DOM form only feeds the same reader.
template<class Roles>
class TeamMemberIq : public QXmppIq, public Roles
{
public:
    using MemberRole = typename Roles::MemberRole;
    using MemberData = TeamMemberData<MemberRole>;
    using Members = QMap<QString, QList<MemberData>>;

    QMap<QString, QList<MemberData>> members() const { return m_members; }
    QStringList jids() const { return m_jids; }
    void setJids(const QStringList &jids) { m_jids = jids; }
    QMap<QString, QString> subjects() const { return m_subjects; }
    QStringList memberPresenceJids() const { return m_presenceJids; }
    bool hasMembers() const { return !m_members.isEmpty(); }

    void clear()
    {
        m_members.clear();
        m_jids.clear();
        m_subjects.clear();
        m_presenceJids.clear();
    }

    // Reads a reply from the bytes of its whole <iq>. The stop flag is read
    // before each group and each member; once it is set nothing more is read
    // and the IQ is left empty. False when the reply is not well-formed (it
    // is then left empty too).
    bool parseInThread(const QByteArray &iqXml, const std::atomic<bool> &stop)
    {
        clear();
        QXmlStreamReader reader(iqXml);
        if (!reader.readNextStartElement())
            return false;
        readEnvelope(reader);
        if (enterChild(reader, QLatin1String("query"))
            && enterChild(reader, QLatin1String(m_container))) {
            while (!stop.load(std::memory_order_relaxed) && reader.readNextStartElement()) {
                if (reader.name() == QLatin1String(m_item))
                    readItem(reader, stop);
                else
                    reader.skipCurrentElement();
            }
        }
        if (stop.load(std::memory_order_relaxed) || reader.hasError()) {
            clear();
            return !reader.hasError();
        }
        return true;
    }

protected:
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
        TeamXml::writeJidList(writer, QLatin1String(m_container), QLatin1String(m_item), m_jids);
        writer->writeEndElement();
    }

private:
    static bool enterChild(QXmlStreamReader &reader, QLatin1String name)
    {
        while (reader.readNextStartElement()) {
            if (reader.name() == name)
                return true;
            reader.skipCurrentElement();
        }
        return false;
    }

    static QString attribute(const QXmlStreamReader &reader, QLatin1String name)
    {
        return reader.attributes().value(name).toString();
    }

    // The envelope of a reply read from bytes: what QXmppIq::parse reads of
    // a DOM.
    void readEnvelope(const QXmlStreamReader &reader)
    {
        setId(attribute(reader, QLatin1String("id")));
        setFrom(attribute(reader, QLatin1String("from")));
        setTo(attribute(reader, QLatin1String("to")));
        const QString kind = attribute(reader, QLatin1String("type"));
        if (kind == QLatin1String("error"))
            setType(QXmppIq::Error);
        else if (kind == QLatin1String("set"))
            setType(QXmppIq::Set);
        else if (kind == QLatin1String("result"))
            setType(QXmppIq::Result);
        else
            setType(QXmppIq::Get);
    }

    void readItem(QXmlStreamReader &reader, const std::atomic<bool> &stop)
    {
        const QString jid = attribute(reader, QLatin1String("jid"));
        m_jids.append(jid);
        m_subjects.insert(jid, attribute(reader, QLatin1String("name")));
        QList<MemberData> members;
        while (!stop.load(std::memory_order_relaxed) && reader.readNextStartElement()) {
            if (reader.name() != QLatin1String("member")) {
                reader.skipCurrentElement();
                continue;
            }
            members.append(MemberData(attribute(reader, QLatin1String("jid")),
                attribute(reader, QLatin1String("nickname")),
                Roles::strToMemberRole(attribute(reader, QLatin1String("role")))));
            if (attribute(reader, QLatin1String("presence")) != QLatin1String("true")) {
                reader.skipCurrentElement();
                continue;
            }
            if (!enterChild(reader, QLatin1String("presences")))
                continue; // at </member> already
            while (reader.readNextStartElement()) {
                if (reader.name() == QLatin1String("presence"))
                    m_presenceJids.append(
                        reader.readElementText(QXmlStreamReader::IncludeChildElements));
                else
                    reader.skipCurrentElement();
            }
            // From </presences> on to </member>.
            reader.skipCurrentElement();
        }
        m_members.insert(jid, members);
    }

    QMap<QString, QList<MemberData>> m_members;
    QStringList m_jids;
    QMap<QString, QString> m_subjects;
    QStringList m_presenceJids;
    const char *m_ns;
    const char *m_container;
    const char *m_item;
};

#endif // VELTO_CONTACTS_TEAMMEMBERIQ_H
