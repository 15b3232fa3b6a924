// The block walker of the differential fuzz target; see walker.h.
#include "walker.h"

namespace {

struct cursor {
   const uint8_t *data;
   size_t size;
   size_t pos;

   bool more() const { return pos < size; }
   int byte() { return pos < size ? data[pos++] : -1; }
   // Skips n bytes; false when the file ends first.
   bool skip(size_t n)
   {
      if (size - pos < n) {
         pos = size;
         return false;
      }
      pos += n;
      return true;
   }
   int word() { int lo = byte(), hi = byte(); return hi < 0 ? -1 : lo | hi << 8; }
};

// Sub-blocks from the length byte on, through the terminator.  False when
// the file ends first.
bool skip_sub_blocks(cursor &c)
{
   for (;;) {
      int length = c.byte();
      if (length < 0)
         return false;
      if (length == 0)
         return true;
      if (!c.skip(length))
         return false;
   }
}

// The code stream of one image, from the first sub-block length on.  Only
// string lengths are kept: pixel values do not decide where data ends.
// Codes are read least significant bit first across sub-blocks; the code
// width starts at min + 1 bits and grows by one after any code that leaves
// the next entry to fill at or past 2^width, up to 12 (minimum code size 0
// starts that entry at 3, past 2^1); a full table (4096 entries) stays as
// it is.
void walk_codes(cursor &c, walk_image &img)
{
   const int min = img.min_code_size;
   const int clear = 1 << min, end = clear + 1;
   const int64_t total = (int64_t)img.w * img.h;
   static uint16_t length[4096];
   for (int i = 0; i < clear; i++)
      length[i] = 1;
   int width = min + 1, next = clear + 2;
   int prev = -1;                 // none since the last clear
   uint32_t bits = 0;
   int nbits = 0, block_left = 0;
   int64_t n = 0;

   img.data = DATA_FULL;
   img.block_start_pixels = 0;
   for (;;) {
      if (n >= total)
         break;
      while (nbits < width) {
         if (block_left == 0) {
            int len = c.byte();
            if (len < 0) {
               img.data = DATA_CUT;
               break;
            }
            if (len == 0) {
               img.data = DATA_TERMINATOR;
               break;
            }
            block_left = len;
            img.block_start_pixels = n < total ? n : total;
            img.short_block = c.size - c.pos < (size_t)len;
         }
         int b = c.byte();
         if (b < 0) {
            img.data = DATA_CUT;
            break;
         }
         block_left--;
         bits |= (uint32_t)b << nbits;
         nbits += 8;
      }
      if (img.data != DATA_FULL)
         break;
      int code = bits & ((1u << width) - 1);
      bits >>= width;
      nbits -= width;

      if (code == clear) {
         width = min + 1;
         next = clear + 2;
         prev = -1;
         continue;
      }
      if (code == end) {
         img.data = DATA_END_CODE;
         break;
      }
      int len;
      if (code < next)
         len = length[code];
      else if (code == next && prev >= 0)
         len = length[prev] + 1;
      else {
         img.data = DATA_INVALID;
         break;
      }
      if (prev >= 0 && next < 4096)
         length[next++] = (uint16_t)(length[prev] + 1);
      if (next >= 1 << width && width < 12)
         width++;
      prev = code;
      n += len;
   }
   img.pixels = n < total ? n : total;

   // After the last pixel or the end code, the rest of the data is skipped
   // by its lengths: first what is left of the current sub-block.
   if (img.data == DATA_FULL || img.data == DATA_END_CODE)
      img.tail_cut = !c.skip(block_left) || !skip_sub_blocks(c);
}

// Image descriptor after the separator:
//   0 left (2)  2 top (2)  4 width (2)  6 height (2)
//   8 packed: local table (bit 7), interlace (bit 6), table size (bits 0-2)
// then the local table, the minimum code size and the data sub-blocks.
// Returns false when nothing after the image can be placed.
bool walk_image_block(cursor &c, walk_image &img)
{
   img.x = c.word();
   img.y = c.word();
   img.w = c.word();
   img.h = c.word();
   int packed = c.byte();
   img.descriptor_whole = packed >= 0;
   img.table_whole = false;
   img.min_code_size = -1;
   img.data = DATA_NONE;
   img.pixels = 0;
   img.tail_cut = false;
   img.short_block = false;
   img.block_start_pixels = 0;
   if (!img.descriptor_whole)
      return true;
   img.interlaced = (packed & 0x40) != 0;
   img.local_count = (packed & 0x80) ? 2 << (packed & 7) : 0;
   img.table_whole = c.skip(3 * (size_t)img.local_count);
   if (!img.table_whole)
      return true;
   img.min_code_size = c.byte();
   if (img.min_code_size < 0)
      return true;
   if (img.min_code_size > 11)
      return false;
   walk_codes(c, img);
   return img.data != DATA_INVALID;
}

// Extension after the introducer: label, then sub-blocks.  A graphic
// control extension (label 0xF9) has in its first block:
//   0 packed: disposal (bits 2-4), transparent flag (bit 0)
//   1 delay (2)  3 transparent index
// Returns false when the file ends inside it.
bool walk_extension(cursor &c, std::vector<walk_control> &controls)
{
   int label = c.byte();
   if (label < 0)
      return false;
   if (label == 0xF9 && c.more()) {
      walk_control g;
      g.size = c.data[c.pos];
      g.disposal = g.delay = 0;
      g.transparent = -1;
      if (g.size >= 4 && c.size - c.pos > 4) {
         const uint8_t *f = c.data + c.pos + 1;
         g.disposal = (f[0] >> 2) & 7;
         g.delay = f[1] | f[2] << 8;
         g.transparent = (f[0] & 1) ? f[3] : -1;
      }
      if (!skip_sub_blocks(c))
         return false;
      controls.push_back(g);
      return true;
   }
   return skip_sub_blocks(c);
}

}  // namespace

