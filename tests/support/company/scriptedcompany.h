#ifndef VELTO_TESTS_SUPPORT_SCRIPTEDCOMPANY_H
#define VELTO_TESTS_SUPPORT_SCRIPTEDCOMPANY_H

#include <QDomElement>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>

class FakeServer;

// A whole company behind the fake company server, answering everything a
// session asks for while it signs in and completes: roster, personal
// settings, company list and chart, OAuth token, group list and members,
// rooms (with their members), stamps, vCards, avatars, staff records,
// company information, contact staff and history pages. Everything is
// computed from one CompanyPlan, so a test or a benchmark only chooses
// sizes.
//
// The people:
//   worker i        user OrgChart::userName(i) ("u00000"...), worker id
//                   OrgChart::workerId(i) ("w0"...), in company "c1"; the
//                   signed-in user is worker 0 unless CompanyPlan::user says
//                   otherwise (that user then stands outside the chart)
//   contact i       roster entry i: worker i+1 while there are workers,
//                   then "p00000"... (people outside the company); the
//                   roster is answered with subscription both, group
//                   "Contacts"
//   group i         "g<i>@<groupHost>", owned by the user, with
//                   membersPerTeam-1 other workers taken in turn from worker
//                   1 on (teamMembers); rooms the same at "r<i>@<roomHost>"
//   contact staff   "staff<i>@<domain>" ("staff0"...), nickname "Staff <i>"
// Any user name asked for gets a card and a picture; a staff record or a
// company record of an unknown id is an item-not-found error. Every card,
// picture and staff record has stamp profileStamp; with stamps on, the
// stamps reply gives that stamp for every key asked about, with stamps off
// it lists no key.
//
// In a test (in-process, deterministic order):
//   FakeServer server;                       // tests/support/fakeserver
//   CompanyPlan plan;  plan.groups = 2;  plan.held = {CompanyInput::Roster};
//   ScriptedCompany company(plan);
//   company.install(server);                 // account and handlers
//   server.start(plan.domain);
//   ... sign in to 127.0.0.1:server.port() as plan.userName() ...
//   company.release(CompanyInput::Roster);   // the held answers go out now
//
// In a process of its own (a benchmark): velto_fakecompany, the fake
// server's process (commands and events as in fakeserver/README.md) with a
// company installed, takes the plan on its command line, e.g.
//   velto_fakecompany --workers 30000 --contacts 3000 --groups 200
//       --rooms 100 --members 20 --stamps 1 --quiet 1
//       [--unanswered groups,history] [--delay roster=200,chart=500]
// or as the "company" object of a FakeServerProcess script (the keys are
// the option names without dashes; lists as JSON arrays or objects):
//   process.start({{"company", QJsonObject{{"workers", 500}}}},
//       VELTO_FAKECOMPANY_PATH);             // link the target fakecompany
// "--quiet 1" leaves out the per-stanza events ("received", "connected"),
// which at 90,000 profile requests would flood the reader; "ready" and the
// command acks still come. The server generates its answers as requests
// arrive, except the chart, which install() builds once. Measured with the
// sanitizer build: a chart of 30,000 workers takes about 1.2 s to build, a
// stamps answer for 96,000 keys 0.9 s, a roster of 3,000 contacts 50 ms.

enum class CompanyInput {
    Roster, // jabber:iq:roster get
    Settings, // jabber:iq:personal:settings
    Companies, // jabber:iq:ent, the company list
    Chart, // jabber:iq:ent-struct, the departments and staff
    Oauth, // jabber:iq:oauth
    Groups, // jabber:iq:group:get
    GroupMembers, // jabber:iq:group:member
    Rooms, // jabber:iq:room:get
    RoomMembers, // jabber:iq:room:member
    Stamps, // jabber:iq:stamps
    CompanyInfo, // vcard-company
    ContactStaff, // jabber:iq:contact-staff
    VCards, // vcard-temp
    Avatars, // vcard-avatar
    Workers, // vcard-worker
    History, // jabber:iq:history-message
};

inline uint qHash(CompanyInput input, uint seed = 0)
{
    return ::qHash(int(input), seed);
}

struct CompanyPlan
{
    QString domain = QStringLiteral("corp.test");
    QString groupHost = QStringLiteral("group.corp.test");
    QString roomHost = QStringLiteral("room.corp.test");
    // Empty: worker 0 signs in.
    QString user;
    QString password = QStringLiteral("secret");

