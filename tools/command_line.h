// command_line.h - the options every tool of the project answers alike.
#pragma once

#include <stdio.h>
#include <string.h>

// --help prints the usage on stdout, --version the program's name and the
// project's version (TOOLS_VERSION, from CMake's project()); either one as
// the first argument is the whole command.  Returns the exit status (0)
// when it answered, -1 when the first argument is neither.
static inline int answer_help_or_version(int argc, char **argv,
                                         const char *program, const char *usage)
{
   if (argc >= 2 && strcmp(argv[1], "--help") == 0) {
      fputs(usage, stdout);
      return 0;
   }
   if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
      printf("%s %s\n", program, TOOLS_VERSION);
      return 0;
   }
   return -1;
}
