// conv_messages.cpp - how algif-conv says what went wrong: every message
// on stderr, through the kit's complain() (program_kit.h), named for the
// program.  It may use the kit and picture_files.h (what a file's first
// bytes say it is); documented in conv.h.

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
