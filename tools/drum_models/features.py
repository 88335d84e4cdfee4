"""The application's model inputs, computed the same way in numpy, and the fixed filterbanks.

Hits: 2048-point symmetric Hann, hop 441 at 44.1 kHz, zero padding, bins 0..1023 (100 frames/s).
Beats: the half-rate signal (63-tap windowed sinc, decimation 2), 1024-point periodic Hann, hop 441
at 22.05 kHz, reflection padding, 513 bins (50 frames/s).
"""
import numpy as np

HOP = 441


def stft_mag(x, n_fft, window, reflect, keep_nyquist):
    x = np.asarray(x, dtype=np.float32)
    n = len(x)
    pad = n_fft // 2
    padded = np.zeros(n + 2 * pad, dtype=np.float32)
    padded[pad:pad + n] = x
    if reflect and pad < n and n >= 2:
        padded[:pad] = x[1:pad + 1][::-1]
        padded[pad + n:] = x[n - 1 - pad:n - 1][::-1]
    frames = n // HOP + 1
    idx = np.arange(n_fft)[None, :] + HOP * np.arange(frames)[:, None]
    spec = np.abs(np.fft.rfft(padded[idx] * window[None, :], axis=1))
    bins = pad + 1 if keep_nyquist else pad
    return spec[:, :bins].astype(np.float32)


def hits_input(mono44k):
    w = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(2048) / 2047)).astype(np.float32)
    return stft_mag(mono44k, 2048, w, reflect=False, keep_nyquist=False)


def half_rate(mono44k):
    i = np.arange(-31, 32)
    s = np.where(i == 0, 0.5, np.sin(i * np.pi / 2) / (np.where(i == 0, 1, i) * np.pi))
    win = 0.54 - 0.46 * np.cos(2 * np.pi * (i + 31) / 62)
    h = (win * s).astype(np.float32)
    h = h / np.float32(h.sum())
    x = np.asarray(mono44k, dtype=np.float32)
    n = len(x)
    if n < 2:
        return np.zeros(0, np.float32)
    padded = np.concatenate([np.zeros(31, np.float32), x, np.zeros(32, np.float32)])
    full = np.convolve(padded, h[::-1], mode="valid")  # full[k] = sum_p padded[k+p] h[p]
    return full[0:2 * (n // 2):2].astype(np.float32)


def beats_input(mono44k):
    half = half_rate(mono44k)
    w = (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(1024) / 1024)).astype(np.float32)
    return stft_mag(half, 1024, w, reflect=True, keep_nyquist=True)


def log_filterbank(n_bins, sample_rate, n_fft, f_min, f_max, per_octave):
    """Triangular filters on a logarithmic axis, each normalised to sum 1; centres that fall on the
    same FFT bin are merged, so no band is empty. Returns [n_bins, n_bands] float32."""
    freqs = np.arange(n_bins) * sample_rate / n_fft
    n = int(np.floor(np.log2(f_max / f_min) * per_octave)) + 1
    centres = f_min * 2.0 ** (np.arange(n) / per_octave)
    idx = np.unique(np.round(centres * n_fft / sample_rate).astype(int))
    idx = idx[(idx > 0) & (idx < n_bins - 1)]
    bands = []
    for k in range(1, len(idx) - 1):
        lo, c, hi = idx[k - 1], idx[k], idx[k + 1]
        f = np.zeros(n_bins, np.float64)
        f[lo:c + 1] = np.linspace(0, 1, c - lo + 1)
        f[c:hi + 1] = np.linspace(1, 0, hi - c + 1)
        if c - lo <= 1 and hi - c <= 1:
            f[:] = 0
            f[c] = 1
        bands.append(f / f.sum())
    return np.stack(bands, axis=1).astype(np.float32)


HITS_FB = dict(n_bins=1024, sample_rate=44100, n_fft=2048, f_min=30.0, f_max=17000.0, per_octave=12)
BEATS_FB = dict(n_bins=513, sample_rate=22050, n_fft=1024, f_min=30.0, f_max=11000.0, per_octave=12)
LOG_SCALE = 10.0


def compress(mag, fb):
    return np.log1p(LOG_SCALE * (mag @ fb)).astype(np.float32)
