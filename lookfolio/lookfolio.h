#ifndef VELTO_LOOKFOLIO_H
#define VELTO_LOOKFOLIO_H

#include "skinsinterface.h"

#include <QObject>

// The skin provider: reads skin definitions and turns them into style sheets.
class Lookfolio : public QObject, public SkinsInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SkinsInterface_iid FILE "lookfolio.json")
    Q_INTERFACES(SkinsInterface)

public:
    explicit Lookfolio(QObject *parent = nullptr);

    QStringList skinIds() const override;
    bool setSkin(const QString &id) override;
    QString widgetStyleSheet(const QString &key) const override;
};

#endif // VELTO_LOOKFOLIO_H
