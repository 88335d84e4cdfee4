#!/usr/bin/python3
"""Trains one of the two models on data/train, selects on data/val (held-out sounds).

  /usr/bin/python3 train.py hits  [--epochs N] [--minutes M] [--batches B]
  /usr/bin/python3 train.py beats [--epochs N] [--minutes M]

Seeded; resumable: checkpoints/<model>-last.pt is picked up when present. The best epoch by
validation score is kept as checkpoints/<model>-best.pt; --tune then fits the hits model's output
calibration or the beat model's tracking stage (tracking.py) to it on the validation songs.
The song list is re-read every epoch, so songs still being rendered join as they appear.
"""
import argparse
import glob
import itertools
import os
import random
import time
from multiprocessing import Pool

import mir_eval
import numpy as np
import torch
import torch.nn.functional as TF

from export import read_beats, read_hits
from models import BeatsNet, HitsNet, load_grown, suppress_tom_by_kick, widened_state
from peaks import app_beats, app_tempo, beat_peaks, pick_peaks, HIT_THRESHOLDS
import tracking

HERE = os.path.dirname(os.path.abspath(__file__))
CK = os.path.join(HERE, "checkpoints")


GHOST_VELOCITY = 60  # snare hits below it are ghost notes
TARGET_FLOOR = 0.6  # a hit's target at velocity 0, rising to 1 at velocity 127


def hit_targets(hits, frames, snare_floor=TARGET_FLOOR):
    """Per frame the five targets, then five marks of ghost-note snare frames (train.py --ghost-weight).
    snare_floor: the snare's target at velocity 0 (the other classes' is TARGET_FLOOR)."""
    y = np.zeros((frames, 10), np.float32)
    for t, cls, vel in hits:
        f = int(round(t * 100))
        floor = snare_floor if int(cls) == 1 else TARGET_FLOOR
        v = floor + (1 - floor) * vel / 127.0  # louder hits give higher activations: the chart reads them as velocity
        for df, w in ((0, 1.0), (-1, 0.4), (1, 0.4)):
            if 0 <= f + df < frames:
                y[f + df, int(cls)] = max(y[f + df, int(cls)], v * w)
                if int(cls) == 1 and vel < GHOST_VELOCITY:
                    y[f + df, 6] = 1.0
    return y


def beat_targets(beats, downbeats, frames):
    y = np.zeros((frames, 2), np.float32)
    for k, times in enumerate((beats, downbeats)):
        for t in times:
            f = int(round(t * 50))
            for df, w in ((0, 1.0), (-1, 0.5), (1, 0.5)):
                if 0 <= f + df < frames:
                    y[f + df, k] = max(y[f + df, k], w)
    return y


# The tempo head's classes (BeatsNet tempo_bins): log-spaced tempi, TEMPO_BINS_PER_OCTAVE an octave from
# TEMPO_LOWEST_BPM up, reaching past the 60-200 BPM the tracking stage covers. The tracking stage's tempo
# prior reads the head's bins with the same layout (tracking.TEMPO_DEFAULTS).
TEMPO_LOWEST_BPM = tracking.TEMPO_DEFAULTS["lowest_bpm"]
TEMPO_BINS_PER_OCTAVE = int(tracking.TEMPO_DEFAULTS["bins_per_octave"])
TEMPO_BINS = 57
TEMPO_SPREAD_BINS = 1.0  # each target spreads over its neighbouring bins as a Gaussian of this width


def tempo_bin_bpm():
    return TEMPO_LOWEST_BPM * 2.0 ** (np.arange(TEMPO_BINS) / TEMPO_BINS_PER_OCTAVE)


def crop_tempo(beat_target):
    """Per crop, the tempo in BPM of the beats labelled in it (rows where the beat target is 1), from the
    span of the first to the last, which averages out their rounding to rows; 0 with fewer than 4 beats."""
    bpm = np.zeros(len(beat_target), np.float32)
    for i, row in enumerate(beat_target.numpy()):
        at = np.flatnonzero(row == 1.0)
        if len(at) >= 4:
            bpm[i] = 50.0 * 60.0 * (len(at) - 1) / (at[-1] - at[0])
    return torch.from_numpy(bpm)


