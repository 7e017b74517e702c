#!/usr/bin/env python3
"""Makes the default notification sounds the session plays.

    python3 resources/sound/make_sounds.py

Writes online.wav (a contact came online), msg.wav (a message arrived) and
shaking.wav (a nudge) beside this script: short tones, 16-bit mono PCM at
16 kHz, made with the standard library only and the same bytes on every run.
The build copies them into sound/ beside the programs, where the session's
settings point by default.
"""

import array
import math
import os
import sys
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 16000
PEAK = 0.45  # of full scale: a notification, not an alarm
FADE = 0.005  # seconds of fade at each end, so no tone starts or stops with a click


def envelope(t, length, decay):
    """Fades in and out over FADE and, with decay > 0, dies away like a
    struck bell."""
    edge = min(1.0, t / FADE, (length - t) / FADE)
    return max(0.0, edge) * (math.exp(-decay * t) if decay else 1.0)


def tone(frequency, length, decay=0.0, overtone=0.25):
    """A sine at `frequency` with a quieter octave above it, `length`
    seconds long."""
    samples = []
    for i in range(int(length * RATE)):
        t = i / float(RATE)
        value = math.sin(2 * math.pi * frequency * t) \
            + overtone * math.sin(4 * math.pi * frequency * t)
        samples.append(value / (1 + overtone) * envelope(t, length, decay))
    return samples


def silence(length):
    return [0.0] * int(length * RATE)


def rattle(length, frequency=140.0, beat=14.0):
    """A low buzz that swells and fades `beat` times a second: the phone
    shaking on the desk."""
    samples = []
    for i in range(int(length * RATE)):
        t = i / float(RATE)
        buzz = math.sin(2 * math.pi * frequency * t)
        buzz = math.copysign(abs(buzz) ** 0.5, buzz)  # squarer: more rattle than hum
        swell = 0.5 - 0.5 * math.cos(2 * math.pi * beat * t)
        samples.append(buzz * swell * envelope(t, length, 0.0))
    return samples


def write(name, samples):
    data = array.array("h", (int(round(max(-1.0, min(1.0, s)) * PEAK * 32767)) for s in samples))
    if sys.byteorder != "little":
        data.byteswap()
    with wave.open(os.path.join(HERE, name), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(data.tobytes())


def main():
    # Two rising notes: someone arrived.
    write("online.wav", tone(659.25, 0.11, decay=6) + silence(0.03) + tone(880.0, 0.18, decay=8))
    # One bright bell note.
    write("msg.wav", tone(1046.5, 0.3, decay=12))
    write("shaking.wav", rattle(0.6))


if __name__ == "__main__":
    main()
