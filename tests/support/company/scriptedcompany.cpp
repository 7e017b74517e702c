/*
 * Fakes a company's backend on a FakeServer. CompanyPlan reads sizes and behaviour from a JSON
 * object or from "--key value" arguments. ScriptedCompany registers one get handler per namespace,
 * and each handler builds its payload from the plan alone. answer() counts and signals every
 * request, then answers it according to the plan's unanswered, held and delay lists: it drops it,
 * sends it at once, queues it for release(), or sends it after a timer. install() must run before
 * any request, since the handlers use the server pointer it stores.
 */
#include "scriptedcompany.h"

#include "../picturebytes.h"
#include "fakeserver.h"
#include "orgchartgenerator.h"

#include <QDateTime>
#include <QJsonArray>
#include <QPointer>
#include <QTimer>

namespace {

// The only company id that companyInfoPayload answers for; the chart and the worker cards carry it
// too.
const char companyId[] = "c1";
const char companyName[] = "示例科技有限公司";
// Every roster item is put in this one group.
const char rosterGroup[] = "Contacts";
// A 1x1 PNG: every picture of the company is the same few bytes.
const char avatarPng[] = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
                         "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Gives each CompanyInput the name used in the "unanswered", "held" and "delay" lists. inputName
// and inputFromName search it linearly, so an input left out here can be neither named nor
// scripted.
const struct
{
    CompanyInput input;
    const char *name;
} inputNames[] = {
    {CompanyInput::Roster, "roster"},
    {CompanyInput::Settings, "settings"},
    {CompanyInput::Companies, "companies"},
    {CompanyInput::Chart, "chart"},
    {CompanyInput::Oauth, "oauth"},
    {CompanyInput::Groups, "groups"},
    {CompanyInput::GroupMembers, "groupmembers"},
    {CompanyInput::Rooms, "rooms"},
    {CompanyInput::RoomMembers, "roommembers"},
    {CompanyInput::Stamps, "stamps"},
    {CompanyInput::CompanyInfo, "companyinfo"},
    {CompanyInput::ContactStaff, "staff"},
    {CompanyInput::VCards, "vcards"},
    {CompanyInput::Avatars, "avatars"},
    {CompanyInput::Workers, "workers"},
    {CompanyInput::History, "history"},
};

QString attr(const QString &value)
{
    return value.toHtmlEscaped();
}

// Returns the part before '@': "u00001@example" gives "u00001", while a JID with no '@' gives an
// empty string, so the caller falls through to its next source.
QString userPart(const QString &jid)
{
    const int at = jid.indexOf(QLatin1Char('@'));
    return at < 0 ? QString() : jid.left(at);
}

// Whose card or picture a get asks for: the id of its child element, else
// the addressee, else (the user's own) the sender.
QString askedUser(const QDomElement &iq, const QString &child)
{
    // The iq's first child is the query; the id comes from its `child` element.
    QString user = iq.firstChildElement().firstChildElement(child).attribute(QStringLiteral("id"));
    if (user.isEmpty())
        user = userPart(iq.attribute(QStringLiteral("to")));
    if (user.isEmpty())
        user = userPart(iq.attribute(QStringLiteral("from")));
    return user;
}

// "name" or "name=value" items separated by commas, or a JSON array of
// names, or a JSON object of names and values.
bool readInputList(const QJsonValue &value, QHash<CompanyInput, int> *out)
{
    // Any other JSON type, including an absent key, gives no items and counts as success.
    QStringList items;
    if (value.isString()) {
        items = value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            items << item.toString();
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            items << it.key() + QLatin1Char('=') + QString::number(it.value().toInt());
    }
    // An item without '=' gets the value 0, so "roster,chart=250" gives Roster→0 and Chart→250. A
    // repeated name keeps its last value. An unknown or empty name (a non-string array item is
    // read as empty) fails the whole list.
    for (const QString &item : qAsConst(items)) {
        CompanyInput input;
        if (!CompanyPlan::inputFromName(item.section(QLatin1Char('='), 0, 0).trimmed(), &input)) {
            qWarning("CompanyPlan: unknown input %s", qPrintable(item));
            return false;
        }
        out->insert(input, item.section(QLatin1Char('='), 1).toInt());
    }
    return true;
}

} // namespace

