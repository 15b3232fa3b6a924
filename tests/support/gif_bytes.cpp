/*
 * Builds GIF byte streams piece by piece. code_packer packs LZW codes least significant bit first,
 * sub_blocks cuts the packed bytes into length-prefixed pieces, and a leading minimum code size
 * byte makes them image data. image_data_of_codes tracks a decoder's code width so tests can give
 * bare codes, while literal_image_data keeps the width fixed by sending clear codes often. The
 * block builders write headers, extensions and descriptors with little-endian fields through
 * put16, and gif_image chains a descriptor, a table and literal data.
 */
#include "gif_bytes.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

void code_packer::put(int code, int width)
{
   // Fewer than 8 bits are pending before each put, so even a 12-bit code fits in the 32-bit
   // buffer; code must fit in width, or its extra bits would mix into later codes.
   bits |= (uint32_t)code << nbits;
   nbits += width;
   // Example: put(4, 3) then put(5, 3) leaves bits = 4 | 5 << 3 = 44 and nbits = 6, so no byte is
   // written yet.
   while (nbits >= 8) {
      out.push_back((uint8_t)bits);
      bits >>= 8;
      nbits -= 8;
   }
}

bytes code_packer::finish()
{
   // Works on a copy, so the packer is left unchanged and a second call returns the same bytes.
   bytes result = out;
   if (nbits > 0)
      result.push_back((uint8_t)bits);
   return result;
}

bytes pack_codes(const std::vector<lzw_code> &codes)
{
   code_packer packer;
   for (const lzw_code &c : codes)
      packer.put(c.code, c.width);
   return packer.finish();
}

bytes sub_blocks(const bytes &data, int block_length, bool terminator)
{
   bytes out;
   // block_length must be at least 1, since i advances by it. Example: 300 bytes at 255 give
   // lengths 255 and 45; empty data gives only the terminator.
   for (size_t i = 0; i < data.size(); i += block_length) {
      size_t n = std::min<size_t>(block_length, data.size() - i);
      out.push_back((uint8_t)n);
      out.insert(out.end(), data.begin() + i, data.begin() + i + n);
   }
   if (terminator)
      out.push_back(0);
   return out;
}

bytes image_data(int min_code_size, const std::vector<lzw_code> &codes, int block_length)
{
   bytes out = { (uint8_t)min_code_size };
   append(out, sub_blocks(pack_codes(codes), block_length));
   return out;
}

bytes image_data_of_codes(int min_code_size, const std::vector<int> &codes, bool terminator)
{
   // Example for min_code_size 2: clear is 4, end is 5, the first table entry is 6, and codes
   // start at 3 bits.
   const int clear = 1 << min_code_size;
   int width = min_code_size + 1, next_entry = clear + 2;
   bool after_clear = true;
   std::vector<lzw_code> widths;
   for (int code : codes) {
      widths.push_back({ code, width });
      if (code == clear) {
         width = min_code_size + 1;
         next_entry = clear + 2;
         after_clear = true;
         continue;
      }
      // The first code after a clear makes no entry; each later one does.
      if (!after_clear && next_entry < 4096)
         next_entry++;
      if (next_entry >= 1 << width && width < 12)
         width++;
      after_clear = false;
   }
   // terminator false gives image data that simply stops after its last sub-block.
   bytes out = { (uint8_t)min_code_size };
   append(out, sub_blocks(pack_codes(widths), 255, terminator));
   return out;
}

bytes literal_image_data(const bytes &pixels, int min_code_size, int block_length)
{
   const int clear = 1 << min_code_size;
   const int width = min_code_size + 1;
   // After a clear the first code adds no table entry and each later one
   // adds one; the width would grow once clear + 2 + entries reaches
   // 2^width, i.e. after 2^min_code_size - 1 codes.
   const int run = clear - 2 > 0 ? clear - 2 : 1;
   code_packer codes;
   codes.put(clear, width);
   int since_clear = 0;
   for (uint8_t p : pixels) {
      if (since_clear == run) {
         codes.put(clear, width);
         since_clear = 0;
      }
      codes.put(p, width);
      since_clear++;
   }
   // The end code is clear + 1, written at the same fixed width.
   codes.put(clear + 1, width);
   bytes out = { (uint8_t)min_code_size };
   append(out, sub_blocks(codes.finish(), block_length));
   return out;
}

std::vector<int> image_data_block_lengths(const bytes &image_data)
{
   std::vector<int> lengths;
   // Starts at 1 to skip the minimum code size byte. Example: {2, 3, a, b, c, 1, d} gives [3, 1];
   // a terminator 0 after them would add -1.
   size_t pos = 1;
   while (pos < image_data.size()) {
      int n = image_data[pos];
      if (n == 0 || pos + 1 + n > image_data.size()) {
         lengths.push_back(-1);
         break;
      }
      lengths.push_back(n);
      pos += 1 + n;
   }
   return lengths;
}

bytes gif_header(int width, int height, int packed, int background, const char *signature)
{
   // Only the first 6 characters of signature are copied, version included, so it must be at least
   // that long.
   bytes b(signature, signature + 6);
   put16(b, width);
   put16(b, height);
   b.push_back((uint8_t)packed);
   b.push_back((uint8_t)background);
   b.push_back(0);   // pixel aspect ratio
   return b;
}

