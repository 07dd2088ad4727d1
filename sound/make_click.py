#!/usr/bin/env python3
"""Writes sound.wav, the dial pad's key click: a soft, short wooden tick.

Two damped partials (a low body and a brighter tip) with a 1 ms attack and a
fast exponential decay, 45 ms in all, 44.1 kHz 16-bit mono. Standard library
only, so the asset can be rebuilt anywhere:  python3 make_click.py [out.wav]
"""
import math
import struct
import sys
import wave

RATE = 44100
LENGTH_S = 0.045
ATTACK_S = 0.001


def sample(t: float) -> float:
    env_attack = min(1.0, t / ATTACK_S)
    body = math.sin(2 * math.pi * 1180.0 * t) * math.exp(-t / 0.0085)
    tip = math.sin(2 * math.pi * 2950.0 * t + 0.6) * math.exp(-t / 0.0035) * 0.45
    thump = math.sin(2 * math.pi * 420.0 * t) * math.exp(-t / 0.006) * 0.35
    return env_attack * (body + tip + thump)


def main() -> None:
    out = sys.argv[1] if len(sys.argv) > 1 else "sound.wav"
    count = int(RATE * LENGTH_S)
    raw = [sample(i / RATE) for i in range(count)]
    peak = max(abs(v) for v in raw) or 1.0
    gain = 0.55 / peak  # leave headroom: a click, not a bang
    # a short fade at the very end so the last sample is silent
    fade = int(RATE * 0.004)
    frames = bytearray()
    for i, v in enumerate(raw):
        if i >= count - fade:
            v *= (count - i) / fade
        frames += struct.pack("<h", int(round(max(-1.0, min(1.0, v * gain)) * 32767)))
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


if __name__ == "__main__":
    main()