walk_result walk_gif(const uint8_t *data, size_t size)
{
   walk_result w = walk_result();
   cursor c = { data, size, 0 };
   w.gif_prefix = size >= 6 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F';
   w.signature = w.gif_prefix && data[3] == '8' && (data[4] == '7' || data[4] == '9') &&
                 data[5] == 'a';
   if (!w.gif_prefix)
      return w;
   c.pos = 6;

   // Logical screen descriptor:
   //   0 width (2)  2 height (2)  4 packed: global table (bit 7), size (bits 0-2)
   //   5 background index  6 aspect ratio
   w.width = c.word();
   w.height = c.word();
   int packed = c.byte();
   w.background = c.byte();
   w.screen_whole = c.byte() >= 0;
   w.global_count = (packed & 0x80) ? 2 << (packed & 7) : 0;
   if (!w.screen_whole || !c.skip(3 * (size_t)w.global_count)) {
      w.screen_whole = false;
      return w;
   }

   std::vector<walk_control> controls;
   for (;;) {
      walk_event e = { WALK_END_OF_FILE, c.pos, -1, -1, -1, 0 };
      int b = c.byte();
      if (b < 0) {
         w.events.push_back(e);
         return w;
      }
      if (b == 0x3B) {
         e.kind = WALK_TRAILER;
         w.events.push_back(e);
         return w;
      }
      if (b == 0x21) {
         e.first_block = c.pos + 1 < size ? c.data[c.pos + 1] : -1;
         e.label = c.pos < size ? c.data[c.pos] : -1;
         e.kind = walk_extension(c, controls) ? WALK_EXTENSION : WALK_EXTENSION_CUT;
         e.data_end = c.pos;
         w.events.push_back(e);
         if (e.kind == WALK_EXTENSION_CUT)
            return w;
         continue;
      }
      if (b != 0x2C) {
         e.kind = WALK_STRAY;
         w.events.push_back(e);
         continue;
      }
      e.kind = WALK_IMAGE;
      e.image = (int)w.images.size();
      w.images.push_back(walk_image());
      walk_image &img = w.images.back();
      img.offset = e.offset;
      img.controls.swap(controls);
      controls.clear();
      bool go_on = walk_image_block(c, img);
      img.end = c.pos;
      w.events.push_back(e);
      if (!go_on)
         return w;
   }
}
