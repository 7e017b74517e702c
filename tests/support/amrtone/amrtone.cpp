/*
 * Generates a sine tone sampled at 8 kHz in 160-sample (20 ms) frames and encodes each frame
 * separately with opencore's AMR-NB encoder. It then joins the frames behind the "#!AMR\n" magic
 * to form a file.
 */
#include "amrtone.h"

#include <cmath>

namespace AmrTone {

namespace {
const int kRate = 8000;
const int kFrameSamples = 160;
} // namespace

QList<QByteArray> encode(Mode mode, int frames, double hz, double amplitude)
{
    void *encoder = Encoder_Interface_init(0);
    QList<QByteArray> out;
    short speech[kFrameSamples];
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < kFrameSamples; ++i) {
            const int n = f * kFrameSamples + i;
            // n counts samples across frames, so the tone's phase carries on from one frame to the
            // next; at 1000 Hz one period is 8 samples.
            speech[i] = short(amplitude * std::sin(2.0 * M_PI * hz * n / kRate));
        }
        unsigned char buffer[64];
        const int size = Encoder_Interface_Encode(encoder, mode, speech, buffer, 0);
        out.append(QByteArray(reinterpret_cast<const char *>(buffer), size));
    }
    Encoder_Interface_exit(encoder);
    return out;
}

QByteArray file(const QList<QByteArray> &frames)
{
    QByteArray data("#!AMR\n");
    for (const QByteArray &frame : frames)
        data += frame;
    return data;
}

} // namespace AmrTone
