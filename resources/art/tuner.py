"""The tuner display: one octave in 240 frames of 109 x 42 pixels, one above the other. Frame f
shows the scale with the pitch C + 5 f cents exactly under the needle, which the editor draws
at x = 54.5 of the frame."""

import math

import cairo

import palette as p
import strokes

FRAMES, WIDTH, HEIGHT = 240, 109, 42
CENTRE = 54.5
SEMITONE = 40.0  # pixels between neighbouring notes on the scale
NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def _frame(ctx, frame):
    ctx.set_source(p.vertical_gradient(0, HEIGHT, [(0, p.rgb(0x171917)), (1, p.rgb(0x0C0D0C))]))
    ctx.paint()

    pitch = frame / 20.0  # semitones above C under the centre
    nearest = int(math.floor(pitch + 0.5))
    for k in range(int(math.floor(pitch)) - 3, int(math.floor(pitch)) + 5):
        x = CENTRE + (k - pitch) * SEMITONE
        if x < -30 or x > WIDTH + 30:
            continue
        # Minor marks every 25 cents.
        p.set_colour(ctx, p.rgb(0x6D6E68))
        ctx.set_line_width(1.0)
        for q in (1, 2, 3):
            mx = x + q * SEMITONE / 4.0
            ctx.move_to(mx, 30.5 if q != 2 else 27.5)
            ctx.line_to(mx, 36.5)
        ctx.stroke()
        p.set_colour(ctx, p.rgb(0xBDB8AE))
        ctx.set_line_width(1.6)
        ctx.move_to(x, 23.5)
        ctx.line_to(x, 36.5)
        ctx.stroke()

        name = NAMES[k % 12]
        cap = 10.0
        width = strokes.text_width(name[0], cap, 0)
        p.set_colour(ctx, p.TEAL_LIGHT if k == nearest else p.rgb(0xD6D0C4))
        ctx.set_line_width(1.7)
        end = strokes.add_text_path(ctx, name[0], x - width / 2.0, 6.0, cap, 0)
        ctx.stroke()
        if len(name) > 1:
            ctx.set_line_width(1.1)
            strokes.add_text_path(ctx, "#", end + 2.0, 4.5, cap * 0.72, 0)
            ctx.stroke()

    # The scale line and the in-tune mark at the top centre.
    p.set_colour(ctx, p.rgb(0x55564F))
    ctx.set_line_width(1.0)
    ctx.move_to(0, 36.5)
    ctx.line_to(WIDTH, 36.5)
    ctx.stroke()
    p.set_colour(ctx, p.TEAL)
    ctx.move_to(CENTRE - 4, 0)
    ctx.line_to(CENTRE + 4, 0)
    ctx.line_to(CENTRE, 4.5)
    ctx.close_path()
    ctx.fill()

    # The scale fades towards both ends like a drum seen from the front.
    fade = cairo.LinearGradient(0, 0, WIDTH, 0)
    for offset, alpha in ((0.0, 0.85), (0.22, 0.0), (0.78, 0.0), (1.0, 0.85)):
        fade.add_color_stop_rgba(offset, 0.04, 0.045, 0.04, alpha)
    ctx.set_source(fade)
    ctx.paint()


def tuner_frames():
    target = p.surface(WIDTH, FRAMES * HEIGHT)
    ctx = p.context(target)
    for frame in range(FRAMES):
        ctx.save()
        ctx.translate(0, frame * HEIGHT)
        ctx.rectangle(0, 0, WIDTH, HEIGHT)
        ctx.clip()
        _frame(ctx, frame)
        ctx.restore()
    return target
