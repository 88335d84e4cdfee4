"""Drum machines of our own: every kit piece synthesised with random parameters, so the hit model hears
electronic kits beyond the few sampled ones it trains on (808-style kicks that sweep through a tom's
pitch, noise snares and claps that sit close to a hi-hat, metallic hats and cymbals).

`random_kit(rng)` returns a kits.Kit held in memory; kits.render plays it like a Hydrogen kit.
"""
import numpy as np
from scipy.signal import butter, sosfilt

import kits

SR = kits.SR


def _t(seconds):
    return np.arange(int(seconds * SR)) / SR


def _sweep(rng, f_end, ratio, sweep_s, decay_s, length_s):
    """A sine whose pitch falls from f_end * ratio to f_end, under an exponential decay."""
    t = _t(length_s)
    f = f_end * (1 + (ratio - 1) * np.exp(-t / sweep_s))
    tone = np.sin(2 * np.pi * np.cumsum(f) / SR + rng.uniform(0, 2 * np.pi))
    return tone * np.exp(-t / decay_s)


def _noise(rng, length_s, decay_s, band):
    t = _t(length_s)
    lo, hi = band
    sos = butter(2, [lo, min(hi, SR / 2 - 100)], btype="band", fs=SR, output="sos") if hi else \
        butter(2, lo, btype="high", fs=SR, output="sos")
    return sosfilt(sos, rng.standard_normal(len(t))) * np.exp(-t / decay_s)


def _metal(rng, length_s, decay_s, cutoff):
    """Six detuned square waves high-passed: the classic drum-machine hat and cymbal."""
    t = _t(length_s)
    base = rng.uniform(250, 600)
    ratios = np.array([1.0, 1.34, 1.48, 1.64, 1.83, 2.12]) * rng.uniform(0.95, 1.05, 6)
    x = sum(np.sign(np.sin(2 * np.pi * base * r * t + rng.uniform(0, 6.3))) for r in ratios)
    sos = butter(2, cutoff, btype="high", fs=SR, output="sos")
    return sosfilt(sos, x) * np.exp(-t / decay_s)


def _attack(x, ms=1.0):
    n = min(len(x), int(ms * SR / 1000))
    x[:n] *= np.linspace(0, 1, n)
    return x


def _norm(x):
    x = np.asarray(x, np.float64)
    return (_attack(x) / (np.max(np.abs(x)) + 1e-9) * 0.8).astype(np.float32)


def kick(rng):
    decay = rng.uniform(0.08, 0.6)
    x = _sweep(rng, rng.uniform(38, 85), rng.uniform(1.5, 6), rng.uniform(0.008, 0.05), decay, decay * 4 + 0.05)
    x[:int(0.004 * SR)] += rng.uniform(0, 0.6) * _noise(rng, 0.004, 0.002, (1500, 9000))
    drive = rng.uniform(1, 4)
    return _norm(np.tanh(drive * x))


def tom(rng, f):
    decay = rng.uniform(0.15, 0.7)
    x = _sweep(rng, f, rng.uniform(1.02, 1.5), rng.uniform(0.02, 0.1), decay, decay * 4)
    x += rng.uniform(0.1, 0.4) * _sweep(rng, f * rng.uniform(1.45, 1.7), 1.1, 0.05, decay * 0.6, decay * 4)
    x[:int(0.03 * SR)] += rng.uniform(0.05, 0.3) * _noise(rng, 0.03, 0.01, (800, 6000))
    return _norm(x)


# Parameter ranges of the kit pieces whose sounds unseen drum machines spread widest. WIDE lets snares run
# from a pure noise burst to a dark tone and hats down to a lo-fi 2.5 kHz, so that the two overlap in
# sound and only their part in the groove tells them apart.
NARROW = dict(snare_decay=(0.06, 0.3), snare_tone=(150, 320), snare_noise_low=(700, 3000), snare_noise_share=(0.4, 0.9),
              hat_cutoff=(5000, 10000))
WIDE = dict(snare_decay=(0.04, 0.35), snare_tone=(110, 420), snare_noise_low=(400, 5000), snare_noise_share=(0.25, 1.0),
            hat_cutoff=(2500, 11000))


