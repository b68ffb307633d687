"""Switches, the amplifier lamp, the name plates, the buttons and the top-bar icons."""

import math

import palette as p
import strokes


def _frames(count, width, height, draw):
    """A horizontal strip of `count` frames; draw(ctx, frame) paints one frame at the origin."""
    target = p.surface(count * width, height)
    ctx = p.context(target)
    for frame in range(count):
        ctx.save()
        ctx.translate(frame * width, 0)
        ctx.rectangle(0, 0, width, height)
        ctx.clip()
        draw(ctx, frame)
        ctx.restore()
    return target


def _single(width, height, draw):
    target = p.surface(width, height)
    draw(p.context(target))
    return target


# Switches: frame 0 is off (for the cabinet switch also "blend"), frame 1 is on ("split").

def big_toggle():
    def draw(ctx, on):
        cx, cy = 21.0, 21.0
        p.set_colour(ctx, p.SHADOW, 0.6)
        ctx.arc(cx, cy + 1, 15.5, 0, 2 * math.pi)
        ctx.fill()
        ctx.set_source(p.radial_gradient(cx - 5, cy - 6, 24, [(0, p.rgb(0x9A9B96)), (1, p.rgb(0x3E3F3B))]))
        ctx.arc(cx, cy, 14.5, 0, 2 * math.pi)
        ctx.fill()
        p.set_colour(ctx, p.rgb(0x1E1F1D))
        ctx.arc(cx, cy, 6.5, 0, 2 * math.pi)
        ctx.fill()
        # The bat: up for split, down for blend.
        tip = cy - 12.5 if on else cy + 12.5
        p.set_colour(ctx, p.SHADOW, 0.5)
        ctx.set_line_width(6.5)
        ctx.move_to(cx + 1, cy + 1)
        ctx.line_to(cx + 1, tip + 1)
        ctx.stroke()
        ctx.set_source(p.vertical_gradient(min(cy, tip), max(cy, tip), [(0, p.rgb(0xE6E4DE)), (1, p.rgb(0x8E8F8A))]))
        ctx.set_line_width(5.5)
        ctx.move_to(cx, cy)
        ctx.line_to(cx, tip)
        ctx.stroke()
        p.set_colour(ctx, p.rgb(0xF2F0EA))
        ctx.arc(cx, tip, 3.6, 0, 2 * math.pi)
        ctx.fill()
    return _frames(2, 42, 42, draw)


def _slide(ctx, width, height, horizontal, on):
    """A slide switch in a width x height frame: the handle sits at the far end when on."""
    cx, cy = width / 2.0, height / 2.0
    long_side, short_side = 19.0, 9.0
    w, h = (long_side, short_side) if horizontal else (short_side, long_side)
    p.set_colour(ctx, p.SHADOW)
    p.rounded_rect(ctx, cx - w / 2, cy - h / 2, w, h, short_side / 2)
    ctx.fill()
    p.set_colour(ctx, p.rgb(0x55564F))
    ctx.set_line_width(1)
    p.rounded_rect(ctx, cx - w / 2 + 0.5, cy - h / 2 + 0.5, w - 1, h - 1, short_side / 2 - 0.5)
    ctx.stroke()
    offset = (long_side - short_side) / 2.0 * (1 if on else -1)
    hx, hy = (cx + offset, cy) if horizontal else (cx, cy - offset)
    ctx.set_source(p.radial_gradient(hx - 2, hy - 2, 8, [(0, p.rgb(0xF0EEE8) if on else p.rgb(0xB4B3AD)),
                                                          (1, p.rgb(0x8A8984) if on else p.rgb(0x5F5F5A))]))
    ctx.arc(hx, hy, short_side / 2 + 1.5, 0, 2 * math.pi)
    ctx.fill()


def h_toggle():
    return _frames(2, 25, 25, lambda ctx, on: _slide(ctx, 25, 25, True, on))


def v_toggle():
    return _frames(2, 25, 25, lambda ctx, on: _slide(ctx, 25, 25, False, on))