def tempo_loss(logits, bpm):
    """Cross-entropy against Gaussian-smoothed bins, over the crops with a known tempo; and the share of
    those whose most likely bin lies within 4 % of the tempo (the figure only says whether the head learns)."""
    known = bpm > 0
    if not known.any():
        return logits.sum() * 0.0, 0.0
    logits, bpm = logits[known], bpm[known]
    pos = torch.log2(bpm / TEMPO_LOWEST_BPM) * TEMPO_BINS_PER_OCTAVE
    target = torch.exp(-0.5 * ((torch.arange(TEMPO_BINS)[None, :] - pos[:, None]) / TEMPO_SPREAD_BINS) ** 2)
    target = target / target.sum(1, keepdim=True).clamp(min=1e-9)
    loss = -(target * TF.log_softmax(logits, 1)).sum(1).mean()
    guess = torch.from_numpy(tempo_bin_bpm()).float()[logits.argmax(1)]
    return loss, float(((guess - bpm).abs() <= 0.04 * bpm).float().mean())


class Songs:
    """Loads each song once; keeps what the chosen model needs."""

    def __init__(self, folder, kind, snare_floor=TARGET_FLOOR):
        self.folder, self.kind, self.items, self.snare_floor = folder, kind, {}, snare_floor

    def weights(self, songs_weight):
        """Per song of the last refresh, the weight of the first folder name part that matches, else 1."""
        return [next((w for part, w in songs_weight.items() if os.sep + part + os.sep in path), 1.0)
                for path in self.items]

    def refresh(self):
        for path in sorted(glob.glob(os.path.join(self.folder, "*.npz"))):
            if path in self.items:
                continue
            try:
                d = np.load(path)
                if self.kind == "hits":
                    x = d["hits_in"].astype(np.float32)
                    self.items[path] = (x, hit_targets(d["hits"], len(x), self.snare_floor), d["hits"])
                else:
                    x = d["beats_in"].astype(np.float32)
                    self.items[path] = (x, beat_targets(d["beats"], d["downbeats"], len(x)),
                                        (d["beats"], d["downbeats"], float(d["tempo"])))
            except Exception:
                pass  # still being written
        return list(self.items.values())


def gain_augment(x):
    # Inputs are log1p(10 * band magnitude); a level change is a gain inside the log. A smooth
    # random curve over the bands (tilt and ripple, up to about +-8 dB) stands for unseen kits and EQ.
    b, _, n = x.shape
    pos = torch.linspace(-1, 1, n)[None, None, :]
    tilt = torch.empty(b, 1, 1).uniform_(-0.9, 0.9) * pos
    ripple = torch.empty(b, 1, 1).uniform_(0, 0.5) * torch.sin(
        torch.empty(b, 1, 1).uniform_(1, 6) * np.pi * pos + torch.empty(b, 1, 1).uniform_(0, 2 * np.pi))
    level = torch.empty(b, 1, 1).uniform_(np.log(0.25), np.log(4.0))
    return torch.log1p(torch.expm1(x) * torch.exp(level + tilt + ripple))


def band_shift(x, most=2.0):
    """Shifts each example's spectrum by a random fraction of bands (12 a octave: up to +-2 semitones) as a
    retuned kit would, so the hit model keys on a drum's shape more than on its exact pitch."""
    b, _, n = x.shape
    pos = torch.arange(n, dtype=torch.float32)[None, :] - torch.empty(b, 1).uniform_(-most, most)
    pos = pos.clamp(0, n - 1)
    lo = pos.floor().long()
    hi = (lo + 1).clamp(max=n - 1)
    frac = (pos - lo)[:, None, :]
    take = lambda idx: torch.gather(x, 2, idx[:, None, :].expand(-1, x.shape[1], -1))
    return take(lo) * (1 - frac) + take(hi) * frac


def tempo_factor(rng, tempo, most, share, lo_bpm=60.0, hi_bpm=200.0):
    """A random tempo change for one crop: with probability `share` a factor log-uniform within
    [1/most, most], kept so that the new tempo stays within what the tracking stage covers (60-200 BPM);
    the clipping piles some crops onto the very slow and very fast ends, which the songs have least of."""
    if rng.random() >= share:
        return 1.0
    f = float(np.exp(rng.uniform(-np.log(most), np.log(most))))
    return float(np.clip(f, lo_bpm / tempo, hi_bpm / tempo))