def snare(rng, ranges=NARROW):
    decay = rng.uniform(*ranges["snare_decay"])
    n = decay * 5
    tone = _sweep(rng, rng.uniform(*ranges["snare_tone"]), rng.uniform(1.0, 1.6), 0.02, rng.uniform(0.03, 0.12), n)
    lo = rng.uniform(*ranges["snare_noise_low"])
    noise = _noise(rng, n, decay, (lo, lo * rng.uniform(3, 8)) if rng.random() < 0.6 else (lo, None))
    mix = rng.uniform(*ranges["snare_noise_share"])
    return _norm((1 - mix) * tone / (np.max(np.abs(tone)) + 1e-9) + mix * noise / (np.max(np.abs(noise)) + 1e-9))


def clap(rng):
    tail = rng.uniform(0.08, 0.35)
    centre = rng.uniform(900, 2500)
    n = int((tail * 5 + 0.05) * SR)
    x = np.zeros(n)
    burst = _noise(rng, 0.03, rng.uniform(0.003, 0.008), (centre / 1.8, centre * 1.8))
    gaps = np.cumsum(rng.uniform(0.006, 0.013, int(rng.integers(2, 5))))
    for g in np.concatenate([[0.0], gaps]):
        i = int(g * SR)
        x[i:i + len(burst)] += burst[:n - i]
    tail_x = _noise(rng, tail * 5, tail, (centre / 1.8, centre * 1.8))
    i = int(gaps[-1] * SR)
    x[i:i + len(tail_x)] += 0.6 * tail_x[:n - i]
    return _norm(x)


def stick(rng):
    x = _sweep(rng, rng.uniform(400, 900), 1.0, 1, rng.uniform(0.01, 0.03), 0.15)
    x += rng.uniform(0.3, 1) * _noise(rng, 0.15, 0.01, (1500, 6000))
    return _norm(x)


def hat(rng, decay, cutoff, metal_share):
    n = decay * 5 + 0.02
    x = metal_share * _norm(_metal(rng, n, decay, cutoff)) + (1 - metal_share) * _norm(_noise(rng, n, decay, (cutoff, None)))
    return _norm(x)


def cymbal(rng, ride):
    decay = rng.uniform(0.6, 1.6) if ride else rng.uniform(0.8, 2.2)
    cutoff = rng.uniform(2500, 5000) if ride else rng.uniform(3000, 6000)
    x = hat(rng, decay, cutoff, rng.uniform(0.3, 0.8))
    if ride:  # the ping and bell of a ride over its wash
        x = 0.6 * x + 0.4 * _norm(_sweep(rng, rng.uniform(2500, 5000), 1.0, 1, rng.uniform(0.15, 0.5), decay * 5 + 0.02))
    return _norm(x)


# Peak levels relative to the drums: long metallic sounds carry far more energy than a kick of the same peak.
LEVEL = {"hihat": 0.5, "pedalhat": 0.35, "openhat": 0.45, "ride": 0.4, "crash": 0.5, "stick": 0.6}


def random_kit(rng, ranges=NARROW):
    samples = {}

    def one(role, audio):
        key = f"{role}{len(samples)}"
        samples[key] = audio
        return (LEVEL.get(role, 1.0) * rng.uniform(0.7, 1.0), [(0.0, 1.0, 1.0, key)])

    low_tom = rng.uniform(70, 150)
    step = rng.uniform(1.2, 1.5)
    hat_cut = rng.uniform(*ranges["hat_cutoff"])
    hat_metal = rng.uniform(0.0, 0.8)
    roles = {
        "kick": [one("kick", kick(rng))],
        "snare": [one("snare", snare(rng, ranges))],
        "clap": [one("clap", clap(rng))],
        "stick": [one("stick", stick(rng))],
        # high, mid, low: the order kits.TOM_ORDER picks them in
        "tom": [one("tom", tom(rng, low_tom * step * step)), one("tom", tom(rng, low_tom * step)), one("tom", tom(rng, low_tom))],
        "hihat": [one("hihat", hat(rng, rng.uniform(0.015, 0.08), hat_cut, hat_metal))],
        "pedalhat": [one("pedalhat", hat(rng, rng.uniform(0.015, 0.05), hat_cut, hat_metal))],
        "openhat": [one("openhat", hat(rng, rng.uniform(0.2, 0.8), hat_cut, hat_metal))],
        "ride": [one("ride", cymbal(rng, True))],
        "crash": [one("crash", cymbal(rng, False))],
    }
    return kits.Kit("synthesised", roles=roles, samples=samples)