    int workers = 20;
    // The chart's shape: levels of fanout departments each.
    int levels = 2;
    int fanout = 3;
    // Every onlineEvery-th worker is online in the chart (0: nobody).
    int onlineEvery = 3;
    int contacts = 5;
    int groups = 2;
    int rooms = 2;
    // Members of each group and each room, the user included.
    int membersPerTeam = 4;
    int staff = 2;
    // Messages in each history page (the page says there are no more).
    int historyPerPage = 0;
    bool stamps = true;
    qint64 profileStamp = 7;
    // Everyone's picture: 0 for a 1x1 PNG, else a PNG of this side in
    // colours at random, which hardly compress, as a photo's do (512: about
    // 790 KB).
    int avatarSide = 0;
    // The OAuth pair the server hands out.
    QString token = QStringLiteral("tok-company");
    QString tokenSecret = QStringLiteral("sec-company");

    // Requests of these inputs are never answered.
    QSet<CompanyInput> unanswered;
    // Answers of these inputs go out this many milliseconds after the
    // request.
    QHash<CompanyInput, int> delayMs;
    // Answers of these inputs wait for ScriptedCompany::release.
    QSet<CompanyInput> held;

    QString userName() const;
    QString userJid() const { return userName() + QLatin1Char('@') + domain; }

    // "roster", "settings", "companies", "chart", "oauth", "groups",
    // "groupmembers", "rooms", "roommembers", "stamps", "companyinfo",
    // "staff", "vcards", "avatars", "workers", "history".
    static QString inputName(CompanyInput input);
    static bool inputFromName(const QString &name, CompanyInput *input);

    // From "--key value" pairs (unknown keys are left to others) or from a
    // JSON object with the same keys: the field names above, except
    // "members" (membersPerTeam) and "history" (historyPerPage), and
    // "unanswered", "held" ("groups,history") and "delay"
    // ("roster=200,chart=500"). False with a warning on a bad value.
    bool readArguments(const QStringList &arguments);
    bool readJson(const QJsonObject &object);
};

class ScriptedCompany : public QObject
{
    Q_OBJECT

public:
    explicit ScriptedCompany(const CompanyPlan &plan, QObject *parent = nullptr);
    ~ScriptedCompany() override;

    const CompanyPlan &plan() const { return m_plan; }

    // Adds the user's account and the company's IQ handlers to the server
    // (before or after it starts). The server must outlive this object's
    // use of it.
    void install(FakeServer &server);

    // Sends the held answers of the input in the order their requests came,
    // and answers later requests of it at once.
    void release(CompanyInput input);
    // Requests of the input seen so far (answered, held or not).
    int requestCount(CompanyInput input) const { return m_requests.value(input); }

    // The names the company gives its people and teams.
    QString contactName(int contact) const;
    QString groupJid(int group) const;
    QString roomJid(int room) const;
    static QString staffName(int staff);
    // The user names of a group's or room's members, the user first.
    QStringList teamMembers(int team) const;

signals:
    // A request of the input arrived (before its answer, if any, went out).
    void requested(CompanyInput input);

private:
    struct Held
    {
        QString jid;
        QString xml;
    };

    QStringList answer(CompanyInput input, const QDomElement &iq,
        const std::function<QString(const QDomElement &)> &payload);
    void handle(CompanyInput input, const QString &ns,
        const std::function<QString(const QDomElement &)> &payload);

    QString rosterPayload() const;
    QString settingsPayload() const;
    QString companiesPayload() const;
    const QString &chartPayload();
    QString oauthPayload() const;
    QString groupsPayload() const;
    QString teamMembersPayload(const QDomElement &iq, bool rooms) const;
    QString roomsPayload(const QDomElement &iq) const;
    QString stampsPayload(const QDomElement &iq) const;
    QString companyInfoPayload(const QDomElement &iq) const;
    QString staffPayload() const;
    QString vcardPayload(const QDomElement &iq) const;
    QString avatarPayload(const QDomElement &iq) const;
    QString workerPayload(const QDomElement &iq) const;
    QString historyPayload(const QDomElement &iq) const;

    // The worker a user name stands for, or -1.
    int workerOf(const QString &userName) const;

    CompanyPlan m_plan;
    FakeServer *m_server = nullptr;
    QString m_chart; // built at the first request
    QString m_avatar; // Base64, built by install()
    QHash<CompanyInput, QList<Held>> m_held;
    QHash<CompanyInput, int> m_requests;
};

#endif // VELTO_TESTS_SUPPORT_SCRIPTEDCOMPANY_H
