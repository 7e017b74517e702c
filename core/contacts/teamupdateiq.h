#ifndef VELTO_CONTACTS_TEAMUPDATEIQ_H
#define VELTO_CONTACTS_TEAMUPDATEIQ_H

#include "contacts/teamxml.h"

#include <QMap>
#include <QPair>
#include <QStringList>
#include <QXmlStreamWriter>
#include <QXmppIq.h>

// Changes to groups or rooms: the user's requests (destroy, rename, add or
// remove members, give the owner role) and the server's pushes (destroyed,
// renamed, member list changed). Groups and rooms differ in two points of
// form only: a group rename carries the description as a child element (and
// a push reads it back), and room member changes name their kind ("add",
// "remove", "update") on each member and "update" on the room.
template<class Roles>
class TeamUpdateIq : public QXmppIq, public Roles
{
public:
    using MemberRole = typename Roles::MemberRole;
    using MemberData = TeamMemberData<MemberRole>;
    using Infos = QMap<QString, QPair<QString, QString>>;

    enum UpdateType {
        ChangeData = 0,
        AddMember = 1,
        RemoveMember = 2,
        Destroy = 4,
        MemberUpdated = 5,
        TransferOwner = 6
    };

    // The last setter called decides the form written.
    void setDestroy(const QString &jid)
    {
        m_updateType = Destroy;
        m_destroyJids.append(jid);
        m_destroyJids.removeDuplicates();
    }
    void setChangeData(const QString &jid, const QString &name, const QString &description)
    {
        m_updateType = ChangeData;
        m_changeData.insert(jid, qMakePair(name, description));
    }
    void addMember(const QString &memberJid, const QString &jid)
    {
        appendMemberData(AddMember, jid, MemberData(memberJid, QString(), MemberRole(1)));
    }
    void removeMember(const QString &memberJid, const QString &jid)
    {
        appendMemberData(RemoveMember, jid, MemberData(memberJid, QString(), MemberRole(0)));
    }
    void setTransferOwner(const QString &memberJid, const QString &jid)
    {
        appendMemberData(TransferOwner, jid, MemberData(memberJid, QString(), MemberRole(3)));
    }

    int updateType() const { return m_updateType; }
    QMap<QString, QList<MemberData>> members() const { return m_members; }
    Infos changeData() const { return m_changeData; }
    QStringList destroyedJids() const { return m_destroyJids; }
    QStringList memberUpdatedJids() const { return m_memberUpdatedJids; }
    Infos updatedInfos() const { return m_updatedInfos; }

protected:
    enum Form { GroupForm, RoomForm };

    // Appends to the changes of the group or room jid, creating its list.
    void appendMemberData(UpdateType kind, const QString &jid, const MemberData &member)
    {
        m_updateType = kind;
        m_members[jid].append(member);
    }

    TeamUpdateIq(
        const QString &to, const char *ns, const char *container, const char *item, Form form)
        : QXmppIq(QXmppIq::Set)
        , m_ns(ns)
        , m_container(container)
        , m_item(item)
        , m_form(form)
    {
        setTo(to);
    }

    // A push: one IQ may destroy some and rename others.
    void parseElementFromChild(const QDomElement &iq) override
    {
        m_destroyJids.clear();
        m_memberUpdatedJids.clear();
        m_updatedInfos.clear();
        const QDomElement items = TeamXml::itemsOf(iq, QLatin1String(m_container));
        const QString itemName = QLatin1String(m_item);
        for (QDomElement item = items.firstChildElement(itemName); !item.isNull();
             item = item.nextSiblingElement(itemName)) {
            const QString jid = item.attribute(QStringLiteral("jid"));
            if (!item.hasAttribute(QStringLiteral("type")))
                continue;
            const QString kind = item.attribute(QStringLiteral("type"));
            if (kind == QLatin1String("destroyed")) {
                m_updateType = Destroy;
                m_destroyJids.append(jid);
            } else if (kind == QLatin1String("memberupdated")) {
                m_updateType = MemberUpdated;
                m_memberUpdatedJids.append(jid);
            } else if (kind == QLatin1String("updated")) {
                m_updateType = ChangeData;
                m_updatedInfos.insert(jid,
                    qMakePair(item.attribute(QStringLiteral("name")),
                        m_form == GroupForm
                            ? TeamXml::childText(item, QStringLiteral("description"))
                            : QString()));
            }
        }
    }

