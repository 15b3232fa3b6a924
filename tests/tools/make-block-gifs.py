#!/usr/bin/python3
"""Writes the GIFs with extension blocks that test-algif-conv.sh copies
and optimises, spelled out with the regression files' block builders
(fuzz/regressions/make-regressions.py), so that no writer of ours made them:

    make-block-gifs.py OUTDIR

blocks.gif    three frames of 2 x 2; the looping extension, a comment and an
              XMP packet (raw, with its magic trailer) before frame 0, an
              unknown application before frame 1, an ICC profile and a
              comment before frame 2, a comment after the last
merged.gif    three frames of 64 x 64 noise, the second the same as the
              first (the animation writer merges them: --optimize keeps
              that copy, far smaller than the input's literal codes); a
              comment before each frame and after the last
"""
import importlib.util
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    'regressions', os.path.join(HERE, '..', '..', 'fuzz', 'regressions', 'make-regressions.py'))
gif = importlib.util.module_from_spec(spec)
spec.loader.exec_module(gif)

XMP_PACKET = (b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>'
              b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf='
              b'"http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description '
              b'xmlns:dc="http://purl.org/dc/elements/1.1/" dc:creator="Pipkoro"/>'
              b'</rdf:RDF></x:xmpmeta><?xpacket end="w"?>')


def blocks():
    frame_c = gif.picture(1, 0, 2, 2, [2, 2, 3, 3])
    return (gif.screen(4, 2) + gif.looping(1, 0) + gif.comment(b'credits: Pipkoro')
            + gif.xmp(XMP_PACKET) + gif.control(10) + gif.FRAME_A
            + gif.application(11, b'PIPKORO1.00', b'\x03abc\x01\xff') + gif.control(20, 2)
            + gif.FRAME_B
            + gif.application(11, b'ICCRGBG1012', b'\x04\x00\x00\x01\x00\x02\x10\x20')
            + gif.comment(b'frame three') + gif.control(30) + frame_c
            + gif.comment(b'the end') + gif.TRAILER)


def merged():
    rng = random.Random(29)
    first = [rng.randrange(4) for _ in range(64 * 64)]
    third = [rng.randrange(4) for _ in range(64 * 64)]
    out = gif.screen(64, 64) + gif.looping(1, 0)
    for n, pixels in enumerate([first, first, third]):
        out += (gif.comment(b'before frame %d' % n) + gif.control(10)
                + gif.picture(0, 0, 64, 64, pixels))
    return out + gif.comment(b'after the last') + gif.TRAILER


def main():
    outdir = sys.argv[1]
    for name, data in (('blocks.gif', blocks()), ('merged.gif', merged())):
        with open(os.path.join(outdir, name), 'wb') as f:
            f.write(data)


main()
