#ifndef VELTO_SKINSINTERFACE_H
#define VELTO_SKINSINTERFACE_H

#include <QString>
#include <QStringList>
#include <QtPlugin>

#define SkinsInterface_iid "com.velto.plugin.SkinsInterface/1.0"

// What a skin provider offers: the skin sets it knows and the style sheet of
// each dialog of the current set.
class SkinsInterface
{
public:
    virtual ~SkinsInterface() = default;
    virtual QStringList skinIds() const = 0;
    virtual bool setSkin(const QString &id) = 0;
    virtual QString widgetStyleSheet(const QString &key) const = 0;
};

Q_DECLARE_INTERFACE(SkinsInterface, SkinsInterface_iid)

#endif // VELTO_SKINSINTERFACE_H
