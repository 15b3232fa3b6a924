// Files for the tests that are about files (names, folders that are not
// there, a full disk) and for reading what tools wrote; a test about bytes
// uses memory_packfile.h instead.
#pragma once

#include "bytes.h"

#include <string>
#include <vector>

// A path in this process's temporary folder (in /dev/shm when there is one,
// so that writing costs no disk; the folder and what is left in it are
// removed when the process exits) where no file exists: a file of that name
// from before is removed.
std::string fresh_temp_path(const std::string &name);

// Writes data to fresh_temp_path(name) and returns the path.
std::string write_temp_file(const std::string &name, const bytes &data);

bool file_exists(const std::string &path);

// The whole file; empty when it cannot be read.
bytes read_file(const std::string &path);

// Regular files in dir (files_in) or anywhere under it (files_under),
// sorted, whose names end in suffix ("" for all); folders named build* and
// .git are passed over.
std::vector<std::string> files_in(const std::string &dir, const std::string &suffix);
std::vector<std::string> files_under(const std::string &dir, const std::string &suffix);
