"""Independent numpy reference of the WaveNet architecture.

Parses a WaveNet "config" object, takes its parameters from a flat weight
list in file order and runs a whole signal at once (no blocks, no rings), in
double precision, starting from silent histories. The C++ engine runs the
same models block by block in single precision; the fixtures written by
make_wavenet_fixtures.py hold what this module computes.
"""

import numpy as np

SIGMOID = {"type": "Sigmoid"}
PLACEHOLDER = {"type": "Tanh"}


# --------------------------------------------------------------------------
# Activations
# --------------------------------------------------------------------------

def activation_record(config):
    if isinstance(config, str):
        return {"type": config}
    if isinstance(config, dict):
        return dict(config)
    raise ValueError("activation config must be a string or an object")


def apply_activation(record, m):
    """Applies an activation to a matrix of rows x frames; a PReLU with one
    slope per row gives each row its slope."""
    kind = record["type"]
    v = np.asarray(m, dtype=np.float64)
    if kind == "Tanh":
        return np.tanh(v)
    if kind == "Hardtanh":
        return np.clip(v, -1.0, 1.0)
    if kind == "Fasttanh":
        a = np.abs(v)
        q = v * v
        num = v * ((0.893229842 + 0.821226656 * a) * q + (2.45550752 + 2.45550752 * a))
        den = 2.44506645 + (2.44506645 + q) * np.abs(v + 0.814642727 * v * a)
        return num / den
    if kind == "ReLU":
        return np.where(v > 0, v, 0.0)
    if kind == "LeakyReLU":
        slope = record.get("negative_slope", 0.01)
        return np.where(v > 0, v, v * slope)
    if kind == "PReLU":
        if "negative_slope" in record:
            slopes = np.full(v.shape[0], record["negative_slope"])
        elif "negative_slopes" in record:
            slopes = np.asarray(record["negative_slopes"], dtype=np.float64)
            if len(slopes) == 1:
                slopes = np.full(v.shape[0], slopes[0])
            assert len(slopes) == v.shape[0], "fixtures give a PReLU one slope per row"
        else:
            slopes = np.full(v.shape[0], 0.01)
        return np.where(v > 0, v, v * slopes[:, None])
    if kind == "Sigmoid":
        return 1.0 / (np.exp(-v) + 1.0)
    if kind == "SiLU":
        return v / (np.exp(-v) + 1.0)
    if kind == "Hardswish":
        c = np.where(v + 3 < 0, 0.0, np.minimum(6.0, v + 3))
        return c * v / 6.0
    if kind in ("LeakyHardtanh", "LeakyHardTanh"):
        lo = record.get("min_val", -1.0)
        hi = record.get("max_val", 1.0)
        lo_slope = record.get("min_slope", 0.01)
        hi_slope = record.get("max_slope", 0.01)
        return np.where(v < lo, (v - lo) * lo_slope + lo,
                        np.where(v > hi, (v - hi) * hi_slope + hi, v))
    if kind == "Softsign":
        return v / (np.abs(v) + 1.0)
    raise ValueError("unknown activation " + kind)


# --------------------------------------------------------------------------
# Weight stream and convolutions
# --------------------------------------------------------------------------

class WeightStream:
    def __init__(self, values):
        self.values = np.asarray(values, dtype=np.float64)
        self.pos = 0

    def take(self):
        value = self.values[self.pos]
        self.pos += 1
        return value

    def begin(self, fan_in):
        """Called before each weight matrix (fan_in > 0) and each bias (0)."""


def grouped_matrix(stream, rows, cols, groups, taps=1):
    """Reads grouped weights: group, output row, input column, then tap fastest."""
    w = np.zeros((taps, rows, cols))
    rpg, cpg = rows // groups, cols // groups
    stream.begin(cpg * taps)
    for g in range(groups):
        for j in range(rpg):
            for i in range(cpg):
                for k in range(taps):
                    w[k, g * rpg + j, g * cpg + i] = stream.take()
    return w


class Conv1x1:
    def __init__(self, stream, inputs, outputs, bias, groups):
        assert inputs % groups == 0 and outputs % groups == 0
        self.w = grouped_matrix(stream, outputs, inputs, groups)[0]
        stream.begin(0)
        self.b = np.array([stream.take() for _ in range(outputs)]) if bias else None

    def __call__(self, x):
        y = self.w @ x
        if self.b is not None:
            y = y + self.b[:, None]
        return y


