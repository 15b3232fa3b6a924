// The third-party GIF conformance suite (Debian's gdk-pixbuf-tests) as a
// table: for every file of the suite, what the codec reads, what giflib
// does, what the suite expects, and whether the codec agrees with each.
// The table lives in tests/reader_oracle/conformance.txt, with the reason for
// every difference; this test recomputes every fact of it (with
// CONFORMANCE_PRINT set in the environment it also prints the lines it
// computes, the reason column being the first difference it found), and
// conformance-table.py writes the table of docs/fidelity.md from the same file.
//
// "Agrees with giflib": the differential check (fuzz/differential.h) finds
// no difference, or the documented classes that the line names.
// "Agrees with the suite": the suite's .conf expects no frames and the
// codec gives none, or algif_load_animation at 32 bits gives as many frames
// as the suite lists, each equal to the suite's picture (.rgba: 4 bytes a
// pixel, r g b a) and with the suite's delay where it gives one, on a
// logical screen of the suite's size, with the suite's loop count.  A
// pixel in the bitmap's mask colour is transparent: the suite's pixel must
// have alpha 0, or be opaque magenta, which is Allegro's mask colour at 32
// bits; any other pixel must be opaque (alpha 255) and of the same colour.
// (Where nothing is drawn the codec leaves the mask colour and the suite
// transparency; neither paints the background colour, as browsers do not.)
// The suite's loop count "infinite" is a looping extension with count 0,
// which the codec reads as 0; its count 0 means no looping extension,
// which the codec reads as -1 (played once).
// "Agrees per image": the codec gives a frame for every image, while the
// suite joins an image without a delay (no graphic control extension, or
// delay 0) to the frame of the next image; the codec's frame at the last
// image of each of the suite's frames agrees as above.
#include "algif.h"
#include "differential.h"
#include "harness.h"
#include "files.h"
#include "walker.h"

#include <gif_lib.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string SUITE = GIF_SUITE_DIR;

// One line of conformance.txt.
struct table_line {
   std::string file, ours, giflib, suite, vs_giflib, vs_suite, why;
};