def pedal_toggle():
    # Frame 1 shows while the pedal is bypassed: the lamp is lit in frame 0, while the pedal plays.
    def draw(ctx, frame):
        lit = frame == 0
        # A stomp switch with its lamp above it.
        lx, ly = 24.0, 10.0
        p.set_colour(ctx, p.SHADOW, 0.8)
        ctx.arc(lx, ly, 5.5, 0, 2 * math.pi)
        ctx.fill()
        if lit:
            ctx.set_source(p.radial_gradient(lx, ly, 9, [(0, p.rgb(0xFFD0B8)), (0.45, p.rgb(0xE0644A)),
                                                         (1, p.rgb(0xE0644A, 0.0))]))
            ctx.arc(lx, ly, 9, 0, 2 * math.pi)
        else:
            p.set_colour(ctx, p.rgb(0x4A2520))
            ctx.arc(lx, ly, 4, 0, 2 * math.pi)
        ctx.fill()
        cx, cy = 24.0, 34.0
        p.set_colour(ctx, p.SHADOW, 0.6)
        ctx.arc(cx, cy + 1.5, 15, 0, 2 * math.pi)
        ctx.fill()
        ctx.set_source(p.radial_gradient(cx - 5, cy - 6, 22, [(0, p.rgb(0xD6D5D0)), (1, p.rgb(0x5A5B56))]))
        ctx.arc(cx, cy, 14, 0, 2 * math.pi)
        ctx.fill()
        ctx.set_source(p.radial_gradient(cx - 3, cy - 3, 12, [(0, p.rgb(0xB8B7B1) if lit else p.rgb(0xA2A19B)),
                                                              (1, p.rgb(0x6C6C67))]))
        ctx.arc(cx, cy + (1 if lit else 0), 9.5, 0, 2 * math.pi)
        ctx.fill()
    return _frames(2, 48, 52, draw)


def tuner_toggle():
    def draw(ctx, on):
        cx, cy = 11.0, 13.0
        p.set_colour(ctx, p.SHADOW)
        p.rounded_rect(ctx, cx - 5.5, cy - 11, 11, 22, 5.5)
        ctx.fill()
        p.set_colour(ctx, p.TEAL if on else p.rgb(0x4A4B47))
        ctx.set_line_width(1.2)
        p.rounded_rect(ctx, cx - 4.9, cy - 10.4, 9.8, 20.8, 4.9)
        ctx.stroke()
        hy = cy - 5 if on else cy + 5
        if on:
            ctx.set_source(p.radial_gradient(cx - 1.5, hy - 1.5, 6, [(0, p.TEAL_LIGHT), (1, p.TEAL)]))
        else:
            ctx.set_source(p.radial_gradient(cx - 1.5, hy - 1.5, 6, [(0, p.rgb(0xB4B3AD)), (1, p.rgb(0x6A6A65))]))
        ctx.arc(cx, hy, 4.2, 0, 2 * math.pi)
        ctx.fill()
    return _frames(2, 22, 26, draw)


def light():
    # The lamp lies over the "AMP" caption and the top of the bypass switch: only rows 30 to 67
    # of each frame are drawn. It follows the bypass switch, whose frame 1 shows while the
    # amplifier is bypassed: the lamp is lit in frame 0, while the amplifier plays.
    def draw(ctx, frame):
        lit = frame == 0
        cx, cy, r = 41.5, 49.0, 12.0
        ctx.rectangle(0, 30, 83, 38)
        ctx.clip()
        if lit:
            ctx.set_source(p.radial_gradient(cx, cy, 19, [(0, p.rgb(0x4C9993, 0.55)), (1, p.rgb(0x4C9993, 0.0))]))
            ctx.arc(cx, cy, 19, 0, 2 * math.pi)
            ctx.fill()
        p.set_colour(ctx, p.rgb(0x6E6F6A))
        ctx.arc(cx, cy, r + 2.5, 0, 2 * math.pi)
        ctx.fill()
        p.set_colour(ctx, p.SHADOW)
        ctx.arc(cx, cy, r + 0.8, 0, 2 * math.pi)
        ctx.fill()
        if lit:
            ctx.set_source(p.radial_gradient(cx - 3, cy - 3, r + 2, [(0, p.rgb(0xD9F7F3)), (0.35, p.TEAL_LIGHT),
                                                                     (1, p.TEAL)]))
        else:
            ctx.set_source(p.radial_gradient(cx - 3, cy - 3, r + 2, [(0, p.rgb(0x5C6A68)), (1, p.rgb(0x1F2625))]))
        ctx.arc(cx, cy, r, 0, 2 * math.pi)
        ctx.fill()
        p.set_colour(ctx, p.rgb(0xFFFFFF, 0.35 if lit else 0.12))
        ctx.arc(cx - 4, cy - 4.5, 3.2, 0, 2 * math.pi)
        ctx.fill()
    return _frames(2, 83, 85, draw)


