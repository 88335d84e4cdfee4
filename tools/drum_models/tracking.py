"""The beat-tracking stage at the end of the Beats model, in numpy: the mirror of the runtime's
BeatTrack layer (Audio/Inference/Layers.cpp), used to tune its parameters on validation songs and
to write the parity fixture's expected output.

The application takes every positive local maximum of the "beat" output as a beat and sets the bar
phase from the first downbeat alone, counting every fourth beat after it. One stray or missing peak
therefore shifts every later bar, so the model itself decides on exactly one frame per beat:

  A beat sequence is a chain of beat frames; consecutive beats lie tau frames apart, tau within
  [min_interval, max_interval] (200 ... 60 BPM at 50 frames/s), and each beat carries a bar
  position b (0 ... beats_per_bar - 1, counting up by one per beat). Its score is the sum over its
  beats of beat_weight * (logit(beat activation) + beat_bias), plus downbeat_weight * logit(downbeat
  activation) at the beats with b = 0 (a beat's own term never below beat_floor, so the chain
  bridges breaks without drums cheaply), minus tempo_change * |ln(tau / tau_before)| per beat. The
  sequence may start and end anywhere (silent intros and endings get no beats), but pays
  edge_beat_cost for each beat, up to EDGE_BEATS, that would fit between its ends and the window's
  (the network is least sure at a window's edges; a chain free to start late would drop the weak
  beats there, and the neighbouring window does not keep those rows either); the best one is
  found by dynamic programming over (frame, interval that led to it, bar position).

Two checks on the chain follow, because the network is least sure of the octave and of which beat
starts the bar:
  Half time. On slow songs the network's beat output also fires on the eighth notes, and a chain
  at twice the tempo then collects more beat evidence than the true one. Its bars are half bars:
  the downbeat output, which stays clean, is strong at every other one of the chain's downbeats
  only. When the mean downbeat activation of one alternate set is below half_time_ratio times the
  other's (over at least HALF_TIME_DOWNBEATS downbeats) and twice the chain's interval still fits,
  the chain is tracked again with intervals of at least 1.5 times the old one.
  Bar phase. The application sets every bar from the first downbeat it sees. The chain's downbeat
  evidence (the sum of the downbeat terms at bar position 0) is compared with that of the same
  beats counted from each other position; when the lead is below phase_margin the window writes no
  downbeats, so that a later window, surer of its phase, sets the bars.

Output: the beat activation at each tracked beat and 0 elsewhere; the downbeat activation at the
tracked beats of bar position 0. The runtime runs the model in windows whose `edge` outermost rows
are discarded; a beat tracked just inside that margin is moved onto the first kept row at half its
value, so that when the neighbouring window misses it, it still counts, and when the neighbour has it
too the application's peak picker (maximum over +-3 frames) keeps only the neighbour's.
"""
import math

import numpy as np

# The defaults are the values tuned on the validation songs (train.py beats --tune); the runtime's
# BeatTrackingParameters has the same ones, and the model file carries its own.
DEFAULTS = dict(min_interval=15, max_interval=50, beats_per_bar=4, tempo_change=20.0,
                beat_weight=1.0, beat_bias=0.5, beat_floor=-1.5, downbeat_weight=1.0, edge_beat_cost=-1.25, edge=6,
                half_time_ratio=0.42, phase_margin=5.0)
CLIP = 1e-4        # activations are clipped into [CLIP, 1 - CLIP] before the logit
FLOOR = 1e-6       # smallest value written at a tracked beat (the picker needs > 0)
EDGE_REACH = 2     # beats this many rows inside the discarded margin are moved onto the kept rows
EDGE_BEATS = 2     # at most this many left-out beats at either end of a chain pay edge_beat_cost
HALF_TIME_DOWNBEATS = 8  # fewer downbeats in a chain say too little about alternating bars
DOWNBEAT_REACH = 2       # the downbeat output may peak this many rows off the tracked beat


def logit(a):
    a = np.clip(np.asarray(a, np.float64), CLIP, 1 - CLIP)
    return np.log(a) - np.log1p(-a)


def transition(p):
    taus = range(p["min_interval"], p["max_interval"] + 1)
    # math.log: the C library's log, as the runtime uses.
    return np.array([[-p["tempo_change"] * abs(math.log(t / tp)) for t in taus] for tp in taus])  # [from, to]