// With no user set, the signed-in user is worker 0 of the chart, and teamMembers always lists it
// first.
QString CompanyPlan::userName() const
{
    return user.isEmpty() ? OrgChart::userName(0) : user;
}

QString CompanyPlan::inputName(CompanyInput input)
{
    for (const auto &entry : inputNames) {
        if (entry.input == input)
            return QLatin1String(entry.name);
    }
    return QString();
}

bool CompanyPlan::inputFromName(const QString &name, CompanyInput *input)
{
    for (const auto &entry : inputNames) {
        if (name == QLatin1String(entry.name)) {
            *input = entry.input;
            return true;
        }
    }
    return false;
}

// Starts at 1 to skip the program name. Each "--key" takes the next argument as its string value,
// so "--workers 50 --held roster" becomes {"workers":"50","held":"roster"}. A trailing key with no
// value is ignored, as are keys that readJson does not know, such as "script" or "quiet".
bool CompanyPlan::readArguments(const QStringList &arguments)
{
    QJsonObject object;
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (!arguments.at(i).startsWith(QLatin1String("--")))
            continue;
        object.insert(arguments.at(i).mid(2), arguments.at(i + 1));
        ++i;
    }
    return readJson(object);
}

bool CompanyPlan::readJson(const QJsonObject &object)
{
    // An absent key leaves the field as it was. Numbers and booleans are taken directly (true
    // counts as 1), and strings are parsed as integers; so "12" gives 12, while "x" or -3 fails
    // with a warning.
    const auto number = [&object](const char *key, int *value) {
        const QJsonValue item = object.value(QLatin1String(key));
        if (item.isUndefined())
            return true;
        bool ok = item.isDouble() || item.isBool();
        const int read = item.isBool() ? int(item.toBool())
            : ok                       ? item.toInt()
                                       : item.toString().toInt(&ok);
        if (!ok || read < 0) {
            qWarning("CompanyPlan: %s is not a count", key);
            return false;
        }
        *value = read;
        return true;
    };
    // An absent key keeps the old value; a present non-string value is read as an empty string and
    // clears the field.
    const auto text = [&object](const char *key, QString *value) {
        const QJsonValue item = object.value(QLatin1String(key));
        if (!item.isUndefined())
            *value = item.toString();
    };
    text("domain", &domain);
    text("groupHost", &groupHost);
    text("roomHost", &roomHost);
    text("user", &user);
    text("password", &password);
    text("token", &token);
    text("tokenSecret", &tokenSecret);
    // The boolean goes through the count parser, so 0, "0" or false turns stamps off and any
    // positive count turns them on.
    int stampsOn = stamps ? 1 : 0;
    if (!number("workers", &workers) || !number("levels", &levels) || !number("fanout", &fanout)
        || !number("onlineEvery", &onlineEvery) || !number("contacts", &contacts)
        || !number("groups", &groups) || !number("rooms", &rooms)
        || !number("members", &membersPerTeam) || !number("staff", &staff)
        || !number("history", &historyPerPage) || !number("stamps", &stampsOn)
        || !number("avatarSide", &avatarSide))
        return false;
    stamps = stampsOn != 0;
    // These are checked on every call, after all the counts are read; with zero workers or zero
    // departments there is no user and no chart to build.
    if (workers < 1 || fanout < 1 || levels < 1) {
        qWarning("CompanyPlan: a company needs a worker and a department");
        return false;
    }
    // The three lists are only ever added to, so when readJson runs once for the script and once
    // for the command line, both sets of names apply. For unanswered and held only the names
    // matter; for delay each value is a delay in milliseconds.
    QHash<CompanyInput, int> list;
    if (!readInputList(object.value(QLatin1String("unanswered")), &list))
        return false;
    for (auto it = list.cbegin(); it != list.cend(); ++it)
        unanswered.insert(it.key());
    list.clear();
    if (!readInputList(object.value(QLatin1String("held")), &list))
        return false;
    for (auto it = list.cbegin(); it != list.cend(); ++it)
        held.insert(it.key());
    list.clear();
    if (!readInputList(object.value(QLatin1String("delay")), &list))
        return false;
    for (auto it = list.cbegin(); it != list.cend(); ++it)
        delayMs.insert(it.key(), it.value());
    return true;
}

ScriptedCompany::ScriptedCompany(const CompanyPlan &plan, QObject *parent)
    : QObject(parent)
    , m_plan(plan)
{}

ScriptedCompany::~ScriptedCompany() = default;

