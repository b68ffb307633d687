"""The main panel's background, 1024 x 675: top bar, meter slots, the knob row, and the pedal,
amplifier and cabinet sections.

The editor paints texts over it and repaints some areas itself, which shapes the art:
- light texts (knob values, file names, the tuner's lines) lie on dark areas;
- the caption rows (y 252 to 272) are erased by blending the rows just above and below each
  caption box, and the area around the cab switch is patched with copies of itself, so both are
  plain and smooth (apart from the small "IR" label, which the editor draws again 2 pixels right);
- the amplifier's red piping in the box x 368 to 650, y 433 to 515 follows the accent of the
  other engine, and every teal line follows the accent in force.
"""

import math
import random

import cairo

import palette as p
import strokes

WIDTH, HEIGHT = 1024, 675

MAIN_KNOBS_X = [150, 222, 330, 396, 466, 532, 600, 670]
MAIN_KNOB_Y, MAIN_KNOB_SIZE = 263, 65


def _line(ctx, colour, width, x0, y0, x1, y1):
    p.set_colour(ctx, colour)
    ctx.set_line_width(width)
    ctx.set_line_cap(cairo.LINE_CAP_BUTT)
    ctx.move_to(x0, y0)
    ctx.line_to(x1, y1)
    ctx.stroke()
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)


def _recess(ctx, x, y, w, h, r, fill=p.rgb(0x0C0D0C)):
    """A sunken box: dark face, a shadow along the top edge and a faint light rim at the bottom."""
    p.set_colour(ctx, p.rgb(0x3E3F3B, 0.7))
    p.rounded_rect(ctx, x - 1.5, y - 1.5, w + 3, h + 3, r + 1.5)
    ctx.fill()
    p.set_colour(ctx, fill)
    p.rounded_rect(ctx, x, y, w, h, r)
    ctx.fill()
    ctx.set_source(p.vertical_gradient(y, y + 6, [(0, p.rgb(0x000000, 0.55)), (1, p.rgb(0x000000, 0.0))]))
    p.rounded_rect(ctx, x, y, w, h, r)
    ctx.fill()


def _section(ctx, x, y, w, h, top, bottom, trim=True):
    """A raised section: a soft shadow, a face with a vertical gradient and a teal trim line."""
    p.set_colour(ctx, p.rgb(0x000000, 0.35))
    p.rounded_rect(ctx, x + 1, y + 3, w, h, 7)
    ctx.fill()
    ctx.set_source(p.vertical_gradient(y, y + h, [(0, top), (1, bottom)]))
    p.rounded_rect(ctx, x, y, w, h, 6)
    ctx.fill()
    p.set_colour(ctx, p.rgb(0xFFFFFF, 0.07))
    ctx.set_line_width(1.0)
    p.rounded_rect(ctx, x + 0.5, y + 0.5, w - 1, h - 1, 6)
    ctx.stroke()
    if trim:
        _line(ctx, p.TEAL, 2.0, x + 10, y + 1.5, x + w - 10, y + 1.5)


def _top_bar(ctx):
    ctx.set_source(p.vertical_gradient(0, 60, [(0, p.rgb(0x1A1B19)), (1, p.rgb(0x121311))]))
    ctx.rectangle(0, 0, WIDTH, 60)
    ctx.fill()
    _line(ctx, p.TEAL, 2.0, 0, 59, WIDTH, 59)
    _line(ctx, p.rgb(0x000000, 0.6), 1.0, 0, 61.5, WIDTH, 61.5)
    # A groove around the icons and the tuner switch.
    _recess(ctx, 380, 13, 246, 37, 6, p.rgb(0x161715))

    # The tuner housing hangs below the bar: the display window and two text lines under it.
    _section(ctx, 440, 56, 129, 108, p.rgb(0x262724), p.rgb(0x1C1D1B), trim=False)
    _recess(ctx, 450, 68, 109, 42, 2)
    p.set_colour(ctx, p.rgb(0x111210))
    p.rounded_rect(ctx, 448, 116, 113, 43, 4)
    ctx.fill()


