#ifndef VELTO_MESSAGING_AMRTOWAV_H
#define VELTO_MESSAGING_AMRTOWAV_H

#include "core_global.h"

// Converts a single-channel narrow-band AMR storage file into a 16-bit PCM WAV
// file. Returns 1 on success and 0 on failure; files of any other AMR kind are
// refused before a WAV file is created.
CORE_EXPORT int convertAmrToWav(const char *amrPath, const char *wavPath);

#endif // VELTO_MESSAGING_AMRTOWAV_H
