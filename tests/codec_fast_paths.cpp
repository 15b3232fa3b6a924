// The codec's fast paths against literal references on the same inputs:
// the decoder (string copies out of the output, 16-byte pieces, a shadow of
// the pixels ahead) against a bit-by-bit, putpixel-per-pixel, prefix-walking
// decoder; the compositor (colour table per frame, direct row writes)
// against getpixel/makecol/putpixel per pixel; the encoder (its direct and
// its hashed string table, runs of one colour) against a linear table search.  Inputs are randomised with fixed
// seeds, plus streams built to hit the corners: every minimum code size,
// tables filled many times, deferred clears, codes naming the next entry,
// streams that end early or late, frames partly or wholly off the target.
#include "files.h"
#include "memory_packfile.h"
#include "pictures.h"
#include "reference_codec.h"
#include "reference_decoder.h"

#include <gtest/gtest.h>

#include "internal.h"

#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>


namespace {

typedef std::mt19937 rng;

int pick(rng &r, int lo, int hi)   // lo..hi inclusive
{
   return std::uniform_int_distribution<int>(lo, hi)(r);
}

// A picture whose indices run 0..max_index in runs and repeated patches,
// so that strings of many lengths occur.
bytes random_picture(rng &r, int count, int max_index)
{
   bytes px;
   while ((int)px.size() < count) {
      switch (pick(r, 0, 3)) {
         case 0:   // a run
            px.insert(px.end(), pick(r, 1, 40), (uint8_t)pick(r, 0, max_index));
            break;
         case 1:   // noise
            for (int i = pick(r, 1, 30); i > 0; i--)
               px.push_back((uint8_t)pick(r, 0, max_index));
            break;
         default:  // a repeat of something earlier
            if (!px.empty()) {
               size_t from = pick(r, 0, (int)px.size() - 1);
               size_t len = std::min<size_t>(pick(r, 1, 60), px.size() - from);
               for (size_t i = 0; i < len; i++)
                  px.push_back(px[from + i]);
            }
            break;
      }
   }
   px.resize(count);
   return px;
}

// Re-cuts image data (minimum code size byte, sub-blocks, terminator) into
// sub-blocks of random lengths: codes must straddle them the same way.
bytes rechunk(rng &r, const bytes &data)
{
   bytes payload;
   size_t i = 1;
   while (i < data.size() && data[i] != 0) {
      payload.insert(payload.end(), data.begin() + i + 1, data.begin() + i + 1 + data[i]);
      i += 1 + data[i];
   }
   bytes out = { data[0] };
   for (size_t k = 0; k < payload.size();) {
      size_t n = std::min<size_t>(pick(r, 1, 255), payload.size() - k);
      out.push_back((uint8_t)n);
      out.insert(out.end(), payload.begin() + k, payload.begin() + k + n);
      k += n;
   }
   out.push_back(0);
   return out;
}

// Our encoder's image data for bmp, with the block terminator.
bytes encode(BITMAP *bmp)
{
   bytes out = lzw_encode_bytes(bmp);
   out.push_back(0);
   return out;
}

struct decoded {
   int result;
   bytes pixels;
   long consumed;   // bytes the decoder read from the stream
};

// Decodes data into a w x h bitmap pre-filled with a pattern (so that
// pixels the stream does not reach show), optionally with a clipping
// rectangle, with either decoder.
decoded decode_with(int (*decoder)(PACKFILE *, BITMAP *), const bytes &data, int w, int h,
                    const int *clip = nullptr)
{
   BITMAP *bmp = create_bitmap_ex(8, w, h);
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         bmp->line[y][x] = (uint8_t)(200 + (x * 7 + y * 3) % 50);
   if (clip)
      set_clip_rect(bmp, clip[0], clip[1], clip[2], clip[3]);
   // A marker after the data tells how far the decoder read.
   bytes stream = data;
   for (int i = 0; i < 300; i++)
      stream.push_back(0xA5);
   PACKFILE *f = open_memory_packfile(stream);
   decoded d;
   d.result = decoder(f, bmp);
   d.consumed = 0;
   while (pack_getc(f) != EOF)
      d.consumed++;
   d.consumed = (long)stream.size() - d.consumed;
   pack_fclose(f);
   set_clip_rect(bmp, 0, 0, w - 1, h - 1);
   d.pixels = w > 0 && h > 0 ? bitmap_indices(bmp) : bytes();
   destroy_bitmap(bmp);
   return d;
}

void expect_same_decoding(const bytes &data, int w, int h, const std::string &what,
                          const int *clip = nullptr)
{
   decoded fast = decode_with(LZW_decode, data, w, h, clip);
   decoded slow = decode_with(reference_lzw_decode, data, w, h, clip);
   EXPECT_EQ(slow.result, fast.result) << what << ": LZW_decode result: have "
                                       << fast.result << ", want " << slow.result;
   EXPECT_EQ(slow.consumed, fast.consumed) << what << ": bytes read";
   ASSERT_EQ(slow.pixels.size(), fast.pixels.size());
   for (size_t i = 0; i < slow.pixels.size(); i++)
      ASSERT_EQ(slow.pixels[i], fast.pixels[i])
         << what << ": pixel " << i << " (" << w << "x" << h << "): have "
         << (int)fast.pixels[i] << ", want " << (int)slow.pixels[i];
}

// A random but mostly well-formed code stream: codes of the table as it
// fills, codes naming the next entry, clear codes now and then, deferred
// clears once the table is full, and (rarely) an invalid code.  The widths
// follow the decoder's rule.
bytes random_code_stream(rng &r, int min_size, int codes, bool invalid)
{
   const int clear = 1 << min_size, end = clear + 1;
   int next = clear + 2, width = min_size + 1, prev = clear;
   code_packer p;
   p.put(clear, width);
   for (int i = 0; i < codes; i++) {
      int code;
      int roll = pick(r, 0, 99);
      if (roll < 1)
         code = clear;
      else if (invalid && roll < 2)
         code = std::min(next + pick(r, 0, 3), (1 << width) - 1);
      else if (roll < 10 && prev != clear && next < 4096)
         code = next;
      else if (roll < 40 || prev == clear)
         code = pick(r, 0, clear - 1);
      else
         code = next > end + 1 ? pick(r, end + 1, next - 1) : pick(r, 0, clear - 1);
      if (code == next && prev == clear)
         code = 0;
      p.put(code, width);
      if (code == clear) {
         next = clear + 2;
         width = min_size + 1;
         prev = clear;
         continue;
      }
      if (code > next || (code == next && prev == clear))
         break;   // the decoders stop here
      if (prev != clear && next < 4096)
         next++;
      if (next >= (1 << width) && width < 12)
         width++;
      prev = code;
   }
   p.put(end, width);
   bytes data = { (uint8_t)min_size };
   append(data, sub_blocks(p.finish(), 255));
   return data;
}

// Pictures encoded by the codec, decoded by both decoders: every minimum
// code size, exact, short and long bitmaps, sub-blocks of every length.
TEST(FastPaths, DecoderMatchesReferenceOnEncodedPictures)
{
   rng r(1);
   const int max_index[] = { 1, 3, 7, 15, 31, 63, 127, 255 };
   for (int round = 0; round < 40; round++) {
      int w = pick(r, 1, 300), h = pick(r, 1, 120);
      if (round % 8 == 0)
         w = 1;
      int top = max_index[round % 8];
      BITMAP *bmp = make_indexed_bitmap(w, h, random_picture(r, w * h, top));
      bytes data = encode(bmp);
      destroy_bitmap(bmp);
      std::string what = "round " + std::to_string(round) + " max index " + std::to_string(top);
      expect_same_decoding(data, w, h, what);
      expect_same_decoding(rechunk(r, data), w, h, what + " rechunked");
      // Fewer pixels in the stream than the bitmap holds, and more.
      expect_same_decoding(data, w, h + pick(r, 1, 5), what + " taller bitmap");
      if (h > 1)
         expect_same_decoding(data, w, h - 1, what + " shorter bitmap");
   }
}

// Long pictures of noise fill the 4096-entry table many times over.
TEST(FastPaths, DecoderMatchesReferenceWhenTheTableFillsManyTimes)
{
   rng r(2);
   for (int top : { 3, 255 }) {
      bytes px;
      for (int i = 0; i < 200 * 150; i++)
         px.push_back((uint8_t)pick(r, 0, top));
      BITMAP *bmp = make_indexed_bitmap(200, 150, px);
      expect_same_decoding(encode(bmp), 200, 150, "noise up to " + std::to_string(top));
      destroy_bitmap(bmp);
   }
}

// Streams the codec's encoder never writes: minimum code sizes 0..11,
// deferred clears, code == next, early and invalid ends, a first code that
// is not a clear code.
TEST(FastPaths, DecoderMatchesReferenceOnRandomCodeStreams)
{
   rng r(3);
   for (int round = 0; round < 240; round++) {
      int min_size = round % 12;
      bool invalid = round % 3 == 0;
      bytes data = random_code_stream(r, min_size, pick(r, 1, 6000), invalid);
      if (round % 5 == 1) {
         // First code a colour code, not a clear code.
         code_packer p;
         p.put(pick(r, 0, (1 << min_size) - 1), min_size + 1);
         p.put(pick(r, 0, (1 << min_size) - 1), min_size + 1);
         p.put((1 << min_size) + 2, min_size + 1);   // the entry just made
         p.put((1 << min_size) + 1, min_size + 1);
         data = { (uint8_t)min_size };
         append(data, sub_blocks(p.finish()));
      }
      int w = pick(r, 0, 200), h = pick(r, 1, 100);
      std::string what = "round " + std::to_string(round) + " min size " + std::to_string(min_size);
      expect_same_decoding(data, w, h, what);
      expect_same_decoding(rechunk(r, data), w, h, what + " rechunked");
      // Cut short: both must fail alike and leave the same pixels.
      bytes cut(data.begin(), data.begin() + pick(r, 0, (int)data.size() - 1));
      expect_same_decoding(cut, w, h, what + " cut at " + std::to_string(cut.size()));
   }
}

// Pixels outside the bitmap's clipping rectangle keep their values, as a
// clipped putpixel leaves them.
TEST(FastPaths, DecoderHonoursTheClippingRectangle)
{
   rng r(4);
   for (int round = 0; round < 10; round++) {
      int w = pick(r, 2, 90), h = pick(r, 2, 60);
      BITMAP *bmp = make_indexed_bitmap(w, h, random_picture(r, w * h, 255));
      bytes data = encode(bmp);
      destroy_bitmap(bmp);
      int x1 = pick(r, 0, w - 1), y1 = pick(r, 0, h - 1);
      int clip[4] = { x1, y1, pick(r, x1, w - 1), pick(r, y1, h - 1) };
      expect_same_decoding(data, w, h, "clipped round " + std::to_string(round), clip);
   }
}

// The encoder's two tables, the direct one on the heap and the hashed one on
// the stack, each pick exactly the codes of a linear search.
const struct encoder_table {
   int choice;   // algif_choose_encoder_table()
   const char *name;
} encoder_tables[] = { { ALGIF_TABLE_HASHED, "hashed table" },
                       { ALGIF_TABLE_DIRECT, "direct table" } };

// Encodes bmp with each table and expects the reference's bytes.
void expect_reference_encoding(BITMAP *bmp, const std::string &what)
{
   bytes want = reference_lzw_encode(bmp);
   want.push_back(0);
   for (const encoder_table &table : encoder_tables) {
      algif_choose_encoder_table(table.choice);
      bytes have = encode(bmp);
      if (have != want) {
         size_t k = 0;
         while (k < have.size() && k < want.size() && have[k] == want[k])
            k++;
         ADD_FAILURE() << what << ", " << table.name << ": have " << have.size()
                       << " bytes, want " << want.size() << "; first difference at byte " << k;
      }
   }
   algif_choose_encoder_table(ALGIF_TABLE_BY_SIZE);
}

// Runs of one colour of the given lengths, the colours drawn from
// 0..max_index, each a different one from the run before.
bytes runs_of(rng &r, const std::vector<int> &lengths, int max_index)
{
   bytes px;
   int colour = 0;
   for (int n : lengths) {
      int next = pick(r, 0, max_index);
      colour = next == colour && max_index > 0 ? (next + 1) % (max_index + 1) : next;
      px.insert(px.end(), n, (uint8_t)colour);
   }
   return px;
}

TEST(FastPaths, EncoderMatchesLinearSearch)
{
   rng r(5);
   const int max_index[] = { 0, 1, 3, 4, 7, 8, 15, 31, 63, 127, 128, 255 };
   for (int round = 0; round < 24; round++) {
      int w = pick(r, 1, 160), h = pick(r, 1, 90);
      int top = max_index[round % 12];
      BITMAP *bmp = make_indexed_bitmap(w, h, random_picture(r, w * h, top));
      expect_reference_encoding(bmp, "round " + std::to_string(round) + ", " + std::to_string(w) +
                                        "x" + std::to_string(h) + ", max index " +
                                        std::to_string(top));
      destroy_bitmap(bmp);
   }
   // Noise refills the table many times; runs make long strings.
   bytes noise, runs;
   for (int i = 0; i < 256 * 160; i++) {
      noise.push_back((uint8_t)pick(r, 0, 255));
      runs.push_back((uint8_t)((i / 700) % 3));
   }
   for (const bytes *px : { &noise, &runs }) {
      BITMAP *bmp = make_indexed_bitmap(256, 160, *px);
      expect_reference_encoding(bmp, px == &noise ? "noise" : "runs");
      destroy_bitmap(bmp);
   }
}

// Runs of one colour take a shortcut from where a string starts: runs just
// too short for it and just long enough, runs whose string is looked up and
// longer ones found by walking the table, runs that end the picture, at
// every code size and after noise that has the table part full.
TEST(FastPaths, EncoderRunsMatchLinearSearch)
{
   rng r(6);
   const std::vector<int> lengths = { 1, 7, 8, 9, 2, 31, 32, 33, 34, 3, 64, 65, 200, 1, 1000, 15, 16, 17 };
   for (int top : { 0, 1, 3, 7, 15, 255 }) {
      std::vector<int> order = lengths;
      for (int round = 0; round < 3; round++) {
         std::shuffle(order.begin(), order.end(), r);
         bytes px = runs_of(r, order, top);
         px.insert(px.begin(), (size_t)pick(r, 0, 3000), 0);
         for (size_t i = 0; i < px.size() && i < 3000 && px[i] == 0; i++)
            px[i] = (uint8_t)pick(r, 0, top);   // noise first
         int w = pick(r, 1, 400);
         int h = (int)((px.size() + w - 1) / w);
         px.resize((size_t)w * h, px.back());   // the last run ends the picture
         BITMAP *bmp = make_indexed_bitmap(w, h, px);
         expect_reference_encoding(bmp, "max index " + std::to_string(top) + ", round " +
                                           std::to_string(round) + ", " + std::to_string(w) +
                                           " wide");
         destroy_bitmap(bmp);
      }
   }
}

// A run long enough to fill the table: the clear code comes in the middle of
// it, and the rest of the run goes on from an empty table.
TEST(FastPaths, EncoderRunThroughAFullTableMatchesLinearSearch)
{
   rng r(7);
   for (int top : { 3, 255 }) {
      bytes noise;
      for (int i = 0; i < 40000; i++)
         noise.push_back((uint8_t)pick(r, 0, top));
      noise.back() = (uint8_t)top;
      BITMAP *row = make_indexed_bitmap((int)noise.size(), 1, noise);
      long full = reference_pixels_to_full_table(row);
      destroy_bitmap(row);
      ASSERT_GT(full, 0) << "max index " << top << ": the noise does not fill the table";
      for (long before : { 1L, 5L, 20L, 60L }) {
         bytes px(noise.begin(), noise.begin() + (full - before));
         px.insert(px.end(), 5000, (uint8_t)pick(r, 0, top));
         px.push_back((uint8_t)top);
         BITMAP *bmp = make_indexed_bitmap((int)px.size(), 1, px);
         expect_reference_encoding(bmp, "max index " + std::to_string(top) + ", run " +
                                           std::to_string(before) + " pixels before full");
         destroy_bitmap(bmp);
      }
   }
}

// Rows that do not follow one another in memory (a sub-bitmap) are encoded
// one by one, with strings and runs that go on from one row to the next.
TEST(FastPaths, EncoderOfRowsApartMatchesLinearSearch)
{
   rng r(8);
   for (int round = 0; round < 6; round++) {
      int w = pick(r, 1, 120), h = pick(r, 2, 80);
      BITMAP *parent = create_bitmap_ex(8, w + 17, h + 3);
      ASSERT_NE(nullptr, parent);
      clear_to_color(parent, 255);
      BITMAP *bmp = create_sub_bitmap(parent, 5, 2, w, h);
      bytes px = round % 2 ? random_picture(r, w * h, 15) : runs_of(r, { w * h / 2, w * h - w * h / 2 }, 7);
      for (int y = 0; y < h; y++)
         memcpy(bmp->line[y], px.data() + (size_t)y * w, w);
      expect_reference_encoding(bmp, "round " + std::to_string(round) + ", " + std::to_string(w) +
                                        "x" + std::to_string(h) + " in a wider bitmap");
      destroy_bitmap(bmp);
      destroy_bitmap(parent);
   }
}

// ---- Compositor ---------------------------------------------------------

void random_table(rng &r, ALGIF_COLOR_TABLE *table, int count)
{
   table->count = count;
   for (int i = 0; i < 256; i++) {
      table->colors[i].r = (uint8_t)pick(r, 0, 255);
      table->colors[i].g = (uint8_t)pick(r, 0, 255);
      table->colors[i].b = (uint8_t)pick(r, 0, 255);
   }
   // Magenta now and then: the same as the mask colour in 24/32 bits.
   table->colors[pick(r, 0, 255)] = { 255, 0, 255, 0 };
}

// An animation with frames of random size and place (partly or wholly
// outside the logical screen too), every disposal value, transparency,
// local and global tables.
ALGIF_RAW_ANIMATION *random_animation(rng &r, int frames)
{
   ALGIF_RAW_ANIMATION *anim = algif_create_raw_animation(frames);
   anim->width = pick(r, 1, 60);
   anim->height = pick(r, 1, 50);
   anim->loop_count = -1;
   random_table(r, &anim->color_table, pick(r, 0, 1) ? 256 : 0);
   for (int i = 0; i < frames; i++) {
      ALGIF_RAW_FRAME *fr = &anim->frames[i];
      int w = pick(r, 1, 50), h = pick(r, 1, 40);
      fr->bitmap = make_indexed_bitmap(w, h, random_picture(r, w * h, 255));
      fr->x_offset = pick(r, 0, anim->width + 10);
      fr->y_offset = pick(r, 0, anim->height + 10);
      fr->disposal = pick(r, 0, 7);
      fr->transparent_index = pick(r, 0, 2) ? pick(r, 0, 255) : -1;
      if (pick(r, 0, 2) == 0 || anim->color_table.count == 0)
         random_table(r, &fr->color_table, 1 << pick(r, 1, 8));
   }
   return anim;
}

bool same_bitmap(BITMAP *a, BITMAP *b, std::string *where)
{
   for (int y = 0; y < a->h; y++)
      for (int x = 0; x < a->w; x++)
         if (getpixel(a, x, y) != getpixel(b, x, y)) {
            *where = "(" + std::to_string(x) + ", " + std::to_string(y) + "): have " +
                     std::to_string(getpixel(a, x, y)) + ", want " +
                     std::to_string(getpixel(b, x, y));
            return false;
         }
   return true;
}

// Plays an animation onto two equal targets, one through the codec and one
// through the reference, and compares them after every frame.
// A given animation is taken over (and destroyed); null means a random one.
void expect_same_composition(rng &r, int target_depth, int color_depth, bool clip,
                             bool sub_bitmap, const std::string &what,
                             ALGIF_RAW_ANIMATION *given = nullptr)
{
   set_color_depth(color_depth);
   ALGIF_RAW_ANIMATION *fast_anim = given ? given : random_animation(r, pick(r, 1, 8));
   // The same frames for the reference: a copy sharing nothing.
   ALGIF_RAW_ANIMATION *slow_anim = algif_create_raw_animation(fast_anim->frame_count);
   ALGIF_RAW_FRAME *slow_frames = slow_anim->frames;
   *slow_anim = *fast_anim;
   slow_anim->frames = slow_frames;
   for (int i = 0; i < fast_anim->frame_count; i++) {
      slow_frames[i] = fast_anim->frames[i];
      BITMAP *b = fast_anim->frames[i].bitmap;
      slow_frames[i].bitmap = create_bitmap_ex(8, b->w, b->h);
      blit(b, slow_frames[i].bitmap, 0, 0, 0, 0, b->w, b->h);
   }

   int tw = pick(r, 20, 90), th = pick(r, 20, 70);
   BITMAP *parent[2], *target[2];
   for (int k = 0; k < 2; k++) {
      parent[k] = create_bitmap_ex(target_depth, tw + 10, th + 10);
      clear_to_color(parent[k], makecol_depth(target_depth, 10, 200, 30));
      target[k] = sub_bitmap ? create_sub_bitmap(parent[k], 3, 4, tw, th) : parent[k];
   }
   if (clip) {
      int x1 = pick(r, 0, tw - 1), y1 = pick(r, 0, th - 1);
      int x2 = pick(r, x1, tw - 1), y2 = pick(r, y1, th - 1);
      for (int k = 0; k < 2; k++)
         set_clip_rect(target[k], x1, y1, x2, y2);
   }
   int x = pick(r, -40, tw), y = pick(r, -40, th);
   for (int f = 0; f < fast_anim->frame_count; f++) {
      algif_render_frame(fast_anim, target[0], f, x, y);
      reference_render_frame(slow_anim, target[1], f, x, y);
      std::string where;
      ASSERT_TRUE(same_bitmap(parent[0], parent[1], &where))
         << what << ", frame " << f << " of " << fast_anim->frame_count << " at (" << x
         << ", " << y << "), disposal " << fast_anim->frames[f].disposal << ": pixel " << where;
   }
   for (int k = 0; k < 2; k++) {
      if (sub_bitmap)
         destroy_bitmap(target[k]);
      destroy_bitmap(parent[k]);
   }
   algif_destroy_raw_animation(fast_anim);
   algif_destroy_raw_animation(slow_anim);
}

TEST(FastPaths, CompositorMatchesReferenceAtEveryDepth)
{
   rng r(6);
   PALETTE pal;
   for (int i = 0; i < 256; i++)
      pal[i] = { (uint8_t)(i >> 2), (uint8_t)((i * 7) & 63), (uint8_t)((255 - i) >> 2), 0 };
   select_palette(pal);
   for (int depth : { 8, 15, 16, 24, 32 })
      for (int round = 0; round < 12; round++) {
         std::string what = std::to_string(depth) + "-bit, round " + std::to_string(round);
         expect_same_composition(r, depth, depth, round % 3 == 1, round % 4 == 2, what);
      }
   // makecol works in the current colour depth, whatever the target's.
   expect_same_composition(r, 16, 24, false, false, "16-bit target, 24-bit colours");
   expect_same_composition(r, 32, 8, true, false, "32-bit target, 8-bit colours");
   unselect_palette();
   set_color_depth(8);
}

// Frame 0 lies inside the logical screen, so the mask colour goes all
// round it; opaque or not, with or without a saved area.
TEST(FastPaths, CompositorMatchesReferenceAroundAFirstFrameInside)
{
   rng r(8);
   struct { int transparent; int disposal; const char *what; } cases[] = {
      { -1, 0, "no transparency" },
      { 7, 1, "a transparent index the image does not use" },
      { 3, 0, "a transparent index the image uses" },
      { -1, 3, "disposal 3 saves the area under it" },
   };
   for (const auto &c : cases)
      for (int depth : { 8, 16, 24, 32 })
         for (int round = 0; round < 4; round++) {
            ALGIF_RAW_ANIMATION *anim = random_animation(r, 2);
            anim->width = 40;
            anim->height = 30;
            ALGIF_RAW_FRAME *fr = &anim->frames[0];
            destroy_bitmap(fr->bitmap);
            bytes px = random_picture(r, 10 * 8, 6);   // indices 0..6, never 7
            px[0] = 3;
            fr->bitmap = make_indexed_bitmap(10, 8, px);
            fr->x_offset = 12;
            fr->y_offset = 9;
            fr->transparent_index = c.transparent;
            fr->disposal = c.disposal;
            expect_same_composition(r, depth, depth, round == 1, round == 2,
                                    std::string(c.what) + ", " + std::to_string(depth) + "-bit",
                                    anim);
         }
   set_color_depth(8);
}

// 15- to 32-bit rows go eight pixels at a time (vector code where the processor
// has it): groups of one repeated index and mixed ones, groups wholly or partly
// transparent, rows cut by the target or its clipping rectangle so that
// 0..7 pixels are left over.  Few indices make long runs and put the
// transparent one in many groups.  With each kind of vector code the
// processor has (where it lacks one, that round repeats the one below), and
// without.
TEST(FastPaths, CompositorRowGroupsMatchReference)
{
   rng r(9);
   const char *const levels[] = { "plain", "AVX2", "AVX-512" };
   for (int level : { 2, 1, 0 })
   for (int depth : { 15, 16, 24, 32 }) {
      algif_allow_vector_paths(level);
      for (int round = 0; round < 40; round++) {
         ALGIF_RAW_ANIMATION *anim = random_animation(r, pick(r, 1, 4));
         anim->width = pick(r, 8, 130);
         for (int i = 0; i < anim->frame_count; i++) {
            ALGIF_RAW_FRAME *fr = &anim->frames[i];
            int w = pick(r, 8, 120), h = pick(r, 1, 12), top = pick(r, 1, 5);
            destroy_bitmap(fr->bitmap);
            fr->bitmap = make_indexed_bitmap(w, h, random_picture(r, w * h, top));
            fr->x_offset = pick(r, 0, 20);
            fr->transparent_index = pick(r, 0, 2) ? pick(r, 0, top) : -1;
         }
         std::string what = std::string(levels[level]) + " " + std::to_string(depth) +
                            "-bit rows, round " + std::to_string(round);
         expect_same_composition(r, depth, depth, round % 3 == 1, round % 4 == 2, what, anim);
      }
   }
   algif_allow_vector_paths(2);
   set_color_depth(8);
}

// algif_load_animation leaves out the copy of the previous picture under a
// frame that overwrites the whole screen: frames covering it or not, opaque
// or not, after every disposal, in the solid and in the XOR drawing mode
// (where each pixel combines with what lies under it).  Every picture must
// be the previous one with the frame drawn by the reference on top.  In XOR
// mode the first picture combines with whatever memory the new bitmap had,
// so it is not compared, and the first frame does not save that area.
TEST(FastPaths, LoadedAnimationMatchesReference)
{
   rng r(10);
   for (int mode : { DRAW_MODE_SOLID, DRAW_MODE_XOR })
      for (int round = 0; round < 12; round++) {
         set_color_depth(24);
         ALGIF_RAW_ANIMATION *anim = random_animation(r, pick(r, 2, 6));
         for (int i = 0; i < anim->frame_count; i++) {
            ALGIF_RAW_FRAME *fr = &anim->frames[i];
            if (pick(r, 0, 1) == 0)
               continue;   // keep the random frame
            // One that covers the screen, maybe by more than it.
            int w = anim->width + pick(r, 0, 3), h = anim->height + pick(r, 0, 3);
            destroy_bitmap(fr->bitmap);
            fr->bitmap = make_indexed_bitmap(w, h, random_picture(r, w * h, 5));
            fr->x_offset = fr->y_offset = 0;
            fr->transparent_index = pick(r, 0, 2) ? -1 : pick(r, 0, 6);
            if (fr->color_table.count == 0)
               random_table(r, &fr->color_table, 256);
         }
         if (mode == DRAW_MODE_XOR && anim->frames[0].disposal == 3)
            anim->frames[0].disposal = 1;
         std::string path = fresh_temp_path("covered.gif");
         ASSERT_EQ(0, algif_save_raw_animation(path.c_str(), anim));
         algif_destroy_raw_animation(anim);

         drawing_mode(mode, nullptr, 0, 0);
         BITMAP **frames = nullptr;
         int n = algif_load_animation(path.c_str(), &frames, nullptr);
         ALGIF_RAW_ANIMATION *ref = algif_load_raw_animation(path.c_str());
         ASSERT_NE(nullptr, ref);
         ASSERT_EQ(ref->frame_count, n);
         int shown_w, shown_h;
         reference_shown_size(ref, &shown_w, &shown_h);
         BITMAP *want = create_bitmap(shown_w, shown_h);
         for (int f = 0; f < n; f++) {
            if (f > 0)
               blit(frames[f - 1], want, 0, 0, 0, 0, want->w, want->h);
            reference_render_frame(ref, want, f, 0, 0);
            if (f == 0 && mode == DRAW_MODE_XOR)
               continue;
            std::string where;
            EXPECT_TRUE(same_bitmap(frames[f], want, &where))
               << (mode == DRAW_MODE_XOR ? "XOR" : "solid") << " mode, round " << round
               << ", frame " << f << " of " << n << ", disposal "
               << ref->frames[f].disposal << ": pixel " << where;
         }
         solid_mode();
         destroy_bitmap(want);
         for (int f = 0; f < n; f++)
            destroy_bitmap(frames[f]);
         free(frames);
         algif_destroy_raw_animation(ref);
      }
   set_color_depth(8);
}

}  // namespace
