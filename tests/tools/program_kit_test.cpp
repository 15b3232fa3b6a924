// The programs' kit (shared/program_kit.h): numbers with anything wrong about them
// refused with a reason, and files that appear whole or not at all, next to
// nothing else in their folder.
#include "files.h"
#include "program_kit.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The files that fsync() was asked to sync, as they were then: the kit's
// calls come to the stand-in below, which notes them and passes them on.
struct synced_file {
   dev_t device;
   ino_t inode;
   off_t size;
};
std::vector<synced_file> synced;

}  // namespace

extern "C" int fsync(int fd)
{
   struct stat st;
   if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
      synced.push_back({st.st_dev, st.st_ino, st.st_size});
   static int (*const c_library_fsync)(int) =
      reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
   return c_library_fsync(fd);
}

namespace {

TEST(program_kit, numbers_are_whole_and_within_their_range)
{
   struct row {
      const char *text;
      int low, high;
      bool good;
      int want;          // when good
      const char *why;   // when not: a part of the reason
   };
   const row rows[] = {
      {"10", 0, 255, true, 10, nullptr},
      {"0", 0, 255, true, 0, nullptr},
      {"255", 0, 255, true, 255, nullptr},
      {"-1", -1, 65535, true, -1, nullptr},
      {"+7", 0, 9, true, 7, nullptr},
      {" 12", 0, 99, true, 12, nullptr},
      {"", 0, 255, false, 0, "empty"},
      {"x", 0, 255, false, 0, "not a number"},
      {"-", 0, 255, false, 0, "not a number"},
      {"10x", 0, 255, false, 0, "'x' after the number"},
      {"10 20 x", 0, 255, false, 0, "' 20 x' after the number"},
      {"12 ", 0, 99, false, 0, "' ' after the number"},
      {"1.5", 0, 9, false, 0, "'.5' after the number"},
      {"0x10", 0, 255, false, 0, "'x10' after the number"},
      {"256", 0, 255, false, 0, "out of range 0..255"},
      {"-2", -1, 65535, false, 0, "out of range -1..65535"},
      {"99999999999999999999", 0, 255, false, 0, "out of range"},
      {"-99999999999999999999", -5, 5, false, 0, "out of range"},
      {"4294967306", 0, 100, false, 0, "out of range"},   // 10 past 2^32
   };
   for (const row &r : rows) {
      int n = 12345;
      std::string why;
      bool good = parse_int(r.text, r.low, r.high, &n, &why);
      EXPECT_EQ(good, r.good) << "'" << r.text << "': have why '" << why << "'";
      if (r.good && good) {
         EXPECT_EQ(n, r.want) << "'" << r.text << "'";
      } else if (!good) {
         EXPECT_EQ(n, 12345) << "'" << r.text << "': refused, yet the number changed";
         EXPECT_NE(why.find(r.why), std::string::npos)
            << "'" << r.text << "': have why '" << why << "', want it to hold '" << r.why << "'";
      }
   }
}

// A new empty folder of the test kit's (removed when the tests end).
std::string make_folder()
{
   static int made;
   std::string folder = fresh_temp_path("kit-" + std::to_string(made++));
   EXPECT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
   return folder;
}

std::string text_of(const std::string &path)
{
   bytes b = read_file(path);
   return std::string(b.begin(), b.end());
}

void put_text(const std::string &path, const std::string &text)
{
   FILE *f = fopen(path.c_str(), "wb");
   ASSERT_TRUE(f) << path;
   fputs(text.c_str(), f);
   fclose(f);
}

// A writer that writes text, then answers result: a failing one leaves a
// half-written file behind it, as a full disk would.
file_writer writer(const std::string &text, int result = 0)
{
   return [text, result](const char *temp) {
      put_text(temp, text);
      return result;
   };
}

TEST(program_kit, write_replacing_leaves_the_whole_file_or_what_was_there)
{
   struct row {
      const char *what;
      const char *before;   // null: no file there
      int result;           // the writer's
      const char *after;    // null: no file there
   };
   const row rows[] = {
      {"a new file", nullptr, 0, "new"},
      {"a file replaced", "old", 0, "new"},
      {"a new file fails", nullptr, 5, nullptr},
      {"a replacement fails", "old", -1, "old"},
   };
   for (const row &r : rows) {
      std::string folder = make_folder(), path = folder + "/picture.bmp";
      if (r.before)
         put_text(path, r.before);
      EXPECT_EQ(write_replacing(path, writer("new", r.result)), r.result) << r.what;
      std::vector<std::string> want;
      if (r.after)
         want.push_back(path);
      EXPECT_EQ(files_in(folder, ""), want) << r.what << ": no temporary file may stay";
      if (r.after) {
         EXPECT_EQ(text_of(path), r.after) << r.what;
      }
   }
}

TEST(program_kit, the_temporary_file_is_an_empty_one_beside_with_the_extension)
{
   std::string folder = make_folder(), path = folder + "/picture.bmp";
   std::string seen;
   off_t size = -1;
   EXPECT_EQ(write_replacing(path, [&](const char *temp) {
                seen = temp;
                struct stat st;
                size = stat(temp, &st) == 0 ? st.st_size : -1;
                return 0;
             }),
             0);
   EXPECT_EQ(size, 0);
   EXPECT_EQ(seen.rfind(folder + "/.", 0), 0u) << "have " << seen << ", want a hidden file beside";
   EXPECT_EQ(seen.substr(seen.size() - 4), ".bmp") << "have " << seen;
}

// What keeps a crash of the machine from showing a name over blocks never
// written: the file that has the name when a write returns was synced to
// the disk, whole, before it took it.
TEST(program_kit, a_file_takes_its_name_only_once_synced_whole)
{
   std::string folder = make_folder();
   auto name = [&](int n) { return folder + "/shot-" + std::to_string(n) + ".gif"; };
   put_text(name(1), "old");
   struct row {
      const char *what;
      std::string path;
      std::function<int()> write;
   };
   std::string placed, fresh = folder + "/new.gif";
   const row rows[] = {
      {"a new file", fresh, [&] { return write_replacing(fresh, writer("new file")); }},
      {"a file replaced", name(1), [&] { return write_replacing(name(1), writer("replaced")); }},
      {"a new name", name(2), [&] { return write_new(name, writer("second"), &placed); }},
   };
   for (const row &r : rows) {
      synced.clear();
      ASSERT_EQ(r.write(), 0) << r.what;
      struct stat st;
      ASSERT_EQ(stat(r.path.c_str(), &st), 0) << r.what;
      bool whole = false;
      for (const synced_file &f : synced)
         whole = whole || (f.device == st.st_dev && f.inode == st.st_ino && f.size == st.st_size);
      EXPECT_TRUE(whole) << r.what << ": " << synced.size()
                         << " files synced, none of them the one that took the name, whole";
   }
}

TEST(program_kit, a_replaced_file_keeps_its_permissions)
{
   std::string folder = make_folder(), path = folder + "/notes.txt";
   put_text(path, "old");
   chmod(path.c_str(), 0640);
   EXPECT_EQ(write_replacing(path, writer("new")), 0);
   struct stat st;
   ASSERT_EQ(stat(path.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(program_kit, a_folder_that_is_not_there_fails_with_the_reason)
{
   errno = 0;
   EXPECT_EQ(write_replacing("/tmp/tool-kit-no-such-folder/x.gif", writer("new")), -1);
   EXPECT_EQ(errno, ENOENT);
}

TEST(program_kit, write_new_never_overwrites)
{
   std::string folder = make_folder();
   auto name = [&](int n) { return folder + "/shot-" + std::to_string(n) + ".gif"; };
   put_text(name(1), "first");
   put_text(name(2), "second");
   std::string placed;
   EXPECT_EQ(write_new(name, writer("third"), &placed), 0);
   EXPECT_EQ(placed, name(3));
   EXPECT_EQ(write_new(name, writer("fourth", 7), &placed), 7) << "the writer's failure";
   EXPECT_EQ(text_of(name(1)), "first");
   EXPECT_EQ(text_of(name(2)), "second");
   EXPECT_EQ(text_of(name(3)), "third");
   std::vector<std::string> want = {name(1), name(2), name(3)};
   EXPECT_EQ(files_in(folder, ""), want) << "no temporary file, no fourth";

   // A list of names that are all taken: nothing is written over.
   auto only_one = [&](int) { return name(1); };
   errno = 0;
   EXPECT_EQ(write_new(only_one, writer("over"), &placed), -1);
   EXPECT_EQ(errno, EEXIST);
   EXPECT_EQ(text_of(name(1)), "first");
   EXPECT_EQ(files_in(folder, ""), want);
}

}  // namespace