// Contacts 0 to workers-2 are workers 1 upward, skipping the user, who is worker 0; later contacts
// are made-up names. With workers=3, contact 0 is userName(1), contact 1 is userName(2) and
// contact 2 is "p00002".
QString ScriptedCompany::contactName(int contact) const
{
    if (contact + 1 < m_plan.workers)
        return OrgChart::userName(contact + 1);
    return QStringLiteral("p%1").arg(contact, 5, 10, QLatin1Char('0'));
}

// teamMembersPayload compares a requested JID with this exact text, so host and number format must
// match.
QString ScriptedCompany::groupJid(int group) const
{
    return QStringLiteral("g%1@%2").arg(group).arg(m_plan.groupHost);
}

QString ScriptedCompany::roomJid(int room) const
{
    return QStringLiteral("r%1@%2").arg(room).arg(m_plan.roomHost);
}

QString ScriptedCompany::staffName(int staff)
{
    return QStringLiteral("staff%1").arg(staff);
}

// The user comes first and becomes the owner, followed by up to membersPerTeam-1 other workers
// taken round-robin, so each team starts where the previous one stopped. With workers=5 and
// membersPerTeam=3, team 0 gets workers 1 and 2, team 1 gets 3 and 4, and team 2 wraps to 1 and 2.
// The cap at `others` keeps the names distinct.
QStringList ScriptedCompany::teamMembers(int team) const
{
    QStringList members{m_plan.userName()};
    const int others = m_plan.workers - 1;
    if (others <= 0)
        return members;
    const int count = qMin(m_plan.membersPerTeam - 1, others);
    for (int k = 0; k < count; ++k)
        members << OrgChart::userName(1 + (team * (m_plan.membersPerTeam - 1) + k) % others);
    return members;
}

// Only "u" followed by five characters that parse as a number below the worker count is a worker,
// so "u00042" gives 42 when there are at least 43 workers; anything else gives -1.
int ScriptedCompany::workerOf(const QString &userName) const
{
    if (userName.size() != 6 || !userName.startsWith(QLatin1Char('u')))
        return -1;
    bool ok = false;
    const int worker = userName.mid(1).toInt(&ok);
    return ok && worker < m_plan.workers ? worker : -1;
}

void ScriptedCompany::install(FakeServer &server)
{
    // Stored first, since handle() registers through it.
    m_server = &server;
    server.addAccount(m_plan.userName(), m_plan.password);
    // Built now, so that a large chart does not hold up the first sign-in.
    chartPayload();
    // The fixed picture is used unless avatarSide is positive; in that case a generated picture of
    // that side is sent in base64 instead.
    m_avatar = QLatin1String(avatarPng);
    if (m_plan.avatarSide > 0)
        m_avatar = QString::fromLatin1(testing::noisyPicture(m_plan.avatarSide).toBase64());
    using Self = ScriptedCompany;
    // Adapts a const member that ignores the request to the handler signature; bindIq passes the
    // request on.
    const auto bind = [this](QString (Self::*member)() const) {
        return [this, member](const QDomElement &) { return (this->*member)(); };
    };
    const auto bindIq = [this](QString (Self::*member)(const QDomElement &) const) {
        return [this, member](const QDomElement &iq) { return (this->*member)(iq); };
    };
    handle(CompanyInput::Roster, QStringLiteral("jabber:iq:roster"), bind(&Self::rosterPayload));
    handle(CompanyInput::Settings, QStringLiteral("jabber:iq:personal:settings"),
        bind(&Self::settingsPayload));
    handle(CompanyInput::Companies, QStringLiteral("jabber:iq:ent"), bind(&Self::companiesPayload));
    // chartPayload is non-const and returns a reference, so it cannot go through bind.
    handle(CompanyInput::Chart, QStringLiteral("jabber:iq:ent-struct"),
        [this](const QDomElement &) { return chartPayload(); });
    handle(CompanyInput::Oauth, QStringLiteral("jabber:iq:oauth"), bind(&Self::oauthPayload));
    handle(CompanyInput::Groups, QStringLiteral("jabber:iq:group:get"), bind(&Self::groupsPayload));
    handle(CompanyInput::GroupMembers, QStringLiteral("jabber:iq:group:member"),
        [this](const QDomElement &iq) { return teamMembersPayload(iq, false); });
    handle(CompanyInput::Rooms, QStringLiteral("jabber:iq:room:get"), bindIq(&Self::roomsPayload));
    handle(CompanyInput::RoomMembers, QStringLiteral("jabber:iq:room:member"),
        [this](const QDomElement &iq) { return teamMembersPayload(iq, true); });
    handle(CompanyInput::Stamps, QStringLiteral("jabber:iq:stamps"), bindIq(&Self::stampsPayload));
    handle(CompanyInput::CompanyInfo, QStringLiteral("vcard-company"),
        bindIq(&Self::companyInfoPayload));
    handle(CompanyInput::ContactStaff, QStringLiteral("jabber:iq:contact-staff"),
        bind(&Self::staffPayload));
    handle(CompanyInput::VCards, QStringLiteral("vcard-temp"), bindIq(&Self::vcardPayload));
    handle(CompanyInput::Avatars, QStringLiteral("vcard-avatar"), bindIq(&Self::avatarPayload));
    handle(CompanyInput::Workers, QStringLiteral("vcard-worker"), bindIq(&Self::workerPayload));
    handle(CompanyInput::History, QStringLiteral("jabber:iq:history-message"),
        bindIq(&Self::historyPayload));
}

