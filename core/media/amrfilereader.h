#ifndef VELTO_MESSAGING_AMRFILEREADER_H
#define VELTO_MESSAGING_AMRFILEREADER_H

#include "core_global.h"

#include <cstdio>
#include <memory>

// Reads an AMR storage file (RFC 4867, section 5) frame by frame. Each frame is
// kept as stored, header byte first, which is the form the speech decoder takes.
// All four magics are recognised, but frame sizes are the narrow-band ones:
// frames of the wide-band kinds are not read correctly.
class CORE_EXPORT AmrFileReader
{
public:
    enum Kind {
        NarrowBand = 0,
        WideBand = 1,
        NarrowBandMultiChannel = 2,
        WideBandMultiChannel = 3
    };
    enum { MaxChannels = 6, FrameBufferSize = 32 };

    ~AmrFileReader();

    // Null when the file cannot be opened or starts with no known magic.
    static std::unique_ptr<AmrFileReader> open(const char *path);

    // Reads the next frame of every channel; false once the file is at its end
    // (a frame cut short counts as the end).
    bool readFrames();
    bool close();

    Kind kind() const { return m_kind; }
    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }
    const unsigned char *frame(int channel) const { return m_frames[channel]; }

    // Frame type (bits 6..3) and quality bit (bit 2) of a stored frame header.
    static int frameType(unsigned char header) { return (header >> 3) & 0x0F; }
    static bool qualityBit(unsigned char header) { return (header & 0x04) != 0; }
    // Narrow-band payload bytes after the header byte for a frame type.
    static int payloadBytes(int frameType);

private:
    AmrFileReader() = default;

    FILE *m_file = nullptr;
    Kind m_kind = NarrowBand;
    int m_sampleRate = 8000;
    int m_channels = 1;
    unsigned char m_frames[MaxChannels][FrameBufferSize] = {};
};

#endif // VELTO_MESSAGING_AMRFILEREADER_H
