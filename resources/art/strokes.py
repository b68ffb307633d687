"""Letters drawn from the generator's own strokes, so that no picture depends on installed fonts.

A glyph is a list of polylines in a box one unit high (y grows downwards, 0 is the cap height,
1 the baseline) and ADVANCE[glyph] wide. Curves are arcs cut into short straight pieces.
"""

import math


def _arc(cx, cy, rx, ry, start, end, pieces=14):
    """Points of an elliptical arc; angles in degrees, 0 pointing right, growing clockwise on screen."""
    return [(cx + rx * math.cos(math.radians(start + (end - start) * i / pieces)),
             cy + ry * math.sin(math.radians(start + (end - start) * i / pieces))) for i in range(pieces + 1)]


W = 0.62  # width of most capitals

GLYPHS = {
    "A": [[(0, 1), (W / 2, 0), (W, 1)], [(0.12, 0.64), (W - 0.12, 0.64)]],
    "B": [[(0, 0.5), (0, 0), (0.36, 0)] + _arc(0.36, 0.25, 0.22, 0.25, -90, 90) + [(0, 0.5)],
          [(0, 0.5), (0.38, 0.5)] + _arc(0.38, 0.75, 0.24, 0.25, -90, 90) + [(0, 1), (0, 0.5)]],
    "C": [_arc(W / 2 + 0.02, 0.5, W / 2 + 0.02, 0.5, -40, -320)],
    "D": [[(0, 0), (0, 1), (0.26, 1)] + _arc(0.26, 0.5, 0.36, 0.5, 90, -90) + [(0, 0)]],
    "E": [[(W - 0.06, 0), (0, 0), (0, 1), (W - 0.06, 1)], [(0, 0.5), (W - 0.16, 0.5)]],
    "F": [[(W - 0.06, 0), (0, 0), (0, 1)], [(0, 0.5), (W - 0.16, 0.5)]],
    "G": [_arc(W / 2 + 0.02, 0.5, W / 2 + 0.02, 0.5, -40, -350) + [(W / 2 + 0.08, 0.59)]],
    "I": [[(0, 0), (0, 1)]],
    "L": [[(0, 0), (0, 1), (W - 0.08, 1)]],
    "N": [[(0, 1), (0, 0), (W, 1), (W, 0)]],
    "O": [_arc(W / 2 + 0.04, 0.5, W / 2 + 0.04, 0.5, 0, 360, 28)],
    "R": [[(0, 1), (0, 0), (0.34, 0)] + _arc(0.34, 0.27, 0.26, 0.27, -90, 90) + [(0, 0.54)],
          [(0.3, 0.54), (W, 1)]],
    "T": [[(0, 0), (W, 0)], [(W / 2, 0), (W / 2, 1)]],
    "V": [[(0, 0), (W / 2, 1), (W, 0)]],
    # The sharp sign, raised and smaller than a capital.
    "#": [[(0.16, 0.02), (0.1, 0.62)], [(0.36, 0.0), (0.3, 0.6)], [(0.0, 0.2), (0.46, 0.14)],
          [(-0.02, 0.44), (0.44, 0.38)]],
    " ": [],
}

ADVANCE = {"A": W, "B": 0.6, "C": W + 0.02, "D": 0.62, "E": W - 0.06, "F": W - 0.08, "G": W + 0.06,
           "I": 0.0, "L": W - 0.08, "N": W, "O": W + 0.08, "R": W, "T": W, "V": W, "#": 0.46, " ": 0.3}


def text_width(text, height, gap):
    """Width of the ink's skeleton of text at cap height `height`, letters `gap` apart."""
    return sum(ADVANCE[c] * height for c in text) + gap * max(0, len(text) - 1)


def add_text_path(ctx, text, x, y, height, gap):
    """Adds the strokes of text to the path, cap height at y, skeleton starting at x. Returns the end x."""
    for i, c in enumerate(text):
        for line in GLYPHS[c]:
            ctx.move_to(x + line[0][0] * height, y + line[0][1] * height)
            for px, py in line[1:]:
                ctx.line_to(x + px * height, y + py * height)
        x += ADVANCE[c] * height + (gap if i + 1 < len(text) else 0)
    return x
