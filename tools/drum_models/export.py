#!/usr/bin/python3
"""Writes trained networks as ".rsnn" files for the application's runtime (Audio/Inference/).

  /usr/bin/python3 export.py                # checkpoints/{hits,beats}.pt -> resources/models/*.rsnn
  /usr/bin/python3 export.py --checkpoints DIR hits   # the hits model of another run's folder
  /usr/bin/python3 export.py [--checkpoints DIR] --out DIR [hits|beats]   # into another folder than resources/models
  /usr/bin/python3 export.py [--checkpoints DIR] --half hits   # its tensors at half precision: half the file
  /usr/bin/python3 export.py --fixture [hits|beats|beats-tempo]   # the small parity fixtures under tests/inference/fixtures/
  /usr/bin/python3 export.py [--checkpoints DIR] --check-runtime SONG   # the shipped DrumHits.rsnn, run by
      the application's runtime (the build's bench/drum_models/run_model) on every window of a real song,
      against the file's network in PyTorch

The layout is the one Audio/Inference/ModelFormat.h documents; batch norms are folded into the
convolution before them, the input batch norm becomes a per-band affine layer.
"""
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np
import torch

import features as F
import tracking
from models import BeatsNet, HitsNet, calibrated_hits

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))

(FILTERBANK, LOG1P, AFFINE, CONV, MAXPOOL, RELU, ELU, SIGMOID, FLATTEN, RESIDUAL, GATE, BEATTRACK, BEATTRACK_CHECKED,
 CONCAT, AUTOCORRELATION, LOGSOFTMAX, BEATTRACK_TEMPO) = range(1, 18)


VERSION, HALF_VERSION = 1, 2  # tensor values f32, or IEEE binary16 (half the file; other fields stay f32)


class Writer:
    def __init__(self, half=False):
        self.stack = [[b"", 0]]
        self.half = half

    def raw(self, b):
        self.stack[-1][0] += b

    def u32(self, v):
        self.raw(struct.pack("<I", int(v)))

    def tensor(self, a):
        a = np.ascontiguousarray(a, dtype="<f2" if self.half else "<f4")
        if not np.isfinite(a).all():
            raise ValueError("a tensor value is not finite at the file's precision")
        self.u32(a.ndim)
        for d in a.shape:
            self.u32(d)
        self.raw(a.tobytes())

    def kind(self, k):
        self.u32(k)
        self.stack[-1][1] += 1

    def begin_nested(self, kind):
        """A layer holding layer lists (RESIDUAL: one, CONCAT: two, split by next_branch)."""
        self.kind(kind)
        self.stack.append([b"", 0])

    def end_nested(self):
        body, count = self.stack.pop()
        self.u32(count)
        self.raw(body)

    def next_branch(self):
        self.end_nested()
        self.stack.append([b"", 0])

    def conv(self, w, b, dilation_t=1, same_freq=True):
        w = w.detach().numpy() if torch.is_tensor(w) else w
        if w.ndim == 3:
            w = w[:, :, :, None]
        oc, ic, kt, kf = w.shape
        self.kind(CONV)
        for v in (oc, ic, kt, kf, dilation_t, 1, 1 if same_freq else 0):
            self.u32(v)
        self.tensor(w)
        self.tensor(b.detach().numpy() if torch.is_tensor(b) else b)

    def simple(self, k):
        self.kind(k)

    def beat_track(self, p):
        """The tracking layer; with a tempo prior (tempo_weight) the kind that also reads the tempo head's bins."""
        p = tracking.parameters(p)
        floats = tracking.FLOAT_PARAMS + (tracking.TEMPO_PARAMS if p["tempo_weight"] else ())
        self.kind(BEATTRACK_TEMPO if p["tempo_weight"] else BEATTRACK_CHECKED)
        for k in tracking.INT_PARAMS:
            self.u32(p[k])
        self.raw(struct.pack(f"<{len(floats)}f", *(p[k] for k in floats)))

    def autocorrelation(self, lags):
        self.kind(AUTOCORRELATION)
        self.u32(lags[0])
        self.u32(lags[-1])

    def file_bytes(self, input_name, rows, feats, outputs):
        assert len(self.stack) == 1
        out = b"RSNN" + struct.pack("<I", HALF_VERSION if self.half else VERSION)
        out += struct.pack("<I", len(input_name)) + input_name.encode()
        out += struct.pack("<Iqqq", 3, 1, rows, feats)
        out += struct.pack("<I", len(outputs))
        for name, first, count, rank in outputs:
            out += struct.pack("<I", len(name)) + name.encode() + struct.pack("<III", first, count, rank)
        body, count = self.stack[0]
        return out + struct.pack("<I", count) + body