class Conv1D:
    def __init__(self, stream, inputs, outputs, kernel, dilation, bias, groups):
        assert inputs % groups == 0 and outputs % groups == 0
        self.kernel, self.dilation = kernel, dilation
        self.w = grouped_matrix(stream, outputs, inputs, groups, kernel)
        stream.begin(0)
        self.b = np.array([stream.take() for _ in range(outputs)]) if bias else None

    def span(self):
        return (self.kernel - 1) * self.dilation

    def __call__(self, x):
        frames = x.shape[1]
        y = np.zeros((self.w.shape[1], frames))
        for k in range(self.kernel):
            delay = (self.kernel - 1 - k) * self.dilation
            if delay < frames:
                y[:, delay:] += self.w[k] @ x[:, :frames - delay]
        if self.b is not None:
            y = y + self.b[:, None]
        return y


class FiLM:
    def __init__(self, stream, condition_rows, rows, params):
        self.rows, self.shift = rows, params["shift"]
        self.conv = Conv1x1(stream, condition_rows, rows * (2 if self.shift else 1), True, params["groups"])

    def __call__(self, x, c):
        sc = self.conv(c)
        y = sc[:self.rows] * x
        if self.shift:
            y = y + sc[self.rows:]
        return y


# --------------------------------------------------------------------------
# Configuration
# --------------------------------------------------------------------------

FILM_KEYS = ["conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
             "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"]


def film_params(array, key):
    value = array.get(key)
    if value is None or value is False:
        return {"active": False, "shift": False, "groups": 1}
    return {"active": value.get("active", True), "shift": value.get("shift", True),
            "groups": value.get("groups", 1)}


def parse_layer_array(a):
    p = {}
    p["groups_input"] = a.get("groups_input", 1)
    p["groups_input_mixin"] = a.get("groups_input_mixin", 1)
    p["channels"] = a["channels"]
    p["bottleneck"] = a.get("bottleneck", p["channels"])
    p["layer1x1"] = a.get("layer1x1", {"active": True, "groups": 1})
    p["input_size"] = a["input_size"]
    p["condition_size"] = a["condition_size"]
    if a.get("head") is not None:
        h = a["head"]
        p["head_size"], p["head_kernel_size"] = h["out_channels"], h["kernel_size"]
        p["head_bias"], p["head_dilation"] = h["bias"], h.get("head_dilation", 1)
    else:
        p["head_size"], p["head_bias"] = a["head_size"], a["head_bias"]
        p["head_kernel_size"], p["head_dilation"] = 1, 1
    dilations = list(a["dilations"])
    count = len(dilations)
    p["dilations"] = dilations
    p["kernel_sizes"] = list(a["kernel_sizes"]) if "kernel_sizes" in a else [a["kernel_size"]] * count
    act = a["activation"]
    p["activations"] = [activation_record(x) for x in act] if isinstance(act, list) \
        else [activation_record(act)] * count
    modes, secondaries = [], []
    second = a.get("secondary_activation")
    if "gating_mode" in a:
        gm = a["gating_mode"]
        names = gm if isinstance(gm, list) else [gm] * count
        for i, name in enumerate(names):
            modes.append(name)
            if name == "none":
                secondaries.append(PLACEHOLDER)
            elif second is None:
                secondaries.append(SIGMOID)
            elif isinstance(second, list):
                secondaries.append(activation_record(second[i]))
            else:
                secondaries.append(activation_record(second))
    elif a.get("gated", False):
        modes, secondaries = ["gated"] * count, [SIGMOID] * count
    else:
        modes, secondaries = ["none"] * count, [PLACEHOLDER] * count
    p["gating_modes"], p["secondary_activations"] = modes, secondaries
    p["head1x1"] = a.get("head1x1", {"active": False, "out_channels": p["channels"], "groups": 1})
    for key in FILM_KEYS:
        p[key] = film_params(a, key)
    return p


# --------------------------------------------------------------------------
# Model
# --------------------------------------------------------------------------

