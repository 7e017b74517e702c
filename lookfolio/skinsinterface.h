#ifndef VELTO_LOOKFOLIO_SKINSINTERFACE_H
#define VELTO_LOOKFOLIO_SKINSINTERFACE_H

#include "widgetskin.h"

#include <QString>
#include <QStringList>
#include <QtPlugin>

#define SkinsInterface_iid "com.velto.plugin.SkinsInterface/1.0"

// What a skin provider offers: the skin sets it knows, and for the set that
// is loaded the skin and the style sheet of each dialog key.
class SkinsInterface
{
public:
    virtual ~SkinsInterface() = default;
    virtual QStringList skinIds() const = 0;
    virtual bool setSkin(const QString &id) = 0;
    virtual _WidgetSkin widgetSkin(const QString &key) const = 0;
    virtual QString widgetStyleSheet(const QString &key) const = 0;
};

Q_DECLARE_INTERFACE(SkinsInterface, SkinsInterface_iid)

#endif // VELTO_LOOKFOLIO_SKINSINTERFACE_H
