#!/usr/bin/python3
"""Writes the WaveNet reference fixtures into tests/fixtures/wavenet/.

Each fixture is a tiny model with random weights (NAME.nam) and a signal run
through it by wavenet_reference.py (NAME.io.json: input and expected output,
one array per channel). The seed is fixed, so running this again writes the
same files. Needs numpy only (Debian: python3-numpy, for /usr/bin/python3).

    /usr/bin/python3 tools/reference/make_wavenet_fixtures.py
"""

import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wavenet_reference as ref  # noqa: E402

SEED = 20250611
SAMPLE_RATE = 48000
FRAMES = 300
OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fixtures", "wavenet")


class RandomStream:
    """Hands out random weights in the order the model reads them. Matrices
    are scaled by their fan-in so that signals neither saturate every
    activation nor vanish; biases are small; the output scale (fan-in -1) is
    drawn around 0.5 away from 0."""

    def __init__(self, rng):
        self.rng = rng
        self.values = []
        self.scale = 1.0

    def begin(self, fan_in):
        if fan_in > 0:
            self.scale = 1.2 / math.sqrt(fan_in)
        elif fan_in == 0:
            self.scale = 0.2
        else:
            self.scale = None

    def take(self):
        if self.scale is None:
            value = self.rng.uniform(0.3, 0.8)
        else:
            value = self.rng.normal(0.0, self.scale)
        value = shortest_float32(value)
        self.values.append(value)
        return value


def shortest_float32(value):
    """The shortest decimal that reads back as the same single-precision number."""
    return float(str(np.float32(value)))


def random_weights(rng, config):
    stream = RandomStream(rng)
    stripped = {k: v for k, v in config.items() if k != "condition_dsp"}
    ref.WaveNet({"config": stripped}, stream)
    return stream.values


def document(config, weights, version="0.5.4"):
    return {"version": version, "architecture": "WaveNet", "sample_rate": SAMPLE_RATE,
            "config": config, "weights": weights}


def make_input(rng, channels):
    t = np.arange(FRAMES)
    rows = []
    for c in range(channels):
        tone = 0.5 * np.sin(2 * math.pi * (0.011 + 0.007 * c) * t)
        burst = np.where((t > 120) & (t < 180), 0.8, 0.0)
        noise = 0.25 * rng.standard_normal(FRAMES)
        rows.append([shortest_float32(v) for v in tone + burst + noise])
    return np.array(rows, dtype=np.float64)


