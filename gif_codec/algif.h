/*
 * algif.h - a GIF87a/GIF89a codec for Allegro 4.
 *
 * This one header is the codec's whole contract.  It can be included from C
 * and from C++; include <allegro.h> first or let this header do it.
 *
 * The codec keeps a GIF in memory as a "raw animation": one record for the
 * file (logical screen, global colour table, loop count, the comments and
 * application extensions as the file held them, how a damaged file's
 * reading stopped short), an array of frame records (one per image, in
 * file order, each with an 8-bit bitmap of colour indices) and colour
 * tables embedded by value.  The reader builds raw
 * animations, the compositor plays them onto bitmaps of any colour depth and
 * the writer stores them as GIF89a files; algif_save_animation() makes one
 * from a series of bitmaps.  After algif_init(), Allegro's own
 * load_bitmap()/save_bitmap() handle the "gif" extension and datafiles can
 * carry GIF objects.
 *
 * Ownership in one sentence: whatever a function returns belongs to the
 * caller; a raw animation owns its frame array, every frame bitmap in it,
 * its extension array with every block's data, and its saved_area, and
 * algif_destroy_raw_animation() releases them all.
 *
 * Failures are reported by results only (null, 0 frames, a non-zero code);
 * the codec logs nothing and retries nothing.
 *
 * Limits.  A GIF declares its sizes in a few bytes, so a tiny hostile file
 * could otherwise ask for gigabytes.  The codec refuses, through the ordinary
 * failure result, a first image or loader's picture above ALGIF_MAX_PIXELS
 * pixels (a later image above it ends the stream, the frames before it
 * kept: see load_object) and any result whose images cost more in all (ALGIF_IMAGE_COST) than the
 * file pays for: ALGIF_MAX_TOTAL_PIXELS, plus ALGIF_PIXELS_PER_BYTE for
 * every byte read (ALGIF_TOTAL_PIXELS_FOR; see each function).  The
 * extension blocks a raw animation keeps count in that total too
 * (ALGIF_EXTENSION_COST), each paid many times over by its own bytes.  So
 * the memory a result takes grows at most in proportion to its file, and a
 * file whose images hold their data is never refused for their number.
 * Every file within the limits is read in full.
 */
#ifndef ALGIF_H
#define ALGIF_H

#include <allegro.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest image (and, for the loaders, picture) in pixels: 256 Mi,
 * e.g. 16384 x 16384.  256 MiB as an 8-bit bitmap, 1 GiB at 32 bits (twice
 * that would overflow the int in which Allegro sizes a bitmap), which
 * only a file that pays for it gets (ALGIF_TOTAL_PIXELS_FOR): the reader
 * reserves an image's bitmap before its data comes, but touches only what
 * the data fills until the image is paid for.  Large maps and posters,
 * which other decoders read, fit under it. */
#define ALGIF_MAX_PIXELS (1L << 28)

/* The total cost that any file may ask for, however small: all frame
 * bitmaps of one raw animation, or all frame bitmaps that
 * algif_load_animation() returns.  64 Mi: 64 MiB of 8-bit frames from the
 * reader, 256 MiB of 32-bit frames from algif_load_animation(), e.g. 32
 * frames of 1920 x 1080 or 200 of 640 x 480.  It is no larger because a
 * file of a few hundred bytes may ask for this much of
 * algif_load_animation(); longer files pay for more. */
#define ALGIF_MAX_TOTAL_PIXELS (1L << 26)

/* What each byte of the file adds to that.  LZW data cannot stand for more
 * than about 2,700 pixels a byte (a 12-bit code names a string of at most
 * 4,095 pixels), so an image whose data is there always pays for itself,
 * while an image declared over a few bytes of data does not. */
#define ALGIF_PIXELS_PER_BYTE 4096LL

/* The total cost allowed for a result read from the first `bytes` bytes of
 * a file.  Costs are long long, 64 bits wherever long has 32. */
#define ALGIF_TOTAL_PIXELS_FOR(bytes) \
   (ALGIF_MAX_TOTAL_PIXELS + ALGIF_PIXELS_PER_BYTE * (long long)(bytes))

/* What a w x h image (or frame bitmap) counts against ALGIF_TOTAL_PIXELS_FOR:
 * its pixels plus, in the same units, what it costs beside them, a row
 * pointer (8) per row and about a kibibyte for its frame record.  Counting
 * pixels alone would let images without pixels be stacked without bound: a
 * 0 x 65535 image is a dozen bytes of file and half a mebibyte of row
 * pointers. */
#define ALGIF_IMAGE_COST(w, h) \
   ((long long)(w) * (long long)(h) + 8LL * (long long)(h) + 1024LL)