def stretched_beats_crop(x, info, crop, rng, factor):
    """A crop of the beat model's input played `factor` times as fast: output row t reads the song at
    frame s + t * factor, interpolated linearly between frames; the labels are rebuilt from the beat times."""
    beats, downbeats, _ = info
    span = (crop - 1) * factor
    s = rng.randint(0, max(0, int(len(x) - 1 - span)))
    pos = s + np.arange(crop) * factor
    pos = pos[pos <= len(x) - 1]
    lo = np.floor(pos).astype(int)
    hi = np.minimum(lo + 1, len(x) - 1)
    frac = (pos - lo).astype(np.float32)[:, None]
    xc = x[lo] * (1 - frac) + x[hi] * frac
    move = lambda times: (np.asarray(times) - s / 50.0) / factor
    return xc, beat_targets(move(beats), move(downbeats), len(xc))


def mixed_crop(xc, yc, other_x, other_y, gain):
    """Two crops played at once: the band magnitudes add (inputs are log1p(10 * magnitude)), the second
    at `gain`, and every hit of either is a target. Drums of two songs land on each other at random
    moments, so the network meets snares under kicks and hats wherever they fall, not only where the
    grooves put them."""
    n = min(len(xc), len(other_x))
    x = xc.copy()
    x[:n] = np.log1p(np.expm1(xc[:n]) + gain * np.expm1(other_x[:n]))
    y = yc.copy()
    y[:n] = np.maximum(yc[:n], other_y[:n])
    return x, y


