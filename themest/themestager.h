#ifndef VELTO_THEMEST_THEMESTAGER_H
#define VELTO_THEMEST_THEMESTAGER_H

#include "skinsinterface.h"
#include "themest_global.h"

#include <QObject>

// The process-wide skin manager: finds a skin provider, applies the "app"
// style sheet of the chosen skin set to the whole application and hands out
// skins and style sheets by dialog key. GUI thread only.
class THEMEST_EXPORT ThemeStager : public QObject
{
    Q_OBJECT

public:
    static ThemeStager *instance();
    ~ThemeStager() override;

    bool setSkin(const QString &id);
    QStringList skinIds() const;
    _WidgetSkin widgetSkin(const QString &key) const;
    QString widgetStyleSheet(const QString &key) const;

signals:
    void skinChanged();

private:
    explicit ThemeStager(QObject *parent = nullptr);

    QString currentSkinId;
    // Not owned: a plug-in's root object belongs to its loader; the built-in
    // provider is a child of this object.
    SkinsInterface *provider = nullptr;
};

#endif // VELTO_THEMEST_THEMESTAGER_H
