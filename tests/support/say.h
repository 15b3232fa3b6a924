// printf into a string: the sentences in which the kit's checks, the fuzz
// harness and the differential check say what went wrong ("" when nothing
// did).  Up to 511 characters.
#pragma once

#include <string>

std::string say(const char *format, ...) __attribute__((format(printf, 1, 2)));
