#!/usr/bin/python3
"""Writes a short stereo 44.1 kHz 16-bit WAV drum groove: kick on 1 and 3, snare on 2 and 4,
closed hi-hat on every eighth, over a quiet bass tone. Usage: make_song.py OUT.wav SECONDS [BPM]"""
import math
import random
import struct
import sys
import wave

out, seconds = sys.argv[1], float(sys.argv[2])
bpm = float(sys.argv[3]) if len(sys.argv) > 3 else 120.0
rate = 44100
frames = int(seconds * rate)
mix = [0.0] * frames
rng = random.Random(7)


def add(start, length, sample):
    for i in range(length):
        if start + i < frames:
            mix[start + i] += sample(i)


beat = 60.0 / bpm
eighth = 0
while eighth * beat / 2 < seconds:
    at = int(eighth * beat / 2 * rate)
    add(at, 2000, lambda i: 0.25 * rng.uniform(-1, 1) * math.exp(-i / 300.0))  # hi-hat
    if eighth % 4 == 0:  # kick: a falling sine thump
        add(at, 9000, lambda i: 0.9 * math.sin(2 * math.pi * (50 + 80 * math.exp(-i / 800.0)) * i / rate)
            * math.exp(-i / 2500.0))
    if eighth % 4 == 2:  # snare: noise and a 200 Hz body
        add(at, 8000, lambda i: (0.6 * rng.uniform(-1, 1) + 0.3 * math.sin(2 * math.pi * 200 * i / rate))
            * math.exp(-i / 1800.0))
    eighth += 1
for i in range(frames):
    mix[i] += 0.08 * math.sin(2 * math.pi * 55 * i / rate)

with wave.open(out, "wb") as song:
    song.setnchannels(2)
    song.setsampwidth(2)
    song.setframerate(rate)
    data = bytearray()
    for value in mix:
        v = int(max(-1.0, min(1.0, value)) * 32767)
        data += struct.pack("<hh", v, v)
    song.writeframes(bytes(data))