# The tempo prior (layer kind 17): the window's tempo log-probabilities, from the network's tempo head, in
# bins lowest_bpm * 2 ** (i / bins_per_octave); each beat adds tempo_weight times the log-probability of its
# interval's tempo less that of the likeliest bin. tempo_weight 0 tracks as without the head.
TEMPO_DEFAULTS = dict(tempo_weight=0.0, lowest_bpm=50.0, bins_per_octave=24.0, rows_per_second=50.0)
TEMPO_PARAMS = tuple(TEMPO_DEFAULTS)
INT_PARAMS = ("min_interval", "max_interval", "beats_per_bar", "edge")
FLOAT_PARAMS = ("tempo_change", "beat_weight", "beat_bias", "beat_floor", "downbeat_weight", "edge_beat_cost",
                "half_time_ratio", "phase_margin")


def parameters(p=None):
    """The defaults with p's changes; the real-valued ones rounded to float32 as the model file stores them."""
    p = {**DEFAULTS, **TEMPO_DEFAULTS, **(p or {})}
    return dict(p, **{k: float(np.float32(p[k])) for k in FLOAT_PARAMS + TEMPO_PARAMS})


def interval_prior(tempo_logp, p):
    """tempo_weight times the log-probability of each interval's tempo (rows min_interval..max_interval) less
    that of the likeliest bin, interpolated linearly between bins; None without a prior."""
    if tempo_logp is None or not p["tempo_weight"]:
        return None
    # Relative to the likeliest bin, so that a beat at the head's tempo costs nothing and the prior only
    # weighs tempi against each other, not chains of many beats against chains of few.
    lp = np.asarray(tempo_logp, np.float32).astype(np.float64)
    lp = lp - lp.max()
    out = []
    for n in range(p["min_interval"], p["max_interval"] + 1):
        pos = math.log2(60.0 * p["rows_per_second"] / n / p["lowest_bpm"]) * p["bins_per_octave"]
        pos = min(max(pos, 0.0), len(lp) - 1.0)
        i = int(math.floor(pos))
        v = lp[i] if i >= len(lp) - 1 else lp[i] * (1.0 - (pos - i)) + lp[i + 1] * (pos - i)
        out.append(p["tempo_weight"] * v)
    return np.array(out)


def track_beats(act, p=None, tempo_logp=None):
    """act [rows, 2] (beat, downbeat activations) -> list of (frame, bar position), ascending."""
    p = parameters(p)
    beats = best_chain(act, p, interval_prior(tempo_logp, p))
    lo = half_time_interval(act, beats, p)
    if not lo:
        return beats
    slower = dict(p, min_interval=lo)
    return best_chain(act, slower, interval_prior(tempo_logp, slower))


