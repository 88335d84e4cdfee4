#!/usr/bin/python3
"""Renders a set of synthetic songs and stores model inputs and labels.

  /usr/bin/python3 render.py train 600      # training sounds only
  /usr/bin/python3 render.py train-varied 400   # training sounds, each drum varied (retuned, own level and EQ)
  /usr/bin/python3 render.py train-focus 200    # training sounds aimed at the hit model's confusions (see FOCUS)
  /usr/bin/python3 render.py train-electro 300  # as train-focus, mostly drum machines of our own over wider ranges
  /usr/bin/python3 render.py val 60         # held-out sounds, for early stopping and gate tuning
  /usr/bin/python3 render.py eval 120       # held-out sounds, longer 4/4 songs, audio kept for the app
  /usr/bin/python3 render.py val-long 40    # held-out sounds, songs shaped like eval's (other seeds), for
                                            # tuning what depends on song length: tempo, bar phase across windows

Each song becomes data/<set>/<index>.npz (compressed log-filterbank inputs of both models and the labels);
the eval set also keeps data/eval/<index>.<ext> (the mixed audio) and <index>.json (labels).
Seeded by set name and index, so a rerun renders the same songs and skips finished ones.
"""
import json
import os
import subprocess
import sys
import tempfile
import zlib
from multiprocessing import Pool

import numpy as np
import soundfile as sf
from scipy.signal import lfilter, fftconvolve

import features as F
import kits
import songs
import synth_kit

HERE = os.path.dirname(os.path.abspath(__file__))
SF = {"FluidR3": "/usr/share/sounds/sf2/FluidR3_GM.sf2", "MuseScore": "/usr/share/sounds/sf3/MuseScore_General.sf3",
      "TimGM6mb": "/usr/share/sounds/sf2/TimGM6mb.sf2"}
SOUNDS = {
    "train": dict(soundfonts=["FluidR3", "MuseScore"],
                  kits=["BJA_Pacific", "ColomboAcousticDrumkit", "Millo-Drums_v.1", "Millo_MultiLayered2",
                        "ElectricEmpireKit", "VariBreaks", "Audiophob"]),
    "val": dict(soundfonts=["TimGM6mb"], kits=["The Black Pearl 1.0", "HardElectro1"]),
}
SOUNDS["eval"] = SOUNDS["val-long"] = SOUNDS["val"]
LONG = {"eval", "val-long"}  # 75-100 s, 4/4: several of the beat model's 30 s windows per song
# Training songs whose drums are varied per instrument (retuning, level, EQ; see kits.render and vary_stems).
SOUNDS["train-varied"] = SOUNDS["train"]
SOUNDS["train-focus"] = SOUNDS["train-electro"] = SOUNDS["train"]
VARIED = {"train-varied", "train-focus", "train-electro"}
# train-focus songs aim at what the hit model confuses on unseen kits: a kick sounding like a tom, electronic
# snares and claps against hats, quiet ghost notes. Their drums come from a kit of ours synthesised per song,
# from a General MIDI kit of the training soundfonts played as one-shot samples (so each drum can be retuned
# like a sampled kit's), or from a training kit, electronic ones twice as often; every song has a good chance
# of ghost notes, and kick and tom tuning ranges overlap (kits.render focus).
# train-electro songs aim at the snares and hats of unseen drum machines, which trade places most: drum
# machines of our own with snares and hats over ranges where they sound alike (synth_kit.WIDE), else the
# electronic training kits.
FOCUS = {"train-focus": dict(synth=0.3, gm=0.3, ghost_share=0.5, synth_ranges=synth_kit.NARROW),
         "train-electro": dict(synth=0.7, gm=0.0, ghost_share=0.5, synth_ranges=synth_kit.WIDE)}
ELECTRONIC_KITS = ["ElectricEmpireKit", "VariBreaks", "Audiophob"]
GM_ONE_SHOTS = {"kick": [36, 35], "snare": [38, 40], "stick": [37], "clap": [39], "hihat": [42], "pedalhat": [44],
                "openhat": [46], "ride": [51, 59], "crash": [49, 57, 52, 55]}
GM_TOMS = [[50, 47, 43], [48, 45, 41]]  # high, mid, low (kits.TOM_ORDER)
GM_LAYERS = [(0.0, 0.45, 40), (0.45, 0.78, 80), (0.78, 1.0, 120)]  # velocity range, velocity rendered
_gm_kits = {}
GM_KITS = [0, 0, 8, 16, 24, 25, 32, 40]
SR = 44100
BATCH = 8


