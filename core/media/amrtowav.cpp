#include "media/amrtowav.h"

#include "media/amrfilereader.h"
#include "media/wavfilewriter.h"

#include <opencore-amrnb/interf_dec.h>

#include <functional>

namespace {

const int kSamplesPerFrame = 160;
const int kSidFrameType = 8;
const int kNoDataFrameType = 15;

// The WAV's sizes must fit its header's 32-bit fields, never wrap.
static_assert(
    (long long)MaxAmrFrames * kSamplesPerFrame * 2 <= (long long)WavFileWriter::MaxDataBytes,
    "a clip of the longest length must fit a WAV header");

// A reader for the clip when it is one this converter takes and has at most
// maxFrames frames; counting reads only the frames' header bytes and
// lengths, nothing is decoded.
AmrConversion openClip(const char *amrPath, int maxFrames, std::unique_ptr<AmrFileReader> *reader)
{
    for (int pass = 0; pass < 2; ++pass) {
        *reader = AmrFileReader::open(amrPath);
        if (!*reader)
            return AmrConversion::Failed;
        // The decoder and the sample buffer are narrow-band mono; wide-band or
        // multi-channel frames would overrun them.
        if ((*reader)->kind() != AmrFileReader::NarrowBand || (*reader)->channels() != 1)
            return AmrConversion::Failed;
        if (pass == 1)
            break;
        int frames = 0;
        while ((*reader)->readFrames()) {
            if (++frames > maxFrames)
                return AmrConversion::TooLong;
        }
    }
    return AmrConversion::Converted;
}

AmrConversion convert(
    const char *amrPath, int maxFrames, const std::function<FILE *()> &openWav, FILE *given)
{
    std::unique_ptr<AmrFileReader> reader;
    const AmrConversion opened = openClip(amrPath, maxFrames, &reader);
    if (opened != AmrConversion::Converted) {
        if (given)
            std::fclose(given);
        return opened;
    }

    short samples[kSamplesPerFrame] = {};
    const short *channelSamples[1] = {samples};

    std::unique_ptr<WavFileWriter> writer =
        WavFileWriter::open(openWav(), reader->channels(), 16, reader->sampleRate());
    if (!writer)
        return AmrConversion::Failed;

    void *decoder = Decoder_Interface_init();
    if (!decoder)
        return AmrConversion::Failed;

    bool ok = true;
    const int samplesPerRound = reader->sampleRate() / 50;
    while (ok && reader->readFrames()) {
        const unsigned char *frame = reader->frame(0);
        const int type = AmrFileReader::frameType(frame[0]);
        // Frame types 9 to 14 belong to other codecs or are reserved: the
        // previous frame's samples stand in for them.
        if (type <= kSidFrameType || type == kNoDataFrameType) {
            // A speech frame without the quality bit was damaged on the way;
            // the decoder conceals it instead of decoding garbage.
            const int badFrame = type < kSidFrameType && !AmrFileReader::qualityBit(frame[0]);
            Decoder_Interface_Decode(decoder, frame, samples, badFrame);
        }
        ok = writer->writeSamples(channelSamples, samplesPerRound, 1);
    }

    Decoder_Interface_exit(decoder);
    ok = writer->close() && ok;
    reader->close();
    return ok ? AmrConversion::Converted : AmrConversion::Failed;
}

} // namespace

AmrConversion convertAmrToWav(const char *amrPath, FILE *wav, int maxFrames)
{
    if (!wav)
        return AmrConversion::Failed;
    return convert(
        amrPath, maxFrames, [wav] { return wav; }, wav);
}

int convertAmrToWav(const char *amrPath, const char *wavPath)
{
    if (!wavPath)
        return 0;
    const AmrConversion result = convert(
        amrPath, MaxAmrFrames, [wavPath] { return std::fopen(wavPath, "wb"); }, nullptr);
    return result == AmrConversion::Converted ? 1 : 0;
}
