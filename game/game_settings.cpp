/*
 * game_settings.cpp - the settings file and the pictures folder
 * (game_settings.h says what and why).
 */
#include "game_settings.h"

#include "program_kit.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Reads and writes the small "name = value" settings file under the config home, and picks the
// pictures folder. read_settings resets *s to defaults, loads the file with read_small_file
// (bounded, non-blocking, regular files only), rejects control bytes and blank text, then parses
// the trimmed lines with read_line into a separate game_settings. That copy reaches *s only when
// every line passes. write_settings builds the text, makes the parent folders and leaves the file
// swap to write_replacing. desktop_pictures_folder tries the environment, then user-dirs.dirs,
// then ~/Pictures, home and ".".
std::string env(const char *name)
{
   const char *value = getenv(name);
   // An unset variable and an empty one both give "", so callers cannot tell them apart.
   return value ? value : "";
}

/* $XDG_CONFIG_HOME, which the base directory rules say to ignore unless it
 * is absolute, else ~/.config; empty without a home. */
std::string config_home(void)
{
   std::string xdg = env("XDG_CONFIG_HOME");
   if (!xdg.empty() && xdg[0] == '/')
      return xdg;
   std::string home = env("HOME");
   return home.empty() ? "" : home + "/.config";
}

bool is_folder(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string trimmed(const std::string &s)
{
   size_t a = s.find_first_not_of(" \t\r\n");
   size_t b = s.find_last_not_of(" \t\r\n");
   // For all-blank text a is npos; otherwise b >= a, so b - a + 1 is the kept length: " ab \r"
   // gives "ab".
   return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

/* The lines of text, each without its spaces at either end. */
std::vector<std::string> trimmed_lines(const std::string &text)
{
   std::vector<std::string> lines;
   // A final newline adds no empty line, because at then equals text.size(): "a\nb\n" gives two
   // lines, while "a\n\nb" gives "a", "" and "b".
   for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos)
         end = text.size();
      lines.push_back(trimmed(text.substr(at, end - at)));
      at = end + 1;
   }
   return lines;
}

/* The whole file, at most max_settings_bytes of it; false with *why.  The
 * file is opened without blocking, so that a pipe in its place cannot hang
 * the start. */
bool read_small_file(const std::string &path, std::string *text, std::string *why)
{
   int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0) {
      *why = strerror(errno);
      return false;
   }
   struct stat st;
   bool ok = false;
   if (fstat(fd, &st) != 0)
      *why = strerror(errno);
   else if (S_ISDIR(st.st_mode))
      *why = strerror(EISDIR);
   else if (!S_ISREG(st.st_mode))
      *why = "not a regular file";
   else if (st.st_size > max_settings_bytes)
      *why = "larger than " + std::to_string(max_settings_bytes) + " bytes";
   else {
      // One byte more than the limit, so a file that grew past it after fstat reads more than
      // max_settings_bytes and is caught below.
      char buffer[max_settings_bytes + 1];
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0)
         *why = strerror(errno);
      else if (n > max_settings_bytes)   /* it grew since fstat */
         *why = "larger than " + std::to_string(max_settings_bytes) + " bytes";
      else {
         text->assign(buffer, (size_t)n);
         ok = true;
      }
   }
   close(fd);
   return ok;
}

/* One "name = value" line into *s; false with *why. */
bool read_line(const std::string &line, game_settings *s, std::string *why)
{
   // Only the first '=' splits, so a value may hold '=': "record-dir = /a=b" keeps "/a=b".
   size_t eq = line.find('=');
   if (eq == std::string::npos) {
      *why = "no '=' in '" + line.substr(0, 40) + "'";
      return false;
   }
   std::string name = trimmed(line.substr(0, eq)), value = trimmed(line.substr(eq + 1));
   if (name == "scale") {
      std::string bad;
      // Zero is accepted and means the largest scale that fits.
      if (!parse_int(value.c_str(), 0, max_scale, &s->scale, &bad)) {
         *why = "scale '" + value.substr(0, 40) + "': " + bad;
         return false;
      }
   } else if (name == "mute") {
      if (value != "yes" && value != "no") {
         *why = "mute '" + value.substr(0, 40) + "': want yes or no";
         return false;
      }
      s->mute = value == "yes";
   } else if (name == "record-dir") {
      // Taken as written, even when empty; it is not checked to be a folder.
      s->record_dir = value;
   } else {
      *why = "unknown setting '" + name.substr(0, 40) + "'";
      return false;
   }
   return true;
}

}  // namespace

