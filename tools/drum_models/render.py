#!/usr/bin/python3
"""Renders a set of synthetic songs and stores model inputs and labels.

  /usr/bin/python3 render.py train 600      # training sounds only
  /usr/bin/python3 render.py train-varied 400   # training sounds, each drum varied (retuned, own level and EQ)
  /usr/bin/python3 render.py train-focus 200    # training sounds aimed at the hit model's confusions (see FOCUS)
  /usr/bin/python3 render.py train-electro 300  # as train-focus, mostly drum machines of our own over wider ranges
  /usr/bin/python3 render.py train-wide 800    # every training sound, acoustic kits most, more tom fills and the
                                                # test's styles and tempi (CATEGORIES)
  /usr/bin/python3 render.py val 144        # validation sounds, for epoch choice and output calibration
  /usr/bin/python3 render.py val-long 100   # validation sounds, songs shaped like the test's (other seeds), for
                                            # tuning what depends on song length: tempo, bar phase across windows
  /usr/bin/python3 render.py test 96        # test sounds, long 4/4 songs, audio kept: only evaluate.py reads them

Sounds come in three groups (GROUPS): training, validation and test; no sound is in two, and the sounds of
kits.FORBIDDEN are refused.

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
from scipy.signal import butter, fftconvolve, lfilter, sosfilt

import features as F
import kits
import songs
import synth_kit

HERE = os.path.dirname(os.path.abspath(__file__))
SF = {"FluidR3": "/usr/share/sounds/sf2/FluidR3_GM.sf2", "FluidR3Mono": "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3",
      "BlackPearl4": "/usr/share/sounds/sf2/Black_Pearl_4_LV2.sf2", "TimGM6mb": "/usr/share/sounds/sf2/TimGM6mb.sf2",
      "GMbank": "/usr/share/sounds/sf2/sf_GMbank.sf2", "OPL3": "/usr/share/sounds/sf2/OPL-3_FM_128M.sf2"}
# The General MIDI drum kits (bank 128 programs) each soundfont's drums are drawn from; a soundfont that holds one
# kit as an ordinary preset (bank 0, GM note numbers) plays it on a melodic channel instead (fluid).
GM_KITS = [0, 0, 8, 16, 24, 25, 32, 40]
DRUM_PROGRAMS = {"FluidR3": GM_KITS, "FluidR3Mono": GM_KITS, "TimGM6mb": GM_KITS, "GMbank": [0, 8, 16, 24, 25, 32, 40],
                 "OPL3": [0], "BlackPearl4": [0]}
BANK0_DRUMS = {"BlackPearl4"}
# The sound groups. Every sound belongs to one group, and recordings of one origin stay in one group (the
# Hydrogen kit "The Black Pearl 1.0" and the soundfont Black_Pearl_4_LV2 are one drum kit): training learns
# from "train"; "val" chooses epochs, calibrates each class's output and tunes the beat tracking; "test" is heard
# only by evaluate.py, so its figures are of drums that no step of training or tuning met.
GROUPS = {
    "train": dict(soundfonts=["FluidR3", "FluidR3Mono", "BlackPearl4"], accompaniment=["FluidR3", "FluidR3Mono"],
                  kits=["BJA_Pacific", "ColomboAcousticDrumkit", "Millo-Drums_v.1", "Millo_MultiLayered2",
                        "ElectricEmpireKit", "VariBreaks", "Audiophob", "The Black Pearl 1.0"]),
    "val": dict(soundfonts=["TimGM6mb"], accompaniment=["TimGM6mb"], kits=["HardElectro1"]),
    "test": dict(soundfonts=["GMbank", "OPL3"], accompaniment=["GMbank", "OPL3"], kits=[]),
}
SOUNDS = {name: GROUPS["train"] for name in ("train", "train-varied", "train-focus", "train-electro", "train-wide")}
SOUNDS.update({"val": GROUPS["val"], "val-long": GROUPS["val"], "test": GROUPS["test"]})
LONG = {"test", "val-long"}  # 75-100 s, 4/4: several of the beat model's 30 s windows per song
AUDIO_KEPT = {"test"}  # evaluate.py runs the application on the mixed audio
# Long songs cycle through these (style, tempo range in BPM), so that every test and val-long set holds slow
# songs, half-time feels, shuffles, syncopated sixteenth funk and tom grooves in proportion, 60-200 BPM.
CATEGORIES = [("ballad", (60, 80)), ("halftime", (120, 170)), ("shuffle", (70, 130)), ("funk16", (80, 118)),
              ("rock", (90, 150)), ("pop", (62, 90)), ("punk", (150, 200)), ("fourfloor", (118, 140)),
              ("hiphop", (65, 95)), ("tomgroove", (70, 150)), ("reggae", (60, 90)), ("funk", (85, 115)),
              ("metal", (90, 180)), ("disco", (110, 130)), ("dnb", (160, 180)), ("jazz", (100, 200))]
# Training songs whose drums are varied per instrument (retuning, decay, level, EQ, overhead bleed; see
# kits.render and vary_stems).
VARIED = {"train-varied", "train-focus", "train-electro", "train-wide"}
# train-focus songs aim at what the hit model confuses on unseen kits: a kick sounding like a tom, electronic
# snares and claps against hats, quiet ghost notes. Their drums come from a kit of ours synthesised per song,
# from a General MIDI kit of the training soundfonts played as one-shot samples (so each drum can be retuned
# like a sampled kit's), or from a training kit, electronic ones twice as often; every song has a good chance
# of ghost notes, and kick and tom tuning ranges overlap (kits.render focus).
# train-electro songs aim at the snares and hats of unseen drum machines, which trade places most: drum
# machines of our own with snares and hats over ranges where they sound alike (synth_kit.WIDE), else the
# electronic training kits.
# train-wide songs widen what the models meet: every training sound, acoustic kits most, more tom fills of
# every kind (runs, flams, toms under cymbals), the styles and tempi of CATEGORIES drawn for half the songs.
FOCUS = {"train-focus": dict(synth=0.3, gm=0.3, ghost_share=0.5, synth_ranges=synth_kit.NARROW, retune=True),
         "train-electro": dict(synth=0.7, gm=0.0, ghost_share=0.5, synth_ranges=synth_kit.WIDE, retune=True),
         "train-wide": dict(synth=0.15, gm=0.35, ghost_share=0.3, synth_ranges=synth_kit.NARROW, retune=False,
                            fill_share=0.8, categories=0.5)}
ELECTRONIC_KITS = ["ElectricEmpireKit", "VariBreaks", "Audiophob"]
GM_ONE_SHOTS = {"kick": [36, 35], "snare": [38, 40], "stick": [37], "clap": [39], "hihat": [42], "pedalhat": [44],
                "openhat": [46], "ride": [51, 59], "crash": [49, 57, 52, 55]}
GM_TOMS = [[50, 47, 43], [48, 45, 41]]  # high, mid, low (kits.TOM_ORDER)
GM_LAYERS = [(0.0, 0.45, 40), (0.45, 0.78, 80), (0.78, 1.0, 120)]  # velocity range, velocity rendered
_gm_kits = {}
SR = 44100
BATCH = 8


def fluid(soundfont, events, programs_per_song, length, slot):
    """Renders several songs in one fluidsynth run (loading a soundfont costs seconds); slot s holds song s."""
    kits.refuse_forbidden(SF[soundfont])
    if soundfont in BANK0_DRUMS:  # its kit is an ordinary preset: drums move from channel 10 to channel 1
        events = [[(t, d, 0 if ch == 9 else ch, p, v) for t, d, ch, p, v in evs] for evs in events]
        programs_per_song = [{(0 if ch == 9 else ch): prog for ch, prog in progs.items()} for progs in programs_per_song]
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
        return gm_kit(soundfont, int(rng.choice(DRUM_PROGRAMS[soundfont])), GM_TOMS[rng.integers(len(GM_TOMS))])
    names = sounds["kits"] + (ELECTRONIC_KITS if focus["retune"] else [])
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


def overheads(rng, x):
    """What overhead microphones add to a close-miked kit: every drum, high-passed, a few milliseconds late and
    some dB down, so toms ring into the cymbals' mics and the cymbals into the toms'."""
    sos = butter(2, rng.uniform(300, 1500), btype="high", fs=SR, output="sos")
    delay = int(rng.uniform(0.002, 0.012) * SR)
    late = np.concatenate([np.zeros(delay, np.float32), sosfilt(sos, x)[:len(x) - delay]])
    return x + late * 10 ** (rng.uniform(-14, -4) / 20)


def vary_stems(rng, stems):
    """Sums per-instrument stems, each with its own level (+-6 dB) and, often, its own EQ, as mixing engineers
    and unseen kits differ: a kick may come out thin, a snare dark, a ride loud; half the kits get overheads."""
    if rng.random() < 0.5:
        return overheads(rng, _sum_stems(rng, stems)).astype(np.float32)
    return _sum_stems(rng, stems)


def _sum_stems(rng, stems):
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
    acc_sf = sounds["accompaniment"][rng.integers(len(sounds["accompaniment"]))]
    drum_sf = sounds["soundfonts"][rng.integers(len(sounds["soundfonts"]))]
    if set_name in LONG:  # the soundfonts take turns by batch, so each gets its share of the songs
        drum_sf = sounds["soundfonts"][todo[0] // BATCH % len(sounds["soundfonts"])]
    focus = FOCUS.get(set_name)
    items = []
    for i in todo:
        length = float(rng.uniform(75, 100)) if set_name in LONG else float(rng.uniform(24, 40))
        style, tempo = None, None
        if set_name in LONG or (focus and rng.random() < focus.get("categories", 0)):
            style, tempo = CATEGORIES[i % len(CATEGORIES)] if set_name in LONG else \
                CATEGORIES[rng.integers(len(CATEGORIES))]
        song = songs.generate(rng, length, meter=4 if set_name in LONG else None,
                              ghost_share=focus["ghost_share"] if focus else 0.15, style_name=style,
                              tempo_range=tempo, fill_share=focus.get("fill_share", 0.6) if focus else 0.6)
        use_kit = bool(sounds["kits"]) and (bool(focus) or rng.random() < (0.6 if set_name == "train" else 0.67))
        items.append((i, song, length, use_kit))
    slot = max(l for _, _, l, _ in items) + 6
    accs = fluid(acc_sf, [s.other for _, s, _, _ in items], [s.programs for _, s, _, _ in items],
                 [l for _, _, l, _ in items], slot)
    gm_items = [k for k, it in enumerate(items) if not it[3]]
    gm_audio = {}
    gm_program = {k: int(rng.choice(DRUM_PROGRAMS[drum_sf])) for k in gm_items}
    vary = set_name in VARIED
    if gm_items and vary:
        # One stem per drum class: each song takes five slots of the same fluidsynth run.
        evs, progs, lengths = [], [], []
        for k in gm_items:
            kit_prog = {9: gm_program[k]}
            for cls in range(5):
                evs.append([(t, 0.2, 9, p, v) for t, p, v in items[k][1].drums if songs.CLASS_OF_PITCH.get(p) == cls])
                progs.append(kit_prog)
                lengths.append(items[k][2])
        rendered = fluid(drum_sf, evs, progs, lengths, slot)
        gm_audio = {k: vary_stems(rng, rendered[5 * n:5 * n + 5]) for n, k in enumerate(gm_items)}
    elif gm_items:
        evs = [[(t, 0.2, 9, p, v) for t, p, v in items[k][1].drums] for k in gm_items]
        progs = [{9: gm_program[k]} for k in gm_items]
        rendered = fluid(drum_sf, evs, progs, [items[k][2] for k in gm_items], slot)
        gm_audio = dict(zip(gm_items, rendered))
    os.makedirs(out_dir, exist_ok=True)
    for k, (i, song, length, use_kit) in enumerate(items):
        if use_kit:
            kit = focus_kit(rng, sounds, focus) if focus else kits.Kit(sounds["kits"][rng.integers(len(sounds["kits"]))])
            drums, played = kits.render(kit, rng, song.drums, length, vary=vary, focus=bool(focus) and focus["retune"])
            if vary:
                drums = vary_stems(rng, list(drums.values())) if drums else np.zeros(int(length * SR), np.float32)
            source = kit.name
        else:
            drums, played = gm_audio[k], song.drums
            source = f"{drum_sf} GM {gm_program[k]}"
        x = mix(rng, drums, accs[k], False, wide=vary)
        if rng.random() < 0.3:
            x = lossy(rng, x)
        hits = [(t, songs.CLASS_OF_PITCH[p], v) for t, p, v in played if p in songs.CLASS_OF_PITCH and 0 <= t < length]
        labels = dict(hits=hits, beats=song.beats, downbeats=song.downbeats, tempo=song.tempo,
                      drums=source, accompaniment=acc_sf, length=length, style=song.style)
        np.savez_compressed(os.path.join(out_dir, f"{i:05d}.npz"),
                            hits_in=F.compress(F.hits_input(x), HITS_FB_M).astype(np.float16),
                            beats_in=F.compress(F.beats_input(x), BEATS_FB_M).astype(np.float16),
                            hits=np.array(hits, dtype=np.float64).reshape(-1, 3),
                            beats=np.array(song.beats), downbeats=np.array(song.downbeats),
                            tempo=song.tempo, drums=np.array(source), style=np.array(song.style))
        if set_name in AUDIO_KEPT:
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
