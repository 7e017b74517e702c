#ifndef VELTO_VELTO_FLASHPLUGINREADER_H
#define VELTO_VELTO_FLASHPLUGINREADER_H

#include <QString>

#include <memory>

// Reads the Flash player plug-in's registration, the machine-wide registry
// key "Software\Macromedia\FlashPlayerPlugin" where there is one.
class FlashPluginReader
{
public:
    virtual ~FlashPluginReader() = default;

    // False where the platform has no such registration and no plug-in
    // installer: then there is nothing to check or install.
    virtual bool isApplicable() const = 0;
    // False when the key cannot be opened.
    virtual bool open() = 0;
    // Reads one value of the open key ("Version", "PlayerPath").
    virtual bool readValue(const QString &name, QString *value) const = 0;
    virtual void close() = 0;

    // The reader of this platform (flashpluginreader_<platform>.cpp).
    static std::unique_ptr<FlashPluginReader> create();
};

#endif // VELTO_VELTO_FLASHPLUGINREADER_H
