// conv.h - what the files of algif-conv share.  Each file does one job:
//
//    algif_conv.cpp     the options, the usage and main, which runs one
//                       command
//    conv_messages.cpp  every message on stderr
//    conv_pictures.cpp  pictures: what a file shows, loaded as indices or
//                       true colour, and saved to each format; the plain
//                       conversion IN OUT
//    conv_optimize.cpp  GIF to GIF: the copy and --optimize
//    conv_frames.cpp    --frames (an animation split into pictures) and
//                       --animate (pictures joined into one)
//
// The commands return the exit status (program_kit.h: 0 done, 1 a file
// could not be read or written, 2 bad arguments), after a message when it
// is not 0; a helper that returns a status has already said why.  Every
// bitmap and raw animation a function returns, and every picture's bitmap
// it fills, belongs to the caller; arguments are only read.
#pragma once

#include "algif.h"
#include "picture_files.h"
#include "program_kit.h"

#include <string>

inline constexpr char program[] = "algif-conv";

/* ---- Messages (conv_messages.cpp; bad_arguments in algif_conv.cpp) ---- */

// Prints "algif-conv: what" on stderr through the kit's complain(), the
// one way every message of algif-conv takes (the kit's cannot_read() and
// bad_usage(), which the functions below call, take it too).
void say(const std::string &what);

// say(what); returns 1, the status of a file that could not be read or
// written (or of memory that ran out on the way).
int failed(const std::string &what);

// Names the file and says why it cannot be read: missing, unreadable, or
// when why is empty, not a picture of the kind its first bytes say.
// Returns 1.
int fail_to_read(const char *path, const std::string &why = "");

// "cannot write PATH", with errno's reason when it is set (the caller
// clears errno before the write).  Returns 1.
int fail_to_write(const char *path);

// "algif-conv: " why what, then the usage.  Returns 2.
int bad_arguments(const char *why, const char *what);

// The number in text, when it is a whole one within low..high; the
// callers' messages say what is wanted.
inline bool parse_number(const char *text, int low, int high, int *out)
{
   std::string why;
   return parse_int(text, low, high, out, &why);
}

/* ---- Pictures (conv_pictures.cpp) -------------------------------------- */

// Does path's extension, in any case, name one of list (null-terminated)?
bool has_extension(const char *path, const char *const *list);

// {"gif", null}: a GIF's extension, for has_extension().
extern const char *const gif_only[];

// The raw animation of the GIF at path when it holds a frame and the
// picture it shows fits what the file pays for (algif_shown_size_fits,
// against the file's size), else null, with nothing left to release.
ALGIF_RAW_ANIMATION *load_gif_to_play(const char *path);

// A new 32-bit bitmap of the size that a shows, or null when memory runs
// out.  The caller sets the colour depth to 32 before playing onto it.
BITMAP *make_screen(const ALGIF_RAW_ANIMATION *a);

// Loads what `in` shows into p: a one-palette GIF as indices, any other
// GIF at 32 bits (masked), another picture as load_still() has it.  Sets
// *frames to the number of frames (1 but for a GIF).  Returns 0, or the
// exit status after a message.
int load_picture(const char *in, picture &p, int *frames);

// A copy of p at 32 bits, the mask colour where it shows nothing, or null
// when memory runs out.
BITMAP *true_colour(const picture &p);

// Writes p to path in the format path's extension names (GIF, PNG, BMP,
// PCX or TGA), as exactly as that format holds it.  Returns 0, or
// non-zero when the file could not be written.
int save_picture(const char *path, const picture &p);

// Can save_picture() write path's format, the library it needs loaded?
// Returns 0, or 1 after a message naming path and the library: asked
// before the work, so that nothing is read or played in vain.
int check_writer(const char *path);

/* ---- The commands ------------------------------------------------------ */

// algif-conv IN OUT: converts IN (any kind it reads) to OUT, OUT's format
// by its extension; an animation to a still format keeps the picture its
// last frame shows, and says so.  (conv_pictures.cpp)
int convert(const char *in, const char *out);

// GIF to GIF: every frame as it is; with shrink (--optimize) the smallest
// of the input, the frames written again and the frames played and stored
// anew (when they show the same), then a line on stdout saying which was
// kept.  flags (ALGIF_SAVE_NO_DITHER, a quality) let frames of more than
// 256 colours be reduced in the last, which is then kept by its size
// alone.  (conv_optimize.cpp)
int copy_gif(const char *in, const char *out, bool shrink, int flags);

// --optimize: copy_gif() with shrink, for a GIF only.  (conv_optimize.cpp)
int optimize(const char *in, const char *out, int flags);

// --frames DIR [--format EXT] IN: writes every frame of the GIF in as
// DIR/frame_NNN.EXT (DIR made if missing) and lists each file with its
// delay on stdout.  (conv_frames.cpp)
int write_frames(const char *dir, const char *format, const char *in);

// --animate: joins the count pictures of names, all of one size, into the
// GIF out, every frame lasting delay or, when listing is not null, as that
// listing (what --frames prints) says; loop and flags as
// algif_save_animation_ex() takes them.  (conv_frames.cpp)
int join_frames(const char *out, char **names, int count, int delay, const char *listing,
                int loop, int flags);
