#ifndef VELTO_CONTACTS_RECENTMODEL_H
#define VELTO_CONTACTS_RECENTMODEL_H

#include "core_global.h"

#include <QMap>
#include <QStandardItemModel>
#include <QStringList>

class Core;
class XmppClient;

// The users contacted lately, newest first, one row of plain text (the user
// name) each. How many are kept is the client settings' business.
class CORE_EXPORT RecentModel : public QStandardItemModel
{
    Q_OBJECT

public:
    RecentModel(Core *core, QObject *parent);
    ~RecentModel() override;

    Core *core() const { return m_core; }
    XmppClient *client() const;

    // The list as saved, most recent first; a name listed twice keeps its
    // first place.
    void init(const QStringList &userNames);
    bool isContain(const QString &userName) const;

public slots:
    void insertRecent(const QString &userName);
    void clientDisconnected();

private:
    Core *m_core;
    QMap<QString, QStandardItem *> m_items;
};

#endif // VELTO_CONTACTS_RECENTMODEL_H
