// The codec through Allegro's own entry points: load_bitmap and save_bitmap
// with the "gif" extension after algif_init, and save_gif's palette and
// colour-depth handling.
#include "files.h"
#include "pictures.h"

#include <string.h>

#include <gtest/gtest.h>

namespace {

class AllegroHooks : public ::testing::Test {
protected:
   void SetUp() override
   {
      // A palette where every entry differs, so that a wrong index or a
      // wrong palette shows; 6x6x6 colour cube, then greys.
      for (int i = 0; i < 256; i++) {
         if (i < 216) {
            pal[i].r = (unsigned char)(i / 36 * 63 / 5);
            pal[i].g = (unsigned char)(i / 6 % 6 * 63 / 5);
            pal[i].b = (unsigned char)(i % 6 * 63 / 5);
         }
         else {
            pal[i].r = pal[i].g = pal[i].b = (unsigned char)((i - 216) * 63 / 39);
         }
         pal[i].filler = 0;
      }
      select_palette(pal);
   }
   void TearDown() override
   {
      unselect_palette();
      set_color_depth(8);
   }
   PALETTE pal;
};

// The table that a 0..63 palette becomes in a GIF.
ALGIF_COLOR_TABLE table_of(const RGB *pal)
{
   ALGIF_COLOR_TABLE t;
   memset(&t, 0, sizeof t);
   t.count = 256;
   for (int i = 0; i < 256; i++) {
      t.colors[i].r = (unsigned char)_rgb_scale_6[pal[i].r];
      t.colors[i].g = (unsigned char)_rgb_scale_6[pal[i].g];
      t.colors[i].b = (unsigned char)_rgb_scale_6[pal[i].b];
   }
   return t;
}

void expect_same_table(const ALGIF_COLOR_TABLE &want, const ALGIF_COLOR_TABLE &have,
                       const std::string &what)
{
   EXPECT_EQ(want.count, have.count) << what;
   for (int i = 0; i < 256; i++) {
      if (want.colors[i].r != have.colors[i].r || want.colors[i].g != have.colors[i].g ||
          want.colors[i].b != have.colors[i].b) {
         ADD_FAILURE() << what << ": entry " << i << " have (" << (int)have.colors[i].r << ","
                       << (int)have.colors[i].g << "," << (int)have.colors[i].b << "), want ("
                       << (int)want.colors[i].r << "," << (int)want.colors[i].g << ","
                       << (int)want.colors[i].b << ")";
         return;
      }
   }
}

// A picture in colour depth depth: colours from pal (which convert back
// exactly) mixed with colours that are not in it (which Allegro matches).
BITMAP *make_source(int depth, const RGB *pal)
{
   BITMAP *bmp = create_bitmap_ex(depth, 37, 23);
   for (int y = 0; y < bmp->h; y++) {
      for (int x = 0; x < bmp->w; x++) {
         int i = (x * 7 + y * 13) % 256;
         if (depth == 8)
            putpixel(bmp, x, y, i);
         else if ((x + y) % 3)
            putpixel(bmp, x, y, makecol_depth(depth, _rgb_scale_6[pal[i].r],
                                              _rgb_scale_6[pal[i].g], _rgb_scale_6[pal[i].b]));
         else
            putpixel(bmp, x, y, makecol_depth(depth, x * 7, y * 11, (x * y) % 256));
      }
   }
   return bmp;
}

}  // namespace

