// algif-conv - converts pictures to and from GIF, and makes GIFs smaller.
//
//    algif-conv [--no-comments] [--no-extensions] IN OUT
//                                 converts IN to OUT, OUT's format by its
//                                 extension, IN's by its first bytes
//    algif-conv --optimize IN.gif OUT.gif
//                                 writes IN again as small as it can
//    algif-conv --frames DIR [--format EXT] IN
//                                 writes every frame of IN as
//                                 DIR/frame_NNN.EXT and lists each file with
//                                 its delay
//    algif-conv --animate OUT.gif [--delay N] [--loop N] [--delays FILE] FRAME...
//                                 joins pictures into an animated GIF
//    algif-conv --help | --version
//
// Reads GIF, PNG, JPEG, BMP, TGA, PCX and LBM (picture_files.h), writes
// GIF, PNG, BMP, PCX and TGA.  GIFs are read and written through the codec's
// raw animations, so that a GIF copied keeps every frame as it is and a
// paletted picture keeps its indices and 8-bit colours.  Runs without a
// display.
//
// Exit status: 0 done, 1 a file could not be read or written, or a GIF
// read was cut or damaged (what arrived is written, and stderr says what
// was lost), 2 bad arguments.  Every file is written under a temporary name beside it and
// renamed into place once whole (program_kit.h): a failed write, even onto the
// input, leaves what was there.
//
// This file holds the options, the usage and main, which runs one command;
// the commands do their jobs in the files that conv.h lists.

#include "command_line.h"
#include "conv.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

const char usage[] =
   "usage: algif-conv [--no-comments] [--no-extensions] IN OUT\n"
   "       algif-conv --optimize [--lossy[=N]] [--max-size BYTES] [--quality N] [--no-dither]\n"
   "                  [--no-comments] [--no-extensions] IN.gif OUT.gif   (or -O)\n"
   "       algif-conv --frames DIR [--format EXT] IN.gif\n"
   "       algif-conv --animate OUT.gif [--delay N] [--loop N] [--delays FILE]\n"
   "                  [--lossy[=N]] [--quality N] [--no-dither] FRAME...\n"
   "       algif-conv --help | --version\n"
   "Converts IN to OUT, OUT's format by its extension; a GIF to a GIF keeps\n"
   "every frame, an animation to another format keeps the picture its last\n"
   "frame shows.  --optimize (-O) writes a GIF again as small as it can,\n"
   "every frame, delay and colour kept, never larger than it was; with\n"
   "--lossy[=N] (1..255, default 20) a pixel may take a colour that looks\n"
   "near its own, within N/1250 in OKLab, less in flat areas, more in busy\n"
   "ones (80 to 120 give files about as large as gifsicle's --lossy=80).\n"
   "--max-size BYTES (K, M): the least lossy file that fits, every frame and\n"
   "delay kept; when none fits, nothing is written and the exit status is 1.\n"
   "--frames writes every\n"
   "frame of an animation as DIR/frame_NNN.EXT (EXT bmp by default, or png,\n"
   "tga, pcx) and lists each file with its delay.  --animate joins pictures\n"
   "of one size into an animation.  --delay: every frame's delay in\n"
   "hundredths of a second (default 10); --delays: a listing as --frames\n"
   "prints it, one line per FRAME; --loop: 0 forever (default), N more\n"
   "times, -1 once.  Frames of more than 256 colours are reduced, dithered:\n"
   "--quality 1..100 (default 90) trades their picture for size and\n"
   "--no-dither leaves flat patches; with either, --optimize may keep such a\n"
   "reduced copy when it is smaller (without them it keeps every pixel).\n"
   "GIF to GIF keeps comments and application extensions (XMP, ICC profiles)\n"
   "in their places: --no-comments drops the comments, --no-extensions all of\n"
   "them (the loop count stays).  A cut or damaged GIF gives what arrived,\n"
   "says on stderr which frame lost how many pixels (frames counted from 0),\n"
   "and the exit status is 1.\n"
   "IN, FRAME: GIF PNG JPEG BMP TGA PCX LBM   OUT: .gif .png .bmp .pcx .tga\n";

