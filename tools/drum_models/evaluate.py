#!/usr/bin/python3
"""Scores the application's own transcription on the held-out songs (data/eval, unseen kits and
soundfont) and writes the report docs/drum-models-evaluation.md.

  /usr/bin/python3 render.py eval 120       # once
  cmake --build build --target transcribe_file
  /usr/bin/python3 evaluate.py [--build build]

Every song goes through bench/drum_models/transcribe_file (DrumTranscriber::transcribe with the
packaged models), so decoding, features, chunking and peak picking are the application's.
"""
import argparse
import collections
import glob
import json
import os
import resource
import subprocess
import time

import mir_eval
import numpy as np
import soundfile as sf

from songs import CLASS_NAMES

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
PITCH_CLASS = {36: 0, 38: 1, 47: 2, 42: 3, 49: 4}
TARGETS = {"kick": 0.90, "snare": 0.85, "tom": 0.65, "hihat": 0.80, "cymbal": 0.65}
# The evaluation set held its first 40 songs alone until it grew to 120, as 40 songs left each song-level
# target (tempo, bar phase) a song or two away from a coin toss; the report keeps the first 40 apart so
# figures stay comparable with earlier reports.
FIRST_SET = 40


def transcribe(tool, files, cores, env=None):
    cmd = ["taskset", "-c", cores, tool] + files if cores else [tool] + files
    out = subprocess.run(cmd, capture_output=True, text=True, env=env)
    results = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
    return {r["file"]: r for r in results}


def score_song(result, labels):
    s = {}
    notes = result.get("notes", [])
    for k, name in enumerate(CLASS_NAMES):
        est = np.array(sorted(t for t, p, v in notes if PITCH_CLASS.get(int(p)) == k))
        ref = np.array(sorted(t for t, c, v in labels["hits"] if int(c) == k))
        tp = len(mir_eval.util.match_events(ref, est, 0.05)) if len(ref) and len(est) else 0
        s[name] = (tp, len(est), len(ref))
    length = labels["length"]
    beats = np.array(result.get("beats", []))
    est_beats = beats[(beats >= 0) & (beats < length)]
    idx = np.arange(len(beats))
    est_down = beats[(idx % 4 == 0) & (beats >= 0) & (beats < length)]
    ref_beats, ref_down = np.array(labels["beats"]), np.array(labels["downbeats"])
    s["beat_f"] = mir_eval.beat.f_measure(ref_beats, est_beats, 0.07)
    s["downbeat_f"] = mir_eval.beat.f_measure(ref_down, est_down, 0.07)
    s["tempo_ok"] = abs(result.get("bpm", 0) - labels["tempo"]) <= 0.04 * labels["tempo"]
    s["phase_ok"] = bool(len(est_down) and len(ref_down) and np.min(np.abs(est_down - ref_down[0])) <= 0.07)
    return s


def f_of(tp, ne, nr):
    p = tp / ne if ne else 0.0
    r = tp / nr if nr else 0.0
    return (2 * p * r / (p + r) if p + r else 0.0), p, r


def summarise(scores):
    out = {}
    for name in CLASS_NAMES:
        tp, ne, nr = (sum(s[name][i] for s in scores) for i in range(3))
        out[name] = f_of(tp, ne, nr) + (nr,)
    for key in ("beat_f", "downbeat_f"):
        out[key] = float(np.mean([s[key] for s in scores]))
    for key in ("tempo_ok", "phase_ok"):
        out[key] = float(np.mean([s[key] for s in scores]))
    return out


def song_index(path):
    return int(os.path.basename(path).split(".")[0])


def group_row(name, scores):
    """One table row of a group of songs: the pooled onset F per class and the song-level means."""
    t = summarise(scores)
    cells = " | ".join(f"{t[n][0]:.3f}" if t[n][3] else "-" for n in CLASS_NAMES)
    return (f"| {name} | {len(scores)} | {cells} | {t['beat_f']:.3f} | {t['downbeat_f']:.3f} | "
            f"{t['tempo_ok']:.2f} | {t['phase_ok']:.2f} |")