void ScriptedCompany::handle(CompanyInput input, const QString &ns,
    const std::function<QString(const QDomElement &)> &payload)
{
    // Only gets: sets (a card upload, a roster change) are the server's
    // default answer's.
    m_server->addIqHandler(ns, QStringLiteral("get"), QString(),
        [this, input, payload](const QDomElement &iq) { return answer(input, iq, payload); });
}

// Counting and signalling happen before the unanswered check, so a request that gets no answer is
// still seen by the test.
QStringList ScriptedCompany::answer(CompanyInput input, const QDomElement &iq,
    const std::function<QString(const QDomElement &)> &payload)
{
    m_requests[input] += 1;
    emit requested(input);
    if (m_plan.unanswered.contains(input))
        return {};

    const QString body = payload(iq);
    const QString from = iq.attribute(QStringLiteral("from"));
    // A null body, as opposed to an empty one, turns the reply into an error: companyInfoPayload
    // and workerPayload return null for an id they do not know, and the reply then carries
    // item-not-found.
    QString head = QStringLiteral("<iq type='%1' id='%2'")
                       .arg(body.isNull() ? QStringLiteral("error") : QStringLiteral("result"),
                           attr(iq.attribute(QStringLiteral("id"))));
    // The request's from and to are swapped, so the reply goes back to the asker.
    if (!from.isEmpty())
        head += QStringLiteral(" to='%1'").arg(attr(from));
    if (iq.hasAttribute(QStringLiteral("to")))
        head += QStringLiteral(" from='%1'").arg(attr(iq.attribute(QStringLiteral("to"))));
    const QString xml = head + QLatin1Char('>')
        + (body.isNull() ? QStringLiteral("<error type='cancel'><item-not-found "
                                          "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>")
                         : body)
        + QStringLiteral("</iq>");

    // Before binding there is no full JID to send to later: the answer goes
    // out at once through the server.
    if (from.isEmpty())
        return {xml};
    // Held is checked before delay, so a held answer waits for release() and is then sent at once,
    // whatever its delay.
    if (m_plan.held.contains(input)) {
        m_held[input].append({from, xml});
        return {};
    }
    const int delay = m_plan.delayMs.value(input);
    if (delay > 0) {
        // The timer is tied to this object, and the server is guarded, so nothing is pushed to a
        // server that was destroyed before the timer fires.
        QPointer<FakeServer> server = m_server;
        QTimer::singleShot(delay, this, [server, from, xml] {
            if (server)
                server->push(from, xml.toUtf8());
        });
        return {};
    }
    // Raw, as it is: the server would parse the answer to fill in what is
    // already there.
    m_server->push(from, xml.toUtf8());
    return {};
}

void ScriptedCompany::release(CompanyInput input)
{
    // Cleared first, so later requests for this input are answered normally. Queued answers are
    // then sent in arrival order; releasing an input with nothing queued only clears the flag.
    m_plan.held.remove(input);
    const QList<Held> held = m_held.take(input);
    for (const Held &answer : held)
        m_server->push(answer.jid, answer.xml.toUtf8());
}

