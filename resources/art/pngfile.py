"""PNG writing for cairo surfaces.

cairo keeps premultiplied pixels and writes a fully opaque surface as 8-bit RGB. Every picture of
the editor is 8-bit RGBA, so the files are written here from the un-premultiplied pixels. Nothing
that varies between runs (time, chunk order, compression settings) goes into a file.
"""

import re
import struct
import sys
import zlib

import cairo

# _UNPREMULTIPLY[a][v]: the straight colour value of the premultiplied value v at alpha a (0 < a < 255).
_UNPREMULTIPLY = [b""] + [bytes(min(255, (v * 255 + a // 2) // a) for v in range(256)) for a in range(1, 256)]

_PARTIAL_ALPHA = re.compile(rb"[\x01-\xfe]")


def rgba_pixels(surface):
    """Returns the surface's pixels as straight (not premultiplied) RGBA bytes, row after row."""
    surface.flush()
    if surface.get_format() != cairo.FORMAT_ARGB32:
        raise ValueError("only ARGB32 surfaces are written")
    width, height, stride = surface.get_width(), surface.get_height(), surface.get_stride()
    data = bytes(surface.get_data())
    if stride != width * 4:
        data = b"".join(data[y * stride:y * stride + width * 4] for y in range(height))

    # A pixel is one native-endian 32-bit word 0xAARRGGBB.
    if sys.byteorder == "little":
        b, g, r, a = data[0::4], data[1::4], data[2::4], data[3::4]
    else:
        a, r, g, b = data[0::4], data[1::4], data[2::4], data[3::4]
    out = bytearray(len(data))
    out[0::4], out[1::4], out[2::4], out[3::4] = r, g, b, a

    # Opaque and fully transparent pixels are already straight; only the edges need dividing.
    for match in _PARTIAL_ALPHA.finditer(a):
        i = match.start()
        table = _UNPREMULTIPLY[a[i]]
        o = 4 * i
        out[o], out[o + 1], out[o + 2] = table[out[o]], table[out[o + 1]], table[out[o + 2]]
    return out


def _chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))


def png_bytes(surface):
    width, height = surface.get_width(), surface.get_height()
    pixels = rgba_pixels(surface)
    row = width * 4
    raw = b"".join(b"\x00" + pixels[y * row:(y + 1) * row] for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header)
            + _chunk(b"IDAT", zlib.compress(raw, 9)) + _chunk(b"IEND", b""))
