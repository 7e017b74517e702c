#ifndef VELTO_MESSAGING_WAVFILEWRITER_H
#define VELTO_MESSAGING_WAVFILEWRITER_H

#include "core_global.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

// Writes 16-bit PCM samples behind a 44-byte RIFF/WAVE header. The header's size
// fields stay at 36 and 0 until close() rewrites them with the real sizes.
class CORE_EXPORT WavFileWriter
{
public:
    enum { HeaderSize = 44 };
    // The most sample bytes a header can tell: its RIFF size, 36 more, is a
    // 32-bit field too. Samples past it are refused, never wrapped.
    static constexpr uint32_t MaxDataBytes = 0xFFFFFFFFu - 36;

    ~WavFileWriter();

    // Creates or truncates the file and writes the provisional header.
    static std::unique_ptr<WavFileWriter> open(
        const char *path, int channels, int bitsPerSample, int sampleRate);
    // The same into file, open for writing at its start; the writer owns it
    // from here on (and closes it at once when it fails).
    static std::unique_ptr<WavFileWriter> open(
        FILE *file, int channels, int bitsPerSample, int sampleRate);

    // channelSamples holds one pointer per channel; the samples are interleaved
    // on disk, little-endian. False, writing nothing, for samples that would
    // take the data past MaxDataBytes.
    bool writeSamples(const short *const *channelSamples, int samplesPerChannel, int channels);
    bool close();

    uint32_t dataBytes() const { return m_dataBytes; }

private:
    WavFileWriter() = default;
    bool writeHeader();

    FILE *m_file = nullptr;
    int m_channels = 1;
    int m_bitsPerSample = 16;
    int m_sampleRate = 8000;
    uint32_t m_dataBytes = 0;
    std::vector<unsigned char> m_buffer; // one call's interleaved bytes
};

#endif // VELTO_MESSAGING_WAVFILEWRITER_H