def speed(tool, files, cores):
    """Transcription time of a 4-minute song (eval songs joined) on 2 cores."""
    parts, total = [], 0
    for f in files:
        x, sr = sf.read(f, dtype="float32")
        parts.append(x)
        total += len(x)
        if total >= 240 * sr:
            break
    song = np.concatenate(parts)[: 240 * 44100]
    path = os.path.join(HERE, "data", "four-minutes.flac")
    sf.write(path, song, 44100)
    times = []
    for blas_threads in (None, "1"):
        env = dict(os.environ)
        env.pop("OMP_NUM_THREADS", None)  # the OpenMP team that BLAS and the app's loops share
        if blas_threads:
            env["OMP_NUM_THREADS"] = blas_threads
        for _ in range(3):
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            r = transcribe(tool, [path], cores, env)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
            times.append((blas_threads or "default", r[path]["seconds"], cpu))
    return len(song) / 44100, times


def data_summary():
    """How much the models were trained and selected on (frame counts of the stored inputs)."""
    parts = []
    trained = sorted(os.path.basename(p) for p in glob.glob(os.path.join(HERE, "data", "train*")))
    for name in trained + ["val", "val-long"]:
        files = glob.glob(os.path.join(HERE, "data", name, "*.npz"))
        frames = 0
        for f in files:
            try:
                with np.load(f) as d:
                    frames += d["beats_in"].shape[0]
            except Exception:
                pass
        parts.append(f"{name}: {len(files)} songs, {frames / 50 / 3600:.2f} h")
    return ("Data the models saw (synthetic, `render.py`): " + "; ".join(parts) +
            ". Training sounds: FluidR3_GM, MuseScore_General, Hydrogen kits BJA_Pacific, ColomboAcousticDrumkit, "
            "Millo-Drums_v.1, Millo_MultiLayered2, ElectricEmpireKit, VariBreaks, Audiophob. Validation (epoch "
            "selection, per-class output calibration, beat-tracking parameters) and this evaluation use only the held-out sounds, "
            "on different songs.")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--cores", default="0,1", help="the two cores the speed measurement is pinned to")
    args = ap.parse_args()
    tool = os.path.join(args.build, "bench", "drum_models", "transcribe_file")
    files = sorted(glob.glob(os.path.join(HERE, "data", "eval", "*.flac")))
    labels = {f: json.load(open(f[:-5] + ".json")) for f in files}
    t0 = time.time()
    results = transcribe(tool, files, None)
    errors = [r for r in results.values() if "error" in r]
    scores = {f: score_song(results[f], labels[f]) for f in files if f in results and "error" not in results[f]}
    total = summarise(list(scores.values()))
    with open(os.path.join(HERE, "data", "eval-results.json"), "w") as fh:
        json.dump({f: dict(result=results[f], score=scores[f]) for f in scores}, fh, default=str)
    by_source = collections.defaultdict(list)
    for f, s in scores.items():
        by_source[labels[f]["drums"]].append(s)
    length, times = speed(tool, files, args.cores)

    lines = ["# Drum models: evaluation on held-out songs", "",
             "Generated by `tools/drum_models/evaluate.py`. Songs: synthetic, rendered by `render.py eval` with sounds never "
             "used in training (drums: Hydrogen kits \"The Black Pearl 1.0\" and HardElectro1, or TimGM6mb.sf2's GM kits; "
             "accompaniment: TimGM6mb.sf2), 4/4, 75-100 s each, mixed with random levels, EQ, reverb, compression and "
             "lossy round trips. Each song runs through `DrumTranscriber::transcribe` (bench/drum_models/transcribe_file).", "",
             f"Songs scored: {len(scores)} (errors: {len(errors)}); total audio {sum(l['length'] for l in labels.values()) / 60:.1f} min.", "",
             data_summary(), "",
             "## Onsets (F-measure at +-50 ms, all songs pooled)", "",
             "| class | F | precision | recall | reference hits | target | met |", "|---|---|---|---|---|---|---|"]
    for name in CLASS_NAMES:
        f, p, r, n = total[name]
        lines.append(f"| {name} | {f:.3f} | {p:.3f} | {r:.3f} | {n} | {TARGETS[name]:.2f} | {'yes' if f >= TARGETS[name] else 'no'} |")
    lines += ["", "## Beats, downbeats, tempo (mean over songs)", "",
              "| measure | value | target | met |", "|---|---|---|---|",
              f"| beat F at +-70 ms | {total['beat_f']:.3f} | 0.90 | {'yes' if total['beat_f'] >= 0.9 else 'no'} |",
              f"| downbeat F at +-70 ms (every 4th returned beat) | {total['downbeat_f']:.3f} | 0.75 | {'yes' if total['downbeat_f'] >= 0.75 else 'no'} |",
              f"| songs with tempo within 4 % | {total['tempo_ok']:.3f} | 0.90 | {'yes' if total['tempo_ok'] >= 0.9 else 'no'} |",
              f"| songs whose first downbeat has the right bar phase | {total['phase_ok']:.3f} | 0.80 | {'yes' if total['phase_ok'] >= 0.8 else 'no'} |",
              "", "## By drum source", "",
              "| drums | songs | kick | snare | tom | hihat | cymbal | beat F | downbeat F | tempo ok | phase ok |",
              "|---|---|---|---|---|---|---|---|---|---|---|"]
    lines += [group_row(os.path.basename(src), ss) for src, ss in sorted(by_source.items())]
    first = [s for f, s in scores.items() if song_index(f) < FIRST_SET]
    later = [s for f, s in scores.items() if song_index(f) >= FIRST_SET]
    lines += ["", "## By song range", "",
              f"Songs 00000-{FIRST_SET - 1:05d} were the whole evaluation set of earlier reports.", "",
              "| songs | count | kick | snare | tom | hihat | cymbal | beat F | downbeat F | tempo ok | phase ok |",
              "|---|---|---|---|---|---|---|---|---|---|---|"]
    lines += [group_row(name, ss) for name, ss in ((f"00000-{FIRST_SET - 1:05d}", first),
                                                    (f"{FIRST_SET:05d}-", later)) if ss]
    lines += ["", "## Songs with a tempo or bar-phase miss", "",
              "The tracked tempo against the song's: near 0.5 or 2 the tracker chose the other metrical level.", "",
              "| song | drums | tempo (BPM) | tracked (BPM) | ratio | beat F | downbeat F | tempo ok | phase ok |",
              "|---|---|---|---|---|---|---|---|---|"]
    for f, s in scores.items():
        if s["tempo_ok"] and s["phase_ok"]:
            continue
        tempo, tracked = labels[f]["tempo"], results[f].get("bpm", 0)
        lines.append(f"| {os.path.basename(f)} | {labels[f]['drums']} | {tempo:.1f} | {tracked:.1f} | {tracked / tempo:.2f} | "
                     f"{s['beat_f']:.2f} | {s['downbeat_f']:.2f} | {'yes' if s['tempo_ok'] else 'no'} | "
                     f"{'yes' if s['phase_ok'] else 'no'} |")
    lines += ["", "## Speed", "",
              f"`DrumTranscriber::transcribe` of a {length / 60:.1f}-minute song (eval songs joined, decoding included), "
              f"pinned to 2 cores (`taskset -c {args.cores}`) of a shared 8-core machine that other builds were loading; "
              "target under 15 s on 2 cores.", "",
              "| threads (OMP_NUM_THREADS) | wall time (s) | CPU time (s) |", "|---|---|---|"]
    for blas, wall, cpu in times:
        lines.append(f"| {blas} | {wall:.2f} | {cpu:.2f} |")
    lines.append("")
    os.makedirs(os.path.join(ROOT, "docs"), exist_ok=True)
    with open(os.path.join(ROOT, "docs", "drum-models-evaluation.md"), "w") as fh:
        fh.write("\n".join(lines))
    print("\n".join(lines))
    print(f"evaluation took {time.time() - t0:.0f} s")


if __name__ == "__main__":
    main()
