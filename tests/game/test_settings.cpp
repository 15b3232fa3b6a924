// The settings file: whatever stands at its path, reading gives the
// defaults or what the file says, and one line saying what was wrong;
// writing replaces the file whole.  And the pictures folder the desktop
// keeps.
#include "game_settings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// mkdtemp writes the six random characters into the array itself, so the name must be a writable
// buffer and not a literal; on failure the expectation is recorded and the unchanged template is
// returned.
std::string make_temp_folder()
{
   char name[] = "/tmp/settings-test-XXXXXX";
   EXPECT_TRUE(mkdtemp(name));
   return name;
}

// ASSERT_TRUE may only stand in a function returning void; when fopen fails it returns early, so
// nothing is written. "wb" truncates whatever file was there.
void write_bytes(const std::string &path, const std::string &bytes)
{
   FILE *f = fopen(path.c_str(), "wb");
   ASSERT_TRUE(f);
   fwrite(bytes.data(), 1, bytes.size(), f);
   fclose(f);
}

// A missing or unreadable file gives an empty string rather than a failure, and reading byte by
// byte keeps any zero bytes.
std::string read_bytes(const std::string &path)
{
   std::string text;
   FILE *f = fopen(path.c_str(), "rb");
   for (int c; f && (c = fgetc(f)) != EOF;)
      text += (char)c;
   if (f)
      fclose(f);
   return text;
}

// Each test gets a fresh folder; path names a file inside it that does not exist until a test
// makes it.
struct settings_files : ::testing::Test {
   std::string folder, path;
   void SetUp() override
   {
      folder = make_temp_folder();
      path = folder + "/settings";
   }
   void TearDown() override
   {
      // Gives back the read permission that the "no permission" case takes away before the folder
      // is removed.
      chmod(path.c_str(), 0600);
      // The name comes from mkdtemp's fixed template, whose random characters are letters and
      // digits, so the single quotes hold it whole.
      std::string command = "rm -rf '" + folder + "'";
      EXPECT_EQ(system(command.c_str()), 0);
   }
};

