/*
 * Keeps one temporary folder per process, made on first use and deleted with its contents at exit,
 * and builds the file helpers on it: fresh paths, whole-file writes and reads, and sorted listings
 * of files by name suffix, flat or recursive.
 */
#include "files.h"

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Empty until temp_folder() first runs; after that, the path mkdtemp() made, which stays fixed for
// the rest of the process.
std::string folder;

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
   return remove(path);
}

void remove_folder()
{
   // FTW_DEPTH visits a folder's contents before the folder itself, so remove() finds each folder
   // already empty; FTW_PHYS removes links instead of following them.
   nftw(folder.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

const std::string &temp_folder()
{
   if (folder.empty()) {
      // /dev/shm is used only when this process can write there; otherwise /tmp is used.
      std::string templ = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
      templ += "/algif_test_XXXXXX";
      // mkdtemp() replaces the XXXXXX in place, which is why the string's own buffer is passed;
      // with no folder no helper can work, so failure aborts.
      if (!mkdtemp(&templ[0]))
         abort();
      folder = templ;
      // This runs once, because folder is no longer empty afterwards.
      atexit(remove_folder);
   }
   return folder;
}

std::vector<std::string> list(const std::string &dir, const std::string &suffix,
                              bool recursive)
{
   std::vector<std::string> found;
   DIR *d = opendir(dir.c_str());
   if (!d)
      return found;
   while (struct dirent *e = readdir(d)) {
      std::string name = e->d_name;
      // rfind(..., 0) == 0 is a prefix test, so any entry starting with "build" is skipped,
      // whether it is a file or a folder.
      if (name == "." || name == ".." || name == ".git" || name.rfind("build", 0) == 0)
         continue;
      std::string path = dir + "/" + name;
      struct stat st;
      // stat() follows links, so a link to a folder is descended into; an entry that cannot be
      // stat'ed is skipped.
      if (stat(path.c_str(), &st) != 0)
         continue;
      if (S_ISDIR(st.st_mode) && recursive) {
         std::vector<std::string> more = list(path, suffix, true);
         found.insert(found.end(), more.begin(), more.end());
      }
      else if (S_ISREG(st.st_mode) && name.size() >= suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
         found.push_back(path);
      }
   }
   closedir(d);
   // readdir() gives no set order, so each level is sorted; the list returned at the top is
   // ordered by full path.
   std::sort(found.begin(), found.end());
   return found;
}

}  // namespace

std::string fresh_temp_path(const std::string &name)
{
   std::string path = temp_folder() + "/" + name;
   // Any error, such as no file by that name, is ignored.
   remove(path.c_str());
   return path;
}

std::string write_temp_file(const std::string &name, const bytes &data)
{
   std::string path = fresh_temp_path(name);
   FILE *f = fopen(path.c_str(), "wb");
   if (!f || (!data.empty() && fwrite(data.data(), 1, data.size(), f) != data.size()))
      abort();
   fclose(f);
   return path;
}

bool file_exists(const std::string &path)
{
   return access(path.c_str(), F_OK) == 0;
}

bytes read_file(const std::string &path)
{
   bytes out;
   FILE *f = fopen(path.c_str(), "rb");
   if (!f)
      return out;
   // Reads in 64 KiB pieces until fread() returns 0, which happens at end of file and on error
   // alike.
   uint8_t piece[65536];
   size_t n;
   while ((n = fread(piece, 1, sizeof piece, f)) > 0)
      out.insert(out.end(), piece, piece + n);
   fclose(f);
   return out;
}

std::vector<std::string> files_in(const std::string &dir, const std::string &suffix)
{
   return list(dir, suffix, false);
}

std::vector<std::string> files_under(const std::string &dir, const std::string &suffix)
{
   return list(dir, suffix, true);
}
