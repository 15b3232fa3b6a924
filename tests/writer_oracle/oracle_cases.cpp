#include "oracle_cases.h"

#include "memory_packfile.h"
#include "pictures.h"
#include "reference_codec.h"

namespace {

void fill_table(ALGIF_COLOR_TABLE *t, int count, int salt)
{
   t->count = count;
   for (int i = 0; i < 256; i++) {
      t->colors[i].r = (unsigned char)(i * 5 + salt);
      t->colors[i].g = (unsigned char)(i * 11 + 2 * salt);
      t->colors[i].b = (unsigned char)(255 - i + salt);
   }
}

ALGIF_RAW_ANIMATION *single(BITMAP *bmp, int table_count, int loop_count)
{
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(1);
   anim->width = bmp->w;
   anim->height = bmp->h;
   anim->loop_count = loop_count;
   fill_table(&anim->color_table, table_count, table_count);
   anim->frames[0].bitmap = bmp;
   anim->frames[0].transparent_index = -1;
   return anim;
}

// A noise row whose image data ends exactly at the end of a full
// 255-byte sub-block (found by growing the row one pixel at a time).
BITMAP *row_filling_whole_sub_blocks()
{
   BITMAP *row = make_test_picture(3000, 1, 255, 510);
   for (int n = 300; n <= row->w; n++) {
      BITMAP *cut = create_sub_bitmap(row, 0, 0, n, 1);
      std::vector<int> lengths = image_data_block_lengths(lzw_encode_bytes(cut));
      destroy_bitmap(cut);
      if (lengths.size() >= 2 && lengths.back() == 255) {
         BITMAP *out = create_bitmap_ex(8, n, 1);
         blit(row, out, 0, 0, 0, 0, n, 1);
         destroy_bitmap(row);
         return out;
      }
   }
   return row;
}

// A noise row cut right after the pixel that assigns code 4095, so that
// the data ends with a 12-bit clear code and two short codes.
// Noise whose last pixel assigns code 4095, so that the data ends with a
// 12-bit clear code and two short codes.  Shaped as a rectangle rather than
// one long row, which some decoders refuse above 16384 pixels of width: the
// seed is chosen so that the pixel count has a divisor in 100..2000.
BITMAP *picture_ending_at_full_table(int max_index, int length)
{
   for (uint32_t seed = 1;; seed++) {
      BITMAP *row = make_test_picture(length, 1, max_index, seed);
      long n = reference_pixels_to_full_table(row);
      for (int w = 100; n > 0 && w <= 2000; w++) {
         if (n % w)
            continue;
         int h = (int)(n / w);
         BITMAP *out = create_bitmap_ex(8, w, h);
         for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
               out->line[y][x] = row->line[0][(long)y * w + x];
         destroy_bitmap(row);
         return out;
      }
      destroy_bitmap(row);
   }
}

}  // namespace

std::vector<oracle_case> make_oracle_cases()
{
   std::vector<oracle_case> cases;
   for (int b = 2; b <= 8; b++)
      cases.push_back({ "b" + std::to_string(b),
                        single(make_test_picture(61, 37, (1 << b) - 1, b), 1 << b, -1) });
   cases.push_back({ "one_pixel", single(make_indexed_bitmap(1, 1, { 1 }), 2, -1) });
   cases.push_back({ "noise", single(make_test_picture(300, 200, 255, 1), 256, 0) });
   cases.push_back({ "runs", single(make_test_picture(256, 160, 255, 2, 9), 256, 1) });
   cases.push_back({ "low_colour_runs", single(make_test_picture(320, 100, 3, 3, 4), 4, 65535) });
   cases.push_back({ "count_3", single(make_test_picture(20, 10, 3, 4), 3, -1) });
   cases.push_back({ "whole_sub_blocks", single(row_filling_whole_sub_blocks(), 256, -1) });
   cases.push_back({ "full_table_b8", single(picture_ending_at_full_table(255, 6000), 256, -1) });
   cases.push_back({ "full_table_b2", single(picture_ending_at_full_table(3, 40000), 4, -1) });

   // Four frames: local tables of 16 and 3 entries, offsets, delays,
   // transparency 3, 0 and 255 over the frames before.
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(4);
   anim->width = 64;
   anim->height = 48;
   anim->loop_count = 0;
   anim->background_index = 2;
   fill_table(&anim->color_table, 256, 9);
   anim->frames[0].bitmap = make_test_picture(64, 48, 255, 20, 3);
   anim->frames[0].transparent_index = -1;
   anim->frames[0].delay = 10;
   anim->frames[1].bitmap = make_test_picture(30, 20, 15, 21, 2);
   fill_table(&anim->frames[1].color_table, 16, 50);
   anim->frames[1].x_offset = 10;
   anim->frames[1].y_offset = 5;
   anim->frames[1].transparent_index = 3;
   anim->frames[1].delay = 7;
   anim->frames[1].disposal = 1;
   anim->frames[2].bitmap = make_test_picture(24, 18, 3, 22, 1);
   fill_table(&anim->frames[2].color_table, 3, 90);
   anim->frames[2].x_offset = 40;
   anim->frames[2].y_offset = 30;
   anim->frames[2].transparent_index = 0;
   anim->frames[2].delay = 65535;
   anim->frames[3].bitmap = make_test_picture(64, 48, 255, 23, 5);
   anim->frames[3].transparent_index = 255;
   anim->frames[3].delay = 1;
   anim->frames[3].disposal = 1;
   cases.push_back({ "animation", anim });
   return cases;
}

void destroy_oracle_cases(std::vector<oracle_case> &cases)
{
   for (oracle_case &c : cases)
      algif_destroy_raw_animation(c.anim);
   cases.clear();
}

bytes composited_rgb(const ALGIF_RAW_ANIMATION *anim)
{
   const int w = anim->width, h = anim->height;
   bytes canvas((size_t)w * h * 3, 0), out;
   for (int i = 0; i < anim->frame_count; i++) {
      const ALGIF_RAW_FRAME &f = anim->frames[i];
      const ALGIF_COLOR_TABLE &t = f.color_table.count ? f.color_table : anim->color_table;
      for (int y = 0; y < f.bitmap->h; y++) {
         for (int x = 0; x < f.bitmap->w; x++) {
            int sx = x + f.x_offset, sy = y + f.y_offset;
            int p = f.bitmap->line[y][x];
            if (sx >= w || sy >= h || p == f.transparent_index)
               continue;
            uint8_t *c = &canvas[((size_t)sy * w + sx) * 3];
            c[0] = t.colors[p].r;
            c[1] = t.colors[p].g;
            c[2] = t.colors[p].b;
         }
      }
      append(out, canvas);
   }
   return out;
}
