#ifndef VELTO_DIRECTORY_STAMPSPARSETHREAD_H
#define VELTO_DIRECTORY_STAMPSPARSETHREAD_H

#include "core_global.h"
#include "directory/stampsiq.h"
#include "xmpp/rawiqparsethread.h"

#include <QMutex>

// Reads a stamps reply off the main thread and compares it there with the
// stamps of the copies held: a company's reply lists every colleague three
// times, and reading and comparing it costs hundreds of milliseconds at
// 90,000 workers. What comes out are the entries to fetch again.
class CORE_EXPORT StampsParseThread : public xmpp::RawIqParseThread<StampsIq::Lists>
{
    Q_OBJECT

public:
    explicit StampsParseThread(QObject *parent = nullptr);
    // The reader reads this object's members: it has to end before they go.
    ~StampsParseThread() override;

    // The stamps held, which the replies read from now on are compared
    // with, and the user whose own vCard and avatar are never fetched again.
    void setHeld(const StampsIq::Lists &held, const QString &ownUser);
    // Lets go of the held maps, so that the next change of the main
    // thread's own does not copy them whole.
    void releaseHeld();

    // The entries of received that saved lacks or holds with another stamp,
    // but for the key "0" and the key skipped (when given).
    static StampsIq::Stamps changedEntries(
        const StampsIq::Stamps &received, const StampsIq::Stamps &saved, const QString *skipped);

private:
    bool read(const QByteArray &iqXml, const std::atomic<bool> &stop, StampsIq::Lists *changed);

    QMutex m_heldMutex;
    // Guarded by m_heldMutex.
    StampsIq::Lists m_held;
    QString m_ownUser;
};

#endif // VELTO_DIRECTORY_STAMPSPARSETHREAD_H
