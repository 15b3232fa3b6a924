// program_kit.h - what the game and the tools share (beside the tools' own
// command_line.h): messages on stderr, numbers read with every mistake
// refused, and files written so that a crash or a full disk never leaves
// half a file under the real name.  Nothing here depends on Allegro or the
// codec; the enlarging copy that the game and the viewer share lies beside
// it (frame_scale.h).
//
// Exit statuses, the same in every tool: 0 done, 1 a file could not be
// read or written, 2 bad usage.
#pragma once

#include <functional>
#include <string>

const int exit_file_failed = 1;
const int exit_bad_usage = 2;

/* ---- Messages ----------------------------------------------------------- */

// Prints "PROGRAM: what" and a newline on stderr.
void complain(const char *program, const std::string &what);

// complain, then exit with status 1: for build tools, where every failure
// ends the run.
[[noreturn]] void die(const char *program, const std::string &what);

// Bad usage: "PROGRAM: what", then usage (which ends in a newline) on
// stderr.  Returns 2, the status to exit with.
int bad_usage(const char *program, const std::string &what, const char *usage);

// A file that could not be read: says why, naming it, and returns 1.  When
// the file cannot be opened the reason is the system's (missing, no
// permission); when it can, it is not what (say "a .gif picture").
int cannot_read(const char *program, const char *path, const char *what);

/* ---- Numbers ------------------------------------------------------------ */

// Reads text as a whole decimal number within low..high.  Returns true and
// sets *out, or returns false with *why saying what is wrong with it
// ("empty", "not a number", "'x' after the number", "out of range
// 0..255"), for a message that names the field and quotes the text: "bad
// size '10x': 'x' after the number".  Leading spaces and a sign are
// allowed, as strtol allows them; trailing ones are not.
bool parse_int(const char *text, int low, int high, int *out, std::string *why);

/* ---- Files written whole ------------------------------------------------ */

// The promise: a crash of the program or of the machine, or a full disk,
// never leaves half a file under the real name and never loses what was
// there (the input itself, when a tool writes over it).  What keeps it:
//  - The temporary file is synced (fsync) before it takes the name.
//    Otherwise, after a crash, the name may stand over blocks never
//    written, the file empty or cut short: on every file system for a new
//    name, and for a replaced file on all but those that flush it by
//    themselves (ext4 by default).  And a write error that only the flush
//    meets (a full network or thin-provisioned disk) would go unseen.  It
//    costs about 0.4 ms a file on the development machine's disk, and
//    stays.
//  - The folder is not synced after the rename.  That would only make the
//    new name itself last through a crash in the moments after the
//    program ends (file systems commit it within seconds); without it such
//    a crash leaves the old file, or for a new name none, whole, as
//    promised, at worst with the hidden temporary file beside it.
//    Syncing it cost another 0.35 ms a file, as much as the rest of a
//    small GIF's conversion after the program's start
//    (docs/algif-conv.md).

// Writes the file at temp_path, which exists, empty, when it is called.
// Returns 0 on success; anything else is a failure, passed back as it is
// (errno, when the writer leaves it set, says why).  The temporary name
// keeps the real name's extension, so that writers that choose the format
// by the name (Allegro's save_bitmap) write the right one.
typedef std::function<int(const char *temp_path)> file_writer;

// Writes path by way of a temporary file in path's folder (a hidden name
// beside it), synced to the disk, then renamed over path: readers, and a
// machine started again after a crash, see the old file or the whole new
// one, never a part.  A file path replaces keeps that file's permissions.
// On failure the temporary file is removed and path is left as it was.
// Returns 0, without waiting for the new name to reach the disk (above);
// the writer's non-zero result; or -1 when the kit's own steps failed
// (making the temporary file, syncing, renaming), errno saying why.  A
// symbolic link at path is replaced, not written through.
int write_replacing(const std::string &path, const file_writer &write);

// Names the n-th choice of name (n = 1, 2, ...) for write_new.
typedef std::function<std::string(int n)> file_namer;

// Writes a new file under the first of name(1), name(2), ... that does not
// exist, never touching one that does, even when another process or thread
// takes names from the same list at the same moment: the whole file,
// written and synced under a temporary name, is linked to the name (link()
// fails rather than overwrite); where the file system has no links, the
// name is claimed with O_EXCL first and the file renamed onto the claim.
// Sets *placed to the name it took.  Results as write_replacing; a folder
// in which 10000 names are taken gives -1 with errno EEXIST.
int write_new(const file_namer &name, const file_writer &write, std::string *placed);
