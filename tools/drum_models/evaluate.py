#!/usr/bin/python3
"""Scores the application's own transcription on the test songs (data/test: sounds of the "test" group,
render.GROUPS, which no step of training or tuning hears) and writes docs/drum-models-evaluation.md.

  /usr/bin/python3 render.py test 96        # once
  cmake --build build --target transcribe_file
  /usr/bin/python3 evaluate.py --models before=DIR --models after=../../resources/models [--build build]

Each --models NAME=DIR is a folder holding DrumHits.rsnn and Beats.rsnn; the report shows every set side by
side, in the order given, and checks the goals and measures the speed of the set --shipped names (default:
the last). Every song goes through
bench/drum_models/transcribe_file (DrumTranscriber::transcribe), run beside a copy of the set's model files,
so decoding, features, chunking and peak picking are the application's. A set's results are kept in
data/test-results-NAME.json; --reuse reads them back instead of transcribing again.
"""
import argparse
import collections
import glob
import json
import os
import resource
import shutil
import subprocess
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import mir_eval
import numpy as np
import soundfile as sf

import render
from songs import CLASS_NAMES

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
PITCH_CLASS = {36: 0, 38: 1, 47: 2, 42: 3, 49: 4}
GHOST_VELOCITY = 60
# What the models should reach on drums they never met (onset F at +-50 ms; beats at +-70 ms).
GOALS = {"kick": 0.93, "snare": 0.88, "tom": 0.80, "hihat": 0.90, "cymbal": 0.78, "beat_f": 0.95,
         "downbeat_f": 0.88, "tempo_ok": 0.95}
TEMPO_BANDS = [(0, 90, "below 90 BPM"), (90, 130, "90-130 BPM"), (130, 1000, "130 BPM and above")]


def transcribe(tool, files, cores=None, env=None):
    cmd = ["taskset", "-c", cores, tool] + files if cores else [tool] + files
    out = subprocess.run(cmd, capture_output=True, text=True, env=env)
    results = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
    return {r["file"]: r for r in results}


def tool_with_models(build, models, folder):
    """A copy of the build's transcribe_file with the model files of `models` beside it: the application reads
    the resources folder next to its executable first (Resources::directory)."""
    os.makedirs(os.path.join(folder, "resources", "models"), exist_ok=True)
    tool = os.path.join(folder, "transcribe_file")
    shutil.copy2(os.path.join(build, "bench", "drum_models", "transcribe_file"), tool)
    for name in ("DrumHits.rsnn", "Beats.rsnn"):
        shutil.copy2(os.path.join(models, name), os.path.join(folder, "resources", "models", name))
    return tool


def transcribe_all(tool, files, jobs):
    """Every song, `jobs` processes side by side of 2 threads each."""
    env = dict(os.environ, OMP_NUM_THREADS="2")
    parts = [files[k::jobs] for k in range(jobs)]
    with ThreadPoolExecutor(jobs) as pool:
        results = {}
        for r in pool.map(lambda part: transcribe(tool, part, None, env), parts):
            results.update(r)
    return results


def score_song(result, labels):
    s = {}
    notes = result.get("notes", [])
    for k, name in enumerate(CLASS_NAMES):
        est = np.array(sorted(t for t, p, v in notes if PITCH_CLASS.get(int(p)) == k))
        ref = np.array(sorted(t for t, c, v in labels["hits"] if int(c) == k))
        tp = len(mir_eval.util.match_events(ref, est, 0.05)) if len(ref) and len(est) else 0
        s[name] = (tp, len(est), len(ref))
    snare = np.array(sorted(t for t, p, v in notes if PITCH_CLASS.get(int(p)) == 1))
    ghosts = np.array(sorted(t for t, c, v in labels["hits"] if int(c) == 1 and v < GHOST_VELOCITY))
    found = len(mir_eval.util.match_events(ghosts, snare, 0.05)) if len(ghosts) and len(snare) else 0
    s["ghost"] = (found, len(ghosts))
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
    found, total = (sum(s["ghost"][i] for s in scores) for i in range(2))
    out["ghost"] = (found / total if total else 0.0, total)
    for key in ("beat_f", "downbeat_f", "tempo_ok", "phase_ok"):
        out[key] = float(np.mean([s[key] for s in scores]))
    return out


