// conv_messages.cpp - how algif-conv says what went wrong: every message
// on stderr, through the kit's complain() (program_kit.h), named for the
// program, and what a cut or damaged GIF lost.  It may use the kit,
// picture_files.h (what a file's first bytes say it is) and the codec's
// records (algif.h); documented in conv.h.

#include "conv.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

void say(const std::string &what)
{
   complain(program, what);
}

int failed(const std::string &what)
{
   say(what);
   return exit_file_failed;
}

int fail_to_read(const char *path, const std::string &why)
{
   FILE *f = fopen(path, "rb");
   if (!f || why.empty()) {
      if (f)
         fclose(f);
      std::string what = std::string("a ") + kind_name(sniff_picture(path));
      return cannot_read(program, path, what.c_str());
   }
   fclose(f);
   return failed(std::string("cannot read ") + path + ": " + why);
}

int fail_to_write(const char *path)
{
   int saved = errno;
   return failed(std::string("cannot write ") + path +
                 (saved ? std::string(": ") + strerror(saved) : ""));
}

namespace {

bool input_was_damaged = false;

}  // namespace

void say_damage(const char *path, const ALGIF_RAW_ANIMATION *a)
{
   const std::string in = std::string(path) + ": ";
   for (int i = 0; i < a->frame_count; i++)
      if (a->frames[i].missing_pixels > 0)
         say(in + "frame " + std::to_string(i) + ": missing " +
             std::to_string(a->frames[i].missing_pixels) + " pixels of image data");
   const int d = a->damage;
   const std::string next = in + "frame " + std::to_string(a->frame_count) + ": ";
   if ((d & ALGIF_DAMAGE_DROPPED) && (d & ALGIF_DAMAGE_CUT))
      say(next + "the file ends inside it; left out");
   else if (d & ALGIF_DAMAGE_DROPPED)
      say(next + (d & ALGIF_DAMAGE_INVALID ? "its image data is invalid"
                                           : "its image is over the limits") +
          "; left out, with all after it");
   else if (d & ALGIF_DAMAGE_INVALID)
      say(in + "frame " + std::to_string(a->frame_count - 1) +
          ": its image data is invalid; nothing after it was read");
   else if (d & ALGIF_DAMAGE_CUT)
      say(in + "the file ends before its trailer");
   if (d & ALGIF_DAMAGE_STRAY_BYTES)
      say(in + "bytes between blocks that start no block were passed over");
   if (d & ~ALGIF_DAMAGE_STRAY_BYTES) {
      say(in + "the file is cut or damaged: what arrived is kept, and the exit status is 1");
      input_was_damaged = true;
   }
}

bool damaged_input()
{
   return input_was_damaged;
}