# Name plates: stretched non-uniformly by the editor, so they are flat horizontal bands only.

def _bands(width, height, bands):
    """bands: (first row, row count, colour) painted across the whole width."""
    target = p.surface(width, height)
    ctx = p.context(target)
    for row, count, colour in bands:
        p.set_colour(ctx, colour)
        ctx.rectangle(0, row, width, count)
        ctx.fill()
    return target


def pedal_name():
    # Light behind the knob values at the top (dark text), dark lower down behind the pedal name.
    return _bands(170, 39, [(0, 4, p.rgb(0xD8D3C8, 0.92)), (4, 1, p.rgb(0x4C9993, 0.95)),
                            (5, 33, p.rgb(0x0E0F0E, 0.38)), (38, 1, p.rgb(0x4C9993, 0.7))])


def amp_name():
    # Red edges: in this plate they follow the accent of the NAM engine too.
    return _bands(253, 50, [(0, 1, p.rgb(0x99544C, 0.95)), (1, 46, p.rgb(0x0E0F0E, 0.45)),
                            (47, 1, p.rgb(0x4C9993, 0.6)), (48, 1, p.rgb(0x0E0F0E, 0.45)),
                            (49, 1, p.rgb(0x99544C, 0.95))])


def ir_name():
    # Rows 1 to 12 lie over the cab switch, where the editor repaints patches of the plain
    # background: kept faint so that the patches do not show.
    return _bands(179, 28, [(0, 1, p.rgb(0x4C9993, 0.85)), (1, 12, p.rgb(0x0E0F0E, 0.12)),
                            (13, 14, p.rgb(0x0E0F0E, 0.32)), (27, 1, p.rgb(0x4C9993, 0.85))])


# Buttons: the plain variant in light grey, the pressed one ("_clicked", and the re-tinted icons)
# in teal.

def _colour(pressed):
    return p.TEAL_LIGHT if pressed else p.rgb(0xCBC6BB)


def arrow(width, height, left, pressed):
    def draw(ctx):
        m = 3.0
        p.set_colour(ctx, _colour(pressed))
        ctx.set_line_width(2.6 if width < 16 else 3.2)
        x0, x1 = (width - m, m) if left else (m, width - m)
        ctx.move_to(x0, m)
        ctx.line_to(x1, height / 2.0)
        ctx.line_to(x0, height - m)
        ctx.stroke()
    return _single(width, height, draw)


def folder(width, height, pressed):
    def draw(ctx):
        s = min(width, height) / 22.0
        ctx.translate((width - 22 * s) / 2.0, (height - 22 * s) / 2.0)
        ctx.scale(s, s)

        def outline():
            ctx.move_to(2, 5)
            ctx.line_to(8, 5)
            ctx.line_to(10, 7.5)
            ctx.line_to(20, 7.5)
            ctx.line_to(20, 18)
            ctx.line_to(2, 18)
            ctx.close_path()

        if pressed:
            p.set_colour(ctx, p.TEAL_DARK)
            outline()
            ctx.fill()
        p.set_colour(ctx, _colour(pressed))
        ctx.set_line_width(1.7)
        outline()
        ctx.stroke()
        ctx.move_to(2, 10.5)
        ctx.line_to(20, 10.5)
        ctx.stroke()
    return _single(width, height, draw)


