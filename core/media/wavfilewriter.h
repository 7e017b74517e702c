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

    ~WavFileWriter();

    // Creates or truncates the file and writes the provisional header.
    static std::unique_ptr<WavFileWriter> open(
        const char *path, int channels, int bitsPerSample, int sampleRate);

    // channelSamples holds one pointer per channel; the samples are interleaved
    // on disk, little-endian.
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