std::string settings_path(void)
{
   std::string home = config_home();
   return home.empty() ? "" : home + "/pipkoro-fast-fly/settings";
}

bool read_settings(const std::string &path, game_settings *s, std::string *why)
{
   *s = game_settings();
   if (path.empty()) {
      *why = "no home folder to keep settings in";
      return false;
   }
   std::string text;
   if (!read_small_file(path, &text, why))
      return false;
   // Bytes are unsigned, so UTF-8 bytes pass; any other control byte, NUL included, rejects the
   // whole file.
   for (unsigned char c : text)
      if (c < 0x20 && c != '\n' && c != '\t' && c != '\r') {
         *why = "not a text file";
         return false;
      }
   if (trimmed(text).empty()) {
      *why = "empty";
      return false;
   }
   // Parsing into its own struct leaves *s at the defaults when a later line fails; a repeated
   // name keeps its last value.
   game_settings read;
   std::vector<std::string> lines = trimmed_lines(text);
   for (size_t i = 0; i < lines.size(); i++) {
      std::string bad;
      if (lines[i].empty() || lines[i][0] == '#')
         continue;
      if (!read_line(lines[i], &read, &bad)) {
         *why = "line " + std::to_string(i + 1) + ": " + bad;
         return false;
      }
   }
   *s = read;
   return true;
}

bool make_folders(const std::string &folder)
{
   // An empty path gives false, and an existing folder gives true without any mkdir.
   if (folder.empty() || is_folder(folder))
      return !folder.empty();
   size_t slash = folder.find_last_of('/');
   // The parent's result is ignored: the mkdir and check below decide. slash > 0 stops before "/a"
   // recurses into "".
   if (slash != std::string::npos && slash > 0)
      make_folders(folder.substr(0, slash));
   return (mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) && is_folder(folder);
}

bool write_settings(const std::string &path, const game_settings &s, std::string *why)
{
   if (path.empty()) {
      *why = "no home folder to keep settings in";
      return false;
   }
   std::string text = "# Pipkoro Fast Fly (pipkoro-fast-fly(6) says what each line means)\n"
                      "scale = " + std::to_string(s.scale) + "\n" +
                      "mute = " + (s.mute ? "yes" : "no") + "\n";
   if (!s.record_dir.empty())
      text += "record-dir = " + s.record_dir + "\n";
   // A failure here is not checked; write_replacing then fails and reports why.
   make_folders(path.substr(0, path.find_last_of('/')));
   // Cleared so that a failure that sets no errno gives "cannot write" rather than an older error.
   errno = 0;
   int result = write_replacing(path, [&](const char *temp) {
      FILE *f = fopen(temp, "wb");
      if (!f)
         return -1;
      bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
      // The file is closed even after a short write, and either failure gives -1.
      return fclose(f) == 0 && ok ? 0 : -1;
   });
   if (result != 0)
      *why = errno ? strerror(errno) : "cannot write";
   return result == 0;
}

std::string desktop_pictures_folder(void)
{
   std::string xdg = env("XDG_PICTURES_DIR");
   if (!xdg.empty())
      return xdg;
   std::string home = env("HOME");
   /* user-dirs.dirs is a shell fragment the desktop writes:
    * XDG_PICTURES_DIR="$HOME/Pictures" or an absolute path in quotes. */
   std::string text, why;
   std::string config = config_home();
   if (!config.empty() && read_small_file(config + "/user-dirs.dirs", &text, &why)) {
      for (const std::string &line : trimmed_lines(text)) {
         const std::string key = "XDG_PICTURES_DIR=\"";
         // Only fully quoted lines count, so line.back() is safe; an unquoted
         // XDG_PICTURES_DIR=$HOME/x is skipped.
         if (line.compare(0, key.size(), key) != 0 || line.back() != '"')
            continue;
         std::string value = line.substr(key.size(), line.size() - key.size() - 1);
         // substr(5) keeps the slash: "$HOME/Pics" with HOME=/home/u gives "/home/u/Pics". Without
         // a home the value keeps "$HOME" and fails the '/' test.
         if (value.compare(0, 6, "$HOME/") == 0 && !home.empty())
            value = home + value.substr(5);
         /* "$HOME/" alone means the desktop has no pictures folder */
         if (!value.empty() && value[0] == '/' && value != home + "/")
            return value;
      }
   }
   // With no HOME the current folder is used.
   if (home.empty())
      return ".";
   if (is_folder(home + "/Pictures"))
      return home + "/Pictures";
   return home;
}
