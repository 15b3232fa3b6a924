"""Makes the pictures algif-conv must read, as other programs write them.

    make-inputs.py DIR

Writes into DIR four reference pictures, ref_rgba.png, ref_rgb.png,
ref_grey.png and ref_bw.png (an asymmetric 7 x 5 letter F of a few colours
off the 6-bit grid; the RGBA one with pixels of alpha 0, 100 and 200), the
same pictures in the files of other programs (Pillow and ImageMagick's
convert: PNG of every colour type at 8 and 16 bits, interlaced PNG, BMP
with core, version 3, 4 and 5 headers at 1, 8, 24 and 32 bits, top-down
and RLE, TGA true colour and colour-mapped, either origin, RLE), an RGBA
PNG of 384 colours, and a JPEG.  Prints one line per input: the file, the reference it must show
and the largest difference allowed in a colour component (0 but for the
JPEG, whose reference is its own decoding by Pillow, and a picture of
more than 256 colours, reduced for a GIF).
"""
import os
import struct
import subprocess
import sys

from PIL import Image

W, H = 7, 5
# the letter F on a field; colours chosen off the 6-bit grid
LETTER = ["#######",
          "#aaaaa.",
          "#####..",
          "#bbbb..",
          "#......"]
COLOURS = {"#": (3, 130, 251, 255), "a": (250, 17, 66, 200), "b": (129, 1, 254, 100),
           ".": (77, 201, 9, 0)}


def letter(mode):
    im = Image.new("RGBA", (W, H))
    im.putdata([COLOURS[c] for row in LETTER for c in row])
    if mode == "RGBA":
        return im
    rgb = im.convert("RGB")
    return rgb if mode == "RGB" else rgb.convert(mode)


def top_down_bmp(path, im):
    """A 24-bit BMP with a version 3 header and a negative height: rows
    from the top, which Pillow and ImageMagick do not write."""
    stride = (3 * W + 3) & ~3
    rows = b""
    for y in range(H):
        row = b"".join(bytes((b, g, r)) for r, g, b in
                       (im.getpixel((x, y)) for x in range(W)))
        rows += row + b"\0" * (stride - len(row))
    header = struct.pack("<IiiHHIIiiII", 40, W, -H, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 14 + 40 + len(rows), 0, 0, 54) + header + rows)


def main():
    os.chdir(sys.argv[1])
    rgba, rgb, grey, bw = letter("RGBA"), letter("RGB"), letter("L"), letter("1")
    rgba.save("ref_rgba.png")
    rgb.save("ref_rgb.png")
    grey.save("ref_grey.png")
    bw.save("ref_bw.png")
    rows = []

    def im(args, name, ref):
        subprocess.run(["convert", *args, name], check=True)
        rows.append((name.split(":")[-1], ref))

    # PNG: every colour type, 8 and 16 bits, interlaced
    rgba.save("png_rgba8.png"); rows.append(("png_rgba8.png", "ref_rgba.png"))
    rgb.save("png_rgb8.png"); rows.append(("png_rgb8.png", "ref_rgb.png"))
    grey.save("png_grey8.png"); rows.append(("png_grey8.png", "ref_grey.png"))
    rgba.convert("LA").save("png_greyalpha8.png")
    rows.append(("png_greyalpha8.png", "png_greyalpha8.png"))
    pal = rgb.quantize(colors=8)
    pal.save("png_pal.png", transparency=pal.getpixel((6, 4)))
    rows.append(("png_pal.png", "png_pal.png"))
    im(["ref_rgb.png", "-depth", "16"], "PNG48:png_rgb16.png", "ref_rgb.png")
    im(["ref_rgba.png", "-depth", "16"], "PNG64:png_rgba16.png", "ref_rgba.png")
    Image.frombytes("I;16", (W, H), b"".join(struct.pack("<H", v * 257)
                                                for v in grey.getdata())).save("png_grey16.png")
    rows.append(("png_grey16.png", "ref_grey.png"))
    im(["ref_rgba.png", "-interlace", "PNG"], "PNG32:png_interlaced.png", "ref_rgba.png")
    # BMP: headers core (BMP2), version 3, 4 and 5; 1, 8, 24, 32 bits; RLE
    bw.save("bmp_1bit.bmp"); rows.append(("bmp_1bit.bmp", "ref_bw.png"))
    im(["ref_rgb.png", "-type", "Palette"], "BMP2:bmp_core8.bmp", "ref_rgb.png")
    im(["ref_rgb.png", "-type", "TrueColor"], "BMP3:bmp_v3_24.bmp", "ref_rgb.png")
    im(["ref_rgb.png", "-type", "Palette"], "BMP3:bmp_v3_8.bmp", "ref_rgb.png")
    # (an odd width: ImageMagick's RLE rows then carry a pixel too many,
    # which a reader must drop at the end of the row)
    im(["ref_rgb.png", "-type", "Palette", "-compress", "RLE"], "BMP3:bmp_v3_rle8.bmp",
       "ref_rgb.png")
    im(["ref_rgba.png", "-define", "bmp:format=bmp4"], "BMP:bmp_v4_32.bmp", "ref_rgba.png")
    im(["ref_rgba.png"], "BMP:bmp_v5_32.bmp", "ref_rgba.png")
    im(["ref_rgb.png", "-type", "TrueColor"], "BMP:bmp_v5_24.bmp", "ref_rgb.png")
    im(["ref_rgb.png", "-type", "Palette"], "BMP:bmp_v5_8.bmp", "ref_rgb.png")
    top_down_bmp("bmp_top_down.bmp", rgb); rows.append(("bmp_top_down.bmp", "ref_rgb.png"))
    # TGA: true colour with and without alpha, colour-mapped, RLE, either origin
    rgb.save("tga_rgb.tga"); rows.append(("tga_rgb.tga", "ref_rgb.png"))
    rgba.save("tga_rgba.tga"); rows.append(("tga_rgba.tga", "ref_rgba.png"))
    rgb.quantize(colors=8).save("tga_mapped.tga"); rows.append(("tga_mapped.tga", "ref_rgb.png"))
    rgb.save("tga_rle.tga", compression="tga_rle"); rows.append(("tga_rle.tga", "ref_rgb.png"))
    rgb.save("tga_top_left.tga", orientation=1)
    rows.append(("tga_top_left.tga", "ref_rgb.png"))
    # more than 256 colours with transparent pixels: reduced (and dithered)
    # for a GIF, which keeps them transparent; exact in PNG
    rich = Image.new("RGBA", (24, 16))
    rich.putdata([(x * 10, y * 16, 128 + x * 5, 0 if x + y < 5 else 255)
                  for y in range(16) for x in range(24)])
    rich.save("png_rich_rgba.png")
    # JPEG: a smooth picture, as decoders differ by a step here and there
    smooth = Image.linear_gradient("L").resize((40, 30)).convert("RGB")
    smooth.save("jpeg.jpg", quality=95)
    Image.open("jpeg.jpg").convert("RGB").save("ref_jpeg.png")
    for name, ref in rows:
        print(name, ref, 0)
    print("png_rich_rgba.png png_rich_rgba.png 16")
    print("jpeg.jpg ref_jpeg.png 8")


main()
