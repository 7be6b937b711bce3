#!/usr/bin/env python3
"""Writes the feedback sounds of platform/feedback/sounds: 16-bit mono PCM WAV at 44.1 kHz.

The sounds are computed, not recorded, so running this again gives the same bytes:
  click.wav  a short wooden "tock" played after every move
  alert.wav  a two-note rising chime played when a game ends

Usage: tools/make_sounds.py [output folder]   (default: platform/feedback/sounds)
"""

import math
import struct
import sys
import wave
from pathlib import Path

RATE = 44100


def envelope(t, attack, decay):
    """Linear attack to 1, then exponential decay with time constant `decay` (seconds)."""
    if t < attack:
        return t / attack
    return math.exp(-(t - attack) / decay)


def tone(duration, partials, attack, decay, fade_out=0.004):
    """Samples in -1..1: a sum of (frequency, amplitude) partials under one envelope, faded to
    silence over the last `fade_out` seconds so the sound never ends on a step."""
    count = int(duration * RATE)
    samples = []
    for i in range(count):
        t = i / RATE
        value = sum(a * math.sin(2 * math.pi * f * t) for f, a in partials)
        value *= envelope(t, attack, decay)
        remaining = (count - 1 - i) / RATE
        if remaining < fade_out:
            value *= remaining / fade_out
        samples.append(value)
    return samples


def click():
    return tone(0.045, [(1750, 0.55), (870, 0.35), (3500, 0.1)], attack=0.0008, decay=0.007)


def alert():
    first = tone(0.16, [(660, 0.5), (1320, 0.15), (1980, 0.05)], attack=0.004, decay=0.06)
    second = tone(0.30, [(880, 0.5), (1760, 0.15), (2640, 0.05)], attack=0.004, decay=0.09)
    gap = [0.0] * int(0.02 * RATE)
    return first + gap + second


def write(path, samples, peak=0.7):
    loudest = max(abs(s) for s in samples)
    scale = peak * 32767 / loudest
    frames = b"".join(struct.pack("<h", round(s * scale)) for s in samples)
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames)


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else (
        Path(__file__).resolve().parent.parent / "platform" / "feedback" / "sounds")
    folder.mkdir(parents=True, exist_ok=True)
    write(folder / "click.wav", click())
    write(folder / "alert.wav", alert())


if __name__ == "__main__":
    main()
