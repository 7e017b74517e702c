#ifndef VELTO_TESTS_AMRTONE_H
#define VELTO_TESTS_AMRTONE_H

#include <opencore-amrnb/interf_enc.h>

#include <QByteArray>
#include <QList>

namespace AmrTone {

// Encodes `frames` frames (20 ms each) of a sine tone with opencore's own
// encoder, so that fixtures are real AMR: a decoder that gets the framing
// wrong produces noise or silence, not the tone. Each frame is stored as the
// encoder writes it, header byte first.
QList<QByteArray> encode(Mode mode, int frames, double hz, double amplitude);

// A single-channel narrow-band AMR file ("#!AMR\n" and the frames).
QByteArray file(const QList<QByteArray> &frames);

} // namespace AmrTone

#endif // VELTO_TESTS_AMRTONE_H