def letter_button(width, height, letter, pressed):
    def draw(ctx):
        colour = _colour(pressed)
        p.set_colour(ctx, p.TEAL_DARK if pressed else p.rgb(0x2A2B28))
        p.rounded_rect(ctx, 1, 1, width - 2, height - 2, 3)
        ctx.fill()
        p.set_colour(ctx, colour)
        ctx.set_line_width(1)
        p.rounded_rect(ctx, 1.5, 1.5, width - 3, height - 3, 3)
        ctx.stroke()
        cap = height - 8.0
        x = (width - strokes.text_width(letter, cap, 0)) / 2.0
        ctx.set_line_width(2.0)
        strokes.add_text_path(ctx, letter, x, 4.0, cap, 0)
        ctx.stroke()
    return _single(width, height, draw)


def info(pressed):
    def draw(ctx):
        p.set_colour(ctx, _colour(pressed))
        ctx.set_line_width(1.8)
        ctx.arc(11.5, 11.5, 9.5, 0, 2 * math.pi)
        ctx.stroke()
        ctx.arc(11.5, 7.0, 1.4, 0, 2 * math.pi)
        ctx.fill()
        ctx.set_line_width(2.2)
        ctx.move_to(11.5, 10.5)
        ctx.line_to(11.5, 16.5)
        ctx.stroke()
    return _single(23, 23, draw)


def reset(pressed):
    def draw(ctx):
        p.set_colour(ctx, _colour(pressed))
        ctx.set_line_width(2.0)
        cx, cy, r = 11.0, 11.0, 7.5
        ctx.arc(cx, cy, r, math.radians(-60), math.radians(220))
        ctx.stroke()
        # Arrow head at the open end (upper right).
        ex, ey = cx + r * math.cos(math.radians(-60)), cy + r * math.sin(math.radians(-60))
        ctx.move_to(ex + 3.6, ey + 1.2)
        ctx.line_to(ex, ey)
        ctx.line_to(ex - 0.4, ey + 3.8)
        ctx.stroke()
    return _single(22, 21, draw)


def shop(pressed):
    def draw(ctx):
        p.set_colour(ctx, _colour(pressed))
        ctx.set_line_width(1.8)
        ctx.move_to(4.5, 9)
        ctx.line_to(20.5, 9)
        ctx.line_to(19.5, 21.5)
        ctx.line_to(5.5, 21.5)
        ctx.close_path()
        ctx.stroke()
        ctx.arc(12.5, 9, 4, math.pi, 2 * math.pi)
        ctx.stroke()
    return _single(25, 25, draw)


def setting():
    def draw(ctx, open_):
        cx, cy = 11.0, 11.0
        p.set_colour(ctx, _colour(open_))
        teeth = 8
        for i in range(teeth * 2):
            a = math.pi * i / teeth
            r = 9.0 if i % 2 == 0 else 7.0
            for da in (-0.17, 0.17):
                x, y = cx + r * math.cos(a + da), cy + r * math.sin(a + da)
                if i == 0 and da < 0:
                    ctx.move_to(x, y)
                else:
                    ctx.line_to(x, y)
        ctx.close_path()
        ctx.new_sub_path()
        ctx.arc_negative(cx, cy, 3.2, 2 * math.pi, 0)
        ctx.fill()
    return _frames(2, 22, 22, draw)


def needle():
    def draw(ctx):
        p.set_colour(ctx, p.TEAL_LIGHT)
        ctx.move_to(4.0, 0.0)
        ctx.line_to(7.5, 7.0)
        ctx.line_to(0.5, 7.0)
        ctx.close_path()
        ctx.fill()
        ctx.set_line_cap(0)
        ctx.set_line_width(2.0)
        ctx.move_to(4.0, 6.0)
        ctx.line_to(4.0, 32.0)
        ctx.stroke()
    return _single(8, 32, draw)