def _meter_slot(ctx, x, y):
    _recess(ctx, x - 3, y - 3, 19, 203, 3, p.rgb(0x0A0B0A))
    # Scale marks every 10 dB (the meters show 60 dB).
    for i in range(7):
        my = y + 197 * i / 6.0
        _line(ctx, p.rgb(0x8C8D88, 0.6), 1.0, x - 8, round(my) + 0.5, x - 5, round(my) + 0.5)
        _line(ctx, p.rgb(0x8C8D88, 0.6), 1.0, x + 18, round(my) + 0.5, x + 21, round(my) + 0.5)


def _knob_row(ctx):
    _section(ctx, 136, 236, 748, 128, p.rgb(0x2B2C29), p.rgb(0x232421))
    _brushed(ctx, 137, 240, 746, 123, 17, 0.04)
    for x in MAIN_KNOBS_X:
        cx, cy = x + 32.5, MAIN_KNOB_Y + 33.5
        # A well under the knob; it starts below the caption row.
        ctx.set_source(p.radial_gradient(cx, cy + 1, 25, [(0, p.rgb(0x000000, 0.5)), (0.82, p.rgb(0x000000, 0.35)),
                                                         (1, p.rgb(0x000000, 0.0))]))
        ctx.arc(cx, cy + 1, 25, 0, 2 * math.pi)
        ctx.fill()
        # End marks at seven and five o'clock.
        for a in (1.2 * math.pi, 2.8 * math.pi):
            p.set_colour(ctx, p.rgb(0x8C8D88))
            ctx.arc(cx + math.sin(a) * 27.5, cy - math.cos(a) * 27.5, 1.3, 0, 2 * math.pi)
            ctx.fill()
    # The gate switch's seat.
    _recess(ctx, 284, 284, 24, 24, 5, p.rgb(0x161715))
    # The amplifier's bypass switch and lamp.
    _recess(ctx, 824, 312, 24, 24, 5, p.rgb(0x161715))


def _pedal(ctx):
    # The pedal's name plate is stretched over exactly this rectangle.
    x, y, w, h = 36, 416, 224, 254
    p.set_colour(ctx, p.rgb(0x000000, 0.4))
    ctx.rectangle(x + 1, y + 3, w, h)
    ctx.fill()
    # Light top (the knob values are dark text), dark body below (the pedal's name is light text).
    ctx.set_source(p.vertical_gradient(y, y + h, [(0, p.rgb(0x23241F)), (1, p.rgb(0x161714))]))
    ctx.rectangle(x, y, w, h)
    ctx.fill()
    ctx.set_source(p.vertical_gradient(y, 446, [(0, p.rgb(0xDAD5CA)), (1, p.rgb(0xC4BEB2))]))
    ctx.rectangle(x, y, w, 446 - y)
    ctx.fill()
    _line(ctx, p.TEAL, 3.0, x, 447.5, x + w, 447.5)
    # The name's field.
    p.set_colour(ctx, p.rgb(0x0D0E0C, 0.7))
    p.rounded_rect(ctx, 60, 558, 190, 56, 5)
    ctx.fill()
    p.set_colour(ctx, p.rgb(0xFFFFFF, 0.08))
    ctx.set_line_width(1.0)
    ctx.rectangle(x + 0.5, y + 0.5, w - 1, h - 1)
    ctx.stroke()


def _amplifier(ctx):
    # The amplifier's name plate is stretched over exactly this rectangle.
    x, y, w, h = 364, 428, 290, 150
    p.set_colour(ctx, p.rgb(0x000000, 0.35))
    ctx.rectangle(x + 1, y + 3, w, h)
    ctx.fill()
    ctx.set_source(p.vertical_gradient(y, y + h, [(0, p.rgb(0x22231F)), (1, p.rgb(0x191A18))]))
    ctx.rectangle(x, y, w, h)
    ctx.fill()
    # Red piping in the box x 368..650, y 433..515: it follows the other engine's accent.
    _line(ctx, p.RED, 2.0, 372, 438, 646, 438)
    _line(ctx, p.RED, 2.0, 372, 511, 646, 511)
    p.set_colour(ctx, p.rgb(0x0C0D0B, 0.75))
    p.rounded_rect(ctx, 380, 448, 258, 54, 4)
    ctx.fill()
    _line(ctx, p.TEAL, 2.0, 380, 524, 638, 524)
    for sx in (375, 643):
        for sy in (530, 566):
            p.set_colour(ctx, p.rgb(0x6E6F6A))
            ctx.arc(sx, sy, 2.2, 0, 2 * math.pi)
            ctx.fill()


