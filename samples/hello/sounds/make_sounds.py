#!/usr/bin/env python3
"""Writes the sample game's sounds: a soft looping chord and a short blip (16-bit PCM WAV)."""
import math
import struct
import wave
from pathlib import Path

RATE = 22050
here = Path(__file__).parent


def write(name, channels, frames):
    with wave.open(str(here / name), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<" + "h" * channels, *f) for f in frames))


def chord():
    # Two seconds of A minor that loops without a click: every partial completes whole cycles.
    n = RATE * 2
    notes = [110.0, 220.0, 261.5, 329.5]
    for i in range(n):
        t = i / RATE
        v = sum(math.sin(2 * math.pi * round(f * 2) / 2 * t) for f in notes) / len(notes)
        left = int(v * 6000)
        right = int(v * 6000 * (0.8 + 0.2 * math.sin(2 * math.pi * 0.5 * t)))
        yield (left, right)


def blip():
    n = int(RATE * 0.12)
    for i in range(n):
        t = i / RATE
        env = 1.0 - i / n
        yield (int(math.sin(2 * math.pi * (880 + 2000 * t) * t) * 12000 * env),)


write("music.wav", 2, chord())
write("blip.wav", 1, blip())
