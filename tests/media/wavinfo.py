#!/usr/bin/env python3
"""Reads a WAV file with Python's own wave module and prints what the tests check:
format, frame count, zero crossings and RMS of the samples, as JSON."""
import array
import json
import math
import sys
import wave

with wave.open(sys.argv[1], "rb") as w:
    info = {
        "channels": w.getnchannels(),
        "sampwidth": w.getsampwidth(),
        "framerate": w.getframerate(),
        "frames": w.getnframes(),
    }
    raw = w.readframes(w.getnframes())

samples = array.array("h")
samples.frombytes(raw)
if sys.byteorder != "little":
    samples.byteswap()
# Skip the decoder's start-up: its first frames ramp up from silence.
steady = samples[len(samples) // 4:]
crossings = sum(1 for a, b in zip(steady, steady[1:]) if (a < 0) != (b < 0))
rms = math.sqrt(sum(s * s for s in steady) / len(steady)) if steady else 0.0
info["steadySamples"] = len(steady)
info["zeroCrossings"] = crossings
info["rms"] = rms
print(json.dumps(info))