/* What a kept extension block (ALGIF_EXTENSION) of size bytes counts
 * against ALGIF_TOTAL_PIXELS_FOR: its bytes plus, in the same units, what
 * it costs beside them, its record (twice over, as the array grows) and the
 * heap's smallest allocation.  A block takes at least 3 bytes of its file
 * (introducer, label, terminator), which pay for 12,288: a file of nothing
 * but empty comments counts 32 a byte, and takes about 20 bytes of memory
 * a byte. */
#define ALGIF_EXTENSION_COST(size) ((long long)(size) + 96LL)

/* The Allegro datafile object type that algif_init() registers. */
#define ALGIF_DAT_GIF DAT_ID('G', 'I', 'F', ' ')

/* A GIF colour table. */
typedef struct ALGIF_COLOR_TABLE {
   int count;        /* entries in use, 0..256; 0 = no table */
   RGB colors[256];  /* r, g, b are 8-bit (0..255) as in the file, not the
                        0..63 of a PALETTE; the filler byte is never read.
                        A table read from a file has a power-of-two count
                        (2..256) and entries count..255 all zero. */
} ALGIF_COLOR_TABLE;

/* One image of a GIF. */
typedef struct ALGIF_RAW_FRAME {
   BITMAP *bitmap;                /* 8-bit, exactly the image rectangle, one
                                     colour index per pixel; its width and
                                     height are the image size.  Owned by the
                                     animation.  Null only in frames of
                                     algif_create_raw_animation() not yet
                                     filled by the caller. */
   ALGIF_COLOR_TABLE color_table; /* local table; count 0 = use the global */
   int x_offset, y_offset;        /* image position on the logical screen */
   int delay;                     /* hundredths of a second; 0 if none */
   int disposal;                  /* 0..7 as stored; the compositor acts on
                                     2 (clear to mask colour) and 3 (restore
                                     what lay under the frame) */
   int transparent_index;         /* 0..255, or -1 for none */
   int interlaced;                /* non-zero: the file stored the rows
                                     interlaced (the bitmap holds them in
                                     picture order all the same); tells
                                     which rows missing_pixels are */
   int missing_pixels;            /* how many pixels, at the end of the
                                     order in which the file stored them,
                                     its data never gave (the data ended
                                     early, was cut off or went bad): 0 for
                                     a complete image.  The bitmap holds
                                     index 0 there; the compositor leaves
                                     those pixels as they were, as browsers
                                     do.  The writer writes the bitmap as
                                     it is, neither interlaced nor short. */
} ALGIF_RAW_FRAME;

/* An extension block kept as the file held it: a comment (label 0xFE), or
 * an application extension (label 0xFF: XMP, an ICC profile, anything but
 * the looping extension, which is loop_count).  Its bytes are kept exactly,
 * because some depend on them: an XMP packet ("XMP DataXMP") is stored raw
 * with a trailer that makes any sub-block walk end at its terminator, and
 * cutting it into sub-blocks anew would break it. */
typedef struct ALGIF_EXTENSION {
   int label;             /* 0xFE comment, 0xFF application */
   int frame;             /* where it stands: before frame number frame
                             (and before that frame's graphic control
                             extension); frame_count: after the last
                             frame */
   int size;              /* bytes in data, at least 1 */
   unsigned char *data;   /* the block after its label: its sub-blocks, each
                             a length byte and that many bytes, through the
                             zero-length terminator, which is data's last
                             byte.  An application extension's identifier
                             is its first sub-block (11 bytes in a
                             well-made file).  Owned by the animation: from
                             malloc(), released by
                             algif_destroy_raw_animation(). */
} ALGIF_EXTENSION;

/* How the reading of a stream stopped short (ALGIF_RAW_ANIMATION.damage):
 * bits, 0 for a file read to its trailer with every image whole. */
#define ALGIF_DAMAGE_CUT 1          /* the file ends before its trailer:
                                       between blocks, inside an extension
                                       (which is not kept) or inside an
                                       image */
#define ALGIF_DAMAGE_INVALID 2      /* an image's data is invalid (a minimum
                                       code size above 11, a code naming a
                                       string-table entry not yet filled):
                                       nothing after it was read */
#define ALGIF_DAMAGE_DROPPED 4      /* the image the stream ended in was
                                       dropped: it would have been frame
                                       frame_count.  With CUT or INVALID:
                                       none of its pixels came (a cut or
                                       bad data that gave some keeps the
                                       image as a frame short of data);
                                       without either: it was over the
                                       limits (above ALGIF_MAX_PIXELS, or
                                       among stray bytes) */
#define ALGIF_DAMAGE_STRAY_BYTES 8  /* bytes between blocks that start no
                                       block were passed over (nothing of
                                       the picture is lost to them) */
#define ALGIF_DAMAGE_SHORT_DATA 16  /* a frame's data gave fewer pixels than
                                       its image holds: its missing_pixels */