class Reader:
    """Reads back what Writer writes (file_bytes) for the layer kinds of the DrumHits and Beats files: the header,
    then the layers as (kind, fields) with the nested layers of RESIDUAL and CONCAT as lists; a tracking layer's
    fields are its parameters by name (tracking.parameters)."""

    FIELDS = {FILTERBANK: "I t", LOG1P: "f", AFFINE: "I t t", CONV: "I I I I I I I t t", MAXPOOL: "I",  # t: a tensor
              RELU: "", ELU: "", SIGMOID: "", FLATTEN: "", AUTOCORRELATION: "I I", LOGSOFTMAX: ""}
    TRACKING = {BEATTRACK_CHECKED: tracking.FLOAT_PARAMS, BEATTRACK_TEMPO: tracking.FLOAT_PARAMS + tracking.TEMPO_PARAMS}

    def __init__(self, data):
        self.data, self.at = data, 0
        self.value_type = "<f4"

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return values

    def u32(self):
        return self.take("I")[0]

    def string(self):
        n = self.u32()
        self.at += n
        return self.data[self.at - n:self.at].decode()

    def tensor(self):
        shape = self.take(f"{self.u32()}I")
        a = np.frombuffer(self.data, self.value_type, int(np.prod(shape)), self.at).reshape(shape)
        self.at += a.nbytes
        return a.astype(np.float32)

    def layers(self):
        out = []
        for _ in range(self.u32()):
            kind = self.u32()
            if kind == RESIDUAL:
                out.append((kind, self.layers()))
            elif kind == CONCAT:
                out.append((kind, (self.layers(), self.layers())))
            elif kind in self.TRACKING:
                names = tracking.INT_PARAMS + self.TRACKING[kind]
                values = self.take("I" * len(tracking.INT_PARAMS) + "f" * len(self.TRACKING[kind]))
                out.append((kind, dict(zip(names, values))))
            else:
                if kind not in self.FIELDS:
                    raise ValueError(f"layer kind {kind} is not one a DrumHits file holds")
                fields = self.FIELDS[kind].split()
                out.append((kind, [self.tensor() if f == "t" else self.take(f)[0] for f in fields]))
        return out

    def model(self):
        version = struct.unpack_from("<I", self.data, 4)[0]
        if self.data[:4] != b"RSNN" or version not in (VERSION, HALF_VERSION):
            raise ValueError("not a .rsnn file of a version this reads")
        self.value_type = "<f2" if version == HALF_VERSION else "<f4"
        self.at = 8
        self.string()
        self.take("Iqqq")
        for _ in range(self.u32()):
            self.string()
            self.take("III")
        return self.layers()


def file_filterbank(data):
    """The filterbank matrix a DrumHits file's bytes start with, at the file's precision."""
    return Reader(data).model()[0][1][1]


