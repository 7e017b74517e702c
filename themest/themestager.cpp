#include "themestager.h"

#include <QApplication>

#ifdef THEMEST_BUILTIN_PROVIDER
#include "lookfolio.h"
#else
#include "skinpluginsearch.h"
#endif

ThemeStager *ThemeStager::instance()
{
    // Created on first use and kept until the process ends, like the plug-in
    // that provides the skins.
    static ThemeStager *stager = new ThemeStager;
    return stager;
}

ThemeStager::ThemeStager(QObject *parent)
    : QObject(parent)
{
#ifdef THEMEST_BUILTIN_PROVIDER
    // The built-in skin files may sit in a static library, whose resource
    // object the linker keeps only when something names it.
    Q_INIT_RESOURCE(manager);
    provider = new Lookfolio(this);
#else
    provider = loadSkinProvider(skinPluginFolder(QCoreApplication::applicationDirPath()));
#endif
}

ThemeStager::~ThemeStager() = default;

bool ThemeStager::setSkin(const QString &id)
{
    if (!id.isEmpty() && id == currentSkinId)
        return true;
    if (!provider || !provider->setSkin(id))
        return false;
    currentSkinId = id;
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        app->setStyleSheet(provider->widgetStyleSheet(QStringLiteral("app")));
    emit skinChanged();
    return true;
}

QStringList ThemeStager::skinIds() const
{
    return provider ? provider->skinIds() : QStringList();
}

_WidgetSkin ThemeStager::widgetSkin(const QString &key) const
{
    return provider ? provider->widgetSkin(key) : _WidgetSkin();
}

QString ThemeStager::widgetStyleSheet(const QString &key) const
{
    return provider ? provider->widgetStyleSheet(key) : QString();
}
