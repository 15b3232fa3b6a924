#!/usr/bin/python3
"""Writes the regression files of this folder from the descriptions below.

Each file once made a fuzz target crash, leak, hang or fail a check; it is
named after what it broke.  The fuzzer's own input is reduced here to the
few blocks that matter, written out readably.  Run from anywhere:

    /usr/bin/python3 fuzz/regressions/make-regressions.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u16(v):
    return struct.pack('<H', v)


def header(width, height, packed=0x00, background=0):
    """GIF89a signature and logical screen descriptor."""
    return b'GIF89a' + u16(width) + u16(height) + bytes([packed, background, 0])


def image(x, y, w, h, packed=0x00):
    """Image descriptor: separator, position, size, packed byte."""
    return b'\x2c' + u16(x) + u16(y) + u16(w) + u16(h) + bytes([packed])


def codes(min_size, widths_and_codes):
    """Image data: the minimum code size, then the codes packed least
    significant bit first into one sub-block, then the terminator."""
    bits = nbits = 0
    out = bytearray()
    for width, code in widths_and_codes:
        bits |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits)
    return bytes([min_size, len(out)]) + bytes(out) + b'\x00'


TRAILER = b'\x3b'

FILES = {
    # A 0 x 0 image whose data still holds pixel codes.  The decoder has no
    # output buffer for it (null) and must not even form a pointer into it:
    # a faster decoder in the making computed out + n before looking at the
    # size (UndefinedBehaviorSanitizer: offset applied to a null pointer).
    # Found by the bounded fuzz run in 334 executions.
    'decoder-null-output-for-image-without-pixels.gif':
        header(256, 0)
        + image(0, 256, 0, 0)
        + codes(2, [(3, 4), (3, 1), (3, 1), (3, 2), (4, 5)])  # clear 1 1 2 end
        + TRAILER,
}

for name, data in FILES.items():
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(data)