def read_hits(path):
    """A DrumHits file as a checkpoint (the state calibrated_hits reads): the network's sizes, its weights with
    the calibration and batch norms as the file has them folded (each norm an affine map over identity
    statistics, so that eval mode computes exactly the file, and HitsNet(frozen_norms=True) keeps it so while
    training), and the tom suppression, when the file holds one."""
    layers = Reader(open(path, "rb").read()).model()
    kinds = [k for k, _ in layers]
    convs = [f for k, f in layers if k == CONV]
    blocks = [body for k, body in layers if k == RESIDUAL]
    (b1_w, b1_b), (b2_w, b2_b), (proj_w, proj_b), (out_w, out_b) = [(f[7], f[8]) for f in convs[:4]]
    config = dict(bands=layers[0][1][1].shape[1], c1=b1_w.shape[0], c2=b2_w.shape[0], hidden=proj_w.shape[0],
                  levels=len(blocks), frozen_norms=True)
    net = HitsNet(**config)
    as_conv = lambda w, like: torch.from_numpy(w).reshape(like.shape)
    scale, shift = layers[kinds.index(AFFINE)][1][1:]
    net.norm.weight.data = torch.from_numpy(scale)
    net.norm.bias.data = torch.from_numpy(shift)
    pairs = [(net.b1.conv, net.b1.bn, b1_w, b1_b), (net.b2.conv, net.b2.bn, b2_w, b2_b),
             (net.proj.conv, net.proj.bn, proj_w, proj_b)]
    for block, body in zip(net.tcn, blocks):
        (conv, mix) = [f for k, f in body if k == CONV]
        pairs.append((block.conv.conv, block.conv.bn, conv[7], conv[8]))
        block.mix.weight.data = as_conv(mix[7], block.mix.weight)
        block.mix.bias.data = torch.from_numpy(mix[8])
    for conv, bn, w, b in pairs:
        conv.weight.data = as_conv(w, conv.weight)
        conv.bias.data = torch.from_numpy(b)
    neutral_norms(net)
    net.out.weight.data = as_conv(out_w, net.out.weight)
    net.out.bias.data = torch.from_numpy(out_b)
    tom_kick = (0.0, 0.0)
    if len(convs) == 6:  # write_tom_by_kick: the floor in the spreading bias, the weight in the gathering
        tom_kick = (float(-convs[5][7][2, 10, 0, 0]), float(-convs[4][8][10]))
    return dict(model=net.state_dict(), config=config, tom_kick=tom_kick, epoch=path)


def read_beats(path):
    """A Beats file as a checkpoint, as read_hits reads a DrumHits file: the network (its norms frozen, as folded
    in the file), the tempo head when the file holds one, and the tracking parameters."""
    layers = Reader(open(path, "rb").read()).model()
    kinds = [k for k, _ in layers]
    top = [f for k, f in layers if k == CONV]
    blocks = [body for k, body in layers if k == RESIDUAL]
    concat = [f for k, f in layers if k == CONCAT]
    out_path, head = concat[0] if concat else ([(k, f) for k, f in layers if k == CONV][-1:], [])
    out_conv = [f for k, f in out_path if k == CONV][0] if concat else top[-1]
    head_convs = [f for k, f in head if k == CONV]
    (b1_w, _), (b2_w, _), (proj_w, _) = [(f[7], f[8]) for f in top[:3]]
    config = dict(bands=layers[0][1][1].shape[1], c1=b1_w.shape[0], c2=b2_w.shape[0], hidden=proj_w.shape[0],
                  levels=len(blocks), frozen_norms=True)
    if head_convs:
        config.update(tempo_bins=head_convs[2][7].shape[0], tempo_head="autocorr")
    net = BeatsNet(**config)
    as_conv = lambda w, like: torch.from_numpy(w).reshape(like.shape)
    scale, shift = layers[kinds.index(AFFINE)][1][1:]
    net.norm.weight.data = torch.from_numpy(scale)
    net.norm.bias.data = torch.from_numpy(shift)
    pairs = [(net.b1.conv, top[0]), (net.b2.conv, top[1]), (net.proj.conv, top[2])]
    for block, body in zip(net.tcn, blocks):
        conv, mix = [f for k, f in body if k == CONV]
        pairs.append((block.conv.conv, conv))
        block.mix.weight.data = as_conv(mix[7], block.mix.weight)
        block.mix.bias.data = torch.from_numpy(mix[8])
    for conv, f in pairs:
        conv.weight.data = as_conv(f[7], conv.weight)
        conv.bias.data = torch.from_numpy(f[8])
    neutral_norms(net)
    net.out.weight.data = as_conv(out_conv[7], net.out.weight)
    net.out.bias.data = torch.from_numpy(out_conv[8])
    if head_convs:
        proj, dense0, dense1 = head_convs
        net.tempo.proj.weight.data = as_conv(proj[7], net.tempo.proj.weight)
        net.tempo.proj.bias.data = torch.from_numpy(proj[8])
        for linear, f in ((net.tempo.dense[0], dense0), (net.tempo.dense[3], dense1)):
            linear.weight.data = as_conv(f[7], linear.weight)
            linear.bias.data = torch.from_numpy(f[8])
    track = [f for k, f in layers if k in Reader.TRACKING][0]
    defaults = tracking.parameters()
    track = {k: v for k, v in track.items() if k in defaults and v != defaults[k]}
    return dict(model=net.state_dict(), config=config, tracking=track, epoch=path)