/* A whole GIF. */
typedef struct ALGIF_RAW_ANIMATION {
   int width, height;             /* logical screen size */
   int frame_count;               /* records in frames */
   int background_index;          /* carried from reader to writer only */
   int loop_count;                /* the looping extension's count (NETSCAPE2.0,
                                     read also as ANIMEXTS1.0): 0 = forever,
                                     N = N more times; -1 = no looping
                                     extension (played once): the reader
                                     gives -1 for a file without one, and
                                     the writer leaves it out. */
   ALGIF_COLOR_TABLE color_table; /* global table; count 0 = none */
   ALGIF_RAW_FRAME *frames;       /* frame_count records, owned; may be null
                                     while frame_count is 0 */
   BITMAP *saved_area;            /* compositor scratch (disposal 3), owned,
                                     may be null */
   /* Fields added later stand here, at the end, so that a caller that
    * leaves them zero, as algif_create_raw_animation() does, is unchanged. */
   int extension_count;           /* records in extensions */
   ALGIF_EXTENSION *extensions;   /* comments and application extensions in
                                     file order, owned (from malloc(), as is
                                     each block's data); may be null while
                                     extension_count is 0 (the reader's
                                     is).  The reader keeps every whole
                                     one; it passes over plain text
                                     extensions (0x01) and those of labels
                                     it does not know.  The writer writes
                                     each where its frame field puts it,
                                     exactly as data holds it. */
   int damage;                    /* ALGIF_DAMAGE_ bits: how the reading
                                     stopped short, 0 for a clean, complete
                                     file.  The reader sets it; the writer
                                     ignores it. */
} ALGIF_RAW_ANIMATION;

/* ---- Raw animations ---------------------------------------------------- */

/* Creates a zero-filled animation with frame_count zero-filled frames (every
 * bitmap null, no extensions, no damage).  Note that zero is not "none" for two fields: loop_count 0
 * makes the writer emit a looping extension (set -1 to leave it out) and
 * transparent_index 0 makes index 0 transparent (set -1 for none).  The
 * caller fills the frames, each with its own 8-bit bitmap.
 * Returns null when frame_count is negative or memory runs out.  The caller
 * owns the result; release it with algif_destroy_raw_animation(). */
ALGIF_RAW_ANIMATION *algif_create_raw_animation(int frame_count);

/* Releases an animation: the bitmap of each of the first frame_count frames
 * (when not null), saved_area, the frame array, the data of each of the
 * first extension_count extensions and their array, and the record.  The
 * argument
 * is an ALGIF_RAW_ANIMATION passed as a generic pointer, so that the function
 * also serves as Allegro's destructor of GIF datafile objects.  Null is
 * accepted and does nothing. */
void algif_destroy_raw_animation(void *animation);

/* ---- Reading ----------------------------------------------------------- */

/* Decodes the image data of one image (the LZW minimum code size byte and
 * the data sub-blocks that follow, through their zero-length terminator)
 * from f into the 8-bit bitmap bmp, in stream row order (interlacing is the
 * caller's business).  A leading clear code is optional: a stream that
 * starts with a colour code decodes it.  Decoding ends at the end code or
 * as soon as every pixel of the bitmap has been written; the rest of the
 * image data is then skipped by its sub-block lengths, up to and including
 * the terminator.  Pixels past the bitmap are dropped; pixels the data does
 * not reach are left as they were.
 * Returns:
 *    0  the image is complete (end code read, or the bitmap full); f stands
 *       after the terminator (or at the end of the file, if it ends there);
 *    1  the data reached its terminator without an end code before the
 *       bitmap was full: the pixels it gave are written, the terminator has
 *       been read;
 *   -1  the file ended before the image was complete;
 *   -2  the data is invalid (a minimum code size above 11, or a code that
 *       refers to a string-table entry that has not been filled, a first
 *       code above the end code among them) or memory runs out.
 * Once the 4096-entry string table is full and no clear code comes, the
 * table stays as it is and decoding goes on.  The string table lives on the
 * stack: a call needs about 136 KiB of it. */
int LZW_decode(PACKFILE *f, BITMAP *bmp);