def fluid(soundfont, events, programs_per_song, length, slot):
    """Renders several songs in one fluidsynth run (loading a soundfont costs seconds); slot s holds song s."""
    all_events, progs = [], []
    with tempfile.TemporaryDirectory() as tmp:
        mid = os.path.join(tmp, "b.mid")
        wav = os.path.join(tmp, "b.wav")
        import mido
        tr = mido.MidiTrack()
        msgs = []
        for s, (evs, programs) in enumerate(zip(events, programs_per_song)):
            base = s * slot
            for ch, prog in programs.items():
                msgs.append((int(round((base + 0.001) * 2000)), 0, mido.Message("program_change", channel=ch, program=prog)))
            for t, d, ch, pitch, vel in evs:
                msgs.append((int(round((base + 0.5 + t) * 2000)), 2, mido.Message("note_on", channel=ch, note=pitch, velocity=int(vel))))
                msgs.append((int(round((base + 0.5 + t + d) * 2000)), 1, mido.Message("note_off", channel=ch, note=pitch, velocity=0)))
        msgs.sort(key=lambda m: (m[0], m[1]))
        mf = mido.MidiFile(type=0, ticks_per_beat=1000)
        mf.tracks.append(tr)
        tr.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
        now = 0
        for tick, _, m in msgs:
            tr.append(m.copy(time=tick - now))
            now = tick
        tr.append(mido.MetaMessage("end_of_track", time=int(len(events) * slot * 2000) - now))
        mf.save(mid)
        subprocess.run(["fluidsynth", "-ni", "-q", "-F", wav, "-r", str(SR), "-g", "0.4",
                        "-o", "synth.cpu-cores=1", "-o", "synth.polyphony=96", "-o", "synth.reverb.active=0", "-o", "synth.chorus.active=0",
                        SF[soundfont], mid], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        audio, _ = sf.read(wav, dtype="float32", always_2d=True)
    mono = audio.mean(axis=1)
    out = []
    for s in range(len(events)):
        a = int((s * slot + 0.5) * SR)
        seg = mono[a:a + int(length[s] * SR)]
        out.append(np.pad(seg, (0, int(length[s] * SR) - len(seg))))
    return out


def gm_kit(soundfont, program, toms):
    """A General MIDI drum kit as a sampled kit: every pitch rendered alone at three velocities. The layer
    gain undoes the sample player's velocity curve at the rendered velocity, so levels stay smooth."""
    key = (soundfont, program, tuple(toms))
    if key in _gm_kits:
        return _gm_kits[key]
    roles_pitches = dict(GM_ONE_SHOTS, tom=toms)
    notes = [(role, p, lo, hi, v) for role, ps in roles_pitches.items() for p in ps for lo, hi, v in GM_LAYERS]
    audio = fluid(soundfont, [[(0.0, 0.2, 9, p, v)] for _, p, _, _, v in notes], [{9: program}] * len(notes),
                  [2.5] * len(notes), 3.0)
    samples, roles = {}, {}
    for (role, p, lo, hi, v), a in zip(notes, audio):
        loud = np.nonzero(np.abs(a) > 1e-4)[0]
        name = f"{p}-{v}"
        samples[name] = a[:loud[-1] + 1 if len(loud) else 1].astype(np.float32)
        layer = (lo, hi, 1.0 / (0.25 + 0.75 * (v / 127) ** 1.5), name)
        insts = roles.setdefault(role, [])
        if not insts or insts[-1][2] != p:
            insts.append((1.0, [], p))
        insts[-1][1].append(layer)
    kit = kits.Kit(f"{soundfont} GM {program} one-shots",
                   roles={r: [(g, layers) for g, layers, _ in insts] for r, insts in roles.items()}, samples=samples)
    _gm_kits[key] = kit
    return kit


def focus_kit(rng, sounds, focus):
    pick = rng.random()
    if pick < focus["synth"]:
        return synth_kit.random_kit(rng, focus["synth_ranges"])
    if pick < focus["synth"] + focus["gm"]:
        soundfont = sounds["soundfonts"][rng.integers(len(sounds["soundfonts"]))]
        return gm_kit(soundfont, int(rng.choice(GM_KITS)), GM_TOMS[rng.integers(len(GM_TOMS))])
    names = sounds["kits"] + ELECTRONIC_KITS
    return kits.Kit(names[rng.integers(len(names))])


def biquad_shelf(rng, x):
    """Random low and high shelving EQ (RBJ cookbook)."""
    for kind in ("low", "high"):
        f0 = rng.uniform(80, 300) if kind == "low" else rng.uniform(2500, 9000)
        gain = rng.uniform(-9, 9)
        A = 10 ** (gain / 40)
        w0 = 2 * np.pi * f0 / SR
        alpha = np.sin(w0) / 2 * np.sqrt(2)
        c = np.cos(w0)
        sa = 2 * np.sqrt(A) * alpha
        if kind == "low":
            b = [A * ((A + 1) - (A - 1) * c + sa), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - sa)]
            a = [(A + 1) + (A - 1) * c + sa, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - sa]
        else:
            b = [A * ((A + 1) + (A - 1) * c + sa), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - sa)]
            a = [(A + 1) - (A - 1) * c + sa, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - sa]
        x = lfilter(np.array(b) / a[0], np.array(a) / a[0], x)
    return x