def fixtures():
    condition_model_config = {
        "layers": [{"input_size": 1, "condition_size": 1, "channels": 2, "head_size": 2, "head_bias": True,
                    "kernel_size": 2, "dilations": [1, 2], "activation": "Hardtanh"}],
        "head_scale": 1.0,
    }
    return {
        # The common capture shape in miniature: legacy keys, two arrays, plain Tanh layers.
        "two_arrays_legacy": {
            "layers": [
                {"input_size": 1, "condition_size": 1, "channels": 4, "head_size": 2, "kernel_size": 3,
                 "dilations": [1, 2, 4, 8], "activation": "Tanh", "gated": False, "head_bias": False},
                {"input_size": 4, "condition_size": 1, "channels": 2, "head_size": 1, "kernel_size": 3,
                 "dilations": [1, 2, 4], "activation": "Tanh", "gated": False, "head_bias": True},
            ],
            "head": None,
            "head_scale": 0.02,
        },
        # Gated, blended and plain layers side by side; head 1x1; two groups; array head object.
        "gated_blended": {
            "layers": [
                {"input_size": 1, "condition_size": 1, "channels": 4, "bottleneck": 2, "groups_input": 2,
                 "layer1x1": {"active": True, "groups": 2},
                 "head1x1": {"active": True, "out_channels": 3, "groups": 1},
                 "head": {"out_channels": 1, "kernel_size": 3, "bias": True, "head_dilation": 2},
                 "kernel_sizes": [2, 3, 3, 2], "dilations": [1, 3, 2, 5],
                 "activation": ["Tanh", "ReLU", "Fasttanh", "SiLU"],
                 "gating_mode": ["gated", "blended", "none", "gated"],
                 "secondary_activation": ["Sigmoid", "Hardtanh", "Tanh", "Softsign"]},
            ],
            "head_scale": 0.5,
        },
        # Every FiLM position, with and without shift, with one and two groups; two inputs and outputs.
        "film": {
            "in_channels": 2,
            "layers": [
                {"input_size": 2, "condition_size": 2, "channels": 4, "bottleneck": 4, "groups_input_mixin": 2,
                 "layer1x1": {"active": True, "groups": 2},
                 "head1x1": {"active": True, "out_channels": 2, "groups": 2},
                 "head": {"out_channels": 2, "kernel_size": 1, "bias": False},
                 "kernel_size": 2, "dilations": [1, 2],
                 "activation": {"type": "LeakyReLU", "negative_slope": 0.05},
                 "gating_mode": "gated",
                 "secondary_activation": {"type": "PReLU", "negative_slopes": [0.1, 0.2, 0.3, 0.4]},
                 "conv_pre_film": {},
                 "conv_post_film": {"shift": False},
                 "input_mixin_pre_film": {"groups": 2},
                 "input_mixin_post_film": {"shift": False, "groups": 2},
                 "activation_pre_film": {"active": True},
                 "activation_post_film": {"shift": True},
                 "layer1x1_post_film": {"groups": 2},
                 "head1x1_post_film": {"shift": False}},
            ],
            "head_scale": 1.0,
        },
        # Condition model, two arrays (the first without layer 1x1), post-stack head of two convolutions.
        "condition_head": {
            "condition_dsp": document(condition_model_config, None),
            "layers": [
                {"input_size": 1, "condition_size": 2, "channels": 3,
                 "layer1x1": {"active": False, "groups": 1},
                 "head_size": 2, "head_bias": False, "kernel_size": 3, "dilations": [1, 4],
                 "activation": "Softsign"},
                {"input_size": 3, "condition_size": 2, "channels": 2, "groups_input_mixin": 2,
                 "head": {"out_channels": 3, "kernel_size": 2, "bias": True},
                 "kernel_size": 2, "dilations": [1, 2, 8], "activation": "Hardswish"},
            ],
            "head": {"in_channels": 3, "channels": 4, "out_channels": 1, "kernel_sizes": [2, 3],
                     "activation": {"type": "LeakyHardtanh", "min_val": -0.5, "max_val": 0.5}},
            "head_scale": 1.0,
        },
        # Depthwise convolutions (groups equal to channels), kernel size 1, per-channel PReLU.
        "depthwise": {
            "layers": [
                {"input_size": 1, "condition_size": 1, "channels": 4, "groups_input": 4,
                 "layer1x1": {"active": True, "groups": 4},
                 "head_size": 1, "head_bias": True, "kernel_sizes": [1, 3, 2], "dilations": [1, 2, 3],
                 "activation": [{"type": "PReLU", "negative_slopes": [0.1, 0.2, 0.3, 0.4]}, "Sigmoid",
                                "Hardswish"]},
            ],
            "head_scale": 0.3,
        },
    }


def main():
    rng = np.random.default_rng(SEED)
    os.makedirs(OUT_DIR, exist_ok=True)
    for name, config in fixtures().items():
        if config.get("condition_dsp") is not None:
            inner = config["condition_dsp"]
            inner["weights"] = random_weights(rng, inner["config"])
        weights = random_weights(rng, config)
        doc = document(config, weights)
        model = ref.WaveNet(doc)
        x = make_input(rng, model.in_channels)
        y = model(x)
        with open(os.path.join(OUT_DIR, name + ".nam"), "w") as f:
            json.dump(doc, f, separators=(",", ":"))
            f.write("\n")
        io = {"sample_rate": SAMPLE_RATE, "block_size": 64, "prewarm_samples": model.prewarm_samples(),
              "input": [[float(v) for v in row] for row in x],
              "expected": [[float("%.9g" % v) for v in row] for row in y]}
        with open(os.path.join(OUT_DIR, name + ".io.json"), "w") as f:
            json.dump(io, f, separators=(",", ":"))
            f.write("\n")
        print("%-18s %4d weights, %d in, %d out, peak %.3f, prewarm %d" %
              (name, len(weights), x.shape[0], y.shape[0], np.abs(y).max(), model.prewarm_samples()))


if __name__ == "__main__":
    main()