/* The GIF stream parser.  Reads one GIF87a or GIF89a stream from f, which
 * must be positioned at its signature.  size is ignored (the parameter makes
 * this Allegro's datafile-object loader).  f is never closed here: the caller
 * owns it.
 * Bytes between blocks that start no block are passed over.  Image data
 * is read as LZW_decode() reads it: an image whose data ends without an end
 * code keeps the pixels it has (the rest are index 0, counted in the
 * frame's missing_pixels).  Several graphic control extensions before one
 * image: the last counts.  One whose block is longer than 4 bytes is read
 * from its first four; a shorter one is passed over.  A looping extension
 * (NETSCAPE2.0 or ANIMEXTS1.0 whose first sub-block is 3 bytes long) counts
 * only with sub-block id 1: it gives loop_count (the last one counts) and
 * is not kept as a block, so its sub-blocks after the first are lost.
 * Every other whole comment and application extension is kept in
 * extensions, with the number of frames read before it; plain text
 * extensions and unknown labels are passed over.
 * A damaged file keeps what it holds, as browsers show it, and damage says
 * what happened (ALGIF_DAMAGE_ bits):
 *  - A file that ends before its trailer: where a block or an extension's
 *    data would go, the stream is taken as complete (an extension cut
 *    short is not kept).
 *  - Damage inside an image (the file ends in its descriptor, colour table
 *    or data, or its data is invalid: LZW_decode() would return -1 or -2)
 *    ends the stream there.  The image, first or later, keeps the pixels
 *    that came before the damage (the rest count as missing_pixels, and
 *    damage has SHORT_DATA with CUT or INVALID), as browsers draw the rows
 *    that arrived; an image none of whose pixels came is dropped
 *    (DROPPED), and the frames before it are returned.
 *  - An image whose descriptor declares more than ALGIF_MAX_PIXELS, after
 *    frames, ends the stream before it (DROPPED alone): the frames before
 *    it are returned, as for stray bytes.
 *  - An image over the other limits below met among stray bytes (junk
 *    after damaged blocks), with frames before it, ends the stream before
 *    it (STRAY_BYTES and DROPPED).
 * The whole stream fails when the signature is wrong, the file ends inside
 * the screen descriptor or the global table, the first image gave no
 * pixel, the first image exceeds ALGIF_MAX_PIXELS, the images and kept blocks
 * read so far cost more than ALGIF_TOTAL_PIXELS_FOR(the bytes read so far,
 * through the last image's data), or memory runs out (but for the junk case
 * above).
 * Returns a new raw animation (as a generic pointer to an
 * ALGIF_RAW_ANIMATION), or null on failure, with everything released.  The
 * caller owns the result; release it with algif_destroy_raw_animation(). */
void *load_object(PACKFILE *f, long size);

/* Opens filename and parses it as load_object() does; the file is closed
 * before the function returns, whatever the outcome.  The file being the
 * codec's own, it is read ahead in 32 KiB pieces, on the stack beside the
 * decoder's table (about 170 KiB in all).  Any name pack_fopen() takes
 * works, datafile objects ("file.dat#NAME") included.
 * Returns a new raw animation owned by the caller, or null when the file
 * cannot be opened or parsed. */
ALGIF_RAW_ANIMATION *algif_load_raw_animation(AL_CONST char *filename);

/* ---- Compositing and loading ------------------------------------------- */

/* The size of the picture animation shows, in *w and *h: its logical screen,
 * except that when the first frame has pixels and is wider or taller than
 * the screen, the screen is enlarged to hold that frame where it stands.  Files whose
 * screen size is wrong (0 x 0, say) show their whole first frame so, as in
 * browsers and other decoders; a frame that merely lies off the screen is
 * still cut off.  The loaders make their bitmaps this size.  A null
 * animation gives 0 x 0. */
void algif_shown_size(const ALGIF_RAW_ANIMATION *animation, int *w, int *h);

/* Can count bitmaps of the size animation shows (algif_shown_size()) be
 * made for it, paid for by bytes bytes of its GIF?  Each such bitmap is a
 * whole picture, so a frame of a few bytes can ask for far more than its
 * image did: this is the rule by which load_gif() (count 1) and
 * algif_load_animation() (count its frames) refuse a file, for a program
 * that plays a raw animation onto bitmaps of its own to ask before making
 * them.  The loaders pay with the bytes their parse read; such a program
 * may pay with the file's size.
 * Returns non-zero when the shown size is not empty, at most
 * ALGIF_MAX_PIXELS, and count times its ALGIF_IMAGE_COST is at most
 * ALGIF_TOTAL_PIXELS_FOR(bytes); 0 otherwise, and for a null animation,
 * which shows nothing. */
int algif_shown_size_fits(const ALGIF_RAW_ANIMATION *animation, int count,
                          long long bytes);

/* Draws frame number frame of animation onto bitmap (any colour depth), with
 * the logical screen's top-left corner at (x, y), after undoing the previous
 * frame as its disposal says.  Frames must be drawn in order from 0 onto the
 * picture the previous call left (or a copy of it).  Frame 0 first fills
 * the shown area (algif_shown_size()) with the bitmap's mask colour.
 * Transparent pixels and disposal-2 rectangles are left in (or set to) the
 * mask colour; pixels a frame's data never gave (missing_pixels) are not
 * drawn, so they show what lay there: the mask colour in frame 0, the
 * picture before in later frames.  Colours are
 * made with makecol() for the current colour depth, so set_color_depth() to
 * the bitmap's depth first (and, at 8 bits, select a palette).  Everything
 * is clipped at the bitmap's clipping rectangle.  A frame number out of range
 * or a null argument draws nothing.  For disposal 3 the area under the frame
 * is kept in animation->saved_area until the next frame is drawn. */
void algif_render_frame(ALGIF_RAW_ANIMATION *animation, BITMAP *bitmap,
                        int frame, int x, int y);