def reverb(rng, x):
    rt = rng.uniform(0.2, 1.6)
    n = int(rt * SR)
    ir = rng.standard_normal(n) * np.exp(-6.9 * np.arange(n) / n)
    ir[:int(0.01 * SR)] *= np.linspace(0, 1, int(0.01 * SR))
    wet = fftconvolve(x, ir)[:len(x)]
    wet *= np.sqrt(np.mean(x ** 2) + 1e-12) / (np.sqrt(np.mean(wet ** 2)) + 1e-12)
    return x + rng.uniform(0.05, 0.4) * wet


def compress(rng, x):
    thr = rng.uniform(0.1, 0.5) * np.max(np.abs(x) + 1e-9)
    ratio = rng.uniform(2, 8)
    rel = np.exp(-1 / (rng.uniform(0.03, 0.3) * SR))
    env = lfilter([1 - rel], [1, -rel], np.abs(x))
    gain = np.where(env > thr, (thr / np.maximum(env, 1e-9)) ** (1 - 1 / ratio), 1.0)
    return x * gain


def lossy(rng, x):
    codec = rng.choice(["mp3", "aac", "ogg"])
    with tempfile.TemporaryDirectory() as tmp:
        src, enc, dst = (os.path.join(tmp, n) for n in ("a.wav", "b." + {"mp3": "mp3", "aac": "m4a", "ogg": "ogg"}[codec], "c.wav"))
        sf.write(src, x.astype(np.float32), SR, subtype="FLOAT")
        rate = str(rng.choice(["96k", "128k", "192k"]))
        args = {"mp3": ["-c:a", "libmp3lame"], "aac": ["-c:a", "aac"], "ogg": ["-c:a", "libvorbis"]}[codec]
        subprocess.run(["ffmpeg", "-v", "quiet", "-y", "-i", src] + args + ["-b:a", rate, enc], check=True)
        subprocess.run(["ffmpeg", "-v", "quiet", "-y", "-i", enc, "-ar", str(SR), "-ac", "1", dst], check=True)
        y, _ = sf.read(dst, dtype="float32")
    # Encoders add a start delay; keep the decoded stream aligned by cross-correlating a short head.
    n = min(len(x), SR * 4)
    lag = 0
    if len(y) > n + 4096:
        corr = fftconvolve(y[:n + 4096], x[:n][::-1], mode="valid")  # corr[k] = sum_j y[k+j] x[j]
        lag = int(np.argmax(corr[:4096]))
    y = y[lag:lag + len(x)]
    return np.pad(y, (0, len(x) - len(y)))


def rms(x):
    return np.sqrt(np.mean(x ** 2) + 1e-12)


def vary_stems(rng, stems):
    """Sums per-instrument stems, each with its own level (+-6 dB) and, often, its own EQ, as mixing engineers
    and unseen kits differ: a kick may come out thin, a snare dark, a ride loud."""
    out = None
    for stem in stems:
        if not np.any(stem):
            continue
        y = stem * 10 ** (rng.uniform(-6, 6) / 20)
        if rng.random() < 0.6:
            y = biquad_shelf(rng, y)
        out = y if out is None else out + y
    return (out if out is not None else np.zeros_like(stems[0])).astype(np.float32)


def mix(rng, drums, other, drumless_song, wide=False):
    d = drums / rms(drums) if np.any(drums) else drums
    o = other / rms(other) if np.any(other) else other
    if rng.random() < 0.5:
        d = reverb(rng, d)
    ratio_db = rng.uniform(-13, 8) if wide else rng.uniform(-10, 6)
    if not np.any(o) or rng.random() < 0.05:
        o = o * 0
    x = d * 10 ** (ratio_db / 20) + o
    if rng.random() < 0.7:
        x = biquad_shelf(rng, x)
    if rng.random() < 0.3:
        x = reverb(rng, x)
    if rng.random() < 0.6:
        x = compress(rng, x)
    x = x / (np.max(np.abs(x)) + 1e-9) * 10 ** (rng.uniform(-18, -0.5) / 20)
    return x.astype(np.float32)