TEST_F(AllegroHooks, SaveBitmapFromEveryDepth)
{
   for (int depth : { 8, 15, 16, 24, 32 }) {
      std::string what = std::to_string(depth) + "-bit source";
      BITMAP *src = make_source(depth, pal);
      // What Allegro makes of the picture at 8 bits with this palette.
      BITMAP *want = create_bitmap_ex(8, src->w, src->h);
      blit(src, want, 0, 0, 0, 0, src->w, src->h);
      bytes src_before = pixels_of(src);

      std::string path = fresh_temp_path("depth" + std::to_string(depth) + ".gif");
      ASSERT_EQ(0, save_bitmap(path.c_str(), src, pal)) << what;

      ALGIF_RAW_ANIMATION *back = algif_load_raw_animation(path.c_str());
      ASSERT_NE(nullptr, back) << what;
      ASSERT_EQ(1, back->frame_count) << what;
      EXPECT_EQ(src->w, back->width) << what;
      EXPECT_EQ(src->h, back->height) << what;
      EXPECT_EQ(0, back->color_table.count) << what << ": no global table";
      EXPECT_EQ(0, back->background_index) << what;
      EXPECT_EQ(-1, back->frames[0].transparent_index) << what;
      EXPECT_EQ(0, back->frames[0].disposal) << what;
      EXPECT_EQ(0, back->frames[0].delay) << what;
      expect_same_table(table_of(pal), back->frames[0].color_table, what);
      EXPECT_EQ(bitmap_indices(want), bitmap_indices(back->frames[0].bitmap)) << what;
      if (depth == 8) {
         EXPECT_EQ(bitmap_indices(src), bitmap_indices(back->frames[0].bitmap))
            << "an 8-bit source keeps its indices";
      }
      EXPECT_EQ(src_before, pixels_of(src)) << what << ": the source changed";

      algif_destroy_raw_animation(back);
      destroy_bitmap(want);
      destroy_bitmap(src);
   }
}

TEST_F(AllegroHooks, SaveGifOfAnEightBitSubBitmap)
{
   // An 8-bit memory bitmap is encoded where it lies, also when its rows are
   // apart in a wider one; nothing of the parent around it gets in.
   BITMAP *parent = create_bitmap_ex(8, 60, 40);
   for (int y = 0; y < parent->h; y++)
      for (int x = 0; x < parent->w; x++)
         parent->line[y][x] = (unsigned char)((x * 3 + y * 5) % 251);
   BITMAP *sub = create_sub_bitmap(parent, 9, 4, 37, 23);
   bytes parent_before = bitmap_indices(parent);
   std::string path = fresh_temp_path("sub_bitmap.gif");
   ASSERT_EQ(0, save_gif(path.c_str(), sub, pal));
   ALGIF_RAW_ANIMATION *back = algif_load_raw_animation(path.c_str());
   ASSERT_NE(nullptr, back);
   ASSERT_EQ(1, back->frame_count);
   EXPECT_EQ(bitmap_indices(sub), bitmap_indices(back->frames[0].bitmap));
   EXPECT_EQ(parent_before, bitmap_indices(parent)) << "the bitmap changed";
   algif_destroy_raw_animation(back);
   destroy_bitmap(sub);
   destroy_bitmap(parent);
}

TEST_F(AllegroHooks, LoadBitmapIsLoadGif)
{
   // A three-frame animation with transparency and disposal, so that the
   // composited picture is not simply one image.
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(3);
   anim->width = 40;
   anim->height = 30;
   anim->loop_count = -1;
   anim->color_table = table_of(pal);
   for (int i = 0; i < 3; i++) {
      ALGIF_RAW_FRAME *f = &anim->frames[i];
      f->bitmap = make_test_picture(i == 0 ? 40 : 15, i == 0 ? 30 : 12, 255, 60 + i, 2);
      f->x_offset = i * 11;
      f->y_offset = i * 7;
      f->transparent_index = i == 0 ? -1 : 216;
      f->disposal = i == 1 ? 2 : 1;
   }
   std::string path = fresh_temp_path("composite.gif");
   ASSERT_EQ(0, algif_save_raw_animation(path.c_str(), anim));
   algif_destroy_raw_animation(anim);

   for (int depth : { 8, 16, 24, 32 }) {
      set_color_depth(depth);
      PALETTE via_allegro, via_codec;
      memset(via_allegro, 0, sizeof via_allegro);
      memset(via_codec, 0, sizeof via_codec);
      BITMAP *a = load_bitmap(path.c_str(), via_allegro);
      BITMAP *b = load_gif(path.c_str(), via_codec);
      ASSERT_NE(nullptr, a) << depth << " bits: load_bitmap gave nothing";
      ASSERT_NE(nullptr, b) << depth;
      EXPECT_EQ(depth, bitmap_color_depth(a));
      EXPECT_EQ(b->w, a->w);
      EXPECT_EQ(b->h, a->h);
      EXPECT_EQ(pixels_of(b), pixels_of(a)) << depth << " bits";
      for (int i = 0; i < 256; i++) {
         EXPECT_TRUE(via_codec[i].r == via_allegro[i].r && via_codec[i].g == via_allegro[i].g &&
                     via_codec[i].b == via_allegro[i].b)
            << depth << " bits: palette entry " << i;
      }
      destroy_bitmap(a);
      destroy_bitmap(b);
   }
}

