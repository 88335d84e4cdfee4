"""Random songs as note lists: a drum part across styles plus accompaniment, with exact labels.

Every time here is in seconds. Drum notes carry General MIDI pitches; `CLASS_OF_PITCH` maps them
to the five classes the hit model predicts (kick, snare, tom, hi-hat, cymbal). Beat and downbeat
labels are the metrical grid itself; drum onsets are the humanised times actually rendered.
"""
import numpy as np

KICK, SNARE, TOM, HIHAT, CYMBAL = range(5)
CLASS_NAMES = ["kick", "snare", "tom", "hihat", "cymbal"]
CLASS_OF_PITCH = {35: KICK, 36: KICK, 37: SNARE, 38: SNARE, 39: SNARE, 40: SNARE,
                  41: TOM, 43: TOM, 45: TOM, 47: TOM, 48: TOM, 50: TOM,
                  42: HIHAT, 44: HIHAT, 46: HIHAT,
                  49: CYMBAL, 51: CYMBAL, 52: CYMBAL, 53: CYMBAL, 55: CYMBAL, 57: CYMBAL, 59: CYMBAL}

# Grid positions are in 16ths of a 4/4 bar (0..15); 3/4 bars use 0..11.
STYLES = {
    "rock":    dict(kick=[[0, 8], [0, 8, 10], [0, 6, 8], [0, 3, 8, 10]], snare=[[4, 12]], hat=8, tempo=(90, 150)),
    "pop":     dict(kick=[[0, 8], [0, 7, 8], [0, 10], [0, 6, 10]], snare=[[4, 12]], hat=8, tempo=(85, 130)),
    "funk":    dict(kick=[[0, 3, 10], [0, 6, 9, 14], [0, 2, 7, 10]], snare=[[4, 12]], hat=16, ghosts=True, tempo=(85, 115)),
    "disco":   dict(kick=[[0, 4, 8, 12]], snare=[[4, 12]], hat=8, openoff=True, tempo=(110, 130)),
    "halftime": dict(kick=[[0, 10], [0, 3, 10]], snare=[[8]], hat=8, tempo=(120, 170)),
    "hiphop":  dict(kick=[[0, 7, 10], [0, 3, 10, 11]], snare=[[4, 12]], hat=16, swing=True, tempo=(75, 100)),
    "metal":   dict(kick=[list(range(0, 16, 2)), list(range(16))], snare=[[4, 12]], hat=4, ride=0.5, tempo=(90, 140)),
    "punk":    dict(kick=[[0, 4, 8, 12], [0, 6, 8]], snare=[[4, 12], [2, 6, 10, 14]], hat=8, tempo=(150, 200)),
    "shuffle": dict(kick=[[0, 8]], snare=[[4, 12]], hat=8, swing=True, tempo=(70, 130)),
    "jazz":    dict(kick=[[0], []], snare=[[], [14]], hat=0, jazz=True, tempo=(100, 200)),
    "reggae":  dict(kick=[[8]], snare=[[8]], hat=8, tempo=(60, 90)),
    "dnb":     dict(kick=[[0, 10], [0, 6, 10]], snare=[[4, 12]], hat=8, tempo=(160, 180)),
    "ballad":  dict(kick=[[0, 8], [0, 6, 8]], snare=[[4, 12]], hat=8, tempo=(60, 80)),
    "fourfloor": dict(kick=[[0, 4, 8, 12]], snare=[[4, 12], []], hat=16, openoff=True, tempo=(118, 140)),
    # Sixteenth-note funk whose kicks and snares fall off the beat and whose hats accent the offbeats: the
    # beat a drummer counts has few onsets of its own there.
    "funk16":  dict(kick=[[0, 3, 6, 10], [0, 6, 9, 14], [0, 2, 7, 10, 11], [0, 3, 10, 13]],
                    snare=[[4, 12], [4, 7, 12], [4, 12, 15], [4, 10, 12]], hat=16, ghosts=True, accent_off=True,
                    tempo=(80, 118)),
    # Grooves carried by the toms (floor tom on the beats, rack toms in between) instead of the hi-hats.
    "tomgroove": dict(kick=[[0, 8], [0, 6, 10]], snare=[[4, 12], [8]], hat=0, tom_groove=True, tempo=(70, 150)),
}
FILL_KINDS = ["random", "down", "down", "cymbal", "flam"]