/* Loads filename and draws every frame, in order, onto a new bitmap of the
 * shown size (algif_shown_size()) in the current colour depth, with the file's palette
 * selected while it draws: the picture as it shows during the last frame,
 * in the mask colour wherever nothing was drawn.  If pal is not null it
 * receives the palette (0..63 scale): the global table, else the first
 * frame's local table, black past the table's count.
 * Returns the new bitmap, owned by the caller (destroy_bitmap()), or null
 * when the file cannot be read, holds no image, its shown size is empty,
 * exceeds ALGIF_MAX_PIXELS or costs more than the GIF pays for
 * (ALGIF_IMAGE_COST of the picture against ALGIF_TOTAL_PIXELS_FOR the bytes
 * of the GIF) or a bitmap cannot be made.  This is Allegro's bitmap-loader
 * signature; algif_init() registers it for "gif". */
BITMAP *load_gif(AL_CONST char *filename, RGB *pal);

/* Loads filename into one bitmap per frame, each of the shown size
 * (algif_shown_size()) in the current colour depth and showing the animation while that frame is
 * displayed.  No palette is selected: at 8 bits colours are matched against
 * the palette selected by the caller.  *frames receives a new array of the
 * bitmaps; if durations is not null, *durations receives a new array of the
 * frame delays in hundredths of a second.
 * Returns the number of frames.  0 when the file cannot be read, holds no
 * image, its frames cost more than the GIF pays for (the cost of an image of
 * the shown size times the frame count, against ALGIF_TOTAL_PIXELS_FOR
 * the bytes of the GIF) or memory runs out; then *frames and *durations are
 * left untouched, except for a file without images, which gives two arrays
 * with no elements (release them with free()).  A file of many frames that
 * each change a little of a large screen can be refused here and still be
 * read whole by algif_load_raw_animation() and drawn a frame at a time with
 * algif_render_frame().
 * The caller owns both arrays (free()) and every bitmap (destroy_bitmap()). */
int algif_load_animation(AL_CONST char *filename, BITMAP ***frames,
                         int **durations);

/* ---- Writing ----------------------------------------------------------- */

/* Compresses the pixels of the 8-bit bitmap bmp (at least 1x1) into GIF
 * image data on f: the minimum code size byte and the data sub-blocks, but
 * not the zero-length block terminator, which the caller writes.  A bitmap
 * that is null, not 8-bit or without pixels writes nothing.  A call needs
 * about 117 KiB of stack; a bitmap of 65536 pixels or more also gets a
 * 2 MiB string table from the heap for the call (when the heap has no room
 * for it, the data is the same, only slower to make). */
void LZW_encode(PACKFILE *f, BITMAP *bmp);

/* Writes animation to f (opened for writing; it stays open) as a GIF89a
 * stream: header, logical screen, global table (when its count is 2 or
 * more), a NETSCAPE2.0 looping extension (unless loop_count is -1), and per
 * frame the extensions that stand before it, a graphic control extension,
 * an image descriptor, a local table (count 2 or more) and the image data;
 * then the extensions after the last frame and the trailer.  An extension
 * is written as 0x21, its label and its data as they are.  Tables are
 * written at the next power of two of their count.  The animation is only
 * read (damage and missing_pixels are not looked at).  This is the writing twin of load_object().  The frames are
 * encoded as LZW_encode() does, with one heap table for all of them, and
 * the call needs about as much stack (117 KiB).
 * Returns 0 when everything was written; -1 when a write failed
 * (pack_ferror()); -2 when f is null or the animation cannot be written
 * faithfully, and then nothing was written: a null animation or frames
 * array (with frames), a frame bitmap that is null, not 8-bit or without
 * pixels, a table count outside 0..256, a size, offset, delay or loop count
 * outside 0..65535 (loop count -1 excepted), a background or transparent
 * index outside 0..255 (transparent -1 excepted), a disposal outside
 * 0..7, an extension_count below 0 (or above 0 with extensions null), or
 * an extension whose label is not 0xFE or 0xFF, whose frame is outside
 * 0..frame_count or below the frame of the one before it (they are written
 * in array order), whose data is null or not well-formed sub-blocks (size
 * bytes exactly: lengths and their bytes, ending with the first zero
 * length at the last byte), or that is a looping extension with sub-block
 * id 1 (loop_count says that; such a block would read back as the count). */
int algif_write_raw_animation(PACKFILE *f, const ALGIF_RAW_ANIMATION *animation);

/* Writes animation to filename with algif_write_raw_animation().
 * Returns 0 when the file has been written and closed; -1 when the file
 * cannot be opened, or a write or the closing failed (a full disk, say; the
 * partly written file is then removed); -2, with nothing written, when the
 * animation cannot be written faithfully (see algif_write_raw_animation). */
int algif_save_raw_animation(AL_CONST char *filename,
                             ALGIF_RAW_ANIMATION *animation);

