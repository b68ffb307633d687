#!/usr/bin/python3
"""Writes the LSTM and ConvNet reference fixtures into tests/fixtures/lstm/ and
tests/fixtures/convnet/.

Each fixture is a tiny model with random weights (NAME.nam) and a signal run
through it by the plain numpy implementations below, in double precision
(NAME.io.json: input and expected output, one array per channel). They are
written from the file layout alone and share no code with the engine. The seed
is fixed, so running this again writes the same files. Needs numpy only
(Debian: python3-numpy, for /usr/bin/python3).

    /usr/bin/python3 tools/reference/make_lstm_convnet_fixtures.py
"""

import json
import math
import os

import numpy as np

SEED = 20251213
SAMPLE_RATE = 48000
FRAMES = 400
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures")


def shortest_float32(value):
    """The shortest decimal that reads back as the same single-precision number."""
    return float(str(np.float32(value)))


class Weights:
    """Draws weights in the order the model reads them and hands them back in
    that order to the reference."""

    def __init__(self, rng):
        self.rng = rng
        self.values = []

    def normal(self, shape, scale):
        a = np.array([shortest_float32(v) for v in self.rng.normal(0.0, scale, int(np.prod(shape)))])
        self.values.extend(a.tolist())
        return a.reshape(shape)

    def uniform(self, shape, low, high):
        a = np.array([shortest_float32(v) for v in self.rng.uniform(low, high, int(np.prod(shape)))])
        self.values.extend(a.tolist())
        return a.reshape(shape)


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


# --- LSTM -------------------------------------------------------------------

def lstm_model(w, num_layers, input_size, hidden, out_channels):
    """Weights in file order; returns the parameters as matrices."""
    layers = []
    for layer in range(num_layers):
        i = input_size if layer == 0 else hidden
        gate_w = w.normal((4 * hidden, i + hidden), 1.0 / math.sqrt(i + hidden))  # row by row
        gate_b = w.normal((4 * hidden,), 0.3)
        h0 = w.uniform((hidden,), -0.5, 0.5)
        c0 = w.uniform((hidden,), -1.0, 1.0)
        layers.append((gate_w, gate_b, h0, c0))
    head_w = w.normal((out_channels, hidden), 1.0 / math.sqrt(hidden))
    head_b = w.normal((out_channels,), 0.1)
    return layers, head_w, head_b


def lstm_run(params, x, out_channels):
    layers, head_w, head_b = params
    h = [p[2].copy() for p in layers]
    c = [p[3].copy() for p in layers]
    y = np.zeros((out_channels, x.shape[1]))
    for t in range(x.shape[1]):
        v = x[:, t]
        if not layers:
            n = min(len(v), out_channels)
            y[:n, t] = v[:n]
            continue
        for k, (gate_w, gate_b, _, _) in enumerate(layers):
            hidden = len(h[k])
            z = gate_w @ np.concatenate([v, h[k]]) + gate_b
            i, f, g, o = z[:hidden], z[hidden:2 * hidden], z[2 * hidden:3 * hidden], z[3 * hidden:]
            c[k] = sigmoid(i) * np.tanh(g) + sigmoid(f) * c[k]
            h[k] = sigmoid(o) * np.tanh(c[k])
            v = h[k]
        y[:, t] = head_w @ v + head_b
    return y


LSTM_FIXTURES = {
    # No layers: the input passes through; the head weights are read and unused.
    "passthrough": {"num_layers": 0, "input_size": 1, "hidden_size": 3},
    # The common shape: one layer, mono.
    "one_layer": {"num_layers": 1, "input_size": 1, "hidden_size": 8},
    # Two layers, two channels in and three out, and surplus weights at the end.
    "two_layers": {"num_layers": 2, "input_size": 2, "hidden_size": 5, "in_channels": 2, "out_channels": 3,
                   "surplus": 7},
}


# --- ConvNet ----------------------------------------------------------------

def conv_weights(w, in_ch, out_ch, groups, bias):
    """A kernel-2 convolution in file order: group, output row, input column, tap."""
    in_g, out_g = in_ch // groups, out_ch // groups
    taps = np.zeros((2, out_ch, in_ch))
    scale = 1.0 / math.sqrt(2 * in_g)
    for g in range(groups):
        for j in range(out_g):
            for i in range(in_g):
                for k in range(2):
                    taps[k, g * out_g + j, g * in_g + i] = w.normal((1,), scale)[0]
    b = w.normal((out_ch,), 0.2) if bias else np.zeros(out_ch)
    return taps, b


def activation(name, v):
    if name == "Tanh":
        return np.tanh(v)
    if name == "ReLU":
        return np.where(v > 0, v, 0.0)
    if name == "SiLU":
        return v * sigmoid(v)
    if isinstance(name, dict) and name["type"] == "LeakyReLU":
        return np.where(v > 0, v, v * name["negative_slope"])
    raise ValueError(name)


