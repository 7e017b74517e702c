#ifndef VELTO_THEMEST_SKINPLUGINSEARCH_H
#define VELTO_THEMEST_SKINPLUGINSEARCH_H

#include <QString>

class SkinsInterface;

// The folder the skin plug-in is looked for in: "plugins" beside the
// executable, or two levels up from a "debug" or "release" build folder.
// Without a "plugins" folder it is the folder reached before.
QString skinPluginFolder(const QString &applicationDir);

// The skin provider of the first file in `folder` (by name) whose plug-in
// metadata declares the skin interface and that loads; null when there is
// none. Other files, Qt plug-ins of other kinds included, are never loaded.
// A plug-in that loads stays loaded for the life of the process.
SkinsInterface *loadSkinProvider(const QString &folder);

#endif // VELTO_THEMEST_SKINPLUGINSEARCH_H
