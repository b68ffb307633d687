"""The three knob strips. Frame 0 to the last turns the pointer from 1.2 pi to 2.8 pi (about seven
to five o'clock), measured clockwise from twelve o'clock as the editor's rotary sliders do."""

import math

import palette as p

START, END = 1.2 * math.pi, 2.8 * math.pi


def _angle(frame, frames):
    return START + (END - START) * frame / (frames - 1)


def _ticks(ctx, cx, cy, r0, r1, colour, width, count=11):
    p.set_colour(ctx, colour)
    ctx.set_line_width(width)
    for i in range(count):
        a = START + (END - START) * i / (count - 1)
        ctx.move_to(cx + math.sin(a) * r0, cy - math.cos(a) * r0)
        ctx.line_to(cx + math.sin(a) * r1, cy - math.cos(a) * r1)
    ctx.stroke()


def _pointer(ctx, cx, cy, a, r0, r1, colour, width):
    p.set_colour(ctx, colour)
    ctx.set_line_width(width)
    ctx.move_to(cx + math.sin(a) * r0, cy - math.cos(a) * r0)
    ctx.line_to(cx + math.sin(a) * r1, cy - math.cos(a) * r1)
    ctx.stroke()


def _black(ctx, a):
    # The main row's captions overlap the top 9 rows of each frame: the disc starts below row 10.
    cx, cy, r = 32.5, 33.5, 21.5
    p.set_colour(ctx, p.SHADOW, 0.55)
    ctx.arc(cx, cy + 1.5, r + 1.0, 0, 2 * math.pi)
    ctx.fill()
    ctx.set_source(p.radial_gradient(cx - 6, cy - 8, r * 1.6,
                                     [(0.0, p.rgb(0x4A4B47)), (0.55, p.rgb(0x262724)), (1.0, p.rgb(0x121311))]))
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.fill()
    p.set_colour(ctx, p.rgb(0x5C5D58))
    ctx.set_line_width(1.0)
    ctx.arc(cx, cy, r - 0.5, 0, 2 * math.pi)
    ctx.stroke()
    ctx.set_source(p.radial_gradient(cx - 3, cy - 4, 14, [(0.0, p.rgb(0x3C3D39)), (1.0, p.rgb(0x1B1C1A))]))
    ctx.arc(cx, cy, 14, 0, 2 * math.pi)
    ctx.fill()
    _pointer(ctx, cx, cy, a, 6, r - 3, p.TEXT, 2.6)


def _blue(ctx, a):
    # Pedal knobs: the value text sits just above, so the top rows stay clear.
    cx, cy, r = 30.0, 32.0, 21.0
    p.set_colour(ctx, p.SHADOW, 0.5)
    ctx.arc(cx, cy + 1.5, r + 1.0, 0, 2 * math.pi)
    ctx.fill()
    ctx.set_source(p.radial_gradient(cx - 6, cy - 8, r * 1.7,
                                     [(0.0, p.TEAL_LIGHT), (0.45, p.TEAL), (1.0, p.TEAL_DARK)]))
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.fill()
    p.set_colour(ctx, p.rgb(0x203F3C))
    ctx.set_line_width(1.0)
    ctx.arc(cx, cy, r - 0.5, 0, 2 * math.pi)
    ctx.stroke()
    _pointer(ctx, cx, cy, a, 5, r - 3, p.rgb(0xF4F1EA), 2.6)


def _ir(ctx, a):
    # The cabinet knob's value text overlaps the top 9 rows of each frame.
    cx, cy, r = 35.0, 39.5, 23.0
    _ticks(ctx, cx, cy, r + 2.5, r + 5.0, p.MUTED, 1.2)
    p.set_colour(ctx, p.SHADOW, 0.55)
    ctx.arc(cx, cy + 1.5, r + 1.0, 0, 2 * math.pi)
    ctx.fill()
    ctx.set_source(p.radial_gradient(cx - 7, cy - 9, r * 1.6,
                                     [(0.0, p.rgb(0x6E6F6A)), (0.5, p.rgb(0x3A3B37)), (1.0, p.rgb(0x1A1B19))]))
    ctx.arc(cx, cy, r, 0, 2 * math.pi)
    ctx.fill()
    p.set_colour(ctx, p.rgb(0x7A7B75))
    ctx.set_line_width(1.0)
    ctx.arc(cx, cy, r - 0.5, 0, 2 * math.pi)
    ctx.stroke()
    _pointer(ctx, cx, cy, a, 7, r - 3, p.TEXT, 2.8)


def _strip(frames, size, horizontal, draw):
    width, height = (size * frames, size) if horizontal else (size, size * frames)
    target = p.surface(width, height)
    ctx = p.context(target)
    for frame in range(frames):
        ctx.save()
        ctx.translate(frame * size if horizontal else 0, 0 if horizontal else frame * size)
        ctx.rectangle(0, 0, size, size)
        ctx.clip()
        draw(ctx, _angle(frame, frames))
        ctx.restore()
    return target


def black_knob():
    return _strip(129, 65, True, _black)


def blue_knob():
    return _strip(128, 60, True, _blue)


def ir_knob():
    return _strip(101, 70, False, _ir)