// What stands at the path, and what reading it gives.
TEST_F(settings_files, damaged_or_hostile_files_give_the_defaults_and_a_reason)
{
   // What is made at the path before reading: nothing, a file with the case's bytes, a folder, a
   // file of mode 0, or a fifo.
   enum kind { missing, bytes, folder_there, unreadable, pipe };
   struct {
      const char *what;
      kind k;
      std::string content;
      const char *why;   // part of the reason; null: read fine
      int scale;
      bool mute;
      const char *dir;
   } cases[] = {
      {"missing", missing, "", "No such file", 0, false, ""},
      {"empty", bytes, "", "empty", 0, false, ""},
      {"blank lines", bytes, "\n  \n\t\n", "empty", 0, false, ""},
      {"binary junk", bytes, std::string("\x7f" "ELF\x02\x01\x00\x00\xff", 9), "not a text file", 0,
       false, ""},
      {"huge scale", bytes, "scale = 99999999999999999999\n", "line 1: scale", 0, false, ""},
      {"scale too large", bytes, "mute = yes\nscale = 17\n", "line 2: scale '17'", 0, false, ""},
      {"negative scale", bytes, "scale = -2\n", "scale '-2'", 0, false, ""},
      {"scale not a number", bytes, "scale = two\n", "scale 'two'", 0, false, ""},
      {"mute neither yes nor no", bytes, "mute = 1\n", "mute '1'", 0, false, ""},
      {"no equals sign", bytes, "scale 2\n", "line 1: no '='", 0, false, ""},
      {"unknown name", bytes, "# mine\nzoom = 2\n", "line 2: unknown setting 'zoom'", 0, false,
       ""},
      {"too large a file", bytes, std::string(5000, '#'), "larger than 4096 bytes", 0, false, ""},
      {"a folder in its place", folder_there, "", "Is a directory", 0, false, ""},
      {"no permission", unreadable, "scale = 2\n", "Permission denied", 0, false, ""},
      {"a pipe in its place", pipe, "", "not a regular file", 0, false, ""},
      {"good", bytes, "# Pipkoro\nscale = 3\nmute = yes\nrecord-dir = /tmp/My Shots\n", nullptr, 3,
       true, "/tmp/My Shots"},
      {"good, spaces and CRLF", bytes, "  scale=1\r\n\tmute =no \r\n", nullptr, 1, false, ""},
      {"no line end", bytes, "scale = 2", nullptr, 2, false, ""},
   };
   bool root = geteuid() == 0;   // root reads any file: that case says nothing then
   for (auto &c : cases) {
      // Each case starts from nothing at the path, whatever the last case left there, a folder
      // included.
      std::string command = "rm -rf '" + path + "'";
      ASSERT_EQ(system(command.c_str()), 0);
      if (c.k == bytes || c.k == unreadable)
         write_bytes(path, c.content);
      // The unreadable file gets readable content first, so only the mode 0 can explain the
      // refusal.
      if (c.k == unreadable) {
         if (root)
            continue;
         chmod(path.c_str(), 0);
      }
      if (c.k == folder_there)
         mkdir(path.c_str(), 0700);
      // A plain read-only open of a fifo waits for a writer, so this case would hang if the reader
      // opened it before checking what kind of file it is.
      if (c.k == pipe)
         mkfifo(path.c_str(), 0600);
      game_settings s;
      s.scale = 5;   // what was there before is not kept
      std::string why;
      bool good = read_settings(path, &s, &why);
      EXPECT_EQ(good, c.why == nullptr) << c.what << ": " << why;
      // The reason must contain the case's text and stay on one line.
      if (c.why) {
         EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": have '" << why << "'";
         EXPECT_EQ(why.find('\n'), std::string::npos) << c.what << ": want one line";
      }
      // A failed read must leave the defaults (scale 0, not muted, no folder), not the 5 set above
      // nor anything parsed before the bad line.
      EXPECT_EQ(s.scale, c.scale) << c.what;
      EXPECT_EQ(s.mute, c.mute) << c.what;
      EXPECT_EQ(s.record_dir, c.dir) << c.what;
   }
}

// Written, read back the same; the folder is made; a write over a file
// replaces it whole; a folder in the file's place fails cleanly, leaving
// it as it was.
TEST_F(settings_files, written_settings_read_back)
{
   // Neither a nor b exists yet, so writing must create both folders.
   std::string deep = folder + "/a/b/settings";
   game_settings s;
   s.scale = 2;
   s.mute = true;
   s.record_dir = "/home/me/Shots";
   std::string why;
   ASSERT_TRUE(write_settings(deep, s, &why)) << why;
   game_settings back;
   ASSERT_TRUE(read_settings(deep, &back, &why)) << why;
   EXPECT_EQ(back.scale, 2);
   EXPECT_TRUE(back.mute);
   EXPECT_EQ(back.record_dir, "/home/me/Shots");

   // The old file is longer than anything written here and the new text holds no 'x', so any 'x'
   // left afterwards means the file was overwritten in place instead of replaced.
   write_bytes(path, std::string(3000, 'x'));
   s.record_dir.clear();
   ASSERT_TRUE(write_settings(path, s, &why)) << why;
   EXPECT_EQ(read_bytes(path).find('x'), std::string::npos) << "the old bytes are still there";
   ASSERT_TRUE(read_settings(path, &back, &why)) << why;
   EXPECT_EQ(back.record_dir, "");

   // A folder with a file inside stands where the settings file should go; the write must fail and
   // leave that file untouched.
   std::string taken = folder + "/taken";
   mkdir(taken.c_str(), 0700);
   write_bytes(taken + "/inside", "keep");
   EXPECT_FALSE(write_settings(taken, s, &why));
   EXPECT_FALSE(why.empty());
   EXPECT_EQ(read_bytes(taken + "/inside"), "keep");
}

