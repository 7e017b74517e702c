#ifndef VELTO_VELTO_FLASHCHECK_H
#define VELTO_VELTO_FLASHCHECK_H

#include <QString>

#include <memory>

class FlashPluginReader;

// A four-part version number; 0.0.0.0 when cleared.
struct FlashVersion
{
    int majorNumber = 0;
    int minorNumber = 0;
    int build = 0;
    int revision = 0;

    FlashVersion() = default;
    FlashVersion(int majorNumber, int minorNumber, int build, int revision);
    // Sets the version from dotted text with exactly four parts; any other
    // text leaves it as it was. A part that is not a number gives 0.
    void setFromString(const QString &text);
    void clear() { *this = FlashVersion(); }

    bool operator<(const FlashVersion &other) const;
    bool operator==(const FlashVersion &other) const;
};

// Checks at start-up that the browser plug-in of the Flash player is
// installed in at least the needed version, and runs its installer.
class FlashCheck
{
public:
    // Reads the installed version at once; without a reader the platform's.
    FlashCheck(const QString &installerPath, const FlashVersion &requiredVersion,
        std::unique_ptr<FlashPluginReader> reader = nullptr);
    ~FlashCheck();

    bool isApplicable() const;
    bool needsInstall() const;
    // Runs the installer and waits for it to end.
    void install();

    QString installerPath() const { return m_installerPath; }
    FlashVersion requiredVersion() const { return m_required; }
    FlashVersion installedVersion() const { return m_installed; }

private:
    void readInstalledVersion();

    QString m_installerPath;
    FlashVersion m_required;
    FlashVersion m_installed;
    std::unique_ptr<FlashPluginReader> m_reader;
};

#endif // VELTO_VELTO_FLASHCHECK_H