def folded(conv, bn):
    scale = bn.weight / torch.sqrt(bn.running_var + bn.eps)
    shape = (-1,) + (1,) * (conv.weight.dim() - 1)
    w = conv.weight * scale.reshape(shape)
    b = (conv.bias - bn.running_mean) * scale + bn.bias
    return w, b


def norm_affine(w, bn):
    scale = bn.weight / torch.sqrt(bn.running_var + bn.eps)
    w.kind(AFFINE)
    w.u32(len(scale))
    w.tensor(scale.detach().numpy())
    w.tensor((bn.bias - bn.running_mean * scale).detach().numpy())


def front(w, fb, act_kind):
    w.kind(FILTERBANK)
    w.u32(fb.shape[1])
    w.tensor(fb)
    w.kind(LOG1P)
    w.raw(struct.pack("<f", F.LOG_SCALE))


def write_hits(net, fb, rows, half=False):
    net.eval()
    w = Writer(half)
    front(w, fb, RELU)
    norm_affine(w, net.norm)
    for block in (net.b1, net.b2):
        w.conv(*folded(block.conv, block.bn))
        w.simple(RELU)
        w.kind(MAXPOOL)
        w.u32(3)
    w.simple(FLATTEN)
    w.conv(*folded(net.proj.conv, net.proj.bn))
    w.simple(RELU)
    write_tcn(w, net.tcn)
    w.conv(net.out.weight, net.out.bias)
    if net.tom_kick[0]:
        write_tom_by_kick(w, *net.tom_kick)
    w.simple(SIGMOID)
    return w.file_bytes("mag", rows, fb.shape[0], [("act", 0, 5, 3)])


def write_tom_by_kick(w, weight, floor):
    """models.suppress_tom_by_kick with the runtime's existing layers: a 1x1 convolution gives each logit l
    twice (l and -l) and the kick's excess over the floor, a ReLU, and a second 1x1 convolution puts back
    relu(l) - relu(-l) = l, less weight * relu(kick - floor) on the tom."""
    spread = np.zeros((11, 5), np.float32)
    spread[:5] = np.eye(5)
    spread[5:10] = -np.eye(5)
    spread[10, 0] = 1
    spread_bias = np.zeros(11, np.float32)
    spread_bias[10] = -floor
    w.conv(spread[:, :, None], spread_bias)
    w.simple(RELU)
    gather = np.concatenate([np.eye(5), -np.eye(5), np.zeros((5, 1))], axis=1).astype(np.float32)
    gather[2, 10] = -weight
    w.conv(gather[:, :, None], np.zeros(5, np.float32))


def write_tcn(w, blocks):
    """Residual blocks: dilated convolution (batch norm folded) + ELU, then a 1x1 mix, added to the input."""
    for block in blocks:
        w.begin_nested(RESIDUAL)
        w.conv(*folded(block.conv.conv, block.conv.bn), dilation_t=block.conv.conv.dilation[0])
        w.simple(ELU)
        w.conv(block.mix.weight, block.mix.bias)
        w.end_nested()


def write_beats(net, fb, rows, track):
    net.eval()
    w = Writer()
    front(w, fb, ELU)
    norm_affine(w, net.norm)
    for block in (net.b1, net.b2):
        w.conv(*folded(block.conv, block.bn))
        w.simple(ELU)
        w.kind(MAXPOOL)
        w.u32(3)
    w.simple(FLATTEN)
    w.conv(*folded(net.proj.conv, net.proj.bn))
    w.simple(ELU)
    write_tcn(w, net.tcn)
    prior = hasattr(net, "tempo") and tracking.parameters(track)["tempo_weight"]
    if prior:
        w.begin_nested(CONCAT)
    w.conv(net.out.weight, net.out.bias)
    w.simple(SIGMOID)
    if prior:
        # The tempo head (models.TempoHead, autocorrelation kind) beside the activations: its dense layers
        # become 1x1 convolutions, run on every row of the window, each row holding the same values.
        head = net.tempo
        assert head.kind == "autocorr", "only the autocorrelation tempo head has layers in the file"
        w.next_branch()
        w.conv(head.proj.weight, head.proj.bias)
        w.autocorrelation(head.LAGS)
        w.conv(head.dense[0].weight[:, :, None], head.dense[0].bias)
        w.simple(ELU)
        w.conv(head.dense[3].weight[:, :, None], head.dense[3].bias)
        w.simple(LOGSOFTMAX)
        w.end_nested()
    w.beat_track(track)
    return w.file_bytes("mag", rows, fb.shape[0], [("beat", 0, 1, 2), ("downbeat", 1, 1, 2)])


