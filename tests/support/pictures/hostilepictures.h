#ifndef VELTO_TESTS_SUPPORT_HOSTILEPICTURES_H
#define VELTO_TESTS_SUPPORT_HOSTILEPICTURES_H

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QVector>

namespace testing {

// A 16-square PNG with chunks of compressed text (zTXt and iTXt in turn),
// each unpacking to 8,000,000 bytes, before or after its image data.
QByteArray pngWithTextBombs(int chunks, bool beforeData);

// A PNG of 16-bit red, green, blue and alpha samples, all zero, written with
// the strongest compression: some 130 KB for 4096 square.
QByteArray sixteenBitPng(int side);

// A 16-square PNG whose header (with its checksum mended) claims width x
// height pixels.
QByteArray claimingPng(int width, int height);

// A JPEG of 16 square in CMYK, progressive, whose last scan is repeated up
// to scans; its frame header claims side x side pixels.
QByteArray claimingCmykJpeg(int side, int scans);

// The same, honest: a CMYK picture of side square.
QByteArray cmykJpeg(int side, int scans);

// 78 bytes: a GIF whose extension (graphic control 0xf9 or application
// 0xff) starts with an empty block. A reader that stops the extension
// there finds a 1x1 frame; one that takes the empty block as the
// extension's length reads on to a frame of 16000 square.
QByteArray lyingExtensionGif(int extensionCode);

// An animated GIF of screen square: frames of the whole screen, each to be
// replaced by what was there before it ("restore" disposal).
QByteArray restoringGif(int screen, int frames);

// A GIF of width x height in two colours, red over blue in halves from top
// to bottom, interlaced or not, with a transparent left column; animated
// when frames is above one.
QByteArray honestGif(int width, int height, bool interlaced, int frames = 1);

// A GIF of a screen of screen square holding one red frame at frame, the
// rest of the screen left transparent.
QByteArray frameOnScreenGif(int screen, const QRect &frame);

// A GIF whose 64-square frame's data is clear codes, bytes long in all:
// each empties the decoder's table and paints nothing.
QByteArray clearCodesGif(int bytes);

// A GIF of one 1x1 frame behind comments that hold nothing, count of them,
// each 3 bytes: a reader walks them all before it finds the frame.
QByteArray emptyCommentsGif(int count);

// A photo as phones and cameras make them, width x height in Qt's JPEG,
// progressive or baseline: smooth light and shade, a few hundred kilobytes.
// With fullColour its colour is kept at every pixel rather than at one in
// four (4:4:4, what editors write at high quality), through libjpeg.
QByteArray photo(int width, int height, bool progressive, bool fullColour = false);

// The first bytes of formats the client does not read.
QByteArray tiffHeader();
QByteArray webpHeader();
QByteArray tgaHeader();

} // namespace testing

#endif // VELTO_TESTS_SUPPORT_HOSTILEPICTURES_H