def _cabinet(ctx):
    # The cabinet's name plate is stretched over exactly this rectangle.
    x, y, w, h = 768, 412, 218, 260
    p.set_colour(ctx, p.rgb(0x000000, 0.4))
    ctx.rectangle(x + 1, y + 3, w, h)
    ctx.fill()
    # Flat where the editor patches the area around the cab switch.
    p.set_colour(ctx, p.rgb(0x1C1D1B))
    ctx.rectangle(x, y, w, h)
    ctx.fill()
    p.set_colour(ctx, p.rgb(0xFFFFFF, 0.07))
    ctx.set_line_width(1.0)
    ctx.rectangle(x + 0.5, y + 0.5, w - 1, h - 1)
    ctx.stroke()
    # The small label in the box 796, 436, 27 x 13.
    p.set_colour(ctx, p.rgb(0xA9AAA2))
    ctx.set_line_width(1.5)
    strokes.add_text_path(ctx, "IR", 801.5, 438.5, 8.0, 3.0)
    ctx.stroke()
    # The name fields of the two impulse responses.
    for fy in (562, 600):
        p.set_colour(ctx, p.rgb(0x0D0E0C, 0.75))
        p.rounded_rect(ctx, 788, fy, 178, 29, 4)
        ctx.fill()
    _line(ctx, p.rgb(0x4C9993, 0.6), 1.0, 790, 595.5, 964, 595.5)


def _brushed(ctx, x, y, w, h, seed, strength):
    """Fine vertical streaks: every row the same, so blending rows (as the caption eraser does)
    leaves them intact."""
    rng = random.Random(seed)
    row = p.surface(w, 1)
    rctx = p.context(row)
    for i in range(w):
        v = rng.random()
        rctx.set_source_rgba(1.0 if v > 0.5 else 0.0, 1.0 if v > 0.5 else 0.0, 1.0 if v > 0.5 else 0.0,
                             abs(v - 0.5) * 2 * strength)
        rctx.rectangle(i, 0, 1, 1)
        rctx.fill()
    pattern = cairo.SurfacePattern(row)
    pattern.set_extend(cairo.EXTEND_REPEAT)
    pattern.set_filter(cairo.FILTER_NEAREST)
    matrix = cairo.Matrix()
    matrix.translate(-x, -y)
    pattern.set_matrix(matrix)
    ctx.save()
    p.rounded_rect(ctx, x, y, w, h, 6)
    ctx.clip()
    ctx.set_source(pattern)
    ctx.paint()
    ctx.restore()


def _wordmark(ctx):
    # Engraved into the panel, left of the tuner.
    ctx.save()
    for dx, dy, colour in ((0.0, 1.0, p.rgb(0xFFFFFF, 0.07)), (0.0, 0.0, p.rgb(0x000000, 0.32))):
        ctx.new_path()
        ctx.save()
        ctx.translate(dx, dy)
        ctx.transform(cairo.Matrix(0.85, 0, -0.18, 1, 0.18 * 160, 0))
        strokes.add_text_path(ctx, "VANTOR", 150, 124, 32, 9)
        ctx.restore()
        p.set_colour(ctx, colour)
        ctx.set_line_width(5.0)
        ctx.stroke()
    ctx.restore()


def background():
    target = p.surface(WIDTH, HEIGHT)
    ctx = p.context(target)
    ctx.set_source(p.vertical_gradient(0, HEIGHT, [(0, p.rgb(0x252623)), (1, p.rgb(0x1B1C1A))]))
    ctx.paint()
    # A slow vignette, dark at the corners.
    vignette = cairo.RadialGradient(WIDTH / 2, HEIGHT / 2, 200, WIDTH / 2, HEIGHT / 2, 700)
    vignette.add_color_stop_rgba(0, 0, 0, 0, 0.0)
    vignette.add_color_stop_rgba(1, 0, 0, 0, 0.35)
    ctx.set_source(vignette)
    ctx.paint()
    _wordmark(ctx)
    _top_bar(ctx)
    _meter_slot(ctx, 77, 216)
    _meter_slot(ctx, 929, 212)
    _knob_row(ctx)
    _pedal(ctx)
    _amplifier(ctx)
    _cabinet(ctx)
    return target
