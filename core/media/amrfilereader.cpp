/*
 * Opens an AMR storage file, recognises its magic, and then hands out one stored frame per channel
 * on each readFrames call. open reads the first 15 bytes, the length of the longest magic, picks
 * the first magic they match, and seeks to just after it. The multi-channel kinds then read a
 * four-byte channel description. Each frame is copied header byte first into a fixed 32-byte
 * buffer per channel, with its length taken from the frame type in that header.
 */
#include "media/amrfilereader.h"

#include <cstring>

namespace {

struct Magic
{
    const char *text;
    size_t length;
    int sampleRate;
};

// Tried in this order; the first whose bytes all match decides the kind.
const Magic kMagics[] = {
    {"#!AMR\n", 6, 8000},
    {"#!AMR-WB\n", 9, 16000},
    {"#!AMR_MC1.0\n", 12, 8000},
    {"#!AMR-WB_MC1.0\n", 15, 16000},
};

// Speech bits of frame types 0..8 (8 is SID); 9..15 carry no payload.
const int kFrameBits[16] = {95, 103, 118, 134, 148, 159, 204, 244, 39, 0, 0, 0, 0, 0, 0, 0};

} // namespace

AmrFileReader::~AmrFileReader()
{
    close();
}

int AmrFileReader::payloadBytes(int frameType)
{
    if (frameType < 0 || frameType > 15)
        return 0;
    // Bits are rounded up to whole bytes. Type 7 has 244 bits, and (244 + 7) / 8 = 31 bytes, which
    // with the header byte fills the 32-byte buffer. Type 8 gives 5 bytes, and types 9 to 15 give
    // 0.
    return (kFrameBits[frameType] + 7) / 8;
}

std::unique_ptr<AmrFileReader> AmrFileReader::open(const char *path)
{
    if (!path)
        return nullptr;
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return nullptr;

    unsigned char head[15] = {};
    const size_t got = std::fread(head, 1, sizeof head, file);
    int kind = -1;
    for (int i = 0; i < 4; ++i) {
        if (got >= kMagics[i].length
            && std::memcmp(head, kMagics[i].text, kMagics[i].length) == 0) {
            // The index into kMagics follows the same order as the Kind enumerators.
            kind = i;
            break;
        }
    }
    // The read may have gone up to 15 bytes past the start, so the file is moved back to the first
    // byte after the magic.
    if (kind < 0 || std::fseek(file, long(kMagics[kind].length), SEEK_SET) != 0) {
        std::fclose(file);
        return nullptr;
    }

    int channels = 1;
    if (kind == NarrowBandMultiChannel || kind == WideBandMultiChannel) {
        // A 32-bit big-endian channel description follows the magic; its low
        // four bits are the channel count.
        unsigned char description[4];
        if (std::fread(description, 1, 4, file) != 4) {
            std::fclose(file);
            return nullptr;
        }
        // A last byte of 0x02, for example, gives two channels; zero, or more than MaxChannels,
        // fails the open.
        channels = description[3] & 0x0F;
        if (channels < 1 || channels > MaxChannels) {
            std::fclose(file);
            return nullptr;
        }
    }

    std::unique_ptr<AmrFileReader> reader(new AmrFileReader);
    reader->m_file = file;
    reader->m_kind = Kind(kind);
    reader->m_sampleRate = kMagics[kind].sampleRate;
    reader->m_channels = channels;
    return reader;
}

bool AmrFileReader::readFrames()
{
    if (!m_file)
        return false;
    for (int channel = 0; channel < m_channels; ++channel) {
        unsigned char *buffer = m_frames[channel];
        if (std::fread(buffer, 1, 1, m_file) != 1)
            return false;
        // A frame whose type has no payload is the header byte alone.
        const size_t size = size_t(payloadBytes(frameType(buffer[0])));
        if (size > 0 && std::fread(buffer + 1, 1, size, m_file) != size)
            return false;
    }
    return true;
}

bool AmrFileReader::close()
{
    if (!m_file)
        return true;
    const bool ok = std::fclose(m_file) == 0;
    m_file = nullptr;
    return ok;
}
