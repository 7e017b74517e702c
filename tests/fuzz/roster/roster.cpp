// The roster's raw reader promises the items QXmppRosterIq reads from a DOM
// of the same <iq>, built as the stream builds it (attribute values
// normalised, as any XML reader does): where both take the bytes, every item
// must agree.

#include "fuzzsupport.h"
#include "session/fileutils.h"
#include "xmpp/xmpprostermanager.h"

#include <QDomDocument>
#include <QStringList>
#include <QXmppRosterIq.h>

#include <climits>

namespace {

QByteArray describe(const QXmppRosterIq::Item &item)
{
    QStringList groups = item.groups().values();
    groups.sort();
    return QStringList{item.bareJid(), item.name(), QString::number(item.subscriptionType()),
        item.subscriptionStatus(), QString::number(item.isApproved()),
        QString::number(item.isMixChannel()), item.mixParticipantId(),
        groups.join(QLatin1Char(','))}
        .join(QLatin1Char('|'))
        .toUtf8();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = veltofuzz::bytes(data, size);
    QList<QXmppRosterIq::Item> raw;
    const std::atomic<bool> never{false};
    if (!xmpp::QXmppRosterManager::readItems(bytes, never, &raw))
        return 0;
    QDomDocument document;
    const FileUtils::DocumentCaps streamCaps{bytes.size(), INT_MAX, 256};
    if (!FileUtils::parseDocument(
            bytes, &document, "roster", streamCaps, FileUtils::KeepWhitespace))
        return 0;
    QXmppRosterIq iq;
    iq.parse(document.documentElement());
    const QList<QXmppRosterIq::Item> dom = iq.items();
    QByteArray rawSaid;
    for (const QXmppRosterIq::Item &item : raw)
        rawSaid += describe(item) + '\n';
    QByteArray domSaid;
    for (const QXmppRosterIq::Item &item : dom)
        domSaid += describe(item) + '\n';
    veltofuzz::check(rawSaid == domSaid,
        "the raw reader and QXmppRosterIq read the roster otherwise",
        bytes + "\nraw:\n" + rawSaid + "DOM:\n" + domSaid);
    return 0;
}
