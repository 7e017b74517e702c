/*
 * Finds and loads the skin plug-in: skinPluginFolder maps the executable's folder to the plug-in
 * folder, and loadSkinProvider scans that folder and returns the first loadable skin provider.
 */
#include "skinpluginsearch.h"

#include "skinsinterface.h"

#include <QDir>
#include <QJsonObject>
#include <QPluginLoader>

QString skinPluginFolder(const QString &applicationDir)
{
    QDir dir(applicationDir);
    // Lower-casing lets "Debug" and "Release" match too.
    const QString name = dir.dirName().toLower();
    if (name == QLatin1String("debug") || name == QLatin1String("release")) {
        // For example, ".../proj/build/Release" becomes ".../proj", which gives
        // ".../proj/plugins".
        dir.cdUp();
        dir.cdUp();
    }
    dir.cd(QStringLiteral("plugins"));
    return dir.absolutePath();
}

SkinsInterface *loadSkinProvider(const QString &folder)
{
    // Sorting by name makes the choice repeatable when several files qualify.
    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &file : files) {
        // Reading the metadata does not run any of the file's code, so only
        // a skin plug-in is ever loaded.
        QPluginLoader loader(file.absoluteFilePath());
        if (loader.metaData().value(QLatin1String("IID")).toString()
            != QLatin1String(SkinsInterface_iid))
            continue;
        QObject *root = loader.instance();
        if (!root) {
            qWarning("loadSkinProvider: cannot load %s: %s", qPrintable(file.fileName()),
                qPrintable(loader.errorString()));
            continue;
        }
        // A root object that loads but fails the cast is skipped, and the scan continues.
        if (auto *provider = qobject_cast<SkinsInterface *>(root))
            return provider;
    }
    return nullptr;
}