class Song:
    def __init__(self):
        self.drums = []      # (time, pitch, velocity 1..127)
        self.other = []      # (time, duration, channel, pitch, velocity)
        self.programs = {}   # channel -> GM program
        self.beats, self.downbeats = [], []
        self.tempo = 120.0
        self.length = 0.0
        self.style = ""


def generate(rng, length_s, meter=None, ghost_share=0.15, style_name=None, tempo_range=None, fill_share=0.6):
    """ghost_share: the chance that a section of a style without ghost notes gets some. style_name and
    tempo_range (BPM) fix what is otherwise drawn; fill_share: the chance that a section ends in a fill."""
    song = Song()
    style_name = str(style_name or rng.choice(sorted(STYLES)))
    style = STYLES[style_name]
    lo, hi = style["tempo"]
    if rng.random() < 0.25:
        lo, hi = 60, 200
    bpm = float(rng.uniform(*(tempo_range or (lo, hi))))
    song.style = style_name
    beats_per_bar = meter or (3 if rng.random() < 0.08 else 4)
    spb = 60.0 / bpm
    song.tempo = bpm
    sixteenths = beats_per_bar * 4
    swing = style.get("swing", False) or rng.random() < 0.08
    jitter = rng.uniform(0.002, 0.012)
    lead_in = rng.uniform(0.0, 2.0)
    pickup = int(rng.integers(0, beats_per_bar)) if rng.random() < 0.3 else 0  # song starts mid-bar
    start = lead_in - pickup * spb
    n_bars = int(np.ceil((length_s - start) / (spb * beats_per_bar))) + 1

    ratio = rng.uniform(0.58, 0.67) if swing else 0.5

    def t_of(bar, pos16):
        frac = pos16 % 4
        base = start + (bar * sixteenths + pos16 - frac) * spb / 4
        within = {0: 0.0, 1: ratio / 2, 2: ratio, 3: ratio + (1 - ratio) / 2}[frac]
        return base + within * spb

    def hit(t, pitch, vel):
        if 0 <= t < length_s - 0.05:
            song.drums.append((t + rng.normal(0, jitter), pitch, int(np.clip(vel + rng.normal(0, 8), 1, 127))))

    for bar in range(n_bars):
        for b in range(beats_per_bar):
            t = start + (bar * beats_per_bar + b) * spb
            if 0 <= t < length_s:
                song.beats.append(t)
                if b == 0:
                    song.downbeats.append(t)

    # Sections of 4 or 8 bars; some without drums (intro, breaks).
    kick_pat = list(style["kick"][rng.integers(len(style["kick"]))])
    snare_pat = list(style["snare"][rng.integers(len(style["snare"]))])
    if beats_per_bar == 3:
        kick_pat = [p for p in kick_pat if p < 12] or [0]
        snare_pat = [p for p in snare_pat if p < 12] or [4, 8]
    kick_p = int(rng.choice([35, 36, 36]))
    snare_p = int(rng.choice([38, 38, 40]))
    toms = [int(p) for p in rng.choice([[50, 47, 43], [48, 45, 41], [47, 45, 43]])]
    crash_p = int(rng.choice([49, 57, 49, 52, 55]))
    ride_p = int(rng.choice([51, 59, 53]))
    bar = 0
    intro_bars = int(rng.choice([0, 0, 0, 0, 1, 2]))
    section = 0
    while bar < n_bars:
        sec_len = int(rng.choice([4, 8, 8])) if bar >= intro_bars else intro_bars
        drumless = (bar < intro_bars) or (section > 0 and rng.random() < 0.06)
        if drumless and bar >= intro_bars:
            sec_len = int(rng.choice([1, 2]))
        use_ride = style.get("jazz") or rng.random() < style.get("ride", 0.2)
        hat_div = style["hat"] if rng.random() < 0.8 else int(rng.choice([4, 8, 16]))
        open_off = style.get("openoff") or rng.random() < 0.12
        ghosts = style.get("ghosts") or rng.random() < ghost_share
        if rng.random() < 0.3:  # per-section variation of the kick
            kick_pat = sorted(set(kick_pat) ^ {int(rng.integers(sixteenths))}) or [0]
        for sb in range(sec_len):
            if bar >= n_bars:
                break
            if drumless:
                bar += 1
                continue
            fill = sb == sec_len - 1 and rng.random() < fill_share
            fill_from = int(rng.choice([8, 12, 4, 0] if fill_share > 0.6 else [8, 12])) if beats_per_bar == 4 else 8
            fill_kind = FILL_KINDS[rng.integers(len(FILL_KINDS))]
            if sb == 0 and rng.random() < 0.7:
                hit(t_of(bar, 0), crash_p, rng.integers(95, 127))
            for p in range(sixteenths):
                t = t_of(bar, p)
                in_fill = fill and p >= fill_from
                if in_fill:
                    _fill_hit(rng, hit, fill_kind, t, spb, (p - fill_from) / max(1, sixteenths - fill_from),
                              toms, snare_p, crash_p)
                    if p % 4 == 0 and rng.random() < 0.5:
                        hit(t, kick_p, rng.integers(80, 120))
                    continue
                if p in kick_pat and not (sb == 0 and p == 0 and False):
                    hit(t, kick_p, rng.integers(85, 127))
                elif p == 0 and rng.random() < 0.5:
                    hit(t, kick_p, rng.integers(85, 127))
                if p in snare_pat:
                    hit(t, snare_p if rng.random() > 0.05 else 37, rng.integers(90, 127))
                elif ghosts and p % 2 == 1 and rng.random() < 0.3:
                    hit(t, snare_p, rng.integers(25, 50))
                if style.get("tom_groove"):
                    if p % 4 == 0:
                        hit(t, toms[2], rng.integers(80, 120))
                    elif p % 4 == 2 and rng.random() < 0.6:
                        hit(t, toms[int(rng.integers(0, 2))], rng.integers(60, 110))
                    if p % 8 == 0 and rng.random() < 0.3:
                        hit(t, ride_p, rng.integers(70, 110))
                    continue
                if style.get("jazz"):
                    if p in (0, 4, 8, 12) or (p in (7, 15) and not swing) or (swing and p in (7, 15)):
                        hit(t, ride_p, rng.integers(60, 100))
                    if p in (4, 12):
                        hit(t, 44, rng.integers(40, 70))
                    continue
                div = {4: 4, 8: 2, 16: 1, 0: 99}[hat_div]
                if p % div == 0:
                    accent = 100 if (p % 4 == 2 if style.get("accent_off") else p % 4 == 0) else 75
                    if use_ride:
                        hit(t, ride_p, accent + rng.integers(-10, 20))
                    elif open_off and p % 4 == 2:
                        hit(t, 46, accent + rng.integers(0, 20))
                    else:
                        hit(t, 42, accent + rng.integers(-15, 20))
            if fill and rng.random() < 0.3:
                hit(t_of(bar, sixteenths - 1) + spb / 8, crash_p, 110)
            bar += 1
        section += 1
    song.drums.sort()
    song.length = length_s
    _accompany(rng, song, start, spb, beats_per_bar, n_bars, length_s)
    return song


