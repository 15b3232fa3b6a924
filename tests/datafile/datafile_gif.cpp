// GIF objects in datafiles made by Allegro's dat tool: load_datafile gives
// the raw animation with all its frames, algif_render_frame draws it,
// unload_datafile releases it, and a broken GIF object fails cleanly.
#include "files.h"
#include "pictures.h"
#include "read_back.h"

#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

namespace {

// A three-frame animation with local tables, offsets, transparency and
// disposal 3, so that the datafile object has everything a GIF can carry.
ALGIF_RAW_ANIMATION *sample_animation()
{
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(3);
   anim->width = 48;
   anim->height = 32;
   anim->loop_count = 5;
   anim->color_table.count = 256;
   for (int i = 0; i < 256; i++) {
      anim->color_table.colors[i].r = (unsigned char)i;
      anim->color_table.colors[i].g = (unsigned char)(i * 3);
      anim->color_table.colors[i].b = (unsigned char)(255 - i);
   }
   for (int i = 0; i < 3; i++) {
      ALGIF_RAW_FRAME *f = &anim->frames[i];
      f->bitmap = make_test_picture(i ? 20 : 48, i ? 12 : 32, i ? 15 : 255, 30 + i, 2);
      f->x_offset = 9 * i;
      f->y_offset = 6 * i;
      f->delay = 4 + i;
      f->disposal = i == 1 ? 3 : 1;
      f->transparent_index = i ? 2 : -1;
      if (i == 2) {
         f->color_table.count = 16;
         for (int k = 0; k < 16; k++)
            f->color_table.colors[k].r = f->color_table.colors[k].g = (unsigned char)(k * 16);
      }
   }
   return anim;
}

// A GIF whose image data is invalid: minimum code size 2, then the single
// data byte 0xFF, whose first 3-bit code (7) lies past the end code (5).
bytes broken_gif()
{
   bytes b = { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x00, 0, 0 };
   append(b, { 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00 });   // 1x1 image, no table
   append(b, { 2, 1, 0xFF, 0 });                         // the data
   b.push_back(0x3B);
   return b;
}

// Runs dat in the temporary folder; the object names come from the file
// names (anim.gif -> ANIM_GIF).
void run_dat(const std::string &args)
{
   std::string command = std::string(DAT_TOOL) + " " + args + " > /dev/null";
   ASSERT_EQ(0, system(command.c_str())) << command;
}

// Draws every frame of anim onto a fresh 32-bit bitmap, one picture per
// frame.
std::vector<bytes> render_all(ALGIF_RAW_ANIMATION *anim)
{
   set_color_depth(32);
   BITMAP *bmp = create_bitmap(anim->width, anim->height);
   std::vector<bytes> out;
   for (int i = 0; i < anim->frame_count; i++) {
      algif_render_frame(anim, bmp, i, 0, 0);
      out.push_back(pixels_of(bmp));
   }
   destroy_bitmap(bmp);
   return out;
}

}  // namespace

TEST(Datafile, GifObjectsLoadDrawAndUnload)
{
   ALGIF_RAW_ANIMATION *anim = sample_animation();
   std::string gif = fresh_temp_path("anim.gif");
   ASSERT_EQ(0, algif_save_raw_animation(gif.c_str(), anim));
   algif_destroy_raw_animation(anim);
   // A second object after the GIF: it loads only if the GIF loader left
   // Allegro's packfile as Allegro expects it.
   const bytes tail = { 't', 'a', 'i', 'l', 0, 1, 2, 3 };
   std::string tail_path = write_temp_file("tail.bin", tail);

   ALGIF_RAW_ANIMATION *from_file = algif_load_raw_animation(gif.c_str());
   ASSERT_NE(nullptr, from_file);
   std::vector<bytes> want_pictures = render_all(from_file);

   // Plain, each object compressed, the whole file compressed.
   for (const char *compression : { "-c0", "-c1", "-c2" }) {
      SCOPED_TRACE(compression);
      std::string dat = fresh_temp_path(std::string("anim") + compression + ".dat");
      run_dat(dat + " " + compression + " -a -t GIF " + gif);
      run_dat(dat + " " + compression + " -a -t DATA " + tail_path);

      DATAFILE *data = load_datafile(dat.c_str());
      ASSERT_NE(nullptr, data) << "load_datafile failed";
      DATAFILE *object = find_datafile_object(data, "ANIM_GIF");
      ASSERT_NE(nullptr, object);
      EXPECT_EQ(ALGIF_DAT_GIF, object->type);
      ALGIF_RAW_ANIMATION *loaded = (ALGIF_RAW_ANIMATION *)object->dat;
      EXPECT_EQ("", read_back_difference(from_file, loaded)) << compression;
      EXPECT_EQ(want_pictures, render_all(loaded)) << "drawn differently";

      DATAFILE *after = find_datafile_object(data, "TAIL_BIN");
      ASSERT_NE(nullptr, after);
      ASSERT_EQ((long)tail.size(), after->size);
      EXPECT_EQ(0, memcmp(tail.data(), after->dat, tail.size()));
      unload_datafile(data);   // frees the animation through the destroyer

      // One object on its own.
      DATAFILE *single = load_datafile_object(dat.c_str(), "ANIM_GIF");
      ASSERT_NE(nullptr, single);
      EXPECT_EQ(ALGIF_DAT_GIF, single->type);
      EXPECT_EQ("", read_back_difference(from_file, (ALGIF_RAW_ANIMATION *)single->dat)) << "object";
      unload_datafile_object(single);

      // The object by its packfile name: the file-name loader reads it
      // through Allegro, not as a plain file.
      std::string name = dat + "#ANIM_GIF";
      ALGIF_RAW_ANIMATION *named = algif_load_raw_animation(name.c_str());
      ASSERT_NE(nullptr, named) << name;
      EXPECT_EQ("", read_back_difference(from_file, named)) << "named object";
      algif_destroy_raw_animation(named);
   }
   // The frames drew something: the first picture is not all mask colour.
   ASSERT_FALSE(want_pictures.empty());
   set_color_depth(32);
   BITMAP *mask = create_bitmap(from_file->width, from_file->height);
   clear_to_color(mask, bitmap_mask_color(mask));
   EXPECT_NE(pixels_of(mask), want_pictures[0]);
   destroy_bitmap(mask);
   algif_destroy_raw_animation(from_file);
}

TEST(Datafile, BrokenGifObjectFailsWithoutLeaking)
{
   // Allegro 4.4's load_datafile frees its object array twice when any
   // object fails to load, whatever the loader does, so the failure path is
   // taken through load_datafile_object; the sanitizers check the rest.
   std::string gif = write_temp_file("broken.gif", broken_gif());
   for (const char *compression : { "-c0", "-c2" }) {
      SCOPED_TRACE(compression);
      std::string dat = fresh_temp_path(std::string("broken") + compression + ".dat");
      run_dat(dat + " " + compression + " -a -t GIF " + gif);
      EXPECT_EQ(nullptr, load_datafile_object(dat.c_str(), "BROKEN_GIF"));
   }
}
