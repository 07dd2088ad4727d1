#!/usr/bin/env python3
"""Writes ring.wav and ringback.wav, the sounds the SIP engine plays.

ring.wav: the incoming-call ring, a soft two-note chime (E6 then C6, each
with a bell-like decay) played twice, 1.6 s, 16 kHz 16-bit mono; the engine
repeats the file while the call rings.
ringback.wav: what the caller hears while the other side rings, the Chinese
ringback tone (450 Hz, 1 s on, 4 s off), 8 kHz 16-bit mono.
Standard library only:  python3 make_ring.py [folder]
"""
import math
import os
import struct
import sys
import wave


def write(path: str, rate: int, samples) -> None:
    frames = bytearray()
    for v in samples:
        frames += struct.pack("<h", int(round(max(-1.0, min(1.0, v)) * 32767)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def chime(rate: int):
    out = []
    notes = [(1318.5, 0.0), (1046.5, 0.22), (1318.5, 0.8), (1046.5, 1.02)]
    length = int(rate * 1.6)
    for i in range(length):
        t = i / rate
        v = 0.0
        for freq, start in notes:
            dt = t - start
            if dt < 0:
                continue
            attack = min(1.0, dt / 0.004)
            env = attack * math.exp(-dt / 0.28)
            v += env * (math.sin(2 * math.pi * freq * dt) + 0.3 * math.sin(2 * math.pi * 2 * freq * dt))
        out.append(v * 0.28)
    fade = int(rate * 0.01)
    for i in range(fade):
        out[-1 - i] *= i / fade
    return out


def ringback(rate: int):
    out = []
    on = int(rate * 1.0)
    ramp = int(rate * 0.005)
    for i in range(int(rate * 5.0)):
        if i < on:
            env = min(1.0, i / ramp, (on - i) / ramp)
            out.append(0.3 * env * math.sin(2 * math.pi * 450.0 * i / rate))
        else:
            out.append(0.0)
    return out


def main() -> None:
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    write(os.path.join(folder, "ring.wav"), 16000, chime(16000))
    write(os.path.join(folder, "ringback.wav"), 8000, ringback(8000))


if __name__ == "__main__":
    main()