def _fill_hit(rng, hit, kind, t, spb, progress, toms, snare_p, crash_p):
    """One sixteenth of a fill; progress runs from 0 to 1 over it. "random": toms and snare at random; "down":
    from the high tom to the floor tom; "cymbal": toms with crashes over them; "flam": a quiet grace note just
    before each tom or snare stroke."""
    if rng.random() >= (0.95 if kind == "down" else 0.8):
        return
    if kind == "down":
        pitch = toms[min(2, int(progress * 3))] if rng.random() < 0.85 else snare_p
    else:
        pitch = int(rng.choice(toms + [snare_p]))
    vel = rng.integers(70, 127)
    if kind == "flam":
        hit(t - rng.uniform(0.025, 0.04), pitch, rng.integers(30, 60))
    hit(t, pitch, vel)
    if kind == "cymbal" and rng.random() < 0.35:
        hit(t, crash_p, rng.integers(90, 127))


MAJOR = [0, 2, 4, 5, 7, 9, 11]
PROGRESSIONS = [[0, 4, 5, 3], [0, 5, 3, 4], [5, 3, 0, 4], [0, 3, 4, 4], [0, 0, 3, 4], [1, 4, 0, 0]]
MELODIC_PROGRAMS = list(range(0, 8)) + list(range(16, 24)) + list(range(24, 32)) + list(range(40, 56)) + \
    list(range(56, 72)) + list(range(80, 96))