def make_batch(args):
    set_name, indices = args
    out_dir = os.path.join(HERE, "data", set_name)
    todo = [i for i in indices if not os.path.exists(os.path.join(out_dir, f"{i:05d}.npz"))]
    if not todo:
        return 0
    seed = zlib.crc32(f"{set_name}-{todo[0]}".encode())
    rng = np.random.default_rng(seed)
    sounds = SOUNDS[set_name]
    acc_sf = sounds["soundfonts"][rng.integers(len(sounds["soundfonts"]))]
    drum_sf = sounds["soundfonts"][rng.integers(len(sounds["soundfonts"]))]
    focus = FOCUS.get(set_name)
    items = []
    for i in todo:
        length = float(rng.uniform(75, 100)) if set_name in LONG else float(rng.uniform(24, 40))
        song = songs.generate(rng, length, meter=4 if set_name in LONG else None,
                              ghost_share=focus["ghost_share"] if focus else 0.15)
        use_kit = bool(focus) or rng.random() < (0.6 if set_name == "train" else 0.67)
        items.append((i, song, length, use_kit))
    slot = max(l for _, _, l, _ in items) + 6
    accs = fluid(acc_sf, [s.other for _, s, _, _ in items], [s.programs for _, s, _, _ in items],
                 [l for _, _, l, _ in items], slot)
    gm_items = [k for k, it in enumerate(items) if not it[3]]
    gm_audio = {}
    vary = set_name in VARIED
    if gm_items and vary:
        # One stem per drum class: each song takes five slots of the same fluidsynth run.
        evs, progs, lengths = [], [], []
        for k in gm_items:
            kit_prog = {9: int(rng.choice(GM_KITS))}
            for cls in range(5):
                evs.append([(t, 0.2, 9, p, v) for t, p, v in items[k][1].drums if songs.CLASS_OF_PITCH.get(p) == cls])
                progs.append(kit_prog)
                lengths.append(items[k][2])
        rendered = fluid(drum_sf, evs, progs, lengths, slot)
        gm_audio = {k: vary_stems(rng, rendered[5 * n:5 * n + 5]) for n, k in enumerate(gm_items)}
    elif gm_items:
        evs = [[(t, 0.2, 9, p, v) for t, p, v in items[k][1].drums] for k in gm_items]
        progs = [{9: int(rng.choice(GM_KITS))} for _ in gm_items]
        rendered = fluid(drum_sf, evs, progs, [items[k][2] for k in gm_items], slot)
        gm_audio = dict(zip(gm_items, rendered))
    os.makedirs(out_dir, exist_ok=True)
    for k, (i, song, length, use_kit) in enumerate(items):
        if use_kit:
            kit = focus_kit(rng, sounds, focus) if focus else kits.Kit(sounds["kits"][rng.integers(len(sounds["kits"]))])
            drums, played = kits.render(kit, rng, song.drums, length, vary=vary, focus=bool(focus))
            if vary:
                drums = vary_stems(rng, list(drums.values())) if drums else np.zeros(int(length * SR), np.float32)
            source = kit.name
        else:
            drums, played = gm_audio[k], song.drums
            source = drum_sf + " GM"
        x = mix(rng, drums, accs[k], False, wide=vary)
        if rng.random() < 0.3:
            x = lossy(rng, x)
        hits = [(t, songs.CLASS_OF_PITCH[p], v) for t, p, v in played if p in songs.CLASS_OF_PITCH and 0 <= t < length]
        labels = dict(hits=hits, beats=song.beats, downbeats=song.downbeats, tempo=song.tempo,
                      drums=source, accompaniment=acc_sf, length=length)
        np.savez_compressed(os.path.join(out_dir, f"{i:05d}.npz"),
                            hits_in=F.compress(F.hits_input(x), HITS_FB_M).astype(np.float16),
                            beats_in=F.compress(F.beats_input(x), BEATS_FB_M).astype(np.float16),
                            hits=np.array(hits, dtype=np.float64).reshape(-1, 3),
                            beats=np.array(song.beats), downbeats=np.array(song.downbeats),
                            tempo=song.tempo, drums=np.array(source))
        if set_name == "eval":
            sf.write(os.path.join(out_dir, f"{i:05d}.flac"), x, SR)
            with open(os.path.join(out_dir, f"{i:05d}.json"), "w") as f:
                json.dump(labels, f)
    return len(todo)


HITS_FB_M = F.log_filterbank(**F.HITS_FB)
BEATS_FB_M = F.log_filterbank(**F.BEATS_FB)

if __name__ == "__main__":
    set_name, count = sys.argv[1], int(sys.argv[2])
    workers = int(os.environ.get("WORKERS", "4"))
    batches = [(set_name, list(range(s, min(s + BATCH, count)))) for s in range(0, count, BATCH)]
    done = 0
    with Pool(workers) as pool:
        for n in pool.imap_unordered(make_batch, batches):
            done += n
            print(f"{set_name}: {done} rendered", flush=True)