TEST_F(AllegroHooks, NullPaletteMeansTheSelectedOne)
{
   PALETTE other;
   for (int i = 0; i < 256; i++) {
      other[i].r = (unsigned char)(63 - i % 64);
      other[i].g = (unsigned char)(i % 32);
      other[i].b = (unsigned char)(i / 4);
      other[i].filler = 0;
   }
   select_palette(other);
   BITMAP *bmp = make_source(8, other);
   std::string path = fresh_temp_path("null_palette.gif");
   ASSERT_EQ(0, save_gif(path.c_str(), bmp, nullptr));
   ALGIF_RAW_ANIMATION *back = algif_load_raw_animation(path.c_str());
   ASSERT_NE(nullptr, back);
   expect_same_table(table_of(other), back->frames[0].color_table, "selected palette");
   algif_destroy_raw_animation(back);
   destroy_bitmap(bmp);
}

TEST_F(AllegroHooks, PaletteComponentsWidenToEightBits)
{
   // 0 -> 0 and 63 -> 255 in each component; everything else as Allegro's
   // own 6-to-8-bit table says, and the palette passed in is left alone.
   PALETTE p;
   for (int i = 0; i < 256; i++) {
      p[i].r = (unsigned char)(i % 64);
      p[i].g = (unsigned char)((i + 21) % 64);
      p[i].b = (unsigned char)((i + 42) % 64);
      p[i].filler = 0xAB;
   }
   p[0].r = p[0].g = p[0].b = 0;
   p[1].r = p[1].g = p[1].b = 63;
   PALETTE before;
   memcpy(before, p, sizeof p);
   BITMAP *bmp = make_indexed_bitmap(2, 1, { 0, 1 });
   std::string path = fresh_temp_path("scale.gif");
   ASSERT_EQ(0, save_gif(path.c_str(), bmp, p));
   EXPECT_EQ(0, memcmp(before, p, sizeof p)) << "the palette changed";

   bytes file = read_file(path);
   // Header 6, screen 7, control extension 8, descriptor 10: the local
   // table starts at byte 31.
   ASSERT_GE(file.size(), 31u + 768u);
   EXPECT_EQ((bytes{ 0, 0, 0, 255, 255, 255 }), bytes(file.begin() + 31, file.begin() + 37));
   for (int i = 0; i < 256; i++) {
      EXPECT_EQ(_rgb_scale_6[p[i].r], file[31 + 3 * i]) << "entry " << i;
      EXPECT_EQ(_rgb_scale_6[p[i].g], file[32 + 3 * i]) << "entry " << i;
      EXPECT_EQ(_rgb_scale_6[p[i].b], file[33 + 3 * i]) << "entry " << i;
   }
   destroy_bitmap(bmp);
}

TEST_F(AllegroHooks, SaveFailuresWriteNothing)
{
   BITMAP *bmp = make_source(32, pal);
   std::string dir = fresh_temp_path("missing_dir");
   EXPECT_EQ(-1, save_gif((dir + "/x.gif").c_str(), bmp, pal));
   EXPECT_EQ(-1, save_bitmap((dir + "/x.gif").c_str(), bmp, pal));
   EXPECT_FALSE(file_exists(dir + "/x.gif"));
   destroy_bitmap(bmp);

   // A bitmap too wide for a GIF, and no bitmap at all: non-zero, no file.
   BITMAP *wide = create_bitmap_ex(8, 65536, 1);
   clear_to_color(wide, 0);
   std::string path = fresh_temp_path("too_wide.gif");
   int result = save_gif(path.c_str(), wide, pal);
   EXPECT_NE(0, result);
   EXPECT_FALSE(file_exists(path));
   destroy_bitmap(wide);
   EXPECT_NE(0, save_gif(path.c_str(), nullptr, pal));
   EXPECT_FALSE(file_exists(path));
}