/* Saves bmp (any colour depth) as a one-frame GIF: no global table, no
 * looping extension, a 256-entry local table made from pal (0..63 scale; null
 * means the palette currently selected), no transparency.  The bitmap is
 * converted to 8 bits as Allegro's blit() does (an 8-bit bitmap keeps its
 * indices).  bmp and pal are only read.
 * Returns 0 when written, -1 when the file cannot be opened or written (as
 * algif_save_raw_animation), another non-zero value when nothing could be
 * written (the 8-bit copy that any bitmap but an 8-bit memory bitmap needs
 * cannot be made, or the bitmap's size does not fit a GIF).  This is Allegro's
 * bitmap-saver signature; algif_init() registers it for "gif". */
int save_gif(AL_CONST char *filename, BITMAP *bmp, AL_CONST RGB *pal);

/* The duration algif_save_animation() gives every frame when it is passed
 * no durations: a tenth of a second, in hundredths. */
#define ALGIF_DEFAULT_DURATION 10

/* Saves an animation of bitmaps as a small GIF89a file: the writing twin of
 * algif_load_animation().  frames holds frame_count bitmaps (at least one),
 * all of one size (1..65535 pixels each way, at most ALGIF_MAX_PIXELS in
 * all), each of colour depth 8, 15, 16, 24 or 32 (depths may differ from
 * frame to frame).  durations holds frame_count durations in hundredths of
 * a second, 0..65535, or is null: then every frame lasts
 * ALGIF_DEFAULT_DURATION.  loop_count is stored as in ALGIF_RAW_ANIMATION:
 * 0 = forever, N = N more times, -1 = no looping extension (played once).
 * The bitmaps, the durations and the selected palette are only read.
 *
 * What is shown.  A decoder playing the file shows bitmap i while frame i
 * is shown, except that a bitmap identical to the one before it is merged
 * into it, their durations added (up to 65535: a longer run stays split).
 * algif_load_animation() thus gives back one bitmap per run of identical
 * bitmaps.
 *  - Colours.  Pixels of 15, 16, 24 and 32 bits are read at 8 bits a
 *    component (getr(), getg(), getb() of their depth; a 32-bit pixel's
 *    fourth byte is ignored), not through a 6-bit PALETTE.  Pixels of
 *    8-bit bitmaps are indices into the palette selected when the function
 *    is called (get_palette()), whose 0..63 components are scaled to 0..255
 *    as save_gif() does.
 *  - The mask colour.  Pixels in the bitmap's mask colour, magic pink
 *    (255, 0, 255) at 15 to 32 bits and index 0 at 8 bits (whatever colour
 *    palette entry 0 holds), are stored transparent: loading the file shows
 *    the mask colour there again, so a masked sprite saved and loaded draws
 *    with masked_blit() as before, and other decoders show those pixels
 *    transparent.  (At 8 bits a non-zero index whose colour is magic pink is
 *    stored as that opaque colour; Allegro's loaders turn it into the mask
 *    colour all the same.)
 *  - Exact.  Every pixel shows exactly its colour when the whole animation
 *    has at most 256 colours, counting the mask colour as one (one global
 *    table holds them), and when no bitmap has more than 255 colours
 *    besides the mask colour (tables of their own where frames need them).
 *    A bitmap of 256 colours without the mask colour is exact too, unless
 *    the next bitmap turns some of its pixels into the mask colour:
 *    clearing them needs a transparent index, and a full table has no room
 *    left for one.
 *  - Reduced.  Any other frame whose new pixels need more colours than its
 *    table can hold is reduced to at most 255 colours (fewer below quality
 *    100, see ALGIF_SAVE_QUALITY): median cut at 8 bits a component (the
 *    box of largest squared error split at the weighted median of its
 *    widest component), refined by k-means passes that move each colour to
 *    the mean of the colours nearest it; distances weigh a step of green 4,
 *    of red 3 and of blue 2, as the eye tells them apart.  Pixels then take
 *    the colours kept by error diffusion (dithering, rows in alternate
 *    directions), which shows smooth shades as fine grain instead of flat
 *    patches; a pixel within two steps of every component of a colour kept
 *    takes that colour undithered.  With ALGIF_SAVE_NO_DITHER every pixel
 *    takes the nearest colour kept (in a frame of thousands of colours one
 *    pixel in a few hundred may take one a few steps farther: the search
 *    goes through cells of colours).  A colour that took a colour kept
 *    undithered takes it again in later frames, so that uncovered
 *    background matches the rest.  Below quality 100 a changed pixel near
 *    the colour shown for it keeps that colour.  Once a frame has been
 *    reduced the animation is not exact, and below quality 100 every later
 *    frame that is not dithered (one that fits its table, or any with
 *    ALGIF_SAVE_NO_DITHER) may show, for a pixel, a near colour of its
 *    table where that makes the compressed data shorter (a pixel already
 *    shown near its colour is not moved again, so none drifts).  Only those
 *    pixels lose colour precision: the mask colour is never reduced, a
 *    pixel the same as in the bitmap before keeps the colour shown for it
 *    (still areas stay still, dithered or not, and frame differencing
 *    still finds them), and every other pixel stays exact: an animation
 *    of which no frame is reduced is saved exactly.
 *    algif_save_animation() saves at ALGIF_DEFAULT_QUALITY, dithered.
 *  - Small.  Frame 0 stores the smallest rectangle holding every pixel not
 *    in the mask colour, every later frame the smallest rectangle that
 *    differs from the picture shown before it.  Unchanged pixels inside it
 *    are written as their colours or as transparent, whichever encodes
 *    smaller (both are tried when 15 to 85 % of the rectangle changed;
 *    below that transparent ones, above it colours, which is what won on
 *    real animations).  A frame after which pixels turn into the mask
 *    colour asks decoders to clear its rectangle (disposal 2) or, where
 *    that leaves the next frame less to draw, to put back what lay under it
 *    (disposal 3).  When the colours do not fit one table, frame 0's are the
 *    global table, and each later frame uses it instead of a table of its
 *    own when it holds the frame's colours and that is smaller.
 * The GIF is made in memory, about 13 bytes per pixel of one bitmap (21
 * when its colours need more than one table, up to about 50 when nearly
 * every pixel has a colour of its own, and then 6 MiB more for dithering)
 * plus the file, and only then is the file opened and written.
 * Returns 0 when the file has been written and closed; -1 when the file
 * cannot be opened (or filename is null), or a write or the closing failed
 * (the partly written file is then removed), as algif_save_raw_animation();
 * -2 when nothing was
 * written because frames is null, frame_count is below 1, a bitmap is
 * null, of another colour depth than those above or another size than
 * frame 0, not 1..65535 pixels each way or above ALGIF_MAX_PIXELS, a
 * duration is outside
 * 0..65535, loop_count is outside -1..65535, or memory runs out. */
