"""The two networks in PyTorch. Both take the compressed log-filterbank input (features.compress);
the exported model files put the filterbank and the compression in front (export.py).

Activations keep the runtime's layout: 2-D stages work on [batch, channels, time, freq]; flattening
orders each frame's values freq-major (f * channels + c), as the runtime stores them.
"""
import torch
from torch import nn


def flatten_frames(x):
    b, c, t, f = x.shape
    return x.permute(0, 2, 3, 1).reshape(b, t, f * c).transpose(1, 2)  # [B, F*C, T]


def keep_norms_frozen(net):
    """A network read back from a model file keeps its batch norms' statistics while it trains."""
    if net.frozen_norms:
        for m in net.modules():
            if isinstance(m, (nn.BatchNorm1d, nn.BatchNorm2d)):
                m.eval()
    return net


class ConvBN2d(nn.Module):
    def __init__(self, cin, cout, act):
        super().__init__()
        self.conv = nn.Conv2d(cin, cout, 3, padding=1)
        self.bn = nn.BatchNorm2d(cout)
        self.act = act

    def forward(self, x):
        return self.act(self.bn(self.conv(x)))


class ConvBN1d(nn.Module):
    def __init__(self, cin, cout, k, dilation, act):
        super().__init__()
        self.conv = nn.Conv1d(cin, cout, k, padding=(k - 1) // 2 * dilation, dilation=dilation)
        self.bn = nn.BatchNorm1d(cout)
        self.act = act

    def forward(self, x):
        return self.act(self.bn(self.conv(x)))


class HitsNet(nn.Module):
    """Five onset activations (kick, snare, tom, hi-hat, cymbal) at 100 frames/s.

    Two 3x3 convolutions read each hit's spectral shape; residual dilated convolutions over time (dilation
    1, 2, 4, ...) then read the pattern a sound plays in: enough to tell a kick from a floor tom or a ride
    from a hi-hat and a crash's decay from a new hit. Five levels see +-64 frames (0.64 s), within the
    100-frame border the application's chunked runs leave on each side; seven see +-256 frames (about a
    bar), and rows near a window's edge then see the window's zero padding for part of it.

    frozen_norms: the batch norms keep their statistics while training, each an affine map that learns (a
    network read back from a model file, export.read_hits, has its norms folded away: identity statistics)."""

    def __init__(self, bands=81, c1=16, c2=32, hidden=128, levels=5, dropout=0.1, frozen_norms=False):
        super().__init__()
        self.frozen_norms = frozen_norms
        self.norm = nn.BatchNorm1d(bands)
        self.b1 = ConvBN2d(1, c1, nn.ReLU())
        self.b2 = ConvBN2d(c1, c2, nn.ReLU())
        self.pool = nn.MaxPool2d((1, 3))
        freq = bands // 3 // 3
        self.proj = ConvBN1d(freq * c2, hidden, 1, 1, nn.ReLU())
        self.tcn = nn.ModuleList([TcnBlock(hidden, 2 ** i, dropout) for i in range(levels)])
        self.drop = nn.Dropout(dropout)
        self.out = nn.Conv1d(hidden, 5, 1)

    def train(self, mode=True):
        super().train(mode)
        return keep_norms_frozen(self)

    def logits(self, x):  # x [B, T, bands]
        x = self.norm(x.transpose(1, 2)).transpose(1, 2).unsqueeze(1)
        x = self.pool(self.b1(x))
        x = self.pool(self.b2(x))
        x = self.drop(self.proj(flatten_frames(x)))
        for block in self.tcn:
            x = block(x)
        return self.out(x).transpose(1, 2)  # [B, T, 5]

    # (weight, floor) of suppress_tom_by_kick, chosen with the calibration on validation songs; (0, 0) leaves the
    # logits alone. Kept out of the weights so that every checkpoint loads.
    tom_kick = (0.0, 0.0)

    def forward(self, x):
        return torch.sigmoid(suppress_tom_by_kick(self.logits(x), *self.tom_kick))


def calibrated_hits(state):
    """The hit network of a checkpoint as the application runs it: the number of residual blocks it was
    trained with, the per-class calibration tuned on validation songs folded into the last layer, and the
    tom suppression."""
    net = HitsNet(**state.get("config", {}))
    net.load_state_dict(state["model"])
    net.tom_kick = tuple(state.get("tom_kick", (0.0, 0.0)))
    for k, (scale, bias) in enumerate(state.get("calibration", [(1.0, 0.0)] * 5)):
        net.out.weight.data[k] *= scale
        net.out.bias.data[k] = net.out.bias.data[k] * scale + bias
    return net.eval()


def suppress_tom_by_kick(logits, weight, floor):
    """Lowers the tom logit by weight * max(0, kick logit - floor), on [..., 5] tensors or arrays.
    On unseen kits most false toms are kicks that the kick output finds too (a boomy GM kick read as a
    floor tom as well); where the kick output is sure, a tom must be surer still."""
    if not weight:
        return logits
    out = logits.copy() if hasattr(logits, "copy") else logits.clone()
    out[..., 2] = logits[..., 2] - weight * (logits[..., 0] - floor).clip(min=0)
    return out


def widened(old, init, freq=1):
    """A narrower layer's tensor inside the wider layer's freshly initialised one: the old values in the
    leading channels, and zero weights from every new input channel, so that new channels change nothing
    the old ones compute until training gives them a use. freq > 1: the input is a flattened frame
    (flatten_frames, f * channels + c), whose channels widen within each of its freq bands."""
    out = init.clone()
    if old.dim() < 2:
        out[:len(old)] = old
        return out
    o, i = old.shape[:2]
    shape = (out.shape[0], freq, out.shape[1] // freq) + tuple(out.shape[2:])
    out = out.reshape(shape)
    out[:, :, i // freq:] = 0
    out[:o, :, :i // freq] = old.reshape((o, freq, i // freq) + tuple(old.shape[2:]))
    return out.reshape(init.shape)


def widened_state(state, like):
    """A state dict's tensors widened (widened()) into the shapes and values of a wider network's state
    dict; tensors of the same shape stay as they are."""
    freq = like["proj.conv.weight"].shape[1] // like["b2.conv.weight"].shape[0]
    return {k: widened(v, like[k], freq if k == "proj.conv.weight" else 1)
            if k in like and v.shape != like[k].shape else v for k, v in state.items()}


def load_grown(net, state):
    """Loads the weights of the same network with fewer residual blocks (train.py --levels) or narrower
    layers (train.py --front, --hidden). The blocks the weights lack start as the identity, their last 1x1
    convolution zero, and new channels as widened() leaves them, so the grown network computes exactly what
    the loaded one did and fine-tuning starts from there. A beat network's training-only tempo head
    (TempoHead) that the weights lack starts from scratch: it changes nothing the network outputs."""
    state = widened_state(state, net.state_dict())
    missing, unexpected = net.load_state_dict(state, strict=False)
    if unexpected or not all(k.startswith(("tcn.", "tempo.")) for k in missing):
        raise ValueError(f"not the same network with fewer blocks or channels: {unexpected or missing}")
    for i in sorted({int(k.split(".")[1]) for k in missing if k.startswith("tcn.")}):
        nn.init.zeros_(net.tcn[i].mix.weight)
        nn.init.zeros_(net.tcn[i].mix.bias)


class TcnBlock(nn.Module):
    def __init__(self, ch, dilation, dropout):
        super().__init__()
        self.conv = ConvBN1d(ch, ch, 5, dilation, nn.ELU())
        self.drop = nn.Dropout(dropout)
        self.mix = nn.Conv1d(ch, ch, 1)

    def forward(self, x):
        return x + self.mix(self.drop(self.conv(x)))


class TempoHead(nn.Module):
    """Logits over tempo bins for a crop, from BeatsNet's features. Trained with the network; the "autocorr"
    kind can also be written into the model file, where it sets the tracking stage's tempo prior.

    "mean": the features averaged over the crop, through two dense layers. "autocorr": a few learned
    combinations of the features, each one's autocorrelation at the lags of 50-250 BPM (10-64 rows), through
    two dense layers; it reads the features' periodicity directly, so its pull on them is towards firing at
    the period of the true tempo and not at half or twice it."""

    LAGS = range(10, 65)

    def __init__(self, hidden, bins, kind, dropout, channels=8):
        super().__init__()
        self.kind = kind
        if kind == "autocorr":
            self.proj = nn.Conv1d(hidden, channels, 1)
            width = channels * len(self.LAGS)
        else:
            width = hidden
        self.dense = nn.Sequential(nn.Linear(width, 2 * hidden), nn.ELU(), nn.Dropout(dropout),
                                   nn.Linear(2 * hidden, bins))

    def forward(self, h, mask):  # h [B, hidden, T], mask [B, T] (1 on the crop's real frames)
        m = mask[:, None, :]
        frames = mask.sum(1).clamp(min=1)[:, None]
        if self.kind != "autocorr":
            return self.dense((h * m).sum(2) / frames)
        z = self.proj(h)
        z = (z - (z * m).sum(2, keepdim=True) / frames[:, :, None]) * m
        energy = (z * z).sum(2).clamp(min=1e-6)
        ac = torch.stack([(z[:, :, :-lag] * z[:, :, lag:]).sum(2) for lag in self.LAGS], 2) / energy[:, :, None]
        return self.dense(ac.flatten(1))


class BeatsNet(nn.Module):
    """Beat and downbeat activations at 50 frames/s.

    tempo_bins > 0 adds a tempo classifier (TempoHead, train.py --tempo-weight): having to name the crop's one
    tempo makes the shared features commit to one metrical level. export.py writes the head into the model
    file only when the tracking stage weighs its tempo prior (tracking tempo_weight > 0); otherwise the file
    holds the beat and downbeat path alone."""

    def __init__(self, bands=74, c1=8, c2=16, hidden=32, levels=8, dropout=0.1, tempo_bins=0, tempo_head="mean",
                 frozen_norms=False):
        super().__init__()
        self.frozen_norms = frozen_norms  # as HitsNet's: a network read back from a model file (export.read_beats)
        self.norm = nn.BatchNorm1d(bands)
        self.b1 = ConvBN2d(1, c1, nn.ELU())
        self.b2 = ConvBN2d(c1, c2, nn.ELU())
        self.pool = nn.MaxPool2d((1, 3))
        freq = bands // 3 // 3
        self.proj = ConvBN1d(freq * c2, hidden, 1, 1, nn.ELU())
        self.tcn = nn.ModuleList([TcnBlock(hidden, 2 ** i, dropout) for i in range(levels)])
        self.out = nn.Conv1d(hidden, 2, 1)
        self.drop = nn.Dropout(dropout)
        if tempo_bins:
            self.tempo = TempoHead(hidden, tempo_bins, tempo_head, dropout)

    def train(self, mode=True):
        super().train(mode)
        return keep_norms_frozen(self)

    def features(self, x):  # x [B, T, bands] -> [B, hidden, T]
        x = self.norm(x.transpose(1, 2)).transpose(1, 2).unsqueeze(1)
        x = self.pool(self.b1(x))
        x = self.pool(self.b2(x))
        x = self.drop(self.proj(flatten_frames(x)))
        for block in self.tcn:
            x = block(x)
        return x

    def logits(self, x):
        return self.out(self.features(x)).transpose(1, 2)  # [B, T, 2]

    def forward(self, x):
        return torch.sigmoid(self.logits(x))

    def tracking_input(self, x):
        """What the model file's tracking layer receives: the beat and downbeat activations and, with a tempo
        head, its tempo log-probabilities over the whole window (no mask: the runtime pads a song's last
        window with silence) on every row."""
        h = self.features(x)
        act = torch.sigmoid(self.out(h)).transpose(1, 2)
        if not hasattr(self, "tempo"):
            return act
        logp = torch.log_softmax(self.tempo(h, torch.ones(h.shape[0], h.shape[2])), 1)
        return torch.cat([act, logp[:, None, :].expand(-1, act.shape[1], -1)], 2)
