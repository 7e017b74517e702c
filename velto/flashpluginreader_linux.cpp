#include "flashpluginreader.h"

namespace {

// Linux has neither the registry entry nor the installer that goes with it.
class LinuxFlashPluginReader : public FlashPluginReader
{
public:
    bool isApplicable() const override { return false; }
    bool open() override { return false; }
    bool readValue(const QString &, QString *) const override { return false; }
    void close() override {}
};

} // namespace

std::unique_ptr<FlashPluginReader> FlashPluginReader::create()
{
    return std::make_unique<LinuxFlashPluginReader>();
}
