"""A small sample player for Hydrogen drum kits (drumkit.xml + FLAC/WAV/AIFF samples).

Each kit's instruments are sorted into roles by name; a role holds the instruments that can
stand for one General MIDI drum pitch group. Layers are picked by velocity as Hydrogen does.
"""
import os
import xml.etree.ElementTree as ET

import numpy as np
import soundfile as sf
from scipy.signal import resample_poly

KIT_DIR = "/usr/share/hydrogen/data/drumkits"
SR = 44100

# Sounds kept out of every step, training, validation, calibration and evaluation alike, so that a check on
# them stays a check on drums the models never met. A soundfont is refused by its own name and by the name
# its path resolves to: Debian's MuseScore_General.sf3 is a link to one of the MuseScore "Full" files, and
# MuseScore_General_Full.sf2 is the same sounds stored lossless.
FORBIDDEN = {"ForzeeStereo", "rumpf_kit_z01_h2", "Millo_MultiLayered3", "MuseScore_General_Full.sf3",
             "MuseScore_General_Full.sf2", "Red_Zeppelin_4_LV2.sf2"}


def refuse_forbidden(path):
    """Stops with an error when path (a kit folder or a soundfont) is, or resolves to, a forbidden sound."""
    names = {os.path.basename(os.path.normpath(path)), os.path.basename(os.path.realpath(path))}
    if names & FORBIDDEN:
        raise SystemExit(f"{path}: {', '.join(sorted(names & FORBIDDEN))} must not be used (kits.FORBIDDEN)")

# role -> name keywords; the first role whose keyword matches wins (order matters).
ROLE_WORDS = [
    ("skip", ["cowbell", "whistle", "zap", "fx", "conga", "click", "swish", "choke", "roll", "drum 1", "drum 2", "guitar"]),
    ("openhat", ["open", "op ", " op", "opened", "ohh", "semi-open"]),
    ("pedalhat", ["pedal", " pd", "foot"]),
    ("hihat", ["hh", "hat"]),
    ("ride", ["ride", "bell", "cup"]),
    ("crash", ["crash", "splash", "china", "cymbal"]),
    ("kick", ["kick", "bassdrum", "bass drum", "bd"]),
    ("stick", ["stick", "rim"]),
    ("clap", ["clap"]),
    ("snare", ["snare"]),
    ("tom", ["tom"]),
]
# role -> the General MIDI pitch it renders as (labels come from the pitch).
ROLE_PITCH = {"kick": 36, "snare": 38, "stick": 37, "clap": 39, "tom": 47, "hihat": 42, "pedalhat": 44,
              "openhat": 46, "ride": 51, "crash": 49}


def _strip(tag):
    return tag.split("}", 1)[-1]


def _role(name):
    n = " " + name.lower() + " "
    for role, words in ROLE_WORDS:
        if any(w in n for w in words):
            return role
    return None