QString ScriptedCompany::rosterPayload() const
{
    QString xml = QStringLiteral("<query xmlns='jabber:iq:roster'>");
    // One mutually subscribed item per contact, named as contactName gives them.
    for (int i = 0; i < m_plan.contacts; ++i) {
        xml += QStringLiteral("<item jid='%1@%2' subscription='both'><group>%3</group></item>")
                   .arg(contactName(i), m_plan.domain, QLatin1String(rosterGroup));
    }
    return xml + QStringLiteral("</query>");
}

QString ScriptedCompany::settingsPayload() const
{
    return QStringLiteral("<query xmlns='jabber:iq:personal:settings'><settings><roster>1</roster>"
                          "<others><recommend_friend>true</recommend_friend></others></settings>"
                          "</query>");
}

QString ScriptedCompany::companiesPayload() const
{
    return QStringLiteral("<query xmlns='jabber:iq:ent'><ents><company id='%1' name='%2' "
                          "code='SL'/></ents></query>")
        .arg(QLatin1String(companyId), QString::fromUtf8(companyName));
}

// Built on the first call and cached, so later changes to the plan do not alter the chart. An
// empty result is rebuilt on every call.
const QString &ScriptedCompany::chartPayload()
{
    if (m_chart.isEmpty()) {
        OrgChart chart;
        chart.companyId = QLatin1String(companyId);
        chart.domain = m_plan.domain;
        chart.workers = m_plan.workers;
        chart.levels = m_plan.levels;
        chart.fanout = m_plan.fanout;
        chart.onlineEvery = m_plan.onlineEvery;
        m_chart = QString::fromUtf8(chart.query());
    }
    return m_chart;
}

QString ScriptedCompany::oauthPayload() const
{
    return QStringLiteral("<query xmlns='jabber:iq:oauth'><oauth><authtoken>%1</authtoken>"
                          "<tokensecret>%2</tokensecret></oauth></query>")
        .arg(m_plan.token.toHtmlEscaped(), m_plan.tokenSecret.toHtmlEscaped());
}

QString ScriptedCompany::groupsPayload() const
{
    QString xml = QStringLiteral("<query xmlns='jabber:iq:group:get'><groups>");
    // Groups are numbered from 0, with JIDs and names taken from the same index.
    for (int i = 0; i < m_plan.groups; ++i)
        xml += QStringLiteral("<group jid='%1' name='Group %2' type='1'/>").arg(groupJid(i)).arg(i);
    return xml + QStringLiteral("</groups></query>");
}

QString ScriptedCompany::teamMembersPayload(const QDomElement &iq, bool rooms) const
{
    const QString container = rooms ? QStringLiteral("rooms") : QStringLiteral("groups");
    const QString item = rooms ? QStringLiteral("room") : QStringLiteral("group");
    const QString prefix = rooms ? QStringLiteral("r") : QStringLiteral("g");
    const int count = rooms ? m_plan.rooms : m_plan.groups;
    QString xml = QStringLiteral("<query xmlns='%1'><%2>")
                      .arg(rooms ? QStringLiteral("jabber:iq:room:member")
                                 : QStringLiteral("jabber:iq:group:member"),
                          container);
    // Only the teams named in the request are answered; a request naming none gets an empty
    // container.
    const QDomElement asked = iq.firstChildElement().firstChildElement(container);
    for (QDomElement entry = asked.firstChildElement(item); !entry.isNull();
         entry = entry.nextSiblingElement(item)) {
        const QString jid = entry.attribute(QStringLiteral("jid"));
        bool ok = false;
        // The index must parse, carry the right prefix, be below the count and rebuild to exactly
        // the same JID. So "g01@host" parses as 1 but differs from groupJid(1), "g1@host", and is
        // skipped without an error.
        const int team = userPart(jid).mid(1).toInt(&ok);
        if (!ok || !userPart(jid).startsWith(prefix) || team >= count
            || jid != (rooms ? roomJid(team) : groupJid(team)))
            continue;
        xml += QStringLiteral("<%1 jid='%2' name='%3 %4'>")
                   .arg(item, jid, rooms ? QStringLiteral("Room") : QStringLiteral("Group"))
                   .arg(team);
        // Rooms and groups with the same index have the same members, which roomsPayload also
        // lists.
        const QStringList members = teamMembers(team);
        for (int k = 0; k < members.size(); ++k) {
            xml += QStringLiteral("<member jid='%1@%2' role='%3' nickname='%1'/>")
                       .arg(members.at(k), m_plan.domain,
                           k == 0 ? QStringLiteral("owner") : QStringLiteral("member"));
        }
        xml += QStringLiteral("</%1>").arg(item);
    }
    return xml + QStringLiteral("</%1></query>").arg(container);
}