BASS_PROGRAMS = list(range(32, 40))


def _accompany(rng, song, start, spb, bpb, n_bars, length_s):
    key = int(rng.integers(0, 12))
    prog = PROGRESSIONS[rng.integers(len(PROGRESSIONS))]
    bar_len = spb * bpb
    parts = []
    if rng.random() < 0.9:
        parts.append("bass")
    if rng.random() < 0.85:
        parts.append("chords")
    if rng.random() < 0.5:
        parts.append("pad")
    if rng.random() < 0.6:
        parts.append("melody")
    song.programs = {0: int(rng.choice(BASS_PROGRAMS)), 1: int(rng.choice(MELODIC_PROGRAMS)),
                     2: int(rng.choice([48, 49, 50, 51, 52, 88, 89, 90, 91, 94, 95])),
                     3: int(rng.choice(MELODIC_PROGRAMS))}
    chord_rhythm = int(rng.choice([1, 2, 4, 8]))  # hits per beat... per bar
    bass_rhythm = int(rng.choice([1, 2, 4, 8]))
    mel_notes = [key + 60 + MAJOR[i] for i in range(7)]
    for bar in range(n_bars):
        t0 = start + bar * bar_len
        degree = prog[bar % len(prog)]
        root = key + MAJOR[degree]
        triad = [root + MAJOR[(degree + k) % 7] - MAJOR[degree] + (12 if (degree + k) >= 7 else 0) for k in (0, 2, 4)]
        if "bass" in parts:
            step = bar_len / bass_rhythm
            for i in range(bass_rhythm):
                note = 36 + root % 12 + (7 if (i % 2 and rng.random() < 0.3) else 0)
                _add(song, t0 + i * step, step * 0.9, 0, note, rng.integers(80, 115), length_s)
        if "chords" in parts:
            step = bar_len / chord_rhythm
            for i in range(chord_rhythm):
                for n in triad:
                    _add(song, t0 + i * step + rng.normal(0, 0.004), step * 0.8, 1, 60 + n % 12, rng.integers(60, 100), length_s)
        if "pad" in parts:
            for n in triad:
                _add(song, t0, bar_len, 2, 48 + n % 12, 70, length_s)
        if "melody" in parts:
            t = t0
            while t < t0 + bar_len - 1e-6:
                dur = spb * float(rng.choice([0.5, 1, 1, 2]))
                if rng.random() < 0.8:
                    _add(song, t, dur * 0.9, 3, int(rng.choice(mel_notes)) + 12 * int(rng.integers(0, 2)), rng.integers(70, 110), length_s)
                t += dur


def _add(song, t, dur, ch, pitch, vel, length_s):
    if t < 0:
        dur += t
        t = 0.0
    if dur > 0.02 and t < length_s - 0.05:
        song.other.append((float(t), float(min(dur, length_s - t)), ch, int(pitch), int(vel)))


def write_midi(path, events_on_channels, programs, length_s):
    """events: (time, duration, channel, pitch, velocity). Writes a type-0 file at 120 BPM, 1000 ticks/beat
    (1 tick = 0.5 ms), so seconds map to ticks exactly enough for rendering."""
    import mido
    tpb = 1000
    to_ticks = lambda t: int(round(t * 2000))
    msgs = []
    for ch, prog in programs.items():
        msgs.append((0, 0, mido.Message("program_change", channel=ch, program=prog)))
    for t, d, ch, pitch, vel in events_on_channels:
        msgs.append((to_ticks(t), 2, mido.Message("note_on", channel=ch, note=pitch, velocity=int(vel))))
        msgs.append((to_ticks(t + d), 1, mido.Message("note_off", channel=ch, note=pitch, velocity=0)))
    msgs.sort(key=lambda m: (m[0], m[1]))
    mid = mido.MidiFile(type=0, ticks_per_beat=tpb)
    tr = mido.MidiTrack()
    mid.tracks.append(tr)
    tr.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    now = 0
    for tick, _, m in msgs:
        tr.append(m.copy(time=tick - now))
        now = tick
    tr.append(mido.MetaMessage("end_of_track", time=max(0, to_ticks(length_s) - now)))
    mid.save(path)
