"""Colours and small drawing helpers shared by every picture.

The editor re-hues pixels of 150 to 225 degrees to the engine's accent, so everything that should
follow the engine is drawn in TEAL; the engine-independent parts are greys or warm colours outside
that window. RED is the other engine's colour, which follows the accent only in the amplifier's
name plate and in one box of the background.
"""

import math

import cairo


def rgb(value, alpha=1.0):
    return ((value >> 16) & 255) / 255.0, ((value >> 8) & 255) / 255.0, (value & 255) / 255.0, alpha


TEAL = rgb(0x4C9993)
TEAL_LIGHT = rgb(0x7FD1C9)
TEAL_DARK = rgb(0x2B5753)
RED = rgb(0x99544C)
RED_DARK = rgb(0x5E3430)

PANEL = rgb(0x20211F)
INK = rgb(0x141414)
TEXT = rgb(0xE8E0D0)
MUTED = rgb(0xA9AAA2)
STEEL = rgb(0x8C8D88)
GRAPHITE = rgb(0x3A3B38)
SHADOW = rgb(0x0E0F0E)
CREAM = rgb(0xCFC9BE)


def surface(width, height):
    return cairo.ImageSurface(cairo.FORMAT_ARGB32, width, height)


def context(target):
    ctx = cairo.Context(target)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    return ctx


def set_colour(ctx, colour, alpha=None):
    r, g, b, a = colour
    ctx.set_source_rgba(r, g, b, a if alpha is None else alpha)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(4))


def rounded_rect(ctx, x, y, w, h, r):
    r = min(r, w / 2.0, h / 2.0)
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 1.5 * math.pi)
    ctx.close_path()


def vertical_gradient(y0, y1, stops):
    gradient = cairo.LinearGradient(0, y0, 0, y1)
    for offset, colour in stops:
        gradient.add_color_stop_rgba(offset, *colour)
    return gradient


def radial_gradient(cx, cy, r, stops):
    gradient = cairo.RadialGradient(cx, cy, 0, cx, cy, r)
    for offset, colour in stops:
        gradient.add_color_stop_rgba(offset, *colour)
    return gradient
