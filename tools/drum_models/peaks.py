"""The application's peak pickers, as the transcription pipeline runs them, for validation."""
import numpy as np

HIT_THRESHOLDS = np.array([0.22, 0.24, 0.32, 0.22, 0.30], np.float32)


def pick_peaks(x, threshold):
    """Onsets: excess over a 12-frame mean (10 before, 1 after), local max, grouped within 2 frames."""
    x = np.asarray(x, np.float32)
    n = len(x)
    if n == 0:
        return []
    idx = np.clip(np.arange(n)[:, None] + np.arange(-10, 2)[None, :], 0, n - 1)
    d = np.maximum(x - x[idx].sum(axis=1) / np.float32(12), 0)
    nb = np.clip(np.arange(n)[:, None] + np.array([-2, -1, 1])[None, :], 0, n - 1)
    cand = np.where((d >= threshold) & (d >= d[nb].max(axis=1)))[0]
    peaks, group = [], []
    for j in cand:
        if group and j - group[-1] > 2:
            peaks.append(max(group, key=lambda g: (d[g], -g)))
            group = []
        group.append(j)
    if group:
        peaks.append(max(group, key=lambda g: (d[g], -g)))
    return peaks


def beat_peaks(v):
    """Beats: every positive maximum over +-3 frames; consecutive candidates merge to their mean; 50 frames/s."""
    v = np.asarray(v, np.float32)
    n = len(v)
    out, group = [], []
    for i in range(n):
        if v[i] > 0 and v[i] >= v[max(0, i - 3):min(n, i + 4)].max():
            if group and i - group[-1] != 1:
                out.append(np.mean(group))
                group = []
            group.append(i)
    if group:
        out.append(np.mean(group))
    return [o / 50.0 for o in out]


def app_beats(beat_curve, downbeat_curve):
    """The beats the application returns from the model's two outputs: peaks, downbeats snapped
    to their nearest beat, then extended backwards with the first interval until the first beat is
    at or before 0 s and the first downbeat's index is a multiple of 4 (every 4th beat starts a bar)."""
    beats = list(beat_peaks(beat_curve))
    downs = beat_peaks(downbeat_curve)
    if len(beats) < 2:
        return np.asarray(beats)
    first_down = min(beats, key=lambda b: abs(b - downs[0])) if downs else beats[0]
    i = beats.index(first_down)
    d = beats[1] - beats[0]
    while i % 4 or beats[0] > 0:
        beats.insert(0, beats[0] - d)
        i += 1
    return np.asarray(beats)


def app_tempo(beats):
    """Beats per minute from the median interval (the upper middle one), rounded."""
    if len(beats) < 2:
        return 120
    iv = np.sort(np.diff(beats))
    return int(np.floor(60 / iv[len(iv) // 2] + 0.5))
