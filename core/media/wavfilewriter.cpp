/*
 * Writes a 16-bit PCM WAVE file. open checks the format and writes a header with a zero data size.
 * writeSamples interleaves each call's channels into one buffer and appends it. close, which the
 * destructor also calls, seeks back and rewrites the header with the counted size.
 */
#include "media/wavfilewriter.h"

#include <algorithm>

namespace {

// Stores the low 16 bits of value, low byte first, whatever the host's byte order.
void putLe16(unsigned char *at, uint32_t value)
{
    at[0] = value & 0xFF;
    at[1] = (value >> 8) & 0xFF;
}

void putLe32(unsigned char *at, uint32_t value)
{
    putLe16(at, value);
    putLe16(at + 2, value >> 16);
}

} // namespace

WavFileWriter::~WavFileWriter()
{
    close();
}

std::unique_ptr<WavFileWriter> WavFileWriter::open(
    const char *path, int channels, int bitsPerSample, int sampleRate)
{
    if (!path || channels < 1 || bitsPerSample != 16 || sampleRate <= 0)
        return nullptr;
    return open(std::fopen(path, "wb"), channels, bitsPerSample, sampleRate);
}

std::unique_ptr<WavFileWriter> WavFileWriter::open(
    FILE *file, int channels, int bitsPerSample, int sampleRate)
{
    if (!file)
        return nullptr;
    if (channels < 1 || bitsPerSample != 16 || sampleRate <= 0) {
        std::fclose(file);
        return nullptr;
    }
    std::unique_ptr<WavFileWriter> writer(new WavFileWriter);
    writer->m_file = file;
    writer->m_channels = channels;
    writer->m_bitsPerSample = bitsPerSample;
    writer->m_sampleRate = sampleRate;
    // If the header write fails, the writer goes out of scope here and its destructor closes the
    // file.
    if (!writer->writeHeader())
        return nullptr;
    return writer;
}

bool WavFileWriter::writeHeader()
{
    unsigned char header[HeaderSize];
    // Bytes per sample frame: 2 channels of 16 bits give 4, and at 44100 Hz a byte rate of 176400.
    const uint32_t blockAlign = uint32_t(m_channels * m_bitsPerSample / 8);
    std::copy_n("RIFF", 4, header);
    putLe32(header + 4, 36 + m_dataBytes);
    std::copy_n("WAVEfmt ", 8, header + 8);
    // A 16-byte format chunk, then format tag 1 for plain PCM.
    putLe32(header + 16, 16);
    putLe16(header + 20, 1);
    putLe16(header + 22, uint32_t(m_channels));
    putLe32(header + 24, uint32_t(m_sampleRate));
    putLe32(header + 28, blockAlign * uint32_t(m_sampleRate));
    putLe16(header + 32, blockAlign);
    putLe16(header + 34, uint32_t(m_bitsPerSample));
    std::copy_n("data", 4, header + 36);
    putLe32(header + 40, m_dataBytes);
    return std::fwrite(header, 1, HeaderSize, m_file) == HeaderSize;
}

bool WavFileWriter::writeSamples(
    const short *const *channelSamples, int samplesPerChannel, int channels)
{
    if (!m_file || channels != m_channels)
        return false;
    if (samplesPerChannel <= 0)
        return true;
    // Computed in 64 bits so the product cannot overflow before the comparison.
    if (uint64_t(samplesPerChannel) * uint64_t(channels) * 2 > MaxDataBytes - m_dataBytes)
        return false;
    // The samples reach the file in one write per call (a frame for the
    // converter): a write per sample cost about as much as decoding it.
    m_buffer.resize(size_t(samplesPerChannel) * size_t(channels) * 2);
    unsigned char *out = m_buffer.data();
    for (int i = 0; i < samplesPerChannel; ++i) {
        for (int channel = 0; channel < channels; ++channel) {
            putLe16(out, uint16_t(channelSamples[channel][i]));
            out += 2;
        }
    }
    const size_t written = std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file);
    // After a short write the header counts only whole sample frames.
    m_dataBytes += uint32_t(written - written % (size_t(channels) * 2));
    return written == m_buffer.size();
}

bool WavFileWriter::close()
{
    if (!m_file)
        return true;
    // The file is closed even when the seek or the header write fails, and false reports either
    // failure; a second close does nothing and returns true.
    bool ok = std::fseek(m_file, 0, SEEK_SET) == 0 && writeHeader();
    ok = std::fclose(m_file) == 0 && ok;
    m_file = nullptr;
    return ok;
}
