// The contact list loading a large roster: every contact offline, sorted by
// display name, in one group or spread over friend groups. The whole roster
// as it arrives after sign-in (one pass) stands beside the same entries
// taken one push at a time, the way a contact added later is placed. Every
// contact's card and picture are in the profile caches, as after they are
// read at sign-in, so that a push costs its placing alone: a push of an
// unknown contact also asks for its profile, which here, with no server,
// would be a request built and thrown away.
//
// Usage: bench_rostermodel [contacts]   (default: 3000; limit: 1 s for the
// first roster of 3000)

#include "../tests/contacts/rostertesthelpers.h"
#include "contacts/rostermodel.h"
#include "directory/avatarmanager.h"
#include "directory/vcardmanager.h"
#include "session/core.h"
#include "session/xmppclient.h"
#include "xmpp/xmpprostermanager.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

namespace {

// Names that repeat and share long prefixes, as real note names do.
QString noteName(int i)
{
    static const char *const family[] = {"Wang", "Li", "Zhang", "Liu", "Chen", "Yang", "Zhao"};
    return QStringLiteral("%1 %2").arg(QLatin1String(family[i % 7])).arg(i * 7919 % 1000);
}

double load(int contacts, int groups)
{
    Core core;
    xmpp::QXmppRosterManager &roster = core.client()->rosterManager();
    const QImage picture(1, 1, QImage::Format_RGB32);
    for (int i = 0; i < contacts; ++i) {
        VCardManager::_VCard card;
        card.userName = QStringLiteral("u%1").arg(i);
        core.client()->vcardManager()->setVCard(card, false);
        core.client()->avatarManager()->setAvatar(card.userName, picture, false);
    }
    // The session's own model takes the entries one push at a time.
    core.rosterModel()->clientConnected();
    // Each push walks its group: past a few thousand the walk is the whole story.
    const bool timePushes = contacts <= 5000;
    if (!timePushes)
        QObject::disconnect(&roster, nullptr, core.rosterModel(), nullptr);
    QElapsedTimer pushes;
    pushes.start();
    for (int i = 0; i < contacts; ++i) {
        const QStringList group = groups ? QStringList{QStringLiteral("G%1").arg(i % groups)}
                                         : QStringList{};
        roster.handleStanza(rosterPush(QStringLiteral("u%1@corp.test").arg(i),
            QXmppRosterIq::Item::Both, noteName(i), group, QString()));
    }
    const double pushMs = pushes.nsecsElapsed() / 1e6;

    RosterModel whole(core.client(), &core);
    whole.clientConnected();
    QElapsedTimer first;
    first.start();
    QMetaObject::invokeMethod(&whole, "rosterReceived");
    const double firstMs = first.nsecsElapsed() / 1e6;
    if (whole.rosterList().size() != contacts)
        std::printf("wrong count: %d\n", int(whole.rosterList().size()));

    std::printf("%8d contacts, %3d friend groups | first roster %9.1f ms | one push at a time, "
                "profiles cached ",
        contacts, groups, firstMs);
    if (timePushes)
        std::printf("%9.1f ms", pushMs);
    else
        std::printf("  (not timed)");
    std::printf(" | limit 1000 ms for 3000\n");
    std::fflush(stdout);
    return firstMs;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Core::setXmppDomain(QStringLiteral("corp.test"));
    const int contacts = argc > 1 ? QByteArray(argv[1]).toInt() : 3000;
    load(contacts, 0);
    load(contacts, 20);
    return 0;
}