def speed(tool, files, cores):
    """Transcription time of a 4-minute song (test songs joined) on 2 cores."""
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


def song_count(name):
    return len(glob.glob(os.path.join(HERE, "data", name, "*.npz")))


def protocol_text(labels):
    g = render.GROUPS
    sources = lambda group: ", ".join([render.SF[s].rsplit("/", 1)[1] for s in g[group]["soundfonts"]] +
                                      [f"Hydrogen kit \"{k}\"" for k in g[group]["kits"]])
    minutes = sum(l["length"] for l in labels.values()) / 60
    styles = collections.Counter(l["style"] for l in labels.values())
    return [
        "## Protocol", "",
        "Every sound belongs to one of three groups (`render.GROUPS`), and recordings of one origin stay in one "
        "group. No sound is in two groups, and the renderer refuses the sounds kept for outside checks "
        "(`kits.FORBIDDEN`: the Hydrogen kits ForzeeStereo, rumpf_kit_z01_h2 and Millo_MultiLayered3, the "
        "soundfonts MuseScore_General_Full and Red_Zeppelin_4_LV2).", "",
        f"- training: {sources('train')}, and drum machines synthesised per song (`synth_kit.py`); "
        f"accompaniment from {', '.join(g['train']['accompaniment'])}.",
        f"- validation (epoch choice, each class's output calibration and thresholds, the tom suppression, the "
        f"beat-tracking parameters): {sources('val')}; accompaniment from the same.",
        f"- test (only this report): {sources('test')}, each General MIDI kit of the soundfont a kit of its own "
        f"(programs {render.DRUM_PROGRAMS['GMbank']} of sf_GMbank, the one FM kit of OPL-3); accompaniment from "
        f"the same two soundfonts.", "",
        f"Test songs: {len(labels)} synthetic songs (`render.py test`), 4/4, 75-100 s each ({minutes:.1f} min in all), "
        "their style and tempo range taken in turn from `render.CATEGORIES`, so that slow songs, half-time feels, "
        "shuffles, syncopated sixteenth funk and tom grooves each make up a share: "
        + ", ".join(f"{k} {v}" for k, v in sorted(styles.items())) + ". Mixed with random levels, EQ, reverb, "
        "compression and lossy round trips as the training songs are.", "",
        "Songs rendered on this machine for training and tuning (`render.py`; the files of a set trained before "
        "these songs existed saw other renderings, listed in docs/drum-models.md): " +
        "; ".join(f"{n}: {song_count(n)}" for n in sorted(os.listdir(os.path.join(HERE, "data")))
                  if n.startswith(("train", "val")) and song_count(n)) + ".", ""]


def cell(values, fmt="{:.3f}"):
    return " / ".join("-" if v is None else fmt.format(v) for v in values)


def group_rows(results, key_of, order=None):
    """Per group of songs (key_of(labels) names it), a row of every model set's figures, joined by " / "."""
    names = list(results)
    first = results[names[0]]
    groups = collections.defaultdict(list)
    for f, r in first["songs"].items():
        groups[key_of(r["labels"])].append(f)
    rows = []
    for g in (order or sorted(groups)):
        if g not in groups:
            continue
        sums = [summarise([results[n]["songs"][f]["score"] for f in groups[g]]) for n in names]
        cells = [cell([s[c][0] if s[c][3] else None for s in sums]) for c in CLASS_NAMES]
        cells += [cell([s[k] for s in sums]) for k in ("beat_f", "downbeat_f")]
        cells += [cell([s[k] for s in sums], "{:.2f}") for k in ("tempo_ok", "phase_ok")]
        rows.append(f"| {g} | {len(groups[g])} | " + " | ".join(cells) + " |")
    return rows