int algif_save_animation(AL_CONST char *filename, BITMAP **frames,
                         int frame_count, AL_CONST int *durations,
                         int loop_count);

/* Where algif_save_frames() takes its bitmaps from: returns the bitmap of
 * frame index (0..frame_count-1) of the animation that user stands for. */
typedef BITMAP *(*ALGIF_FRAME_SOURCE)(void *user, int index);

/* algif_save_frames() flag: the mask colour is an ordinary colour.  Magic
 * pink is saved as the opaque colour (255, 0, 255) and index 0 of an 8-bit
 * bitmap as its palette colour, so no pixel of the animation shows
 * transparent: for pictures drawn in full, such as a game's screen, whose
 * magic pink is meant to be seen. */
#define ALGIF_SAVE_OPAQUE 1

/* algif_save_frames() and algif_save_animation_ex() flag: reduced frames
 * (see algif_save_animation()) take for each pixel the nearest colour kept,
 * without dithering: flat patches with hard edges between them where the
 * picture was smooth, in a smaller file. */
#define ALGIF_SAVE_NO_DITHER 2

/* The quality of reduced frames, 1 (smallest file) to 100 (best picture),
 * carried in bits 8 to 14 of the flags: ALGIF_SAVE_QUALITY(q) or'ed in.  0
 * there, as in flags 0, means ALGIF_DEFAULT_QUALITY; above 100 is refused.
 * It sets three things, all only for frames that are reduced or follow one
 * (an animation of which no frame is reduced is always exact):
 *  - how many colours a reduced frame keeps: 255 at 100, half as many for
 *    every 10 below (128 at 90, 65 at 80, 33 at 70), on a straight line
 *    between those steps, at least 2.  Fewer colours make the file much
 *    smaller; dithering hides most of what they lose.  A frame that stays
 *    in view (the last, one shown half a second or more, or one the next
 *    frame leaves nine tenths as it is) keeps as many as ten more quality
 *    gives (255 at 90), from its own colours where they are few: the eye
 *    dwells on it, where a smooth gradient's bands or grain would show.
 *  - below 100, a pixel whose colour has changed from the colour shown for
 *    it by less than a threshold keeps the colour shown, so that the frame
 *    draws fewer pixels: one step of every component per 5 below 100 (2
 *    steps at 90, 10 at 50), weighed as the reduction weighs colours.
 *  - below 100, in frames after the first reduced one that are not
 *    dithered, how far the colour shown for a pixel may be from its own
 *    where that makes the data shorter: a distance (weighed as above) of
 *    64 at 90, under three steps of every component, growing with the
 *    square of 100 - quality.
 * 90, the default, gave pictures that measured better than those of the
 * encoders people choose for quality, at fewer bytes, on photographs and
 * smooth shading (docs/saving.md). */
#define ALGIF_SAVE_QUALITY(q) (((q) & 0x7F) << 8)
#define ALGIF_SAVE_QUALITY_MASK 0x7F00
#define ALGIF_DEFAULT_QUALITY 90

