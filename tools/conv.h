// conv.h - what the files of algif-conv share.  Each file does one job:
//
//    algif_conv.cpp     the options, the usage and main, which runs one
//                       command
//    conv_messages.cpp  every message on stderr
//    conv_pictures.cpp  pictures: what a file shows, loaded as indices or
//                       true colour, and saved to each format; the plain
//                       conversion IN OUT
//    conv_optimize.cpp  GIF to GIF: the copy and --optimize
//    conv_blocks.cpp    GIF to GIF: the comments and applications a file
//                       keeps, dropped when asked, carried into a copy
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
#include <vector>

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

// Says what the GIF read from path lost, one line each, frames counted
// from 0: "PATH: frame 9: missing 3556 pixels of image data" for a frame
// short of data; the frame dropped where the file was cut or went bad;
// the file cut before its trailer; stray bytes passed over (the one thing
// that loses nothing).  Anything but stray bytes then ends with a line
// saying the file is cut or damaged, and makes damaged_input() true.
void say_damage(const char *path, const ALGIF_RAW_ANIMATION *a);

// Has say_damage() met a cut or damaged input?  main's exit status is then
// 1, once the output is written.
bool damaged_input();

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
// against the file's size), after say_damage() of what it lost; else
// null, with nothing left to release.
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

/* ---- Extension blocks (conv_blocks.cpp) -------------------------------- */

// What --no-comments and --no-extensions drop: comments, or every block the
// codec keeps (comments and applications; the loop count stays).
enum { DROP_COMMENTS = 1, DROP_EXTENSIONS = 2 };

// Removes from a the blocks that drop (DROP_ bits) names.  Returns whether
// any was there to remove.
bool drop_blocks(ALGIF_RAW_ANIMATION *a, int drop);

// Puts a's extensions into gif, a GIF that the codec's animation writer
// made from a's frames played (none of a's blocks in it): each block
// before the frame of gif that shows a's frame it stands before, which is
// the frame that absorbed it where the writer merged equal frames, and
// those after a's last frame after gif's.  first_frames[k] is the first of
// a's frames that gif's frame k shows.  Returns false, gif unchanged, when
// gif's frames are not what first_frames says.
bool carry_blocks(std::string &gif, const ALGIF_RAW_ANIMATION *a,
                  const std::vector<int> &first_frames);

// Can save_picture() write path's format, the library it needs loaded?
// Returns 0, or 1 after a message naming path and the library: asked
// before the work, so that nothing is read or played in vain.
int check_writer(const char *path);

/* ---- The commands ------------------------------------------------------ */

// algif-conv IN OUT: converts IN (any kind it reads) to OUT, OUT's format
// by its extension; an animation to a still format keeps the picture its
// last frame shows, and says so.  GIF to GIF drops the blocks drop names
// (DROP_ bits).  (conv_pictures.cpp)
int convert(const char *in, const char *out, int drop);

// GIF to GIF: every frame as it is, and every comment and application
// extension in its place but those drop (DROP_ bits) names; with shrink
// (--optimize) the smallest of the input (unless it holds blocks to drop),
// the frames written again and the frames played and stored anew (when
// they show the same), each with the blocks, then a line on stdout saying
// which was kept.  flags (ALGIF_SAVE_NO_DITHER, a quality) let frames of
// more than 256 colours be reduced in the last, which is then kept by its
// size alone.  (conv_optimize.cpp)
int copy_gif(const char *in, const char *out, bool shrink, int flags, int drop,
             long long most = 0);

// --optimize: copy_gif() with shrink, for a GIF only; with most (0: no
// limit), the copy with the least lossy level that fits in most bytes, or
// nothing written and 1 after a message saying the smallest reached.
// (conv_optimize.cpp)
int optimize(const char *in, const char *out, int flags, int drop, long long most);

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