def tempo_band(labels):
    return next(name for lo, hi, name in TEMPO_BANDS if lo <= labels["tempo"] < hi)


def run_set(name, models, args, files, labels):
    path = os.path.join(HERE, "data", f"test-results-{name}.json")
    if args.reuse and os.path.exists(path):
        return json.load(open(path))
    with tempfile.TemporaryDirectory() as tmp:
        tool = tool_with_models(args.build, models, tmp)
        t0 = time.time()
        results = transcribe_all(tool, files, args.jobs)
        took = time.time() - t0
    songs = {f: dict(result=results[f], labels=labels[f], score=score_song(results[f], labels[f]))
             for f in files if f in results and "error" not in results[f]}
    out = dict(models=os.path.relpath(models, ROOT), songs=songs, errors=len(files) - len(songs), seconds=took,
               sizes={n: os.path.getsize(os.path.join(models, n)) for n in ("DrumHits.rsnn", "Beats.rsnn")})
    with open(path, "w") as fh:
        json.dump(out, fh, default=lambda v: bool(v) if isinstance(v, np.bool_) else float(v))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--models", action="append", required=True, metavar="NAME=DIR",
                    help="a set of model files to score; several are shown side by side")
    ap.add_argument("--reuse", action="store_true", help="read a set's kept results instead of transcribing")
    ap.add_argument("--jobs", type=int, default=2, help="transcriptions side by side (2 threads each)")
    ap.add_argument("--cores", default="0,1", help="the two cores the speed measurement is pinned to")
    ap.add_argument("--no-speed", action="store_true")
    ap.add_argument("--note", default="", help="a paragraph put under the title (what the sets are)")
    ap.add_argument("--shipped", help="the set whose goals are checked and whose speed is measured (default: the last)")
    args = ap.parse_args()
    files = sorted(glob.glob(os.path.join(HERE, "data", "test", "*.flac")))
    labels = {f: json.load(open(f[:-5] + ".json")) for f in files}
    sets = [m.split("=", 1) for m in args.models]
    results = {name: run_set(name, os.path.abspath(d), args, files, labels) for name, d in sets}
    names = list(results)
    common = set.intersection(*(set(r["songs"]) for r in results.values()))
    for r in results.values():
        r["songs"] = {f: s for f, s in r["songs"].items() if f in common}
    totals = {n: summarise([s["score"] for s in r["songs"].values()]) for n, r in results.items()}
    last = args.shipped or names[-1]
    joined = " / ".join(names)

    lines = ["# Drum models: evaluation on kits no step of training or tuning used", "",
             "Generated by `tools/drum_models/evaluate.py`. Each song runs through `DrumTranscriber::transcribe` "
             "(bench/drum_models/transcribe_file) with each set of model files; where a cell holds several figures, "
             f"they are of {joined}, in that order.", ""]
    if args.note:
        lines += [args.note, ""]
    lines += protocol_text(labels)
    lines += ["## Model files", "", "| set | files | DrumHits.rsnn | Beats.rsnn | songs scored | errors |",
              "|---|---|---|---|---|---|"]
    for n, r in results.items():
        lines.append(f"| {n} | `{r['models']}` | {r['sizes']['DrumHits.rsnn']} bytes | {r['sizes']['Beats.rsnn']} bytes "
                     f"| {len(r['songs'])} | {r['errors']} |")
    lines += ["", "## Against the goals (all test songs; onsets pooled, beats mean over songs)", "",
              "| measure | " + " | ".join(names) + f" | goal | met by {last} |", "|---|" + "---|" * (len(names) + 2)]
    for name in CLASS_NAMES:
        lines.append(f"| {name} onset F | " + " | ".join(f"{totals[n][name][0]:.3f}" for n in names) +
                     f" | {GOALS[name]:.2f} | {'yes' if totals[last][name][0] >= GOALS[name] else 'no'} |")
    for key, label in (("beat_f", "beat F at +-70 ms"), ("downbeat_f", "downbeat F at +-70 ms (every 4th returned beat)"),
                       ("tempo_ok", "songs with tempo within 4 %")):
        lines.append(f"| {label} | " + " | ".join(f"{totals[n][key]:.3f}" for n in names) +
                     f" | {GOALS[key]:.2f} | {'yes' if totals[last][key] >= GOALS[key] else 'no'} |")
    lines.append("| songs whose first downbeat has the right bar phase | " +
                 " | ".join(f"{totals[n]['phase_ok']:.3f}" for n in names) + " | - | - |")
    lines += ["", "## Onsets in detail (F, precision, recall at +-50 ms, all songs pooled)", "",
              "| class | reference hits | " + " | ".join(f"{n} F | {n} P | {n} R" for n in names) + " |",
              "|---|---|" + "---|---|---|" * len(names)]
    for name in CLASS_NAMES:
        lines.append(f"| {name} | {totals[last][name][3]} | " +
                     " | ".join(f"{totals[n][name][0]:.3f} | {totals[n][name][1]:.3f} | {totals[n][name][2]:.3f}"
                                for n in names) + " |")
    lines.append(f"| snare ghost notes (velocity below {GHOST_VELOCITY}), share found | {totals[last]['ghost'][1]} | " +
                 " | ".join(f"{totals[n]['ghost'][0]:.3f} | | " for n in names) + " |")
    header = ["| {} | songs | kick | snare | tom | hihat | cymbal | beat F | downbeat F | tempo ok | phase ok |",
              "|---|---|---|---|---|---|---|---|---|---|---|"]
    for title, first_col, key_of, order in (
            ("By kit", "drums", lambda l: l["drums"], None),
            ("By tempo band", "tempo", tempo_band, [n for _, _, n in TEMPO_BANDS]),
            ("By style", "style", lambda l: l["style"], None)):
        lines += ["", f"## {title}", "", header[0].format(first_col), header[1]]
        lines += group_rows(results, key_of, order)
    lines += ["", "## Songs with a tempo or bar-phase miss", "",
              "The tracked tempo against the song's: near 0.5 or 2 the tracker chose the other metrical level.", "",
              "| song | drums | style | tempo (BPM) | tracked (BPM) | beat F | downbeat F |", "|---|---|---|---|---|---|---|"]
    for f in sorted(common):
        sc = [results[n]["songs"][f]["score"] for n in names]
        if all(s["tempo_ok"] and s["phase_ok"] for s in sc):
            continue
        l = labels[f]
        tracked = [results[n]["songs"][f]["result"].get("bpm", 0) for n in names]
        lines.append(f"| {os.path.basename(f)} | {l['drums']} | {l['style']} | {l['tempo']:.1f} | "
                     f"{cell(tracked, '{:.0f}')} | {cell([s['beat_f'] for s in sc], '{:.2f}')} | "
                     f"{cell([s['downbeat_f'] for s in sc], '{:.2f}')} |")
    if not args.no_speed:
        with tempfile.TemporaryDirectory() as tmp:
            tool = tool_with_models(args.build, os.path.abspath(dict(sets)[last]), tmp)
            length, times = speed(tool, files, args.cores)
        lines += ["", "## Speed", "",
                  f"`DrumTranscriber::transcribe` with the {last} files of a {length / 60:.1f}-minute song (test songs "
                  f"joined, decoding included), pinned to 2 cores (`taskset -c {args.cores}`) of a shared 8-core "
                  "machine that other builds were loading; goal under 15 s on 2 cores. Wall time counts the waits for "
                  "cores that other processes hold; CPU time, the work itself, does not.", "",
                  "| threads (OMP_NUM_THREADS) | wall time (s) | CPU time (s) |", "|---|---|---|"]
        lines += [f"| {blas} | {wall:.2f} | {cpu:.2f} |" for blas, wall, cpu in times]
    lines.append("")
    with open(os.path.join(ROOT, "docs", "drum-models-evaluation.md"), "w") as fh:
        fh.write("\n".join(lines))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
