// conv_blocks.cpp - the extension blocks of GIF to GIF for algif-conv: the
// comments and applications (XMP, ICC profiles, any other) that the codec
// keeps on a raw animation, dropped when --no-comments or --no-extensions
// asks, and carried into a copy that the animation writer made from the
// frames played, which knows nothing of them.  The raw writer puts them
// back itself.  It may use the codec (algif.h); documented in conv.h.

#include "conv.h"

#include <stdlib.h>

namespace {

// Where each frame of a GIF made by the codec's animation writer begins
// (its graphic control extension, or its image when it has none), and at
// the end where the trailer stands; empty when the bytes are not such a
// file.  The writer's files hold only these blocks:
//
//   0     6  "GIF89a"             6  2  width     8  2  height
//   10    1  packed: global table (bit 7), its size (bits 0-2: 2^(s+1))
//   11    2  background, aspect   13    global table, 3 bytes an entry
//   then  0x21 label, sub-blocks (a length, that many bytes; 0 ends them):
//         the looping extension (0xFF), a graphic control extension (0xF9)
//         0x2C, 8 bytes of position and size, packed (as above: local
//         table), the local table, the minimum code size, sub-blocks
//         0x3B, the trailer
std::vector<size_t> frame_starts(const std::string &gif)
{
   const unsigned char *b = reinterpret_cast<const unsigned char *>(gif.data());
   const size_t n = gif.size();
   auto table = [&](size_t packed_at) {
      return packed_at < n && (b[packed_at] & 0x80) ? (size_t)3 << ((b[packed_at] & 7) + 1) : 0;
   };
   std::vector<size_t> starts;
   size_t pos = 13 + table(10);
   // Past the sub-blocks at pos; false when the bytes end first.
   auto skip_sub_blocks = [&]() {
      while (pos < n && b[pos] != 0)
         pos += 1 + b[pos];
      return pos++ < n;
   };
   size_t control = 0;   // where the graphic control extension in hand began, or 0
   while (pos < n && b[pos] != 0x3B) {
      size_t at = pos;
      if (b[pos] == 0x21 && pos + 1 < n) {
         if (b[pos + 1] == 0xF9)
            control = at;
         pos += 2;
      }
      else if (b[pos] == 0x2C) {
         starts.push_back(control ? control : at);
         control = 0;
         pos += 10 + table(pos + 9) + 1;
      }
      else {
         return {};
      }
      if (!skip_sub_blocks())
         return {};
   }
   if (pos >= n)
      return {};
   starts.push_back(pos);
   return starts;
}

}  // namespace

bool drop_blocks(ALGIF_RAW_ANIMATION *a, int drop)
{
   int kept = 0;
   for (int i = 0; i < a->extension_count; i++) {
      ALGIF_EXTENSION &e = a->extensions[i];
      if ((drop & DROP_EXTENSIONS) || ((drop & DROP_COMMENTS) && e.label == 0xFE))
         free(e.data);
      else
         a->extensions[kept++] = e;
   }
   bool dropped = kept < a->extension_count;
   a->extension_count = kept;
   if (kept == 0) {
      free(a->extensions);
      a->extensions = nullptr;
   }
   return dropped;
}

bool carry_blocks(std::string &gif, const ALGIF_RAW_ANIMATION *a,
                  const std::vector<int> &first_frames)
{
   std::vector<size_t> starts = frame_starts(gif);
   size_t frames = first_frames.size();
   if (starts.size() != frames + 1 || frames == 0 || first_frames[0] != 0)
      return false;
   for (size_t k = 1; k < frames; k++)
      if (first_frames[k] <= first_frames[k - 1] || first_frames[k] >= a->frame_count)
         return false;

   std::string out(gif, 0, starts[0]);
   size_t k = 0;   // gif's frame before which the blocks go
   for (int i = 0; i < a->extension_count; i++) {
      const ALGIF_EXTENSION &e = a->extensions[i];
      size_t want = frames;
      if (e.frame < a->frame_count) {
         want = 0;
         while (want + 1 < frames && first_frames[want + 1] <= e.frame)
            want++;
      }
      for (; k < want; k++)
         out.append(gif, starts[k], starts[k + 1] - starts[k]);
      out += '\x21';
      out += (char)e.label;
      out.append(reinterpret_cast<const char *>(e.data), (size_t)e.size);
   }
   for (; k < frames; k++)
      out.append(gif, starts[k], starts[k + 1] - starts[k]);
   out.append(gif, starts[frames], std::string::npos);
   gif.swap(out);
   return true;
}
