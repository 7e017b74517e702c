#ifndef VELTO_DIRECTORY_STAMPSIQ_H
#define VELTO_DIRECTORY_STAMPSIQ_H

#include "core_global.h"

#include <QMap>
#include <QStringList>
#include <QXmppIq.h>

#include <atomic>

class QXmlStreamReader;

// The version stamps of cached vCards, avatars and staff records
// ("jabber:iq:stamps"): a get lists the keys the client holds, the reply
// gives the server's stamp of each. A large company's reply runs to several
// megabytes, so it is read from its bytes (parseRaw) rather than a DOM.
class CORE_EXPORT StampsIq : public QXmppIq
{
public:
    using Stamps = QMap<QString, qint64>;
    // The three maps of a reply as plain values, for a reader off the main
    // thread (no IQ is made there: its constructor draws a shared id).
    struct Lists
    {
        Stamps vcards;
        Stamps avatars;
        Stamps workers;
    };

    explicit StampsIq(const QString &jid = QString());
    ~StampsIq() override;

    static bool isStampsIq(const QDomElement &element);

    // Every key with stamp 0; duplicates collapse.
    void setIds(const QStringList &vcards, const QStringList &avatars, const QStringList &workers);
    Stamps vcards() const { return m_vcards; }
    Stamps avatars() const { return m_avatars; }
    Stamps workers() const { return m_workers; }

    // Reads the stamps of a whole <iq> given as its bytes; false when they
    // are not well-formed.
    bool parseRaw(const QByteArray &xml);
    // The same into plain maps, on any thread; gives up (false) once stop is
    // set.
    static bool readRaw(
        const QByteArray &xml, Lists *lists, const std::atomic<bool> *stop = nullptr);

    // Reads the child elements of the element the reader stands on: each
    // one named childName gives an entry ("id", "stamp"; a missing id is the
    // empty key, a missing or non-numeric stamp 0, a later entry of a key
    // wins). Leaves the reader on the element's end, or where stop was seen.
    static void readEntries(QXmlStreamReader &reader, const QString &childName, Stamps *stamps,
        const std::atomic<bool> *stop = nullptr);

protected:
    void parseElementFromChild(const QDomElement &element) override;
    void toXmlElementFromChild(QXmlStreamWriter *writer) const override;

private:
    static bool readQuery(QXmlStreamReader &reader, Lists *lists, const std::atomic<bool> *stop);
    // The query's children as they go on the wire.
    QByteArray queryContent() const;

    Stamps m_vcards;
    Stamps m_avatars;
    Stamps m_workers;
};

#endif // VELTO_DIRECTORY_STAMPSIQ_H