QString ScriptedCompany::roomsPayload(const QDomElement &iq) const
{
    // An empty query asks for all the user's rooms, a list for those rooms.
    QSet<QString> asked;
    const QDomElement list = iq.firstChildElement().firstChildElement(QStringLiteral("rooms"));
    for (QDomElement room = list.firstChildElement(QStringLiteral("room")); !room.isNull();
         room = room.nextSiblingElement(QStringLiteral("room")))
        asked.insert(room.attribute(QStringLiteral("jid")));
    QString xml = QStringLiteral("<query xmlns='jabber:iq:room:get'><rooms>");
    for (int i = 0; i < m_plan.rooms; ++i) {
        if (!asked.isEmpty() && !asked.contains(roomJid(i)))
            continue;
        xml += QStringLiteral("<room jid='%1' name='Room %2' type='1'>").arg(roomJid(i)).arg(i);
        // Uses the same teamMembers as the member query, so both answers agree on a room's
        // members.
        const QStringList members = teamMembers(i);
        for (int k = 0; k < members.size(); ++k) {
            xml += QStringLiteral("<member jid='%1@%2' role='%3' nickname='%1'/>")
                       .arg(members.at(k), m_plan.domain,
                           k == 0 ? QStringLiteral("owner") : QStringLiteral("member"));
        }
        xml += QStringLiteral("</room>");
    }
    return xml + QStringLiteral("</rooms></query>");
}

QString ScriptedCompany::stampsPayload(const QDomElement &iq) const
{
    QString xml = QStringLiteral("<query xmlns='jabber:iq:stamps'>");
    const QDomElement query = iq.firstChildElement();
    const char *const sections[][2] = {
        {"vcards", "vcard"}, {"avatars", "avatar"}, {"workers", "worker"}};
    // All three sections share the plan's single profileStamp, which also appears in every card
    // and picture.
    const QString stamp = QString::number(m_plan.profileStamp);
    for (const auto &section : sections) {
        const QString name = QLatin1String(section[0]);
        const QString child = QLatin1String(section[1]);
        xml += QLatin1Char('<') + name + QLatin1Char('>');
        // Each requested id is echoed back with that stamp; with stamps off, or for a section not
        // asked about, the section comes back empty.
        if (m_plan.stamps) {
            const QDomElement asked = query.firstChildElement(name);
            for (QDomElement entry = asked.firstChildElement(child); !entry.isNull();
                 entry = entry.nextSiblingElement(child)) {
                xml += QStringLiteral("<%1 id='%2' stamp='%3'/>")
                           .arg(child, attr(entry.attribute(QStringLiteral("id"))), stamp);
            }
        }
        xml += QStringLiteral("</") + name + QLatin1Char('>');
    }
    return xml + QStringLiteral("</query>");
}

QString ScriptedCompany::companyInfoPayload(const QDomElement &iq) const
{
    const QString id = iq.firstChildElement()
                           .firstChildElement(QStringLiteral("company"))
                           .attribute(QStringLiteral("id"));
    // Any other id, or a request without a company element, gets a null body and therefore an
    // error reply.
    if (id != QLatin1String(companyId))
        return QString();
    return QStringLiteral("<vcard xmlns='vcard-company'><company id='%1'><name>%2</name>"
                          "<shortname>示例科技</shortname><phone>010-5555</phone>"
                          "<address>北京</address></company></vcard>")
        .arg(QLatin1String(companyId), QString::fromUtf8(companyName));
}

QString ScriptedCompany::staffPayload() const
{
    QString xml = QStringLiteral("<query xmlns='jabber:iq:contact-staff'><contacts>");
    for (int i = 0; i < m_plan.staff; ++i) {
        xml += QStringLiteral("<contact id='%1' jid='%1@%2' nickname='Staff %3'/>")
                   .arg(staffName(i), m_plan.domain)
                   .arg(i);
    }
    return xml + QStringLiteral("</contacts></query>");
}

