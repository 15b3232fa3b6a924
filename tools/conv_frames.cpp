// conv_frames.cpp - animations split and joined by algif-conv: --frames
// writes every frame of a GIF as a picture of its own and lists their
// delays, --animate joins pictures into a GIF, its delays from such a
// listing if asked.  It may use the codec (algif.h), the kit's files
// written whole (program_kit.h) and, from conv.h, the messages and the
// pictures loaded, played and saved; documented in conv.h.

#include "conv.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// The delays of a listing as --frames prints it: per frame a line "NAME
// DELAY" (or "DELAY" alone); blank lines and lines starting with # are
// passed over.  A NAME must be the base name of the frame it stands for,
// which catches a listing fed with frames in another order.  Returns 0, or
// the exit status after a message.
int read_delays(const char *listing, char **frames, int count, std::vector<int> &delays)
{
   FILE *f = fopen(listing, "r");
   if (!f)
      return failed(std::string("cannot open ") + listing + ": " + strerror(errno));
   char line[1024];
   int number = 0;
   const char *problem = nullptr;
   while (!problem && fgets(line, sizeof line, f)) {
      number++;
      char name[1024], delay[1024], extra[2];
      int fields = sscanf(line, "%1023s %1023s %1s", name, delay, extra);
      if (fields <= 0 || name[0] == '#')
         continue;
      const char *number_text = fields == 1 ? name : delay;
      int d;
      if (fields > 2 || !parse_number(number_text, 0, 0xFFFF, &d))
         problem = "want \"NAME DELAY\" with a delay of 0..65535";
      else if ((int)delays.size() == count)
         problem = "more lines than frames";
      else if (fields == 2 && strcmp(name, get_filename(frames[delays.size()])) != 0)
         problem = "names another file than the frame in its place";
      else
         delays.push_back(d);
   }
   fclose(f);
   if (!problem && (int)delays.size() != count)
      return failed(std::string(listing) + " lists " + std::to_string(delays.size()) +
                    " frames, want " + std::to_string(count) + ", one per FRAME");
   if (problem)
      return failed(std::string(listing) + " line " + std::to_string(number) + ": " + problem);
   return 0;
}

// DIR/frame_NNN.EXT, NNN counting from 1.
std::string frame_path(const char *dir, int index, const char *format)
{
   char name[32];
   snprintf(name, sizeof name, "frame_%03d.%s", index + 1, format);
   return std::string(dir) + "/" + name;
}

}  // namespace

int write_frames(const char *dir, const char *format, const char *in)
{
   if (sniff_picture(in) != kind_gif && !has_extension(in, gif_only))
      return bad_arguments("--frames reads GIF files only: ", in);
   if (check_writer(frame_path(dir, 0, format).c_str()) != 0)
      return exit_file_failed;

   struct stat st;
   if (stat(dir, &st) != 0) {
      if (mkdir(dir, 0777) != 0)
         return failed(std::string("cannot make folder ") + dir + ": " + strerror(errno));
   } else if (!S_ISDIR(st.st_mode)) {
      return failed(std::string(dir) + " is not a folder");
   }

   ALGIF_RAW_ANIMATION *a = algif_load_raw_animation(in);
   if (!a)
      return fail_to_read(in);
   say_damage(in, a);
   if (a->frame_count == 0) {
      algif_destroy_raw_animation(a);
      return failed(std::string(in) + " holds no image");
   }
   // The frames are drawn in turn on one screen, each saved as it shows:
   // the pictures algif_load_animation() gives, without a screen for every
   // frame at once, which a long animation on a large screen cannot have.
   if (!algif_shown_size_fits(a, 1, file_size_ex(in))) {
      algif_destroy_raw_animation(a);
      return fail_to_read(in);
   }
   set_color_depth(32);
   picture shown;
   shown.bitmap = make_screen(a);
   shown.masked = true;
   if (!shown.bitmap) {
      algif_destroy_raw_animation(a);
      return failed(std::string("out of memory reading ") + in);
   }

   int status = 0;
   for (int i = 0; i < a->frame_count && status == 0; i++) {
      algif_render_frame(a, shown.bitmap, i, 0, 0);
      std::string path = frame_path(dir, i, format);
      errno = 0;
      if (write_replacing(path, [&](const char *temp) { return save_picture(temp, shown); }) != 0)
         status = fail_to_write(path.c_str());
      else
         printf("%s %d\n", get_filename(path.c_str()), a->frames[i].delay);
   }
   destroy_bitmap(shown.bitmap);
   algif_destroy_raw_animation(a);
   return status;
}

// Joins the pictures into an animation through algif_save_animation: each
// picture at 32 bits, where the mask colour marks what it shows nothing of
// (transparent pixels, a GIF's empty places) and the saver makes those
// transparent again, and true colour stays exact.
int join_frames(const char *out, char **names, int count, int delay, const char *listing,
                int loop, int flags)
{
   std::vector<int> delays(count, delay);
   if (listing) {
      delays.clear();
      int status = read_delays(listing, names, count, delays);
      if (status != 0)
         return status;
   }

   std::vector<BITMAP *> frames;
   int status = 0;
   for (int i = 0; i < count && status == 0; i++) {
      picture p;
      int shown;
      status = load_picture(names[i], p, &shown);
      if (status != 0)
         break;
      BITMAP *b = true_colour(p);
      destroy_bitmap(p.bitmap);
      if (!b) {
         status = failed(std::string("out of memory reading ") + names[i]);
         break;
      }
      frames.push_back(b);
      if (b->w != frames[0]->w || b->h != frames[0]->h)
         status = failed(std::string(names[i]) + " is " + std::to_string(b->w) + "x" +
                         std::to_string(b->h) + ", want " + std::to_string(frames[0]->w) +
                         "x" + std::to_string(frames[0]->h) + " as " + names[0]);
   }
   if (status == 0) {
      errno = 0;
      int result = write_replacing(out, [&](const char *temp) {
         return algif_save_animation_ex(temp, frames.data(), count, delays.data(), loop, flags);
      });
      if (result == -1) {
         status = fail_to_write(out);
      } else if (result != 0) {
         status = failed(std::string("cannot save ") + out +
                         ": the pictures are too large for a GIF or memory ran out");
      }
   }
   for (BITMAP *b : frames)
      destroy_bitmap(b);
   return status;
}