def half_time_interval(act, beats, p):
    """The shortest interval to track again with when the chain counts half beats, else None."""
    if not p["half_time_ratio"] > 0 or len(beats) < 2:
        return None
    intervals = sorted(b[0] - a[0] for a, b in zip(beats, beats[1:]))
    interval = intervals[len(intervals) // 2]
    if 2 * interval > p["max_interval"] + 2:
        return None
    rows = len(act)
    strength = [float(act[max(0, t - DOWNBEAT_REACH):min(rows, t + DOWNBEAT_REACH + 1), 1].max())
                for t, b in beats if b == 0]
    if len(strength) < HALF_TIME_DOWNBEATS:
        return None
    sums = [0.0, 0.0]
    for i, v in enumerate(strength):
        sums[i % 2] += v
    means = [sums[0] / ((len(strength) + 1) // 2), sums[1] / (len(strength) // 2)]
    if not min(means) < p["half_time_ratio"] * max(means):
        return None
    lo = max(p["min_interval"], (3 * interval + 1) // 2)
    return lo if lo <= p["max_interval"] else None


def phase_is_sure(act, beats, p):
    """Whether the chain's bar phase leads every other phase by phase_margin in downbeat evidence."""
    bpb = p["beats_per_bar"]
    down_obs = p["downbeat_weight"] * logit(act[:, 1])
    sums = [0.0] * bpb
    for t, b in beats:
        sums[(bpb - b) % bpb] += float(down_obs[t])  # phase s counts the beat as a downbeat when (b + s) % bpb == 0
    return bpb == 1 or sums[0] - max(sums[1:]) >= p["phase_margin"]


def best_chain(act, p, prior=None):
    """The dynamic programming of the module's docstring: the best chain of (frame, bar position)."""
    act = np.asarray(act, np.float32)
    rows = len(act)
    lo, hi, bpb = p["min_interval"], p["max_interval"], p["beats_per_bar"]
    taus = np.arange(lo, hi + 1)
    n_tau = len(taus)
    beat_obs = np.maximum(p["beat_weight"] * (logit(act[:, 0]) + p["beat_bias"]), p["beat_floor"])
    down_obs = p["downbeat_weight"] * logit(act[:, 1])
    trans_t = transition(p).T  # [to, from]
    score = np.full((rows, n_tau, bpb), -np.inf)
    back = np.full((rows, n_tau, bpb), -1, np.int16)
    prev_bar = (np.arange(bpb) - 1) % bpb
    for t in range(rows):
        obs = np.full(bpb, beat_obs[t])
        obs[0] += down_obs[t]
        # Starting a chain here costs edge_beat_cost per beat that would fit before it in the window.
        start = p["edge_beat_cost"] * np.minimum(t // taus, EDGE_BEATS)
        best = np.repeat(start[:, None], bpb, axis=1)
        arg = np.full((n_tau, bpb), -1)
        valid = np.nonzero(t - taus >= 0)[0]
        if len(valid):
            # g[k, k2, b]: score of the beat tau_k frames back with interval k2 and bar position b - 1
            g = score[t - taus[valid]][:, :, prev_bar] + trans_t[valid][:, :, None]
            a = np.argmax(g, axis=1)
            m = np.take_along_axis(g, a[:, None, :], axis=1)[:, 0, :]
            take = m >= best[valid]  # a chain beats a fresh start on a tie
            best[valid] = np.where(take, m, best[valid])
            arg[valid] = np.where(take, a, -1)
        score[t] = best + obs[None, :] if prior is None else best + obs[None, :] + prior[:, None]
        back[t] = arg
    # Ending a chain costs edge_beat_cost per beat that would fit after it in the window.
    after = np.minimum((rows - 1 - np.arange(rows))[:, None] // taus[None, :], EDGE_BEATS)
    final = score + p["edge_beat_cost"] * after[:, :, None]
    flat = int(np.argmax(final))
    if not final.flat[flat] > 0:
        return []
    t, k, b = np.unravel_index(flat, score.shape)
    out = []
    while True:
        out.append((int(t), int(b)))
        k2 = int(back[t, k, b])
        if k2 < 0:
            break
        t, k, b = t - taus[k], k2, (b - 1) % bpb
    return out[::-1]


def track(act, p=None):
    """The layer's output for one window: act [rows, 2] -> [rows, 2], sparse. With the tempo head's output,
    act is [rows, 2 + bins]: the tempo log-probabilities follow, the same on every row."""
    p = parameters(p)
    act = np.asarray(act, np.float32)
    tempo_logp = act[0, 2:] if act.shape[1] > 2 else None
    act = act[:, :2]
    rows = len(act)
    out = np.zeros_like(act)
    edge = p["edge"]
    beats = track_beats(act, p, tempo_logp)
    downbeats = phase_is_sure(act, beats, p)
    for t, b in beats:
        row, scale = t, np.float32(1)
        if edge and rows > 2 * edge:
            if edge - EDGE_REACH <= t < edge:
                row, scale = edge, np.float32(0.5)
            elif rows - edge <= t < rows - edge + EDGE_REACH:
                row, scale = rows - edge - 1, np.float32(0.5)
        out[row, 0] = max(act[t, 0], np.float32(FLOOR)) * scale
        if b == 0 and downbeats:
            out[row, 1] = max(act[t, 1], np.float32(FLOOR)) * scale
    return out


CHUNK, BORDER = 1500, 6  # the application's windows for the Beats model
HIT_CHUNK, HIT_BORDER = 1000, 100  # and for the DrumHits model


def windows(frames, chunk=CHUNK, border=BORDER):
    """Window starts of the application's chunked run (the first starts `border` rows before the song)."""
    step = chunk - 2 * border
    start = -border
    while True:
        yield start
        start += step
        if start + border >= frames:
            return


def window_input(x, start, chunk):
    rows = np.zeros((chunk, x.shape[1]), x.dtype)
    lo, hi = max(0, start), min(len(x), start + chunk)
    rows[lo - start:hi - start] = x[lo:hi]
    return rows


def stitch(per_window, frames, chunk=CHUNK, border=BORDER):
    """Keeps each window's central rows, as the application's chunked run does."""
    out = np.zeros((frames, per_window[0].shape[1]), np.float32)
    for start, y in zip(windows(frames, chunk, border), per_window):
        for t in range(border, chunk - border):
            s = start + t
            if 0 <= s < frames:
                out[s] = y[t]
    return out
