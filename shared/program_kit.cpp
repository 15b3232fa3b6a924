// program_kit.cpp - documented in program_kit.h.
#include "program_kit.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

/* ---- Messages ----------------------------------------------------------- */

void complain(const char *program, const std::string &what)
{
   fprintf(stderr, "%s: %s\n", program, what.c_str());
}

void die(const char *program, const std::string &what)
{
   complain(program, what);
   exit(exit_file_failed);
}

int bad_usage(const char *program, const std::string &what, const char *usage)
{
   complain(program, what);
   fputs(usage, stderr);
   return exit_bad_usage;
}

int cannot_read(const char *program, const char *path, const char *what)
{
   FILE *f = fopen(path, "rb");
   if (!f) {
      complain(program, std::string("cannot open ") + path + ": " + strerror(errno));
   } else {
      fclose(f);
      complain(program, std::string(path) + " is not " + what + " that can be read");
   }
   return exit_file_failed;
}

/* ---- Numbers ------------------------------------------------------------ */

bool parse_int(const char *text, int low, int high, int *out, std::string *why)
{
   if (*text == '\0') {
      *why = "empty";
      return false;
   }
   char *end;
   errno = 0;
   long n = strtol(text, &end, 10);
   if (end == text) {
      *why = "not a number";
      return false;
   }
   if (*end != '\0') {
      *why = std::string("'") + end + "' after the number";
      return false;
   }
   if (errno == ERANGE || n < low || n > high) {
      *why = "out of range " + std::to_string(low) + ".." + std::to_string(high);
      return false;
   }
   *out = (int)n;
   return true;
}

/* ---- Files written whole ------------------------------------------------ */

namespace {

/* Makes an empty file under a name of its own beside path,
 * FOLDER/.NAME.PID-N.EXT, keeping path's extension; returns false with
 * errno set when none can be made.  O_EXCL makes the name ours alone; mode
 * 0666 lets the umask decide, as for any new file. */
bool make_temp(const std::string &path, std::string *temp)
{
   static std::atomic<unsigned> counter;
   size_t slash = path.rfind('/');
   std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
   std::string name = path.substr(folder.size());
   size_t dot = name.rfind('.');
   std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
   std::string ext = stem.size() == name.size() ? "" : name.substr(dot);
   for (int tries = 0; tries < 100; tries++) {
      *temp = folder + "." + stem + "." + std::to_string((long)getpid()) + "-" +
              std::to_string(counter++) + ext;
      int fd = open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
         close(fd);
         return true;
      }
      if (errno != EEXIST)
         return false;
   }
   return false;
}

/* Syncs the file at path to the disk: what keeps a crash from showing the
 * new name over blocks never written (program_kit.h). */
bool sync_file(const std::string &path)
{
   int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
   if (fd < 0)
      return false;
   bool synced = fsync(fd) == 0;
   int error = errno;
   close(fd);
   errno = error;
   return synced;
}

/* Removes temp, keeping errno for the caller's message. */
int give_up(const std::string &temp, int result)
{
   int error = errno;
   unlink(temp.c_str());
   errno = error;
   return result;
}

/* Makes the temporary file beside first_name and has write fill it, synced
 * to the disk.  Returns 0, or the failure after removing the file. */
int write_temp(const std::string &first_name, const file_writer &write, std::string *temp)
{
   if (!make_temp(first_name, temp))
      return -1;
   errno = 0;
   int result = write(temp->c_str());
   if (result != 0)
      return give_up(*temp, result);
   if (!sync_file(*temp))
      return give_up(*temp, -1);
   return 0;
}

}  // namespace

int write_replacing(const std::string &path, const file_writer &write)
{
   std::string temp;
   int result = write_temp(path, write, &temp);
   if (result != 0)
      return result;
   struct stat old;
   if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
      chmod(temp.c_str(), old.st_mode & 07777);
   if (rename(temp.c_str(), path.c_str()) != 0)
      return give_up(temp, -1);
   return 0;
}

int write_new(const file_namer &name, const file_writer &write, std::string *placed)
{
   std::string temp;
   int result = write_temp(name(1), write, &temp);
   if (result != 0)
      return result;
   bool can_link = true;
   for (int n = 1; n <= 10000; n++) {
      std::string path = name(n);
      if (can_link && link(temp.c_str(), path.c_str()) == 0) {
         unlink(temp.c_str());
         *placed = path;
         return 0;
      }
      if (can_link && errno == EEXIST)
         continue;
      // No links here (a FAT stick, some network file systems): claim the
      // name, then put the whole file in the claim's place.
      can_link = false;
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST)
         continue;
      if (fd < 0)
         return give_up(temp, -1);
      close(fd);
      if (rename(temp.c_str(), path.c_str()) != 0) {
         int error = errno;
         unlink(path.c_str());
         errno = error;
         return give_up(temp, -1);
      }
      *placed = path;
      return 0;
   }
   errno = EEXIST;
   return give_up(temp, -1);
}