const char *const frame_formats[] = {"bmp", "png", "pcx", "tga", nullptr};

// Takes --quality N, --no-dither or --lossy[=N] at argv[*i] into *flags,
// moving *i past it: 1 when taken, 0 when argv[*i] is none of them, 2 (the
// exit status) when it is wrong.
int take_reduction_option(int argc, char **argv, int *i, int *flags)
{
   if (strncmp(argv[*i], "--lossy", 7) == 0 && (argv[*i][7] == '\0' || argv[*i][7] == '=')) {
      int lossy = 20;
      if (argv[*i][7] == '=' && !parse_number(argv[*i] + 8, 1, 255, &lossy))
         return bad_arguments("--lossy wants 1..255, not ", argv[*i] + 8);
      *flags = (*flags & ~ALGIF_SAVE_LOSSY_MASK) | ALGIF_SAVE_LOSSY(lossy);
      *i += 1;
      return 1;
   }
   if (strcmp(argv[*i], "--no-dither") == 0) {
      *flags |= ALGIF_SAVE_NO_DITHER;
      *i += 1;
      return 1;
   }
   if (strcmp(argv[*i], "--quality") != 0)
      return 0;
   int quality;
   if (*i + 1 >= argc || !parse_number(argv[*i + 1], 1, 100, &quality))
      return bad_arguments("--quality wants 1..100, not ", *i + 1 < argc ? argv[*i + 1] : "");
   *flags = (*flags & ~ALGIF_SAVE_QUALITY_MASK) | ALGIF_SAVE_QUALITY(quality);
   *i += 2;
   return 1;
}

// Takes --no-comments and --no-extensions out of argv (which stays
// null-terminated) into *drop (DROP_ bits); returns the new argc.
int take_block_options(int argc, char **argv, int *drop)
{
   int kept = 1;
   for (int i = 1; i < argc; i++) {
      if (strcmp(argv[i], "--no-comments") == 0)
         *drop |= DROP_COMMENTS;
      else if (strcmp(argv[i], "--no-extensions") == 0)
         *drop |= DROP_EXTENSIONS;
      else
         argv[kept++] = argv[i];
   }
   argv[kept] = nullptr;
   return kept;
}

// A size in bytes, with K (1024) or M (1048576) after it or not, at
// least 1: true with *bytes set.
bool parse_size(const char *text, long long *bytes)
{
   std::string number = text;
   long long unit = 1;
   if (!number.empty() && (number.back() == 'K' || number.back() == 'k'))
      unit = 1024;
   else if (!number.empty() && (number.back() == 'M' || number.back() == 'm'))
      unit = 1024 * 1024;
   if (unit > 1)
      number.pop_back();
   int n;
   if (!parse_number(number.c_str(), 1, 1 << 30, &n))
      return false;
   *bytes = n * unit;
   return true;
}

