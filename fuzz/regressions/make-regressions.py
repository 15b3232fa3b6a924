#!/usr/bin/python3
"""Writes the regression files of this folder from the descriptions below.

Each file in FILES once made a fuzz target crash, leak, hang or fail a
check, and is named after what it broke; or it shows how the reader keeps
what a damaged file holds, and is named after that.  The fuzzer's own input is reduced
here to the few blocks that matter, written out readably.  Each file in
DIFFERENCES shows one documented class of difference between the codec and
giflib (docs/fidelity.md, "Differences from giflib") and is named differs-CLASS.gif;
the differential check must put it in exactly that class.  The builders
below follow the test kit's GIF byte builders (tests/support/gif_bytes.h)
builder for builder, so that a test and a regression file spell a block the
same way.  Run from anywhere:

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


def pack(widths_and_codes):
    """Codes of the given widths packed least significant bit first."""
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
    return bytes(out)


def codes(min_size, widths_and_codes):
    """Image data: the minimum code size, then the codes packed least
    significant bit first into one sub-block, then the terminator."""
    return bytes([min_size]) + sub_blocks(pack(widths_and_codes))


def sub_blocks(data, terminator=True, block=255):
    """data split into sub-blocks of up to block bytes, then the
    terminator."""
    out = bytearray()
    for i in range(0, len(data), block):
        out += bytes([len(data[i:i + block])]) + data[i:i + block]
    return bytes(out) + (b'\x00' if terminator else b'')


def code_pairs(min_size, code_list):
    """Each code with the width a decoder reads it with: min_size + 1 bits
    after a clear code, one bit more each time the next string-table entry
    is at or past 2^width (at minimum code size 0 already after the
    first code), up to 12 bits (a full table of 4096 entries stays
    full)."""
    clear = 1 << min_size
    width, next_entry, prev = min_size + 1, clear + 2, None
    pairs = []
    for code in code_list:
        pairs.append((width, code))
        if code == clear:
            width, next_entry, prev = min_size + 1, clear + 2, None
            continue
        if prev is not None and next_entry < 4096:
            next_entry += 1
        if next_entry >= 1 << width and width < 12:
            width += 1
        prev = code
    return pairs


def lzw(min_size, code_list, terminator=True, block=255):
    """Image data for the codes (code_pairs), in sub-blocks of up to block
    bytes."""
    return bytes([min_size]) + sub_blocks(pack(code_pairs(min_size, code_list)), terminator,
                                          block)


def screen(width, height, colors=((0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 0, 255)),
           signature=b'GIF89a'):
    """Signature, logical screen descriptor and a global colour table."""
    bits = (len(colors) - 1).bit_length()
    table = b''.join(bytes(c) for c in colors)
    return signature + u16(width) + u16(height) + bytes([0x80 | (bits - 1), 0, 0]) + table


def picture(x, y, w, h, pixels, min_size=2):
    """An image whose data sends each pixel as its own code: clear, the
    pixels, end."""
    clear = 1 << min_size
    return image(x, y, w, h) + lzw(min_size, [clear] + list(pixels) + [clear + 1])


def control(delay, disposal=0, transparent=None, size=4, extra=b''):
    """Graphic control extension; size is the block size byte as written."""
    packed = disposal << 2 | (1 if transparent is not None else 0)
    body = bytes([packed]) + u16(delay) + bytes([transparent or 0]) + extra
    return b'\x21\xf9' + bytes([size]) + body + b'\x00'


TRAILER = b'\x3b'
FRAME_A = picture(0, 0, 2, 2, [1, 2, 3, 0])     # white red / blue black
FRAME_B = picture(2, 0, 2, 2, [3, 3, 1, 1])     # blue blue / white white


def constant_codes(total):
    """Codes for total pixels of index 0 at minimum code size 2: each code
    one pixel longer than the last until the table is full, then the
    longest string but one (4094) until the pixels are there."""
    codes, given, length = [4, 0], 1, 1
    for code in range(6, 4096):
        if given >= total:
            break
        length += 1
        codes.append(code)
        given += length
    while given < total:
        codes.append(4094)
        given += 4090
    return codes + [5]


def table_filling_codes():
    """Literal codes at minimum code size 8 that fill the string table
    (3839 codes after the clear add entries 258..4095), then two more
    codes, then entry 4095: every decoder (the codec, giflib 5.2 and
    Pillow) gives the two pixels it was filled with (57, 58)."""
    literals = [i % 252 for i in range(3839)]
    return [256] + literals + [1, 2, 4095, 257]


def cut_in_last_sub_block():
    """A 100 x 100 image at minimum code size 8 whose data starts without a
    clear code: 3839 literals fill the string table (entry 4095 is pixels
    57, 58), literals go on to pixel 9690, then codes 4, 5, 6, 4095 and
    two-pixel codes (258: pixels 0, 1).  The last data sub-block starts at
    the byte holding the code for pixel 9690; its length byte says 255 but
    the file ends 232 bytes later, before the last pixel."""
    code_list = [i % 252 for i in range(9690)] + [4, 5, 6, 4095] + [258] * 153
    pairs = code_pairs(8, code_list)
    start = sum(width for width, _ in pairs[:9690]) // 8
    data = pack(pairs)
    assert len(data) - start > 232
    return (screen(100, 100) + image(0, 0, 100, 100) + bytes([8])
            + sub_blocks(data[:start], terminator=False) + bytes([255]) + data[start:start + 232])


def looping(sub_id, count):
    """A NETSCAPE2.0 application extension with one 3-byte sub-block."""
    return (b'\x21\xff\x0bNETSCAPE2.0\x03' + bytes([sub_id]) + u16(count) + b'\x00')


def comment(text):
    """Comment extension: text in sub-blocks, then the terminator."""
    return b'\x21\xfe' + sub_blocks(text)


def application(block_size, ident, sub_blocks_in):
    """Application extension: the block size byte, the identifier as given,
    sub-blocks as given (each a length and its bytes), the terminator."""
    return b'\x21\xff' + bytes([block_size]) + ident + sub_blocks_in + b'\x00'


def xmp(packet):
    """XMP as a GIF holds it: the packet's bytes as they are, then the
    257-byte magic trailer (0x01, 0xFF down to 0x00) that leads any walk
    of the packet as sub-blocks to the terminator after it."""
    return application(11, b'XMP DataXMP', packet + bytes([1] + list(range(255, -1, -1))))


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

# Found by the long run of the differential target after 8.3 million
# executions: an empty comment puts giflib out of step (it reads the next
# byte, 12, as a sub-block length), and the 12 bytes it skips are to us the
# descriptor of a 100 x 100 image, its minimum code size and a first
# sub-block length of 48, which the file cuts short; the image after them
# is to us data of that sub-block.  We refuse the file (its first image is
# cut), giflib reads the image it finds: the check took this for a
# difference of no class, though giflib had lost step before it.
FILES['differential-giflib-out-of-step-reads-what-we-refuse.gif'] = (
    screen(2, 2) + b'\x21\xfe\x00' + bytes([12]) + image(0, 0, 100, 100) + bytes([2, 48])
    + b'\x00' + FRAME_A + TRAILER)

# The differential check's model of giflib took the rule for code 4095
# after a full table (giflib rewriting its last entry) before the rule that
# giflib reads a data sub-block whole before decoding any of it: on this
# file, whose last sub-block is cut short, it compared pixels from 9690 on,
# which giflib never wrote (its buffer as malloc left it): "frame 0, before
# giflib stopped: pixel (90,96) (stored pixel 9690): have 4, giflib 64",
# seldom the same twice.  Now the cut sub-block comes first, and no
# comparison reads past the pixels giflib decoded.
FILES['differential-compared-pixels-giflib-never-wrote.gif'] = cut_in_last_sub_block()

# Once taken to show that giflib rewrites the last entry of a full string
# table: it does not (Debian's giflib 5.2.1 gives 57, 58 for code 4095, as
# the codec and Pillow do).  The image must agree with giflib whole.
FILES['differential-full-table-code-4095-agrees-with-giflib.gif'] = (
    screen(1281, 3) + image(0, 0, 1281, 3) + lzw(8, table_filling_codes()) + TRAILER)

# Damaged files keep what they hold, as browsers show them.  Each of these
# runs through the fuzz harness, which draws every frame and requires the
# pixels a frame's data never gave to keep what lay under them.

# Over FRAME_A (white red / blue black), a 2 x 2 frame whose data ends
# (terminator, no end code) after one pixel, blue: the picture shows blue
# red / blue black; the three pixels the data never gave keep FRAME_A's.
# (The three clear codes fill the second byte but one bit, so that its
# padding makes no pixel.)
FILES['later-frame-data-ends-early-keeps-the-picture-beneath.gif'] = (
    screen(2, 2) + FRAME_A + image(0, 0, 2, 2) + lzw(2, [4, 3, 4, 4, 4]) + TRAILER)

# Over FRAME_A, a 2 x 2 frame in sub-blocks of one byte (clear, blue,
# blue, white, white, end), which the file cuts after the length of its
# second sub-block: the first byte held clear, 3 and two bits of the next
# code.  The frame keeps its first pixel, blue (it was dropped whole), and
# the other three show FRAME_A beneath: blue red / blue black.
FILES['later-frame-cut-keeps-the-pixels-that-came.gif'] = (
    screen(2, 2) + FRAME_A + image(0, 0, 2, 2) + lzw(2, [4, 3, 3, 1, 1, 5], block=1)[:4])

# Over FRAME_A, a 2 x 2 frame whose second code (7, when the next entry to
# fill is 6) names no entry: the frame keeps its first pixel, blue (it was
# dropped whole), the other three show FRAME_A beneath, and the stream
# ends there (FRAME_B is not read).
FILES['later-frame-invalid-code-keeps-the-pixels-before-it.gif'] = (
    screen(4, 2) + FRAME_A + image(0, 0, 2, 2) + lzw(2, [4, 3, 7, 1, 5]) + FRAME_B + TRAILER)

# FRAME_A, then an image descriptor of 65535 x 65535 (over
# ALGIF_MAX_PIXELS) with a little data, then FRAME_B: the stream ends
# before the huge image, keeping FRAME_A (the file failed whole).  The
# same image as the first of a file still fails it.
FILES['over-limit-image-after-frames-ends-the-stream.gif'] = (
    screen(4, 2) + FRAME_A + image(0, 0, 65535, 65535) + b'\x02\x01\x00' + FRAME_B + TRAILER)

# Minimum code size 0 for a 10 x 1 image: clear (1 bit), 0 (1 bit), then
# codes 3, 4 and 5, each the entry being filled (pixels 00, 000, 0000),
# read with 2, 3 and 3 bits, then the end code.  The codes widened only
# when the next entry to fill equalled 2^width, which at this size it
# never does (it starts at 3, past 2^1): 1-bit codes to the end of the
# data gave seven pixels and called three missing; giflib agrees with the
# ten.
FILES['min-code-size-0-codes-widen-as-the-table-fills.gif'] = (
    screen(10, 1) + image(0, 0, 10, 1) + lzw(0, [1, 0, 3, 4, 5, 2]) + TRAILER)

# FRAME_A, then junk: two stray bytes and a 0x2C whose "descriptor" says
# 65535 x 65535 (over ALGIF_MAX_PIXELS), then FRAME_B.  A separator among
# damaged bytes is no image of the file's: the stream ends before it, with
# FRAME_A (FRAME_B is not read).  The same image as the first of a file
# still fails it.
FILES['over-limit-image-in-junk-ends-the-stream.gif'] = (
    screen(4, 2) + FRAME_A + b'\x00\x07' + image(0, 0, 65535, 65535) + b'\x02\x01\x00'
    + FRAME_B + TRAILER)

# A looping extension with count 3, then one whose 3-byte sub-block has id
# 2 (buffering, not a loop count): the loop count stays 3 (it once became
# 0, forever), as in Pillow.
FILES['looping-sub-block-other-than-1-keeps-the-count.gif'] = (
    screen(4, 2) + looping(1, 3) + FRAME_A + looping(2, 16) + FRAME_B + TRAILER)

# A comment, an XMP packet (with its magic trailer), an unknown application
# and the looping extension before, between and after the frames: the
# harness requires each to come back byte for byte before the same frame
# once written, and the differential check that giflib holds the same
# blocks in the same places.
FILES['extensions-kept-in-their-places.gif'] = (
    screen(4, 2) + looping(1, 0) + comment(b'credits: Pipkoro') + xmp(
        b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">'
        b'<rdf:RDF/></x:xmpmeta><?xpacket end="w"?>')
    + control(10) + FRAME_A + application(11, b'PIPKORO1.00', b'\x02ab\x01\xff')
    + comment(b'z' * 300) + control(20) + FRAME_B + comment(b'the end') + TRAILER)

# The differential check's model looked at an image's local table before
# its size: for a second image of 65535 x 65535 whose table the file cuts
# short it expected the first frame, where the codec, which judges the
# size from the descriptor, fails the stream ("the reader refuses what its
# contract reads").  Found while teaching the model the damage bits.
FILES['differential-size-judged-before-the-table.gif'] = (
    screen(4, 2) + FRAME_A + image(0, 0, 65535, 65535, 0x87) + b'\x01' * 10)

# One file per documented class of difference from giflib.
DIFFERENCES = {
    # A zero byte between two images (an extra block terminator, as some
    # writers leave): giflib stops at it; we pass over it and read both.
    'stray-bytes-between-blocks':
        screen(4, 2) + FRAME_A + b'\x00' + FRAME_B + TRAILER,
    # The file ends after a whole image: giflib refuses; we keep it.
    'no-trailer':
        screen(4, 2) + FRAME_A,
    # The file ends inside a comment: giflib refuses; we keep the image.
    'cut-inside-extension':
        screen(4, 2) + FRAME_A + b'\x21\xfe\x05abc',
    # The file ends inside the second image's data, before its first
    # pixel: giflib refuses; we keep the first image and drop the second.
    'cut-inside-image':
        screen(4, 2) + FRAME_A + (FRAME_B + TRAILER)[:-6],
    # The second image's data is all there, its terminator is not: giflib
    # refuses; we keep both images.
    'cut-after-image-data':
        screen(4, 2) + FRAME_A + image(2, 0, 2, 2) + lzw(2, [4, 3, 3, 1, 1, 5], False),
    # A 0 x 2 image between two others: giflib refuses the file; we keep
    # it as a frame without pixels.
    'zero-size-image':
        screen(4, 2) + FRAME_A + image(0, 0, 0, 2) + lzw(2, [4, 5]) + FRAME_B + TRAILER,
    # Minimum code size 9 (10-bit codes from the start) for four pixels:
    # giflib refuses above 8; we read it.
    'min-code-size-9-to-11':
        screen(2, 2) + image(0, 0, 2, 2) + lzw(9, [512, 1, 2, 3, 0, 513]) + TRAILER,
    # The end code after two of four pixels: giflib refuses; we keep the
    # two and leave the others 0.
    'end-code-before-last-pixel':
        screen(2, 2) + image(0, 0, 2, 2) + lzw(2, [4, 1, 2, 5]) + TRAILER,
    # The data ends (terminator) after two of four pixels, without an end
    # code: giflib refuses; we keep the two and leave the others 0.  (The
    # two clear codes fill the last byte but one bit, so that its padding
    # makes no pixel.)
    'data-ends-before-last-pixel':
        screen(2, 2) + image(0, 0, 2, 2) + lzw(2, [4, 1, 2, 4, 4]) + TRAILER,
    # A screen and a comment but no image: giflib refuses; we read an
    # animation without frames.
    'no-image':
        screen(2, 2) + b'\x21\xfe\x03abc\x00' + TRAILER,
    # A 4 x 2 first image whose data comes in sub-blocks of 2 bytes: the
    # first gives pixels 1 2 3 1, the second 2 3 in its first byte, and the
    # file ends before its second byte.  giflib refuses (it reads a
    # sub-block whole before decoding it, so it decoded the first four
    # pixels only); we keep the six pixels that came, the last two not
    # drawn.
    'first-image-cut':
        (screen(4, 2) + image(0, 0, 4, 2)
         + lzw(2, [4, 1, 2, 3, 1, 2, 3, 1, 2, 5], block=2))[:-4],
    # In the first image (4 x 2), code 9 when the next entry to fill is 8,
    # after pixels 1, 2, 3: we keep those three (the other five not drawn)
    # and end the stream there, so the image after it is not read; giflib
    # decodes the code as pixels of its own making.
    'first-image-invalid-data':
        screen(4, 2) + image(0, 0, 4, 2) + lzw(2, [4, 1, 2, 3, 9, 1, 5]) + FRAME_B + TRAILER,
    # In the second image, code 7 when the next entry to fill is 6: we keep
    # the first image and the second's first pixel, and end the stream
    # there (a third is not read); giflib decodes the code as pixels 1 and
    # 2 of its own making and reads on.
    'invalid-image-data':
        screen(4, 2) + FRAME_A + image(2, 0, 2, 2) + lzw(2, [4, 1, 7, 1, 5]) + FRAME_B
        + TRAILER,
    # One 16385 x 16384 image (a pixel column over ALGIF_MAX_PIXELS) of
    # index 0, about 100 KB of long strings: giflib reads it; we refuse it.
    'over-our-limits':
        screen(16385, 16384) + image(0, 0, 16385, 16384)
        + lzw(2, constant_codes(16385 * 16384)) + TRAILER,
    # Signature GIF88a: giflib looks at "GIF" only; we take GIF87a and
    # GIF89a, as browsers and Pillow do.
    'other-signature':
        screen(2, 2, signature=b'GIF88a') + FRAME_A + TRAILER,
    # Two graphic control extensions before one image, delays 10 and 20:
    # giflib takes the first, we (with browsers and Pillow) the last.
    'several-graphic-controls':
        screen(2, 2) + control(10) + control(20, 2) + FRAME_A + TRAILER,
    # A graphic control block of 5 bytes (delay 30, disposal 1, transparent
    # index 3, then one byte more): giflib ignores it; we read its first
    # four bytes, as browsers do.
    'graphic-control-size-not-4':
        screen(2, 2) + control(30, 1, 3, size=5, extra=b'\x07') + FRAME_A + TRAILER,
    # An empty comment (its first sub-block is the terminator) before an
    # image: giflib reads the image separator after it as one more
    # sub-block length and loses its step.
    'extension-without-data':
        screen(2, 2) + b'\x21\xfe\x00' + FRAME_A + TRAILER,
}

for name, data in DIFFERENCES.items():
    FILES['differs-' + name + '.gif'] = data

# The tools' tests borrow the builders (tests/tools/make-block-gifs.py):
# only a run of this script writes the files.
if __name__ == '__main__':
    for name, data in FILES.items():
        with open(os.path.join(HERE, name), 'wb') as f:
            f.write(data)