QString ScriptedCompany::vcardPayload(const QDomElement &iq) const
{
    const QString user = askedUser(iq, QStringLiteral("temp"));
    const int worker = workerOf(user);
    // Known workers get their chart name; any other user gets its own user name as the display
    // name.
    const QString name = worker >= 0 ? OrgChart::workerName(worker) : user;
    return QStringLiteral("<vcard xmlns='vcard-temp'><temp id='%1' stamp='%2'><name>%3</name>"
                          "<nickname>%3</nickname><gender>1</gender><signature>%1 at work"
                          "</signature></temp></vcard>")
        .arg(attr(user))
        .arg(m_plan.profileStamp)
        .arg(attr(name));
}

QString ScriptedCompany::avatarPayload(const QDomElement &iq) const
{
    // Every user gets the same picture, whether or not it is a worker.
    const QString user = askedUser(iq, QStringLiteral("avatar"));
    return QStringLiteral("<vcard xmlns='vcard-avatar'><avatar id='%1' stamp='%2'><type>image/png"
                          "</type><binval>%3</binval></avatar></vcard>")
        .arg(attr(user))
        .arg(m_plan.profileStamp)
        .arg(m_avatar);
}

QString ScriptedCompany::workerPayload(const QDomElement &iq) const
{
    const QString workerId = iq.firstChildElement()
                                 .firstChildElement(QStringLiteral("worker"))
                                 .attribute(QStringLiteral("workerid"));
    bool ok = false;
    const int worker = workerId.mid(1).toInt(&ok);
    // The id must round-trip: the digits after its first character are parsed, checked to be in
    // range, and the id is rebuilt by OrgChart::workerId and compared. A differently formatted id
    // for a valid worker therefore gets item-not-found.
    if (!ok || worker < 0 || worker >= m_plan.workers || workerId != OrgChart::workerId(worker))
        return QString();
    // Gender alternates with the worker's index, and the phone number is "138" followed by the
    // index padded to eight digits, so worker 7 gets 13800000007.
    return QStringLiteral("<vcard xmlns='vcard-worker'><worker workerid='%1' id='%2' "
                          "companyid='%3' stamp='%4'><name>%5</name><gender>%6</gender>"
                          "<job>工程师</job><telphone>138%7</telphone><email>%2@%8</email>"
                          "</worker></vcard>")
        .arg(workerId, OrgChart::userName(worker), QLatin1String(companyId))
        .arg(m_plan.profileStamp)
        .arg(OrgChart::workerName(worker))
        .arg(worker % 2)
        .arg(worker, 8, 10, QLatin1Char('0'))
        .arg(m_plan.domain);
}

QString ScriptedCompany::historyPayload(const QDomElement &iq) const
{
    const QDomElement asked = iq.firstChildElement().firstChildElement(QStringLiteral("messages"));
    const QString jid = asked.attribute(QStringLiteral("jid"));
    // A JID under the group or room host is a team conversation; anything else is a one-to-one
    // chat.
    const bool team = jid.endsWith(QLatin1Char('@') + m_plan.groupHost)
        || jid.endsWith(QLatin1Char('@') + m_plan.roomHost);
    // Newest first, one second apart, ending a minute before now.
    const qint64 newest = QDateTime::currentMSecsSinceEpoch() - 60000;
    const int count = m_plan.historyPerPage;
    // earlier and later bound the page, and more='false' means it is the only page. With count=3
    // and newest=N, the stamps are N, N-1000 and N-2000, so earlier is N-2000 and later is N; a
    // count of 0 gives 0 for both and no messages.
    QString xml = QStringLiteral("<query xmlns='jabber:iq:history-message'><messages jid='%1' "
                                 "more='false' earlier='%2' later='%3'>")
                      .arg(attr(jid))
                      .arg(count > 0 ? newest - (count - 1) * 1000 : 0)
                      .arg(count > 0 ? newest : 0);
    // Team messages appear as sent by worker 1 through the team's JID; chat messages come from the
    // peer itself.
    const QString peer = team ? jid + QStringLiteral("/") + OrgChart::userName(1) : jid;
    for (int i = 0; i < count; ++i) {
        xml += QStringLiteral("<message type='%1' from='%2' to='%3'><body type='1' stamp='%4'>"
                              "history %5</body></message>")
                   .arg(team ? QStringLiteral("groupchat") : QStringLiteral("chat"), attr(peer),
                       m_plan.userJid())
                   .arg(newest - i * 1000)
                   .arg(i);
    }
    return xml + QStringLiteral("</messages></query>");
}