// The packed byte's flag and size bits for a table of r, g, b triples.
static int table_flags(const bytes &table)
{
   if (table.empty())
      return 0;
   int count = (int)table.size() / 3;
   int bits = 0;
   // Finds the smallest bits with 2^(bits+1) >= count. Example: 4 entries give bits 1 (2^2 = 4)
   // and 256 entries give bits 7.
   while ((2 << bits) < count)
      bits++;
   return 0x80 | bits;
}

bytes gif_screen(int width, int height, const bytes &table, const char *signature,
                 int background)
{
   bytes b = gif_header(width, height, table_flags(table), background, signature);
   append(b, table);
   return b;
}

bytes gif_control_packed(int packed, int delay, int index, int block_size, const bytes &extra)
{
   // The size byte is written as given, but the four fields are always written, then extra, then
   // the terminator.
   bytes b = { 0x21, 0xF9, (uint8_t)block_size, (uint8_t)packed };
   put16(b, delay);
   b.push_back((uint8_t)index);
   append(b, extra);
   b.push_back(0);
   return b;
}

bytes gif_control(int disposal, int delay, int transparent)
{
   // Example: gif_control(2, 10, 5) gives packed 2 << 2 | 1 = 9 and index 5; transparent -1 gives
   // packed 8 and index 0.
   return gif_control_packed(disposal << 2 | (transparent >= 0 ? 1 : 0), delay,
                             transparent >= 0 ? transparent : 0);
}

bytes gif_application(int block_size, const std::string &id, const bytes &sub_blocks_in)
{
   // The identifier's bytes are written as they are: they are not padded or cut to block_size.
   bytes b = { 0x21, 0xFF, (uint8_t)block_size };
   for (char c : id)
      b.push_back((uint8_t)c);
   append(b, sub_blocks_in);
   b.push_back(0);
   return b;
}

bytes gif_looping(int loops)
{
   // The counter follows the id byte as two little-endian bytes, making the 3 bytes the length
   // announces.
   bytes count = { 3, 1 };   // one 3-byte sub-block: id 1, the count
   put16(count, loops);
   return gif_application(11, "NETSCAPE2.0", count);
}

bytes gif_comment(const std::string &text)
{
   bytes b = { 0x21, 0xFE };
   // Empty text gives the introducer, the label and the terminator only.
   append(b, sub_blocks(bytes(text.begin(), text.end())));
   return b;
}

bytes gif_xmp(const std::string &packet)
{
   bytes b = gif_application(11, "XMP DataXMP", bytes(packet.begin(), packet.end()));
   // One 0x01 and then 0xFF down to 0x00 make 257 bytes.
   bytes trailer = { 0x01 };
   for (int v = 0xFF; v >= 0; v--)
      trailer.push_back((uint8_t)v);
   // Inserted before the terminator gif_application added, so the trailer's own final 0x00 is
   // directly followed by that terminator.
   b.insert(b.end() - 1, trailer.begin(), trailer.end());
   return b;
}

bytes extension_data(const bytes &block)
{
   // block must hold at least the introducer and the label; the data kept includes the sub-block
   // lengths and the terminator.
   return bytes(block.begin() + 2, block.end());
}

void add_extension(ALGIF_RAW_ANIMATION *anim, int frame, const bytes &block)
{
   int n = anim->extension_count;
   anim->extensions =
      (ALGIF_EXTENSION *)realloc(anim->extensions, (size_t)(n + 1) * sizeof *anim->extensions);
   ALGIF_EXTENSION &e = anim->extensions[n];
   bytes data = extension_data(block);
   // The label is block's second byte, for example 0xFE for gif_comment() output.
   e.label = block[1];
   e.frame = frame;
   e.size = (int)data.size();
   e.data = (unsigned char *)malloc(data.size());
   memcpy(e.data, data.data(), data.size());
   anim->extension_count = n + 1;
}

bytes gif_descriptor(int x, int y, int width, int height, int packed)
{
   bytes b = { 0x2C };
   put16(b, x);
   put16(b, y);
   put16(b, width);
   put16(b, height);
   b.push_back((uint8_t)packed);
   return b;
}

bytes gif_image(int x, int y, int width, int height, const bytes &pixels,
                const bytes &local_table, bool interlaced)
{
   bytes b = gif_descriptor(x, y, width, height,
                            (interlaced ? 0x40 : 0x00) | table_flags(local_table));
   append(b, local_table);
   int largest = 0;
   // Example: a largest pixel of 3 keeps min_code_size 2, and one of 4 raises it to 3, because 1
   // << 2 <= 4.
   for (uint8_t p : pixels)
      largest = std::max<int>(p, largest);
   int min_code_size = 2;
   while ((1 << min_code_size) <= largest)
      min_code_size++;
   append(b, literal_image_data(pixels, min_code_size));
   return b;
}

bytes table_bytes(const ALGIF_COLOR_TABLE &t, int n)
{
   bytes b;
   // n must not exceed the entries colors holds.
   for (int i = 0; i < n; i++) {
      b.push_back(t.colors[i].r);
      b.push_back(t.colors[i].g);
      b.push_back(t.colors[i].b);
   }
   return b;
}