// --animate OUT.gif [--delay N] [--loop N] [--delays FILE] [--quality N]
// [--no-dither] FRAME...: the options read, the frames joined.
int animate(int argc, char **argv)
{
   if (argc < 3 || argv[2][0] == '-')
      return bad_arguments("--animate wants OUT.gif first", "");
   const char *out = argv[2];
   if (!has_extension(out, gif_only))
      return bad_arguments("--animate writes GIF files only: ", out);
   int delay = ALGIF_DEFAULT_DURATION, loop = 0;
   const char *listing = nullptr;
   int flags = 0;
   int i = 3;
   while (i < argc && argv[i][0] == '-' && argv[i][1] == '-') {
      int taken = take_reduction_option(argc, argv, &i, &flags);
      if (taken == 1)
         continue;
      if (taken != 0)
         return taken;
      const char *option = argv[i], *value = i + 1 < argc ? argv[i + 1] : nullptr;
      i += 2;
      if (!value)
         return bad_arguments("a value is missing after ", option);
      if (strcmp(option, "--delay") == 0) {
         if (!parse_number(value, 0, 0xFFFF, &delay))
            return bad_arguments("--delay wants 0..65535 hundredths, not ", value);
      } else if (strcmp(option, "--loop") == 0) {
         if (!parse_number(value, -1, 0xFFFF, &loop))
            return bad_arguments("--loop wants -1..65535, not ", value);
      } else if (strcmp(option, "--delays") == 0) {
         listing = value;
      } else {
         return bad_arguments("unknown option ", option);
      }
   }
   char **names = argv + i;
   int count = argc - i;
   if (count < 1)
      return bad_arguments("--animate wants at least one FRAME", "");
   return join_frames(out, names, count, delay, listing, loop, flags);
}

}  // namespace

int bad_arguments(const char *why, const char *what)
{
   return bad_usage(program, std::string(why) + what, usage);
}

int main(int argc, char **argv)
{
   int answered = answer_help_or_version(argc, argv, program, usage);
   if (answered >= 0)
      return answered;
   int drop = 0;
   argc = take_block_options(argc, argv, &drop);
   const char *command = argc >= 2 ? argv[1] : "";
   bool frames = strcmp(command, "--frames") == 0;
   bool join = strcmp(command, "--animate") == 0;
   bool shrink = strcmp(command, "--optimize") == 0 || strcmp(command, "-O") == 0;
   const char *format = "bmp";
   if (!frames && !join && !shrink && command[0] == '-')
      return bad_arguments("unknown option ", command);
   if (drop && (frames || join))
      return bad_arguments("--no-comments and --no-extensions are for GIF to GIF, not ",
                           command);
   if (frames && argc == 6 && strcmp(argv[3], "--format") == 0) {
      format = argv[4];
      if (!has_extension((std::string("x.") + format).c_str(), frame_formats) || !*format)
         return bad_arguments("--format wants bmp, png, tga or pcx, not ", format);
      argv[3] = argv[5];
      argc = 4;
   }
   int flags = 0;
   long long most = 0;   // --max-size, 0: none
   if (shrink) {
      // --optimize [--quality N] [--no-dither] [--max-size BYTES] IN OUT:
      // the options move out of the way of the two names.
      int i = 2;
      for (int taken = 1; i < argc && taken;) {
         if (strcmp(argv[i], "--max-size") == 0) {
            if (i + 1 >= argc || !parse_size(argv[i + 1], &most))
               return bad_arguments("--max-size wants bytes (K and M allowed), not ",
                                    i + 1 < argc ? argv[i + 1] : "");
            i += 2;
            continue;
         }
         taken = take_reduction_option(argc, argv, &i, &flags);
         if (taken > 1)
            return taken;
      }
      argv[2] = i < argc ? argv[i] : argv[2];
      argv[3] = i + 1 < argc ? argv[i + 1] : argv[3];
      argc = argc - (i - 2);
   }
   if (!join && (frames || shrink ? argc != 4 : argc != 3))
      return bad_arguments("wrong number of arguments", "");
   if (shrink && !has_extension(argv[3], gif_only))
      return bad_arguments("--optimize writes GIF files only: ", argv[3]);

   // Memory bitmaps and files only: no display needed.
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return failed(std::string("cannot start Allegro: ") + allegro_error);
   algif_init();

   int status = join     ? animate(argc, argv)
                : frames ? write_frames(argv[2], format, argv[3])
                : shrink ? optimize(argv[2], argv[3], flags, drop, most)
                         : convert(argv[1], argv[2], drop);
   fflush(stdout);
   // A cut or damaged input still gave its output; a script learns of it here.
   return status == 0 && damaged_input() ? exit_file_failed : status;
}
END_OF_MAIN()