// Where the file is, from the environment.
TEST(settings_path_test, follows_the_base_directory_rules)
{
   // XDG_CONFIG_HOME counts only when set, non-empty and absolute; otherwise HOME/.config is used,
   // and with no HOME the path is empty.
   struct {
      const char *config, *home, *want;
   } cases[] = {
      {"/c", "/h", "/c/pipkoro-fast-fly/settings"},
      {nullptr, "/h", "/h/.config/pipkoro-fast-fly/settings"},
      {"relative/c", "/h", "/h/.config/pipkoro-fast-fly/settings"},
      {"", "/h", "/h/.config/pipkoro-fast-fly/settings"},
      {nullptr, nullptr, ""},
   };
   // An empty saved value is put back as unset, so a variable that was set but empty comes back
   // unset.
   std::string config = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
   std::string home = getenv("HOME") ? getenv("HOME") : "";
   for (auto &c : cases) {
      c.config ? setenv("XDG_CONFIG_HOME", c.config, 1) : unsetenv("XDG_CONFIG_HOME");
      c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
      EXPECT_EQ(settings_path(), c.want) << (c.config ? c.config : "unset");
   }
   config.empty() ? unsetenv("XDG_CONFIG_HOME") : setenv("XDG_CONFIG_HOME", config.c_str(), 1);
   home.empty() ? unsetenv("HOME") : setenv("HOME", home.c_str(), 1);
}

// The pictures folder: the environment, then the desktop's user-dirs.dirs,
// then ~/Pictures when it exists, then home.
TEST_F(settings_files, the_desktop_pictures_folder)
{
   // HOME and XDG_CONFIG_HOME point into the temporary folder, so the real desktop's files are
   // never read.
   std::string home = folder + "/home", config = folder + "/config";
   mkdir(home.c_str(), 0700);
   mkdir(config.c_str(), 0700);
   std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
   setenv("HOME", home.c_str(), 1);
   setenv("XDG_CONFIG_HOME", config.c_str(), 1);
   // An empty XDG_PICTURES_DIR is passed over like an unset one; an unquoted value followed by
   // control bytes is not taken from user-dirs.dirs, and "$HOME/" alone yields home.
   struct {
      const char *what;
      const char *env;         // XDG_PICTURES_DIR; null: unset
      const char *user_dirs;   // user-dirs.dirs; null: none
      bool pictures_there;
      std::string want;
   } cases[] = {
      {"from the environment", "/env/pics", "XDG_PICTURES_DIR=\"/ud\"\n", true, "/env/pics"},
      {"user-dirs, $HOME", "", "# desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                               "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", true, home + "/Bilder"},
      {"user-dirs, absolute", nullptr, "XDG_PICTURES_DIR=\"/srv/pics\"\n", false, "/srv/pics"},
      {"user-dirs says none", nullptr, "XDG_PICTURES_DIR=\"$HOME/\"\n", false, home},
      {"user-dirs junk", nullptr, "XDG_PICTURES_DIR=$HOME/x\n\x01\x02", true,
       home + "/Pictures"},
      {"~/Pictures", nullptr, nullptr, true, home + "/Pictures"},
      {"home", nullptr, nullptr, false, home},
   };
   for (auto &c : cases) {
      c.env ? setenv("XDG_PICTURES_DIR", c.env, 1) : unsetenv("XDG_PICTURES_DIR");
      // Each case removes the previous case's user-dirs.dirs and Pictures folder; unlink and rmdir
      // simply fail when there is nothing there.
      unlink((config + "/user-dirs.dirs").c_str());
      if (c.user_dirs)
         write_bytes(config + "/user-dirs.dirs", c.user_dirs);
      rmdir((home + "/Pictures").c_str());
      if (c.pictures_there)
         mkdir((home + "/Pictures").c_str(), 0700);
      EXPECT_EQ(desktop_pictures_folder(), c.want) << c.what;
   }
   unsetenv("XDG_PICTURES_DIR");
   unsetenv("XDG_CONFIG_HOME");
   saved_home.empty() ? unsetenv("HOME") : setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