def batches(songs, crop, batch, rng, weights=None, stretch=None, mix=0.0, quiet=None):
    """Random crops, about one per crop length of each song; weights (per song) multiply a song's share,
    0 leaves the song out. stretch (beats): (most, share) of tempo_factor, each crop's tempo changed.
    mix (hits): the share of crops with a crop of another song added (mixed_crop). quiet (hits): (share,
    lowest dB, highest dB): that share of the crops gets another song's crop added far below it, its hits
    still targets: quiet snares under a loud mix, as ghost notes are."""
    crops = []
    for i, (x, y, _) in enumerate(songs):
        w = weights[i] if weights else 1.0
        n = max(1, int(round(len(x) // crop * w))) if w > 0 else 0
        for _ in range(n):
            crops.append(i)
    rng.shuffle(crops)

    def other_crop():  # a crop of a song drawn as the crops are
        ox, oy, _ = songs[crops[rng.randrange(len(crops))]]
        o = rng.randint(0, max(0, len(ox) - crop))
        return ox[o:o + crop], oy[o:o + crop]

    for b in range(0, len(crops) - batch + 1, batch):
        xs, ys, ms = [], [], []
        for i in crops[b:b + batch]:
            x, y, info = songs[i]
            if stretch:
                xc, yc = stretched_beats_crop(x, info, crop, rng, tempo_factor(rng, info[2], *stretch))
            else:
                s = rng.randint(0, max(0, len(x) - crop))
                xc, yc = x[s:s + crop], y[s:s + crop]
                if mix and rng.random() < mix:
                    ox, oy = other_crop()
                    xc, yc = mixed_crop(xc, yc, ox, oy, rng.uniform(0.5, 1.0))
                if quiet and rng.random() < quiet[0]:
                    ox, oy = other_crop()
                    xc, yc = mixed_crop(xc, yc, ox, oy, 10 ** (rng.uniform(quiet[1], quiet[2]) / 20))
            m = np.ones(len(xc), np.float32)
            pad = crop - len(xc)
            xs.append(np.pad(xc, ((0, pad), (0, 0))))
            ys.append(np.pad(yc, ((0, pad), (0, 0))))
            ms.append(np.pad(m, (0, pad)))
        yield torch.from_numpy(np.stack(xs)), torch.from_numpy(np.stack(ys)), torch.from_numpy(np.stack(ms))


def start_state(path):
    """A checkpoint, or a model file read as one (export.read_hits, export.read_beats: its norms frozen)."""
    if not path.endswith(".rsnn"):
        return torch.load(path)
    return read_beats(path) if os.path.basename(path).startswith("Beats") else read_hits(path)


def hit_logits(net, x):
    """The hit network's logits of one song, window by window and stitched, as the application runs the
    model: a network whose context passes the border sees zeros beyond the window's edge."""
    starts = list(tracking.windows(len(x), tracking.HIT_CHUNK, tracking.HIT_BORDER))
    wins = np.stack([tracking.window_input(x, s, tracking.HIT_CHUNK) for s in starts])
    with torch.no_grad():
        logits = net.logits(torch.from_numpy(wins)).numpy()
    return tracking.stitch(list(logits), len(x), tracking.HIT_CHUNK, tracking.HIT_BORDER)


def class_onsets(hits, k):
    """The reference onset times of class k, ascending."""
    return np.sort(hits[hits[:, 1] == k, 0]) if len(hits) else np.zeros(0)


def onset_counts(act, k, ref):
    """(onsets found, onsets picked, reference onsets) of class k, picked from its activation curve as the
    application picks them and matched within 50 ms."""
    est = np.array(pick_peaks(act, HIT_THRESHOLDS[k])) / 100.0
    found = len(mir_eval.util.match_events(ref, est, 0.05)) if len(ref) and len(est) else 0
    return np.array([found, len(est), len(ref)])


def pooled_f(counts):
    """The F-measure of onset_counts summed over songs."""
    found, picked, reference = counts
    return 2 * found / max(1, picked + reference)


def evaluate_hits(net, val):
    net.eval()
    scores = np.zeros((5, 3))
    for x, _, hits in val:
        act = 1 / (1 + np.exp(-suppress_tom_by_kick(hit_logits(net, x), *net.tom_kick)))
        for k in range(5):
            scores[k] += onset_counts(act[:, k], k, class_onsets(hits, k))
    f = [pooled_f(c) for c in scores]
    return float(np.mean(f)), f


def calibrate_hits(net, val):
    """Per class, a scale and bias of the logit chosen for the best F-measure under the
    application's fixed peak-picking thresholds (export.py folds them into the last layer).
    Among settings within 0.003 of the best, the smallest scale wins: a steep scale saturates the
    activations, and the chart reads them as velocities (accented crashes)."""
    net.eval()
    logits = [(hit_logits(net, x), hits) for x, _, hits in val]
    result, scores = [], []
    for k in range(5):
        refs = [class_onsets(h, k) for _, h in logits]
        tried = []
        for scale in (0.8, 1.0, 1.25, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0):
            for bias in np.arange(-3.0, 2.01, 0.25):
                counts = sum(onset_counts(1 / (1 + np.exp(-(lg[:, k] * scale + bias))), k, ref)
                             for (lg, _), ref in zip(logits, refs))
                tried.append((pooled_f(counts), scale, float(bias)))
        top = max(f for f, _, _ in tried)
        f, scale, bias = min((t for t in tried if t[0] >= top - 0.003), key=lambda t: (t[1], -t[0]))
        result.append((scale, bias))
        scores.append(f)
    return result, scores


def tune_tom_by_kick(net, val, calibration):
    """The weight and floor of suppress_tom_by_kick, and a new tom bias, for the best tom F-measure on the
    validation songs with the calibrated logits; of settings within 0.003 of the best, the smallest weight."""
    net.eval()
    logits = [(hit_logits(net, x) * [s for s, _ in calibration] + [b for _, b in calibration], class_onsets(h, 2))
              for x, _, h in val]
    tried = []
    for weight in (0.0, 0.25, 0.5, 1.0, 1.5, 2.0):
        for floor in ((0.0,) if weight == 0 else (-2.0, -1.0, 0.0, 1.0, 2.0)):
            for shift in (-0.5, -0.25, 0.0, 0.25, 0.5):
                toms = [(suppress_tom_by_kick(lg, weight, floor)[:, 2] + shift, ref) for lg, ref in logits]
                counts = sum(onset_counts(1 / (1 + np.exp(-tom)), 2, ref) for tom, ref in toms)
                tried.append((pooled_f(counts), weight, floor, shift))
    top = max(t[0] for t in tried)
    return min((t for t in tried if t[0] >= top - 0.003), key=lambda t: (t[1], abs(t[3]), -t[0]))


def beat_windows(net, x):
    """The network's activations of one song, window by window, as the application runs the model."""
    wins = [tracking.window_input(x, s, tracking.CHUNK) for s in tracking.windows(len(x))]
    with torch.no_grad():
        return net.tracking_input(torch.from_numpy(np.stack(wins))).numpy()


def score_tracked_song(item):
    """Beat F, downbeat F of the bars the application draws, tempo within 4 %, first bar's phase."""
    (wins, frames, (beats, downbeats, tempo)), params = item
    y = tracking.stitch([tracking.track(w, params) for w in wins], frames)
    est = app_beats(y[:, 0], y[:, 1])
    length = frames / 50.0
    inside = (est >= 0) & (est < length)
    est_down = est[inside & (np.arange(len(est)) % 4 == 0)]
    beats, downbeats = np.asarray(beats), np.asarray(downbeats)
    return (mir_eval.beat.f_measure(beats, est[inside], 0.07), mir_eval.beat.f_measure(downbeats, est_down, 0.07),
            float(abs(app_tempo(beat_peaks(y[:, 0])) - tempo) <= 0.04 * tempo),
            float(len(est_down) > 0 and len(downbeats) > 0 and np.min(np.abs(est_down - downbeats[0])) <= 0.07))


def score_tracking(acts, params, pool):
    """Mean over songs of the four figures; the score is beat F + downbeat F + tempo fraction."""
    detail = np.mean(pool.map(score_tracked_song, [(a, params) for a in acts]), axis=0)
    return float(detail[:3].sum()), [round(float(v), 4) for v in detail]


def evaluate_beats(net, val, params, pool):
    net.eval()
    acts = [(beat_windows(net, x), len(x), info) for x, _, info in val]
    return score_tracking(acts, params, pool)


TRACKING_GRID = dict(beat_bias=[0.0, 0.25, 0.5, 0.75, 1.0], beat_floor=[-0.75, -1.0, -1.5, -2.0, -3.0],
                     downbeat_weight=[0.5, 1.0, 1.5, 2.0], tempo_change=[8.0, 12.0, 20.0, 30.0],
                     edge_beat_cost=[0.0, -0.75, -1.25, -1.5], half_time_ratio=[0.0, 0.3, 0.42, 0.5],
                     phase_margin=[-1e30, 2.0, 5.0, 8.0], tempo_weight=[0.0, 0.25, 0.5, 1.0, 2.0])


def tune_tracking(net, val, params, pool, grid=TRACKING_GRID):
    """One pass of coordinate search over the tracking stage's parameters on the validation songs."""
    net.eval()
    acts = [(beat_windows(net, x), len(x), info) for x, _, info in val]
    best = score_tracking(acts, params, pool) + (dict(params),)
    print(f"  start {params} {best[0]:.4f} {best[1]}", flush=True)
    for name, values in grid.items():
        for v in values:
            trial = dict(best[2], **{name: v})
            if tracking.parameters(trial) == tracking.parameters(best[2]):
                continue
            score, detail = score_tracking(acts, trial, pool)
            print(f"  {trial} {score:.4f} {detail}", flush=True)
            if score > best[0]:
                best = (score, detail, trial)
    return best


def mean_weights(models):
    """The mean of state dicts of one network. A member with fewer residual blocks (the run that a grown
    network was fine-tuned from, models.load_grown) counts as having identity blocks there: zero for their
    last 1x1 convolution, no vote on their other weights, which do not change an identity block's output.
    A member with narrower layers counts as widened the same way: its new channels take the wider members'
    mean incoming weights (no vote) and send nothing (zero outgoing weights)."""
    full = {k: [m[k].double() for m in models if k in m and m[k].shape == v.shape] for k, v in models[0].items()}
    base = {k: sum(have) / len(have) for k, have in full.items()}
    members = [widened_state({k: v.double() for k, v in m.items()}, base) for m in models]
    mean = {}
    for k, v in models[0].items():
        have = [m[k] for m in members if k in m]
        mean[k] = (sum(have) / (len(models) if ".mix." in k else len(have))).to(v.dtype)
    return mean


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model", choices=["hits", "beats"])
    ap.add_argument("--epochs", type=int, default=30)
    ap.add_argument("--minutes", type=float, default=45)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--halve-every", type=int, default=3, help="epochs between halvings of the learning rate")
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--restart-lr", action="store_true", help="start the learning-rate schedule again at the resumed epoch")
    ap.add_argument("--batches", type=int, default=0, help="batches per epoch (0: every crop of every song once)")
    ap.add_argument("--tune", action="store_true",
                    help="only re-tune the output calibration (hits) or beat tracking (beats) of the best checkpoint")
    ap.add_argument("--average", type=int, default=0,
                    help="--tune: calibrate (hits) or tune the tracking of (beats) the mean weights of the last N "
                         "epochs instead of the best epoch")
    ap.add_argument("--tune-only", nargs="+", choices=sorted(TRACKING_GRID),
                    help="beats --tune: the tracking parameters to search (default: all)")
    ap.add_argument("--average-with", action="append", default=[],
                    help="--tune --average: weights of another run (the one fine-tuned from) joining the mean "
                         "as one more member; keeps what that run did better")
    ap.add_argument("--tom-by-kick", action="store_true",
                    help="hits --tune: also fit suppress_tom_by_kick (models.py) to the calibrated logits")
    ap.add_argument("--snare-target-floor", type=float, default=TARGET_FLOOR,
                    help="hits: the snare's training target at velocity 0, rising to 1 at velocity 127 (the chart "
                         "reads only the cymbals' velocities); a ghost note's target under the calibrated threshold "
                         "asks the network for more certainty than a loud snare's")
    ap.add_argument("--seed", type=int, default=1,
                    help="of the crops, the augmentation and new weights: runs that differ only in it can be averaged")
    ap.add_argument("--reset-best", action="store_true", help="after a change of the validation score")
    ap.add_argument("--start-from", help="weights to fine-tune when there is no last checkpoint to resume: a "
                                         "checkpoint, or a model file (DrumHits.rsnn, Beats.rsnn)")
    ap.add_argument("--checkpoints", default=CK, help="folder of this run's checkpoints")
    ap.add_argument("--focus-weight", type=float, default=0.0,
                    help="hits: share of the crops from data/train-focus songs, relative to the other songs "
                         "(0: left out, as in the first run that the fine-tuning starts from)")
    ap.add_argument("--class-weights", type=float, nargs=5, default=[1.0, 1.5, 3.0, 1.0, 2.0],
                    help="hits: loss weight of each class's hits (kick, snare, tom, hi-hat, cymbal)")
    ap.add_argument("--ghost-weight", type=float, default=1.0,
                    help="hits: extra factor on the loss weight of ghost-note snare hits (velocity below 60), "
                         "which unseen kits' quiet layers hide in the hi-hats")
    ap.add_argument("--snare-contrast", type=float, default=1.0,
                    help="hits: loss weight of the snare output at another class's hits where no snare plays "
                         "(on unseen drum machines snares and hi-hats trade places)")
    ap.add_argument("--mix-share", type=float, default=0.0,
                    help="hits: share of the training crops with a crop of another song added (mixed_crop)")
    ap.add_argument("--quiet-mix-share", type=float, default=0.0,
                    help="hits: share of the training crops with another song's crop added far below them (batches)")
    ap.add_argument("--quiet-mix-db", type=float, nargs=2, default=[-24.0, -8.0], metavar=("LO", "HI"),
                    help="hits: range of the level of --quiet-mix-share's added crop, in dB of band magnitude")
    ap.add_argument("--snare-on-kick-weight", type=float, default=1.0,
                    help="hits: how much more a snare target counts where a kick plays too")
    ap.add_argument("--downbeat-contrast", type=float, default=1.0,
                    help="beats: loss weight of the downbeat output at beats that are not downbeats "
                         "(the network tends to mark beat 3 as a bar start)")
    ap.add_argument("--train", help="folder (glob) under data/ of the training songs (default: train* for hits, "
                                    "train for beats)")
    ap.add_argument("--val", help="folder (glob) under data/ of the validation songs (default: val for hits, "
                                  "val* for beats, whose tracking is also tuned on data/val-long)")
    ap.add_argument("--hidden", type=int,
                    help="channels of the network's time convolutions (default: 128 for hits, 32 for beats); with "
                         "--start-from weights of fewer channels, the new ones start unused (models.load_grown)")
    ap.add_argument("--front", type=int, nargs=2, metavar=("C1", "C2"),
                    help="hits: channels of the two spectral convolutions (default: 16, 32), widened as --hidden is")
    ap.add_argument("--levels", type=int, default=5,
                    help="hits: residual blocks over time (dilations 1, 2, 4, ...); with --start-from weights of "
                         "fewer blocks, the new ones start as the identity (models.load_grown)")
    ap.add_argument("--crop", type=int, default=600,
                    help="hits: frames per training crop; batches hold about 9600 frames (the application's "
                         "windows are 1000 frames)")
    ap.add_argument("--stretch", type=float, default=1.0,
                    help="beats: largest tempo change of a training crop, as a factor (1: none); see tempo_factor")
    ap.add_argument("--tempo-weight", type=float, default=0.0,
                    help="beats: weight of a tempo classifier's loss (0: no head); export.py writes the head into "
                         "the model file when the tracking stage weighs its tempo prior (tracking tempo_weight)")
    ap.add_argument("--tempo-head", choices=["mean", "autocorr"], default="mean",
                    help="beats: what the tempo head reads of the features (models.TempoHead)")
    ap.add_argument("--tempo-lr-factor", type=float, default=1.0,
                    help="beats: the tempo head's learning rate as a multiple of the network's")
    ap.add_argument("--stretch-share", type=float, default=0.7, help="beats: share of the crops whose tempo changes")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    rng = random.Random(args.seed)
    ck = args.checkpoints
    os.makedirs(ck, exist_ok=True)
    hits = args.model == "hits"
    tempo_config = dict(tempo_bins=TEMPO_BINS, tempo_head=args.tempo_head) if args.tempo_weight else {}
    config = dict(levels=args.levels) if hits else dict(tempo_config)  # sizes not given: the network's defaults
    if args.hidden:
        config["hidden"] = args.hidden
    if hits and args.front:
        config.update(c1=args.front[0], c2=args.front[1])
    initial = start_state(args.start_from) if args.start_from else None
    if initial and initial.get("config", {}).get("frozen_norms"):
        # A model file's norms are folded away, and runs fine-tuned from one keep them so.
        config["frozen_norms"] = True
    net = HitsNet(**config) if hits else BeatsNet(**config)
    # The tempo head starts from scratch under a fine-tuned network and sees only one crop tempo per
    # example: it learns at a higher rate, so that its pull on the shared features soon means something.
    head = [p for n, p in net.named_parameters() if n.startswith("tempo.")]
    opt = torch.optim.Adam([dict(params=[p for n, p in net.named_parameters() if not n.startswith("tempo.")]),
                            dict(params=head, lr_factor=args.tempo_lr_factor)] if head else net.parameters(), lr=1e-3)
    crop, batch = (args.crop, max(1, 9600 // args.crop)) if hits else (1500, 8)
    # Toms and cymbals are rare in the songs (fills, section starts): their hits weigh more.
    positive_weight = torch.tensor(args.class_weights if hits else [1.0, 1.5])
    # The hit model also learns from the songs whose drums were varied per instrument (data/train-varied)
    # and those aimed at its confusions (data/train-focus); the shipped beat model from data/train alone.
    train = Songs(os.path.join(HERE, "data", args.train or ("train*" if hits else "train")), args.model,
                  args.snare_target_floor)
    # data/val-long (when rendered): songs as long as the held-out ones, several of the beat model's windows each.
    val = Songs(os.path.join(HERE, "data", args.val or ("val" if hits else "val*")), args.model)
    last = os.path.join(ck, f"{args.model}-last.pt")
    path = os.path.join(ck, f"{args.model}-best.pt")
    if args.tune:
        if args.average:
            # The mean of the last epochs' weights (and norm statistics) varies less from song to song
            # than any one epoch; it replaces the best checkpoint.
            last_epoch = torch.load(last)["epoch"]
            states = [torch.load(os.path.join(ck, f"{args.model}-epoch{e}.pt"))
                      for e in range(last_epoch - args.average + 1, last_epoch + 1)]
            states += [dict(start_state(p), epoch=p) for p in args.average_with]
            if len({bool(s.get("config", {}).get("frozen_norms")) for s in states}) > 1:
                raise SystemExit("networks with frozen norms (read from a model file) and networks without "
                                 "have norm statistics of different kinds: their mean is neither")
            st = dict(model=mean_weights([s["model"] for s in states]), config=states[0].get("config", {}),
                      epoch=[s["epoch"] for s in states])
        else:
            st = torch.load(path)
        net = (HitsNet if hits else BeatsNet)(**st.get("config", {}))
        net.load_state_dict(st["model"])
    if args.tune and hits:
        vsongs = val.refresh()
        st["calibration"], detail = calibrate_hits(net, vsongs)
        print("calibration (scale, bias) per class", st["calibration"], "F", np.round(detail, 3).tolist(), flush=True)
        if args.tom_by_kick:
            f, weight, floor, shift = tune_tom_by_kick(net, vsongs, st["calibration"])
            scale, bias = st["calibration"][2]
            st["calibration"][2] = (scale, bias + shift)
            st["tom_kick"] = (weight, floor)
            print(f"tom suppressed by kick: weight {weight}, floor {floor}, tom bias {shift:+} -> tom F {f:.3f}")
        torch.save(st, path)
        return
    pool = None if hits else Pool(args.threads)
    if args.tune:
        grid = {k: v for k, v in TRACKING_GRID.items() if not args.tune_only or k in args.tune_only}
        # A run fine-tuned from a model file starts its search from that file's tracking parameters.
        start_params = st.get("tracking") or (initial or {}).get("tracking", {})
        score, detail, params = tune_tracking(net, val.refresh(), start_params, pool, grid)
        st["tracking"] = params
        torch.save(st, path)
        print("tuned tracking", params, "beat F, downbeat F, tempo, phase", detail)
        return
    epoch, best = 0, -1.0
    if os.path.exists(last):
        st = torch.load(last)
        net.load_state_dict(st["model"])
        opt.load_state_dict(st["opt"])
        epoch, best = st["epoch"], st["best"]
        rng.setstate(st["rng"])
        torch.set_rng_state(st["torch_rng"])
        if args.reset_best:
            best = -1.0
        print(f"resumed at epoch {epoch}, best {best:.4f}", flush=True)
    elif args.start_from:
        load_grown(net, initial["model"])
        print("fine-tuning", args.start_from, flush=True)
    start = time.time()
    schedule_from = epoch if args.restart_lr else 0
    while epoch < args.epochs and (time.time() - start) / 60 < args.minutes:
        songs = train.refresh()
        lr = args.lr * (0.5 ** ((epoch - schedule_from) // args.halve_every))
        for g in opt.param_groups:
            g["lr"] = lr * g.get("lr_factor", 1.0)
        net.train()
        total, n, tempo_total, tempo_hits = 0.0, 0, 0.0, 0.0
        weights = train.weights({"train-focus": args.focus_weight}) if hits else None
        stretch = (args.stretch, args.stretch_share) if not hits and args.stretch > 1 else None
        quiet = (args.quiet_mix_share, *args.quiet_mix_db) if hits and args.quiet_mix_share else None
        epoch_batches = batches(songs, crop, batch, rng, weights, stretch, args.mix_share, quiet)
        for x, y, m in itertools.islice(epoch_batches, args.batches or None):
            x = gain_augment(x)
            if hits:
                x = band_shift(x)
            if hits or not args.tempo_weight:
                logits = net.logits(x)
            else:
                h = net.features(x)
                logits = net.out(h).transpose(1, 2)
                t_loss, t_hits = tempo_loss(net.tempo(h, m), crop_tempo(y[:, :, 0]))
                tempo_total += float(t_loss)
                tempo_hits += t_hits
            if hits:
                y, ghost = y[:, :, :5], y[:, :, 5:]
                w = 1 + 4 * y * positive_weight * (1 + (args.ghost_weight - 1) * ghost)
                others = (y[:, :, [0, 2, 3, 4]] > 0).any(2) & (y[:, :, 1] == 0)
                w[:, :, 1] += (args.snare_contrast - 1) * others
                # Snares played with a kick are missed most (the kick covers the snare's body).
                w[:, :, 1] *= 1 + (args.snare_on_kick_weight - 1) * ((y[:, :, 1] > 0) & (y[:, :, 0] > 0))
            else:
                w = 1 + 4 * y * positive_weight
                w[:, :, 1] += (args.downbeat_contrast - 1) * ((y[:, :, 0] > 0) & (y[:, :, 1] == 0))
            w = w * m[:, :, None]
            loss = (TF.binary_cross_entropy_with_logits(logits, y, reduction="none") * w).sum() / w.sum()
            if not hits and args.tempo_weight:
                loss = loss + args.tempo_weight * t_loss
            opt.zero_grad()
            loss.backward()
            opt.step()
            total += float(loss)
            n += 1
        epoch += 1
        vsongs = val.refresh()
        extra = dict(tempo_loss=round(tempo_total / max(1, n), 4),
                     tempo_head_within_4pc=round(tempo_hits / max(1, n), 3)) if not hits and args.tempo_weight else {}
        if hits:
            score, detail = evaluate_hits(net, vsongs)
        else:
            # The tracking stage keeps its defaults while training; --tune fits it to the chosen epoch.
            score, detail = evaluate_beats(net, vsongs, {}, pool)
        state = dict(model=net.state_dict(), config=config, epoch=epoch, score=score, detail=detail, **extra)
        torch.save(state, os.path.join(ck, f"{args.model}-epoch{epoch}.pt"))
        if score > best:
            best = score
            torch.save(state, os.path.join(ck, f"{args.model}-best.pt"))
        torch.save(dict(state, opt=opt.state_dict(), best=best, rng=rng.getstate(), torch_rng=torch.get_rng_state()), last)
        print(f"epoch {epoch} songs {len(songs)} val {len(vsongs)} lr {lr:g} loss {total / max(1, n):.4f} "
              f"score {score:.4f} {np.round(detail, 3).tolist()} {extra} {(time.time() - start) / 60:.1f} min",
              flush=True)


if __name__ == "__main__":
    main()