class Layer:
    def __init__(self, stream, p, i):
        c, b, s = p["channels"], p["bottleneck"], p["condition_size"]
        self.mode = p["gating_modes"][i]
        g = 1 if self.mode == "none" else 2
        self.b = b
        self.act = p["activations"][i]
        self.second = p["secondary_activations"][i]
        self.conv = Conv1D(stream, c, g * b, p["kernel_sizes"][i], p["dilations"][i], True, p["groups_input"])
        self.mixin = Conv1x1(stream, s, g * b, False, p["groups_input_mixin"])
        self.layer1x1 = Conv1x1(stream, b, c, True, p["layer1x1"]["groups"]) if p["layer1x1"]["active"] else None
        h = p["head1x1"]
        self.head1x1 = Conv1x1(stream, b, h["out_channels"], True, h["groups"]) if h["active"] else None
        rows = {"conv_pre_film": c, "conv_post_film": g * b, "input_mixin_pre_film": s,
                "input_mixin_post_film": g * b, "activation_pre_film": g * b, "activation_post_film": b,
                "layer1x1_post_film": c, "head1x1_post_film": h["out_channels"]}
        self.films = {}
        for key in FILM_KEYS:
            if p[key]["active"]:
                self.films[key] = FiLM(stream, s, rows[key], p[key])

    def film(self, key, x, c):
        return self.films[key](x, c) if key in self.films else x

    def __call__(self, x, c):
        z = self.conv(self.film("conv_pre_film", x, c))
        z = self.film("conv_post_film", z, c)
        m = self.mixin(self.film("input_mixin_pre_film", c, c))
        m = self.film("input_mixin_post_film", m, c)
        z = self.film("activation_pre_film", z + m, c)
        b = self.b
        if self.mode == "none":
            a = apply_activation(self.act, z)
        elif self.mode == "gated":
            a = apply_activation(self.act, z[:b]) * apply_activation(self.second, z[b:])
        else:
            alpha = apply_activation(self.second, z[b:])
            a = (1 - alpha) * z[:b] + alpha * apply_activation(self.act, z[:b])
        a = self.film("activation_post_film", a, c)
        head = a
        if self.head1x1 is not None:
            head = self.film("head1x1_post_film", self.head1x1(a), c)
        out = x
        if self.layer1x1 is not None:
            out = x + self.film("layer1x1_post_film", self.layer1x1(a), c)
        return out, head


class LayerArray:
    def __init__(self, stream, p):
        self.p = p
        self.rechannel = Conv1x1(stream, p["input_size"], p["channels"], False, 1)
        self.layers = [Layer(stream, p, i) for i in range(len(p["dilations"]))]
        h = p["head1x1"]["out_channels"] if p["head1x1"]["active"] else p["bottleneck"]
        self.head_rows = h
        self.head_rechannel = Conv1D(stream, h, p["head_size"], p["head_kernel_size"], p["head_dilation"],
                                     p["head_bias"], 1)

    def span(self):
        return sum(l.conv.span() for l in self.layers) + self.head_rechannel.span()

    def __call__(self, u, c, previous_head):
        acc = np.zeros((self.head_rows, u.shape[1])) if previous_head is None else previous_head.copy()
        x = self.rechannel(u)
        for layer in self.layers:
            x, head = layer(x, c)
            acc = acc + head
        return x, self.head_rechannel(acc)


class WaveNet:
    def __init__(self, document, stream=None):
        """stream: where the weights come from; the document's own "weights" by default."""
        config = document["config"]
        own_weights = stream is None
        if own_weights:
            stream = WeightStream(document["weights"])
        self.condition = None
        if config.get("condition_dsp") is not None:
            self.condition = WaveNet(config["condition_dsp"])
        self.in_channels = config.get("in_channels", 1)
        params = [parse_layer_array(a) for a in config["layers"]]
        self.arrays = [LayerArray(stream, p) for p in params]
        self.head_convs, self.head_act = [], None
        head = config.get("head")
        if head is not None:
            inputs = params[-1]["head_size"]
            kernels = head["kernel_sizes"]
            self.head_act = activation_record(head["activation"])
            for j, k in enumerate(kernels):
                self.head_convs.append(Conv1D(stream, inputs if j == 0 else head["channels"],
                                              head["out_channels"] if j == len(kernels) - 1 else head["channels"],
                                              k, 1, True, 1))
        stream.begin(-1)
        self.head_scale = stream.take()
        if own_weights:
            assert stream.pos == len(stream.values), "weight count differs from the document's"

    def prewarm_samples(self):
        own = self.condition.prewarm_samples() if self.condition else 1
        return own + sum(a.span() for a in self.arrays) + sum(c.kernel - 1 for c in self.head_convs)

    def __call__(self, x):
        """x: input channels x frames, silent past; returns output channels x frames."""
        c = self.condition(x) if self.condition else x
        u, previous = x, None
        for array in self.arrays:
            u, previous = array(u, c, previous)
        y = self.head_scale * previous
        for conv in self.head_convs:
            y = conv(apply_activation(self.head_act, y))
        return y