def reference(net, fb, mag, track=None):
    """What the exported file must compute: filterbank, log1p, the network (PyTorch), the beat tracking."""
    with torch.no_grad():
        x = torch.log1p(F.LOG_SCALE * torch.clamp(torch.from_numpy(mag), min=0) @ torch.from_numpy(fb))
        y = (net.tracking_input(x[None]) if track is not None else net(x[None]))[0].numpy()
    return tracking.track(y, track) if track is not None else y


def neutral_norms(net):
    """Every batch norm over identity statistics, so that eval mode computes exactly what the file has
    folded; all but the input norm also with a unit scale and no shift (the input norm's come from the file)."""
    for m in net.modules():
        if isinstance(m, (torch.nn.BatchNorm1d, torch.nn.BatchNorm2d)):
            m.running_mean.zero_()
            m.running_var.fill_(1.0 - m.eps)
            if m is not net.norm:
                m.weight.data.fill_(1.0)
                m.bias.data.zero_()


def randomise_norms(net, gen):
    for m in net.modules():
        if isinstance(m, (torch.nn.BatchNorm1d, torch.nn.BatchNorm2d)):
            n = m.num_features
            m.running_mean.copy_(torch.randn(n, generator=gen) * 0.3)
            m.running_var.copy_(torch.rand(n, generator=gen) + 0.5)
            m.weight.data.copy_(torch.rand(n, generator=gen) + 0.5)
            m.bias.data.copy_(torch.randn(n, generator=gen) * 0.2)


def write_fixture(which):
    out_dir = os.path.join(ROOT, "tests", "inference", "fixtures")
    os.makedirs(out_dir, exist_ok=True)
    # Short beat intervals, so that the fixture's few rows hold many tracked beats and two window edges;
    # a half-time ratio that this network's chain trips (it is tracked again, slower), and a bar-phase
    # margin its downbeats pass (they are written).
    fixture_track = dict(min_interval=5, max_interval=14, tempo_change=2.0, beat_bias=2.0, beat_floor=-2.0, edge=6,
                         half_time_ratio=0.99, phase_margin=0.0)
    # Each network is built after seeding, and each fixture draws from its own generators, so a fixture is
    # the same whichever others are written with it.
    cases = {
        "hits": (lambda: HitsNet(bands=9, c1=3, c2=4, hidden=6, levels=2), 24, 9, None, 40),
        # (The hits nets below also suppress their tom by their kick, as the shipped one does.)
        # The same network at half precision: PyTorch then runs the weights as the file rounds them.
        "hits-half": (lambda: HitsNet(bands=9, c1=3, c2=4, hidden=6, levels=2), 24, 9, None, 40),
        "beats": (lambda: BeatsNet(bands=9, c1=2, c2=3, hidden=4, levels=3), 20, 9, fixture_track, 200),
        # With a tempo head whose bins span the fixture's tempi (214-600 BPM), so the prior varies by interval.
        "beats-tempo": (lambda: BeatsNet(bands=9, c1=2, c2=3, hidden=4, levels=3, tempo_bins=12, tempo_head="autocorr"),
                        20, 9, dict(fixture_track, tempo_weight=1.0, lowest_bpm=150.0, bins_per_octave=6.0), 200),
    }
    for name, (build, bins, bands, track, rows) in cases.items():
        if which and name not in which:  # none named: every fixture
            continue
        torch.manual_seed(7)
        gen = torch.Generator().manual_seed(7)
        rng = np.random.default_rng(7)
        net = build()
        randomise_norms(net, gen)
        net.eval()
        if name.startswith("hits"):
            net.tom_kick = (0.7, -0.2)
        fb = rng.random((bins, bands)).astype(np.float32)
        mag = (rng.random((rows, bins)) * 3).astype(np.float32)
        path = os.path.join(out_dir, name + ".rsnn")
        data = (write_hits(net, fb, -1, half=name.endswith("-half")) if name.startswith("hits")
                else write_beats(net, fb, -1, track))
        with open(path, "wb") as f:
            f.write(data)
        if name.endswith("-half"):
            net, fb = calibrated_hits(read_hits(path)), file_filterbank(data)
        expected = reference(net, fb, mag, track)
        if name.startswith("beats"):
            expected = np.concatenate([expected[:, 0], expected[:, 1]])  # output order: beat rows, downbeat rows
        np.concatenate([[rows, bins], mag.ravel()]).astype("<f4").tofile(os.path.join(out_dir, name + "-input.f32"))
        expected.astype("<f4").ravel().tofile(os.path.join(out_dir, name + "-expected.f32"))
        print(name, len(data), "bytes")