def convnet_model(w, cfg):
    blocks = []
    for n, d in enumerate(cfg["dilations"]):
        in_ch = cfg.get("in_channels", 1) if n == 0 else cfg["channels"]
        taps, b = conv_weights(w, in_ch, cfg["channels"], cfg.get("groups", 1), not cfg["batchnorm"])
        bn = None
        if cfg["batchnorm"]:
            ch = cfg["channels"]
            mean = w.normal((ch,), 0.3)
            var = w.uniform((ch,), 0.5, 2.0)
            gain = w.uniform((ch,), 0.5, 1.5)
            shift = w.normal((ch,), 0.2)
            eps = w.uniform((1,), 1e-5, 1e-3)[0]
            bn = (mean, var, gain, shift, eps)
        blocks.append((d, taps, b, bn))
    out_ch = cfg.get("out_channels", 1)
    head_w = w.normal((out_ch, cfg["channels"]), 1.0 / math.sqrt(cfg["channels"]))
    head_b = w.normal((out_ch,), 0.1)
    return blocks, head_w, head_b


def convnet_run(params, cfg, x):
    blocks, head_w, head_b = params
    v = x
    for d, taps, b, bn in blocks:
        past = np.concatenate([np.zeros((v.shape[0], d)), v], axis=1)[:, :v.shape[1]]  # x[t - d], silence before
        y = taps[0] @ past + taps[1] @ v + b[:, None]
        if bn is not None:
            mean, var, gain, shift, eps = bn
            y = (y - mean[:, None]) / np.sqrt(var[:, None] + eps) * gain[:, None] + shift[:, None]
        v = activation(cfg["activation"], y)
    return head_w @ v + head_b[:, None]


CONVNET_FIXTURES = {
    "plain": {"channels": 3, "dilations": [1, 2, 4, 8], "batchnorm": False, "activation": "Tanh"},
    "batchnorm": {"channels": 4, "dilations": [1, 3, 2, 16], "batchnorm": True, "activation": "ReLU",
                  "out_channels": 2},
    "groups": {"channels": 4, "dilations": [2, 1, 5], "batchnorm": True, "groups": 2, "in_channels": 2,
               "activation": {"type": "LeakyReLU", "negative_slope": 0.1}},
    "groups_no_batchnorm": {"channels": 6, "dilations": [1, 4], "batchnorm": False, "groups": 3,
                            "in_channels": 3, "out_channels": 2, "activation": "SiLU"},
}


# --- Files ------------------------------------------------------------------

def make_input(rng, channels):
    t = np.arange(FRAMES)
    rows = []
    for c in range(channels):
        tone = 0.5 * np.sin(2 * math.pi * (0.013 + 0.005 * c) * t)
        burst = np.where((t > 150) & (t < 230), 0.7, 0.0)
        noise = 0.3 * rng.standard_normal(FRAMES)
        rows.append([shortest_float32(v) for v in tone + burst + noise])
    return np.array(rows, dtype=np.float64)


def write(folder, name, doc, x, y, prewarm):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + ".nam"), "w") as f:
        json.dump(doc, f, separators=(",", ":"))
        f.write("\n")
    io = {"sample_rate": SAMPLE_RATE, "block_size": 64, "prewarm_samples": prewarm,
          "input": [[float(v) for v in row] for row in x],
          "expected": [[float("%.9g" % v) for v in row] for row in y]}
    with open(os.path.join(folder, name + ".io.json"), "w") as f:
        json.dump(io, f, separators=(",", ":"))
        f.write("\n")
    print("%-22s %5d weights, %d in, %d out, peak %.3f" % (name, len(doc["weights"]), x.shape[0], y.shape[0],
                                                          np.abs(y).max()))


def main():
    rng = np.random.default_rng(SEED)
    for name, entry in LSTM_FIXTURES.items():
        cfg = {k: v for k, v in entry.items() if k != "surplus"}
        w = Weights(rng)
        out_ch = cfg.get("out_channels", 1)
        params = lstm_model(w, cfg["num_layers"], cfg["input_size"], cfg["hidden_size"], out_ch)
        weights = w.values + [0.25] * entry.get("surplus", 0)
        x = make_input(rng, cfg.get("in_channels", 1))
        y = lstm_run(params, x, out_ch)
        doc = {"version": "0.5.4", "architecture": "LSTM", "sample_rate": SAMPLE_RATE, "config": cfg,
               "weights": weights}
        write(os.path.join(ROOT, "lstm"), name, doc, x, y, SAMPLE_RATE // 2)
    for name, cfg in CONVNET_FIXTURES.items():
        w = Weights(rng)
        params = convnet_model(w, cfg)
        x = make_input(rng, cfg.get("in_channels", 1))
        y = convnet_run(params, cfg, x)
        doc = {"version": "0.5.4", "architecture": "ConvNet", "sample_rate": SAMPLE_RATE, "config": cfg,
               "weights": w.values}
        write(os.path.join(ROOT, "convnet"), name, doc, x, y, 1 + sum(cfg["dilations"]))


if __name__ == "__main__":
    main()
