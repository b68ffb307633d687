"""The about panel's picture, 800 x 396: dark and calm where the panel writes its texts, with the
"VANTOR" wordmark that the panel completes with its own "2" just right of x 710."""

import math

import cairo

import palette as p
import strokes

WIDTH, HEIGHT = 800, 396
WORD_TOP, WORD_BOTTOM, WORD_RIGHT = 145.0, 209.0, 706.0
SLANT = 0.2  # italic: x moves right by SLANT per unit of height above the baseline
CONDENSE = 0.8  # horizontal scale of the letters, so that the word stays right of the credits


def _wordmark(ctx):
    stroke = 9.0
    cap = WORD_BOTTOM - WORD_TOP - stroke
    gap = 9.0
    baseline = WORD_BOTTOM - stroke / 2

    def path(x0, dx=0.0, dy=0.0):
        ctx.new_path()
        ctx.save()
        ctx.translate(x0 + dx, dy)
        # Shear about the baseline so that the letters lean right.
        ctx.transform(cairo.Matrix(CONDENSE, 0, -SLANT, 1, SLANT * baseline, 0))
        strokes.add_text_path(ctx, "VANTOR", 0.0, WORD_TOP + stroke / 2, cap, gap)
        ctx.restore()

    path(0.0)
    x0 = WORD_RIGHT - (ctx.path_extents()[2] + stroke / 2)

    ctx.set_line_width(stroke)
    path(x0, 2.5, 3.0)
    p.set_colour(ctx, p.SHADOW, 0.8)
    ctx.stroke()
    path(x0)
    ctx.set_source(p.vertical_gradient(WORD_TOP, WORD_BOTTOM, [(0, p.rgb(0xF3EEE4)), (1, p.rgb(0xBDB6A8))]))
    ctx.stroke()


def about():
    target = p.surface(WIDTH, HEIGHT)
    ctx = p.context(target)
    ctx.set_source(p.vertical_gradient(0, HEIGHT, [(0, p.rgb(0x1B1C1A)), (1, p.rgb(0x111210))]))
    ctx.paint()

    # A soft glow behind the wordmark, well away from the texts on the left.
    ctx.set_source(p.radial_gradient(622, 180, 150, [(0, p.rgb(0x4C9993, 0.24)), (1, p.rgb(0x4C9993, 0.0))]))
    ctx.arc(622, 180, 150, 0, 2 * math.pi)
    ctx.fill()

    # Accent rules above and below the wordmark.
    p.set_colour(ctx, p.TEAL)
    ctx.set_line_width(2.0)
    ctx.set_line_cap(cairo.LINE_CAP_BUTT)
    ctx.move_to(500, 128)
    ctx.line_to(772, 128)
    ctx.move_to(490, 228)
    ctx.line_to(762, 228)
    ctx.stroke()
    p.set_colour(ctx, p.rgb(0x4C9993, 0.45))
    ctx.set_line_width(1.0)
    ctx.move_to(490, 233.5)
    ctx.line_to(700, 233.5)
    ctx.stroke()

    _wordmark(ctx)

    # A thin frame.
    p.set_colour(ctx, p.rgb(0xA9AAA2, 0.25))
    ctx.set_line_width(1.0)
    ctx.rectangle(0.5, 0.5, WIDTH - 1, HEIGHT - 1)
    ctx.stroke()
    return target
