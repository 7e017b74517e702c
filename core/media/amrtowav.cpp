#include "media/amrtowav.h"

#include "media/amrfilereader.h"
#include "media/wavfilewriter.h"

#include <opencore-amrnb/interf_dec.h>

namespace {

const int kSamplesPerFrame = 160;
const int kSidFrameType = 8;
const int kNoDataFrameType = 15;

} // namespace

int convertAmrToWav(const char *amrPath, const char *wavPath)
{
    std::unique_ptr<AmrFileReader> reader = AmrFileReader::open(amrPath);
    if (!reader)
        return 0;
    // The decoder and the sample buffer are narrow-band mono; wide-band or
    // multi-channel frames would overrun them.
    if (reader->kind() != AmrFileReader::NarrowBand || reader->channels() != 1)
        return 0;

    short samples[kSamplesPerFrame] = {};
    const short *channelSamples[1] = {samples};

    std::unique_ptr<WavFileWriter> writer =
        WavFileWriter::open(wavPath, reader->channels(), 16, reader->sampleRate());
    if (!writer)
        return 0;

    void *decoder = Decoder_Interface_init();
    if (!decoder)
        return 0;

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
    return ok ? 1 : 0;
}