/* How far the animation writer may move a pixel's colour to make the
 * image data shorter, 1 (a little) to 255 (far), carried in bits 16 to 23
 * of the flags: ALGIF_SAVE_LOSSY(n) or'ed in; 0 there, as in flags 0,
 * keeps every pixel as it is.  Where a pixel would end an LZW string, the
 * encoder may write instead a colour of the frame's table that goes on
 * with it and looks within n / 1250 of the pixel's own in OKLab (a just
 * noticeable difference is about 0.02: 25 allows one), less in flat areas,
 * where a change shows, more on edges and texture, which hide it (0.4 to
 * 1.5 times); never where transparency is, and never a colour a decoder
 * at 15 or 16 bits would take for magic pink.  A pixel shown near its
 * colour keeps the colour shown while its own does not change, so that
 * nothing flickers and errors do not add up from frame to frame. */
#define ALGIF_SAVE_LOSSY(n) (((n) & 0xFF) << 16)
#define ALGIF_SAVE_LOSSY_MASK 0xFF0000

/* Saves an animation as algif_save_animation() does, with flags as
 * algif_save_frames() takes them (0 gives algif_save_animation()'s file).
 * Returns as algif_save_animation(); -2 also when flags holds another bit
 * or a quality above 100. */
int algif_save_animation_ex(AL_CONST char *filename, BITMAP **frames,
                            int frame_count, AL_CONST int *durations,
                            int loop_count, int flags);

/* Saves an animation as algif_save_animation() does (the same file for the
 * same bitmaps, when flags is 0), but takes the bitmaps one at a time from
 * source instead of from an array, so that the frames of a long animation
 * need not all be bitmaps at once: a recording kept in some smaller form,
 * say, drawn into one bitmap as each frame is asked for.
 * The saver calls source(user, i) first for frame 0 (to learn the size),
 * then for frames 0, 1, ..., frame_count - 1 in that order, and then once
 * more in that order, passing over frames equal to the one before them.
 * It has read a bitmap in full before it asks for the next one, so source
 * may return the same bitmap every time, drawn anew; it never writes to
 * it.  Every bitmap must be of frame 0's size and of a depth that
 * algif_save_animation() takes; the first that is not (or a null one)
 * stops the save with -2, before anything is written.  Unlike with an
 * array, every pixel of each bitmap is read (an array's bitmap is compared
 * byte by byte with the one before it, which a source's may no longer be),
 * which costs about a millisecond a 640 x 480 frame.
 * flags: 0 or any of ALGIF_SAVE_OPAQUE, ALGIF_SAVE_NO_DITHER,
 * ALGIF_SAVE_QUALITY(q) and ALGIF_SAVE_LOSSY(n) or'ed together.  Memory and
 * the other arguments are
 * as for algif_save_animation(), whose results this gives too; -2 also when
 * source is null, flags holds another bit or a quality above 100. */
int algif_save_frames(AL_CONST char *filename, int frame_count,
                      ALGIF_FRAME_SOURCE source, void *user,
                      AL_CONST int *durations, int loop_count, int flags);

/* Writes animation again as small as the animation writer makes it, to
 * show the same pictures for the same times: each frame played as a viewer
 * shows it (algif_render_frame()), on its colours as the file gives them
 * (every colour is a colour here, (255, 0, 255) too, and transparency is
 * what shows nothing), then stored as what changes from what is shown
 * before it, with the disposal, transparency and colour tables that make it
 * smallest; equal frames in a row become one, their delays added.  The loop
 * count is kept.  No colour is ever changed: an animation one of whose
 * frames would have to be reduced (more than 256 colours to draw at once,
 * which only frames played over others with tables of their own can ask)
 * is not written (-2).  The animation is read only (its compositor scratch,
 * saved_area, is used).  flags: 0, or ALGIF_SAVE_LOSSY(n): then each
 * pixel is shown within the bound that says instead of exactly.
 * Returns 0; -1 when the file cannot be opened or written (a plain file
 * then is removed); -2 when nothing was written because animation is null,
 * has no frame, shows a picture of more than ALGIF_MAX_PIXELS or wider or
 * taller than 65535, a frame would need its colours reduced, flags holds
 * another bit, or memory runs out.  The result may be larger than the file the
 * animation was read from: a caller that wants the smaller compares. */
int algif_save_optimized(AL_CONST char *filename, ALGIF_RAW_ANIMATION *animation, int flags);

/* ---- Allegro registration ---------------------------------------------- */

/* Registers the "gif" bitmap file type (load_gif, save_gif) and the datafile
 * object type ALGIF_DAT_GIF (load_object, algif_destroy_raw_animation).  Call
 * once after allegro_init() (or install_allegro()).  A GIF datafile object's
 * data is an ALGIF_RAW_ANIMATION; draw it with algif_render_frame(). */
void algif_init(void);

#ifdef __cplusplus
}
#endif

#endif /* ALGIF_H */