class Kit:
    def __init__(self, name, roles=None, samples=None):
        """A Hydrogen kit by folder name, or (roles and samples given) a kit held in memory: roles maps a role
        to [(gain, [(min velocity, max velocity, gain, sample key)])], samples a key to mono audio at SR."""
        self.name = name
        if roles is not None:
            self.roles, self._cache, self.folder = roles, dict(samples), None
            return
        folder = os.path.join(KIT_DIR, name)
        refuse_forbidden(folder)
        root = ET.parse(os.path.join(folder, "drumkit.xml")).getroot()
        for el in root.iter():
            el.tag = _strip(el.tag)
        self.roles = {}
        self._cache = {}
        self.folder = folder
        for inst in root.find("instrumentList").findall("instrument"):
            name_el = inst.find("name")
            role = _role(name_el.text or "") if name_el is not None else None
            if role in (None, "skip"):
                continue
            gain = float(inst.findtext("gain", "1") or 1) * float(inst.findtext("volume", "1") or 1)
            layers = []
            for layer in inst.findall("layer"):
                layers.append((float(layer.findtext("min", "0")), float(layer.findtext("max", "1")),
                               float(layer.findtext("gain", "1") or 1), layer.findtext("filename")))
            if not layers and inst.findtext("filename"):
                layers.append((0.0, 1.0, 1.0, inst.findtext("filename")))
            layers = [l for l in layers if l[3] and os.path.exists(os.path.join(folder, l[3]))]
            if layers:
                self.roles.setdefault(role, []).append((gain, layers))

    def sample(self, filename):
        if filename not in self._cache:
            data, sr = sf.read(os.path.join(self.folder, filename), dtype="float32", always_2d=True)
            mono = data.mean(axis=1)
            if sr != SR:
                g = np.gcd(int(sr), SR)
                mono = resample_poly(mono, SR // g, int(sr) // g).astype(np.float32)
            self._cache[filename] = mono
        return self._cache[filename]

    def choose(self, rng):
        """Per song: one instrument per role (several toms stay distinct)."""
        pick = {}
        for role, insts in self.roles.items():
            if role == "tom":
                pick[role] = insts
            else:
                pick[role] = [insts[rng.integers(len(insts))]]
        return pick


# GM pitch -> roles to try in order (a kit without the first falls back to the next).
PITCH_ROLES = {35: ["kick"], 36: ["kick"], 38: ["snare"], 40: ["snare"], 37: ["stick", "snare"], 39: ["clap", "snare"],
               41: ["tom"], 43: ["tom"], 45: ["tom"], 47: ["tom"], 48: ["tom"], 50: ["tom"],
               42: ["hihat"], 44: ["pedalhat", "hihat"], 46: ["openhat", "hihat"],
               49: ["crash", "ride"], 57: ["crash", "ride"], 52: ["crash", "ride"], 55: ["crash", "ride"],
               51: ["ride", "crash"], 59: ["ride", "crash"], 53: ["ride", "crash"]}
TOM_ORDER = {50: 0, 48: 0, 47: 1, 45: 1, 43: 2, 41: 2}


def render(kit, rng, drums, length_s, vary=False, focus=False):
    """drums: (time, pitch, velocity). Returns (mono audio, the notes actually played as (time, pitch, velocity)).
    With vary (training songs only), every role is retuned over a wider range, every hit a little more, and the
    audio comes back as one stem per role, so the mixer can give each its own level and EQ: a handful of
    training kits then stands for many unseen ones.
    With focus, kicks may be tuned up into the toms' range and toms down to boomy depths (the two must be told
    apart by envelope and part, not by pitch alone), and a clap often stands in for the snare."""
    pick = kit.choose(rng)
    # Retune each role a little per song (tape-speed style), so a kit sounds like several kits.
    lo, hi = (0.72, 1.35) if vary else (0.85, 1.18)
    retune = {role: float(rng.uniform(lo, hi)) for role in pick}
    if focus:
        retune["kick"] = float(rng.uniform(0.75, 1.8))
        retune["tom"] = float(rng.uniform(0.6, 1.3))
        if "clap" in pick and rng.random() < 0.35:
            pick["snare"] = pick["clap"]
    out = np.zeros(int(length_s * SR) + SR, dtype=np.float32)
    stems = {}
    played = []
    hat_cut = []  # start sample of every hi-hat note, so an open hat is choked by the next one
    events = []
    for t, pitch, vel in drums:
        role = next((r for r in PITCH_ROLES.get(pitch, []) if r in pick), None)
        if role is None:
            continue
        insts = pick[role]
        inst = insts[min(TOM_ORDER.get(pitch, 0), len(insts) - 1)] if role == "tom" else insts[0]
        gain, layers = inst
        v = vel / 127.0
        cands = [l for l in layers if l[0] <= v <= l[1]] or [min(layers, key=lambda l: abs((l[0] + l[1]) / 2 - v))]
        lmin, lmax, lgain, fn = cands[rng.integers(len(cands))]
        jitter = float(rng.uniform(0.97, 1.03)) if vary else 1.0
        events.append((t, role, gain * lgain * (0.25 + 0.75 * v ** 1.5), fn, jitter))
        played.append((t, ROLE_PITCH[role] if role != "tom" else pitch, vel))
        if role in ("hihat", "pedalhat", "openhat"):
            hat_cut.append(int(t * SR))
    hat_cut = np.array(sorted(hat_cut))
    # With vary, half the roles ring shorter (a damped drum, a choked cymbal), each hit a little differently.
    decay = {role: float(rng.uniform(0.08, 0.7)) for role in pick if vary and rng.random() < 0.5}
    for t, role, g, fn, jitter in events:
        s = kit.sample(fn)
        if role in decay:
            s = s * np.exp(-np.arange(len(s)) / (SR * decay[role] * rng.uniform(0.85, 1.15))).astype(np.float32)
        factor = retune.get(role, 1.0) * jitter
        s = np.interp(np.arange(0, len(s) - 1, factor), np.arange(len(s)), s).astype(np.float32)
        i0 = max(0, int(round(t * SR)))  # humanised timing can put a first hit a hair before 0 s
        n = min(len(s), len(out) - i0)
        if role == "openhat" and len(hat_cut):
            nxt = hat_cut[hat_cut > i0 + 10]
            if len(nxt):
                n = min(n, int(nxt[0] - i0) + 200)
        if n <= 0:
            continue
        seg = s[:n] * g
        if role == "openhat" and n < len(s):
            seg[-200:] *= np.linspace(1, 0, min(200, len(seg)), dtype=np.float32)
        target = stems.setdefault(role, np.zeros_like(out)) if vary else out
        target[i0:i0 + n] += seg
    if vary:
        return {role: a[: int(length_s * SR)] for role, a in stems.items()}, played
    return out[: int(length_s * SR)], played
