// Quick end-to-end checks of the codec: the worked decoder example, and a
// picture that survives a write and a read.
#include "test_support.h"

#include <gtest/gtest.h>

TEST(Smoke, DecoderWorkedExample)
{
   start_allegro_headless();
   // Minimum code size 2: clear(4), 1, 2, 3 in 3 bits, then end(5) in 4 bits
   // (reading 3 assigns entry 7, so the width grows before the end code).
   code_packer codes;
   codes.put(4, 3);
   codes.put(1, 3);
   codes.put(2, 3);
   codes.put(3, 3);
   codes.put(5, 4);
   bytes data = { 2 };
   append(data, sub_blocks(codes.finish()));
   PACKFILE *f = open_memory_packfile(data);
   BITMAP *bmp = create_bitmap_ex(8, 3, 1);
   clear_to_color(bmp, 0);
   EXPECT_EQ(0, LZW_decode(f, bmp));
   EXPECT_EQ((bytes{ 1, 2, 3 }), bitmap_indices(bmp));
   destroy_bitmap(bmp);
   pack_fclose(f);
}

TEST(Smoke, WriteThenRead)
{
   start_allegro_headless();
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(1);
   anim->width = 37;
   anim->height = 23;
   anim->loop_count = -1;
   anim->color_table.count = 256;
   bytes px;
   for (int i = 0; i < 37 * 23; i++)
      px.push_back((uint8_t)((i * 7 + i / 37) % 256));
   anim->frames[0].bitmap = make_indexed_bitmap(37, 23, px);
   anim->frames[0].transparent_index = -1;
   std::string path = write_temp_file("smoke.gif", {});
   ASSERT_EQ(0, algif_save_raw_animation(path.c_str(), anim));
   ALGIF_RAW_ANIMATION *back = algif_load_raw_animation(path.c_str());
   ASSERT_NE(nullptr, back);
   ASSERT_EQ(1, back->frame_count);
   EXPECT_EQ(px, bitmap_indices(back->frames[0].bitmap));
   algif_destroy_raw_animation(back);
   algif_destroy_raw_animation(anim);
}