def check_runtime(ck, song):
    """Largest difference between the runtime's and PyTorch's hit activations over the application's
    windows of one song (the runtime zero-pads each window at its edges as PyTorch does). PyTorch runs the
    file's own weights (read_hits: for a half-precision file, the rounded ones); the checkpoint's network,
    at full precision, is compared too, which shows what the rounding changed."""
    import soundfile as sf
    audio, rate = sf.read(song, dtype="float32", always_2d=True)
    assert rate == 44100, "a 44.1 kHz song"
    mag = F.hits_input(audio.mean(axis=1))
    tool = os.path.join(ROOT, "build", "bench", "drum_models", "run_model")
    model = os.path.join(ROOT, "resources", "models", "DrumHits.rsnn")
    file_net = calibrated_hits(read_hits(model))
    file_fb = file_filterbank(open(model, "rb").read())
    net = calibrated_hits(torch.load(os.path.join(ck, "hits-best.pt")))
    fb = F.log_filterbank(**F.HITS_FB)
    worst = worst_trained = 0.0
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in.f32"), os.path.join(tmp, "out.f32")
        for start in tracking.windows(len(mag), tracking.HIT_CHUNK, tracking.HIT_BORDER):
            window = tracking.window_input(mag, start, tracking.HIT_CHUNK)
            np.concatenate([[len(window), window.shape[1]], window.ravel()]).astype("<f4").tofile(src)
            subprocess.run([tool, model, src, dst], check=True)
            got = np.fromfile(dst, "<f4").reshape(len(window), 5)
            worst = max(worst, float(np.abs(got - reference(file_net, file_fb, window)).max()))
            worst_trained = max(worst_trained, float(np.abs(got - reference(net, fb, window)).max()))
    print(f"{song}: {len(mag)} rows, largest |runtime - PyTorch| activation difference {worst:.2e} "
          f"(against the checkpoint's network at full precision {worst_trained:.2e})")


def main():
    args = sys.argv[1:]
    ck = os.path.join(HERE, "checkpoints")
    if "--checkpoints" in args:  # the folder of the run to export (train.py --checkpoints)
        i = args.index("--checkpoints")
        ck = args[i + 1]
        del args[i:i + 2]
    if "--check-runtime" in args:
        check_runtime(ck, args[args.index("--check-runtime") + 1])
        return
    names = [a for a in args if not a.startswith("-")]
    if "--fixture" in args:
        write_fixture(names)
        return
    which = names or ["hits", "beats"]
    models_dir = os.path.join(ROOT, "resources", "models")
    if "--out" in args:  # a folder of candidate files, to evaluate before they replace the shipped ones
        models_dir = args[args.index("--out") + 1]
        which = [n for n in which if n != models_dir] or ["hits", "beats"]
    os.makedirs(models_dir, exist_ok=True)
    if "hits" in which:
        net = calibrated_hits(torch.load(os.path.join(ck, "hits-best.pt")))
        data = write_hits(net, F.log_filterbank(**F.HITS_FB), tracking.HIT_CHUNK, half="--half" in args)
        open(os.path.join(models_dir, "DrumHits.rsnn"), "wb").write(data)
        print("DrumHits.rsnn", len(data), "bytes")
    if "beats" in which:
        state = torch.load(os.path.join(ck, "beats-best.pt"))
        net = BeatsNet(**state.get("config", {}))  # the network's size as trained (train.py --hidden)
        net.load_state_dict(state["model"])
        track = state.get("tracking", {})
        data = write_beats(net, F.log_filterbank(**F.BEATS_FB), tracking.CHUNK, track)
        open(os.path.join(models_dir, "Beats.rsnn"), "wb").write(data)
        print("Beats.rsnn", len(data), "bytes, tracking", tracking.parameters(track))


if __name__ == "__main__":
    main()