    // Only a set IQ has a query; the last setter's kind decides the form.
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override
    {
        if (type() != QXmppIq::Set)
            return;
        TeamXml::writeQueryStart(writer, m_ns);
        writer->writeStartElement(QLatin1String(m_container));
        if (m_updateType == Destroy)
            writeDestroyItems(writer);
        else if (m_updateType == ChangeData)
            writeRenameItems(writer);
        else
            writeMemberItems(writer);
        writer->writeEndElement();
        writer->writeEndElement();
    }

private:
    void writeDestroyItems(QXmlStreamWriter *writer) const
    {
        for (const QString &jid : m_destroyJids) {
            writer->writeStartElement(QLatin1String(m_item));
            writer->writeAttribute(QStringLiteral("jid"), jid);
            writer->writeAttribute(QStringLiteral("type"), QStringLiteral("destroy"));
            writer->writeEndElement();
        }
    }

    // In ascending JID order.
    void writeRenameItems(QXmlStreamWriter *writer) const
    {
        for (auto it = m_changeData.cbegin(); it != m_changeData.cend(); ++it) {
            writer->writeStartElement(QLatin1String(m_item));
            writer->writeAttribute(QStringLiteral("jid"), it.key());
            writer->writeAttribute(QStringLiteral("type"), QStringLiteral("update"));
            writer->writeAttribute(QStringLiteral("name"), it.value().first);
            if (m_form == GroupForm)
                writer->writeTextElement(QStringLiteral("description"), it.value().second);
            writer->writeEndElement();
        }
    }

    // One item per JID in ascending order, holding its members in the order
    // they were added.
    void writeMemberItems(QXmlStreamWriter *writer) const
    {
        for (auto it = m_members.cbegin(); it != m_members.cend(); ++it) {
            writer->writeStartElement(QLatin1String(m_item));
            writer->writeAttribute(QStringLiteral("jid"), it.key());
            if (m_form == RoomForm)
                writer->writeAttribute(QStringLiteral("type"), QStringLiteral("update"));
            for (const MemberData &member : it.value())
                writeMember(writer, member, m_form == RoomForm);
            writer->writeEndElement();
        }
    }

    // One <member/>: "jid", the change kind when withChange (rooms say
    // "update", "add" or "remove"), "role" unless the role is 4, and
    // "nickname" when there is one.
    static void writeMember(QXmlStreamWriter *writer, const MemberData &member, bool withChange)
    {
        writer->writeStartElement(QStringLiteral("member"));
        writer->writeAttribute(QStringLiteral("jid"), member.jid);
        const int role = int(member.role);
        if (withChange) {
            if (role == 4)
                writer->writeAttribute(QStringLiteral("type"), QStringLiteral("update"));
            else if (role == 1)
                writer->writeAttribute(QStringLiteral("type"), QStringLiteral("add"));
            else if (role == 0)
                writer->writeAttribute(QStringLiteral("type"), QStringLiteral("remove"));
        }
        if (role != 4)
            writer->writeAttribute(QStringLiteral("role"), Roles::memberRoleToStr(member.role));
        if (!member.nickname.isEmpty())
            writer->writeAttribute(QStringLiteral("nickname"), member.nickname);
        writer->writeEndElement();
    }

    QMap<QString, QList<MemberData>> m_members;
    int m_updateType = ChangeData;
    QStringList m_destroyJids;
    QStringList m_memberUpdatedJids;
    Infos m_changeData;
    Infos m_updatedInfos;
    const char *m_ns;
    const char *m_container;
    const char *m_item;
    Form m_form;
};

#endif // VELTO_CONTACTS_TEAMUPDATEIQ_H
