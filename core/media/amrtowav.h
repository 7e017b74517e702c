#ifndef VELTO_MESSAGING_AMRTOWAV_H
#define VELTO_MESSAGING_AMRTOWAV_H

#include "core_global.h"

#include <cstdio>

// The longest clip converted: ten minutes of 20 ms frames. A voice message
// is recorded by hand and lasts a minute or so. A clip's cost follows its
// frames, not its bytes: a no-data frame is one byte, yet it takes the
// decoder microseconds and becomes 320 bytes of WAV, so a clip is bounded
// by its length before anything is decoded (its WAV then stays under
// 10 MB).
constexpr int MaxAmrFrames = 10 * 60 * 50;

enum class AmrConversion {
    Converted,
    Failed, // unreadable or of a kind not converted, or the WAV could not be written
    TooLong, // more than the frames allowed; refused before anything was decoded
};

// Converts a single-channel narrow-band AMR storage file into a 16-bit PCM
// WAV file written from the start of wav, which the call closes in every
// case. Files of any other AMR kind, and clips of more than maxFrames
// frames, are refused before a byte of WAV is written.
CORE_EXPORT AmrConversion convertAmrToWav(
    const char *amrPath, FILE *wav, int maxFrames = MaxAmrFrames);

// The same into a file created or truncated at wavPath, with the default
// bound; 1 on success and 0 on failure. No WAV file is created for a clip
// refused before its first frame.
CORE_EXPORT int convertAmrToWav(const char *amrPath, const char *wavPath);

#endif // VELTO_MESSAGING_AMRTOWAV_H