std::string trim(const std::string &s)
{
   size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
   return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

std::vector<std::string> split(const std::string &s, char sep)
{
   std::vector<std::string> parts;
   std::stringstream in(s);
   std::string part;
   while (std::getline(in, part, sep))
      parts.push_back(trim(part));
   return parts;
}

std::vector<table_line> read_table()
{
   std::vector<table_line> lines;
   std::ifstream in(CONFORMANCE_TABLE);
   std::string text;
   while (std::getline(in, text)) {
      if (text.empty() || text[0] == '#')
         continue;
      std::vector<std::string> f = split(text, '|');
      f.resize(7);
      lines.push_back({ f[0], f[1], f[2], f[3], f[4], f[5], f[6] });
   }
   return lines;
}

// A .conf file: "key = value" lines under [section] headers.
std::map<std::string, std::string> read_conf(const std::string &path)
{
   std::map<std::string, std::string> conf;
   std::ifstream in(path);
   std::string text, section;
   while (std::getline(in, text)) {
      text = trim(text);
      if (text.empty() || text[0] == '#')
         continue;
      if (text[0] == '[') {
         section = text.substr(1, text.find(']') - 1);
         continue;
      }
      size_t eq = text.find('=');
      if (eq != std::string::npos)
         conf[section + "." + trim(text.substr(0, eq))] = trim(text.substr(eq + 1));
   }
   return conf;
}

std::string frames_text(int n)
{
   return n == 1 ? "1 frame" : std::to_string(n) + " frames";
}

// What the codec makes of the file: "refused", "no frames" or "N frames".
std::string our_reading(const std::string &path)
{
   ALGIF_RAW_ANIMATION *anim = algif_load_raw_animation(path.c_str());
   if (!anim)
      return "refused";
   std::string text = anim->frame_count ? frames_text(anim->frame_count) : "no frames";
   algif_destroy_raw_animation(anim);
   return text;
}

// The images that end one of the suite's frames: each image with a delay,
// and the last.
std::vector<int> frame_ends(const bytes &data)
{
   walk_result w = walk_gif(data.data(), data.size());
   std::vector<int> ends;
   for (size_t i = 0; i < w.images.size(); i++) {
      int delay = 0;
      for (const walk_control &g : w.images[i].controls)
         if (g.size >= 4)
            delay = g.delay;
      if (delay > 0 || i + 1 == w.images.size())
         ends.push_back((int)i);
   }
   return ends;
}

// The suite's verdict for the codec: "agrees", "agrees per image" or
// "differs" (then *problem says what differs first).
std::string compare_with_suite(const std::string &name, std::string *expected,
                               std::string *problem_out)
{
   std::string &problem = *problem_out;
   std::string stem = name.substr(0, name.size() - 4);
   std::map<std::string, std::string> conf = read_conf(SUITE + "/" + stem + ".conf");
   std::vector<std::string> frames = split(conf["config.frames"], ',');
   if (frames.size() == 1 && frames[0].empty())
      frames.clear();
   *expected = frames.empty() ? "failure" : frames_text((int)frames.size());

   BITMAP **bitmaps = nullptr;
   int *delays = nullptr;
   int n = algif_load_animation((SUITE + "/" + name).c_str(), &bitmaps, &delays);
   std::vector<int> ours;   // our frame for each of the suite's
   for (int i = 0; i < n; i++)
      ours.push_back(i);
   std::string verdict = "agrees";
   if (n != (int)frames.size()) {
      ours = frame_ends(read_file(SUITE + "/" + name));
      verdict = "agrees per image";
      if (ours.size() != frames.size() || n == 0)
         problem = "the codec gives " + std::to_string(n) + " frames, the suite wants " +
                   std::to_string(frames.size());
   }

   int width = std::atoi(conf["config.width"].c_str());
   int height = std::atoi(conf["config.height"].c_str());
   for (size_t k = 0; problem.empty() && k < frames.size(); k++) {
      int i = ours[k];
      std::string frame = "frame " + std::to_string(i) + ": ";
      BITMAP *b = bitmaps[i];
      if (b->w != width || b->h != height) {
         problem = frame + "screen " + std::to_string(b->w) + " x " + std::to_string(b->h);
         break;
      }
      std::string section = frames[k] + ".";
      if (conf.count(section + "delay") &&
          std::atoi(conf[section + "delay"].c_str()) != delays[i]) {
         problem = frame + "delay " + std::to_string(delays[i]) + ", the suite wants " +
                   conf[section + "delay"];
         break;
      }
      bytes want = read_file(SUITE + "/" + conf[section + "pixels"]);
      if (want.size() != (size_t)width * height * 4) {
         problem = frame + "the suite's picture has " + std::to_string(want.size()) + " bytes";
         break;
      }
      int mask = bitmap_mask_color(b);
      for (int y = 0; y < height && problem.empty(); y++)
         for (int x = 0; x < width && problem.empty(); x++) {
            const uint8_t *p = &want[((size_t)y * width + x) * 4];
            int have = getpixel(b, x, y);
            bool magenta = p[0] == 255 && p[1] == 0 && p[2] == 255 && p[3] == 255;
            bool same = have == mask ? p[3] == 0 || magenta
                                     : p[3] == 255 && getr32(have) == p[0] &&
                                          getg32(have) == p[1] && getb32(have) == p[2];
            if (!same)
               problem = frame + "pixel (" + std::to_string(x) + "," + std::to_string(y) +
                         ") differs";
         }
   }
   // A file without images gives two empty arrays; a failure leaves both
   // null.
   for (int i = 0; i < n; i++)
      destroy_bitmap(bitmaps[i]);
   free(bitmaps);
   free(delays);

   if (problem.empty() && n) {
      ALGIF_RAW_ANIMATION *anim = algif_load_raw_animation((SUITE + "/" + name).c_str());
      std::string loops = conf["config.loop-count"];
      int want = loops == "infinite" ? 0 : std::atoi(loops.c_str());
      if (want == 0 && loops != "infinite")
         want = -1;
      if (anim->loop_count != want)
         problem = "loop count " + std::to_string(anim->loop_count) + ", the suite wants " +
                   loops;
      algif_destroy_raw_animation(anim);
   }
   return problem.empty() ? verdict : "differs";
}

class Conformance : public testing::Test {
protected:
   static void SetUpTestSuite()
   {
      set_color_depth(32);
   }
};

TEST_F(Conformance, EverySuiteFileIsInTheTableAsItReads)
{
   std::ifstream probe(SUITE + "/TESTS");
   ASSERT_TRUE(probe) << "the suite is missing in " << SUITE
                      << ": scripts/install-deps.sh installs gdk-pixbuf-tests";
   std::vector<table_line> table = read_table();
   ASSERT_EQ(83u, table.size()) << "the table covers the suite's 83 GIF files";

   bool print = getenv("CONFORMANCE_PRINT") != nullptr;
   for (const table_line &line : table) {
      SCOPED_TRACE(line.file);
      std::string path = SUITE + "/" + line.file;
      bytes data = read_file(path);
      ASSERT_FALSE(data.empty()) << "not in the suite";

      std::set<std::string> classes;
      std::string problem = differential_check(data.data(), data.size(), &classes);
      EXPECT_EQ("", problem);
      std::string vs_giflib;
      for (const std::string &c : classes)
         vs_giflib += (vs_giflib.empty() ? "" : ", ") + c;
      if (vs_giflib.empty())
         vs_giflib = "agrees";

      int error = 0;
      GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
      std::string giflib = gif && DGifSlurp(gif) == GIF_OK ? "reads" : "refuses";
      if (gif)
         DGifCloseFile(gif, &error);

      std::string expected, suite_problem;
      std::string vs_suite = compare_with_suite(line.file, &expected, &suite_problem);
      std::string ours = our_reading(path);

      if (print)
         printf("%s | %s | %s | %s | %s | %s | %s\n", line.file.c_str(), ours.c_str(),
                giflib.c_str(), expected.c_str(), vs_giflib.c_str(), vs_suite.c_str(),
                suite_problem.empty() ? line.why.c_str() : suite_problem.c_str());
      EXPECT_EQ(line.ours, ours) << "what the codec reads";
      EXPECT_EQ(line.giflib, giflib) << "what giflib does";
      EXPECT_EQ(line.suite, expected) << "what the suite expects";
      EXPECT_EQ(line.vs_giflib, vs_giflib) << "against giflib";
      EXPECT_EQ(line.vs_suite, vs_suite) << "against the suite: " << suite_problem;
      if (line.vs_giflib != "agrees" || line.vs_suite != "agrees") {
         EXPECT_FALSE(line.why.empty()) << "a difference without its reason";
      }
   }
}

}  // namespace
