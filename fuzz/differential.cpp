// The differential check against giflib; see differential.h.
#include "differential.h"

#include "algif.h"
#include "harness.h"
#include "memory_packfile.h"
#include "say.h"
#include "walker.h"

#include <gif_lib.h>
#include <string.h>

namespace {

const char STRAY[] = "stray-bytes-between-blocks";
const char NO_TRAILER[] = "no-trailer";
const char CUT_EXTENSION[] = "cut-inside-extension";
const char CUT_IMAGE[] = "cut-inside-image";
const char CUT_AFTER_DATA[] = "cut-after-image-data";
const char ZERO_SIZE[] = "zero-size-image";
const char WIDE_CODES[] = "min-code-size-9-to-11";
const char EARLY_END_CODE[] = "end-code-before-last-pixel";
const char EARLY_TERMINATOR[] = "data-ends-before-last-pixel";
const char NO_IMAGE[] = "no-image";
const char INVALID_DATA[] = "invalid-image-data";
const char OVER_LIMITS[] = "over-our-limits";
const char OTHER_SIGNATURE[] = "other-signature";
const char SEVERAL_CONTROLS[] = "several-graphic-controls";
const char CONTROL_SIZE[] = "graphic-control-size-not-4";
const char FIRST_CUT[] = "first-image-cut";
const char FIRST_INVALID[] = "first-image-invalid-data";
const char EMPTY_EXTENSION[] = "extension-without-data";

/* ---- What each side should make of the blocks -------------------------- */

// An extension the codec keeps: the walk's event and the frames before it.
struct our_block {
   size_t event;
   int frame;
};

// The codec's contract (algif.h, load_object) applied to the walk.
struct our_view {
   const char *refusal;   // null when the stream is read
   const char *why;       // the class name when giflib may read what we
                          // refuse or leave out, else null
   int frames;
   int damage;            // the ALGIF_DAMAGE_ bits
   std::vector<our_block> blocks;
};

// The bytes of an extension after its label, through its terminator.
const uint8_t *extension_data(const uint8_t *data, const walk_event &e, size_t *size)
{
   *size = e.data_end - (e.offset + 2);
   return data + e.offset + 2;
}

// The looping extension, which the codec takes as the loop count instead of
// keeping it: an application whose identifier (an 11-byte first
// sub-block) is NETSCAPE2.0 or ANIMEXTS1.0 and whose next sub-block is 3
// bytes of id 1.
bool looping_extension(const uint8_t *data, const walk_event &e)
{
   size_t n;
   const uint8_t *d = extension_data(data, e, &n);
   return e.label == 0xFF && n >= 17 && d[0] == 11 &&
          (memcmp(d + 1, "NETSCAPE2.0", 11) == 0 || memcmp(d + 1, "ANIMEXTS1.0", 11) == 0) &&
          d[12] == 3 && d[13] == 1;
}

// Is the image's data damaged for the codec: the file ends before its last
// pixel, or a code (or the minimum code size) is invalid?
bool damaged(const walk_image &img)
{
   return img.min_code_size < 0 || img.min_code_size > 11 || img.data == DATA_CUT ||
          img.data == DATA_INVALID;
}

bool invalid(const walk_image &img)
{
   return img.min_code_size > 11 || img.data == DATA_INVALID;
}

our_view predict_ours(const walk_result &w, const uint8_t *data)
{
   our_view v = { nullptr, nullptr, 0, 0, {} };
   if (!w.signature) {
      v.refusal = "the signature is not GIF87a or GIF89a";
      v.why = w.gif_prefix ? OTHER_SIGNATURE : nullptr;
      return v;
   }
   if (!w.screen_whole) {
      v.refusal = "the file ends inside the screen descriptor or global table";
      return v;
   }
   long long total = 0;
   bool in_junk = false;   // stray bytes since the last frame
   for (size_t k = 0; k < w.events.size(); k++) {
      const walk_event &e = w.events[k];
      if (e.kind == WALK_STRAY) {
         in_junk = true;
         v.damage |= ALGIF_DAMAGE_STRAY_BYTES;
         continue;
      }
      // Comments and applications are kept, but for the looping one, and
      // count against what the file pays for.
      if (e.kind == WALK_EXTENSION) {
         if ((e.label == 0xFE || e.label == 0xFF) && !looping_extension(data, e)) {
            v.blocks.push_back({ k, v.frames });
            total += ALGIF_EXTENSION_COST(e.data_end - (e.offset + 2));
         }
         continue;
      }
      if (e.kind == WALK_TRAILER)
         return v;
      if (e.kind != WALK_IMAGE) {
         v.damage |= ALGIF_DAMAGE_CUT;   // the end of the file between or in blocks
         return v;
      }
      const walk_image &img = w.images[e.image];
      // An image over the limits among stray bytes, after frames, is no
      // image of the file's: the stream ends before it.  So does one over
      // ALGIF_MAX_PIXELS anywhere after frames, which giflib reads.  Its
      // size is judged as soon as the descriptor is there, before its
      // table.
      bool junk_ends = in_junk && v.frames > 0;
      if (img.descriptor_whole && (long long)img.w * img.h > ALGIF_MAX_PIXELS) {
         if (v.frames == 0)
            v.refusal = "an image is over the limits";
         if (!junk_ends)
            v.why = OVER_LIMITS;
         v.damage |= ALGIF_DAMAGE_DROPPED;
         return v;
      }
      if (!img.descriptor_whole || !img.table_whole) {
         if (v.frames == 0)
            v.refusal = "the file ends inside the first image";
         v.damage |= ALGIF_DAMAGE_CUT | ALGIF_DAMAGE_DROPPED;
         return v;
      }
      // The images and kept blocks so far are paid for by the bytes
      // through this image.
      long long cost = ALGIF_IMAGE_COST(img.w, img.h);
      if (total + cost > ALGIF_TOTAL_PIXELS_FOR(img.end)) {
         if (!junk_ends) {
            v.refusal = "the images cost more than the file pays for";
            v.why = OVER_LIMITS;
         }
         v.damage |= ALGIF_DAMAGE_DROPPED;
         return v;
      }
      // Damaged data ends the stream: the image, first or later, keeps
      // the pixels that came before the damage, if any came; one that gave
      // none is dropped (the first fails the stream).
      if (damaged(img)) {
         v.damage |= invalid(img) ? ALGIF_DAMAGE_INVALID : ALGIF_DAMAGE_CUT;
         if (img.pixels > 0) {
            v.frames++;
            v.damage |= ALGIF_DAMAGE_SHORT_DATA;
         }
         else if (v.frames == 0 && invalid(img)) {
            v.refusal = "the first image's data is invalid before its first pixel";
            v.why = INVALID_DATA;
         }
         else if (v.frames == 0)
            v.refusal = "the file ends inside the first image, before its first pixel";
         else
            v.damage |= ALGIF_DAMAGE_DROPPED;
         return v;
      }
      if (img.pixels < (int64_t)img.w * img.h)
         v.damage |= ALGIF_DAMAGE_SHORT_DATA;
      v.frames++;
      total += cost;
      in_junk = false;
   }
   return v;
}

// giflib's rules applied to the walk: where DGifOpen or DGifSlurp stops
// and with which error.
struct giflib_view {
   bool opens, reads;
   bool unknown;           // nothing is expected of giflib past the stop
   const char *stop;       // why it does not read (a class name), or null
   int error;              // GifFile->Error expected, -1 when not known
   int image_count;        // ImageCount expected, -1 when not known
   int complete;           // images before the stop that giflib holds whole
   int partial;            // an image whose first partial_pixels pixels (in
   int64_t partial_pixels; // stream order) giflib wrote before stopping, -1
};

// The pixels (in stored order) that giflib's decoder wrote into an image's
// buffer before it stopped in its data; the rest of the buffer is as
// malloc left it, and is never compared.  giflib decodes codes as they are
// needed, and reads each data sub-block whole before any of it: a sub-block
// cut short by the end of the file gives none of its pixels.
int64_t pixels_giflib_wrote(const walk_image &img)
{
   return img.short_block ? img.block_start_pixels : img.pixels;
}

giflib_view predict_giflib(const walk_result &w, const uint8_t *data, size_t size)
{
   giflib_view v = { false, false, false, nullptr, -1, 0, 0, -1, 0 };
   if (!w.gif_prefix || !w.screen_whole) {
      v.error = size < 6 ? D_GIF_ERR_READ_FAILED
                : !w.gif_prefix ? D_GIF_ERR_NOT_GIF_FILE : D_GIF_ERR_NO_SCRN_DSCR;
      return v;
   }
   v.opens = true;
   int images = 0;
   auto stop = [&](const char *why, int error) {
      v.stop = why;
      v.error = error;
      v.image_count = images;
      return v;
   };
   for (size_t k = 0; k < w.events.size(); k++) {
      const walk_event &e = w.events[k];
      switch (e.kind) {
      case WALK_STRAY:
         return stop(STRAY, D_GIF_ERR_WRONG_RECORD);
      case WALK_EXTENSION:
         // DGifSlurp asks for the next sub-block even when the first was
         // already the terminator: the byte after such an extension is
         // read as a sub-block length.  A 0 there (a stray byte to us)
         // ends it; anything else puts giflib out of step with the blocks.
         if (e.first_block == 0) {
            const walk_event &after = w.events[k + 1];
            if (after.kind == WALK_STRAY && data[after.offset] == 0)
               k++;
            else if (after.kind != WALK_END_OF_FILE) {
               stop(EMPTY_EXTENSION, -1);
               v.unknown = true;
               v.image_count = -1;
               return v;
            }
         }
         continue;
      case WALK_EXTENSION_CUT:
         return stop(CUT_EXTENSION, D_GIF_ERR_READ_FAILED);
      case WALK_END_OF_FILE:
         return stop(NO_TRAILER, D_GIF_ERR_READ_FAILED);
      case WALK_TRAILER:
         if (images == 0)
            return stop(NO_IMAGE, D_GIF_ERR_NO_IMAG_DSCR);
         v.reads = true;
         v.image_count = images;
         return v;
      case WALK_IMAGE:
         break;
      }
      const walk_image &img = w.images[e.image];
      // DGifGetImageDesc reads the minimum code size before it counts the
      // image, and sets no error when the file ends there.
      if (!img.descriptor_whole || !img.table_whole)
         return stop(CUT_IMAGE, D_GIF_ERR_READ_FAILED);
      if (img.min_code_size < 0)
         return stop(CUT_IMAGE, 0);
      if (img.min_code_size > 8)
         return stop(img.min_code_size > 11 ? INVALID_DATA : WIDE_CODES, D_GIF_ERR_READ_FAILED);
      images++;
      if (img.w == 0 || img.h == 0)
         return stop(ZERO_SIZE, 0);   // DGifSlurp sets no error for it
      // Where the codec keeps a damaged first image, the class says so.
      bool first = images == 1;
      const char *cut_class = first ? FIRST_CUT : CUT_IMAGE;
      const char *invalid_class = first ? FIRST_INVALID : INVALID_DATA;
      // Whatever giflib does, it wrote the pixels before it stopped: those
      // its decoder reached (pixels_giflib_wrote), compared in every case.
      v.partial = images - 1;
      v.partial_pixels = pixels_giflib_wrote(img);
      // giflib reads a data sub-block whole before it decodes any of it:
      // one cut short by the end of the file stops it first, before the
      // pixels, the end code or the invalid code that the sub-block holds.
      if (img.short_block) {
         return stop(img.data == DATA_FULL || img.data == DATA_END_CODE ? CUT_AFTER_DATA
                     : img.data == DATA_INVALID ? invalid_class : cut_class,
                     D_GIF_ERR_READ_FAILED);
      }
      // It skips what follows the last pixel through the terminator.
      if (img.data == DATA_FULL && img.tail_cut)
         return stop(CUT_AFTER_DATA, D_GIF_ERR_READ_FAILED);
      switch (img.data) {
      case DATA_FULL:
         v.partial = -1;
         v.partial_pixels = 0;
         v.complete = images;
         continue;
      case DATA_END_CODE:
         return stop(EARLY_END_CODE, D_GIF_ERR_EOF_TOO_SOON);
      case DATA_TERMINATOR:
         return stop(EARLY_TERMINATOR, D_GIF_ERR_IMAGE_DEFECT);
      case DATA_CUT:
      case DATA_NONE:
         return stop(cut_class, D_GIF_ERR_READ_FAILED);
      case DATA_INVALID:
         // giflib makes pixels of its own for such codes, and may or may
         // not read on: nothing is expected of it past this point.
         stop(invalid_class, -1);
         v.unknown = true;
         v.image_count = -1;
         return v;
      }
   }
   return stop(NO_TRAILER, D_GIF_ERR_READ_FAILED);   // not reached
}

// The graphic control values of a frame under each side's rule.
struct control_values {
   int disposal, delay, transparent;
   bool operator==(const control_values &o) const
   {
      return disposal == o.disposal && delay == o.delay && transparent == o.transparent;
   }
};

// Ours: the last extension with a block of at least 4 bytes counts.
control_values our_control(const walk_image &img)
{
   control_values v = { 0, 0, -1 };
   for (const walk_control &g : img.controls)
      if (g.size >= 4)
         v = { g.disposal, g.delay, g.transparent };
   return v;
}

// giflib (DGifSavedExtensionToGCB): the first extension with a non-empty
// block counts, and only when that block is 4 bytes long.
control_values giflib_control(const walk_image &img)
{
   for (const walk_control &g : img.controls)
      if (g.size > 0)
         return g.size == 4 ? control_values{ g.disposal, g.delay, g.transparent }
                            : control_values{ 0, 0, -1 };
   return { 0, 0, -1 };
}

/* ---- giflib on memory ---------------------------------------------------- */

struct memory_source {
   const uint8_t *data;
   size_t size, pos;
};

int read_memory(GifFileType *gif, GifByteType *out, int n)
{
   memory_source *m = (memory_source *)gif->UserData;
   size_t left = m->size - m->pos;
   size_t take = n < 0 ? 0 : (size_t)n < left ? (size_t)n : left;
   memcpy(out, m->data + m->pos, take);
   m->pos += take;
   return (int)take;
}

/* ---- Comparisons --------------------------------------------------------- */

std::string compare_table(const ALGIF_COLOR_TABLE &ours, const ColorMapObject *theirs,
                          const char *what)
{
   int count = theirs ? theirs->ColorCount : 0;
   if (ours.count != count)
      return say("%s: have %d entries, giflib %d", what, ours.count, count);
   for (int i = 0; i < count; i++) {
      const GifColorType &c = theirs->Colors[i];
      if (ours.colors[i].r != c.Red || ours.colors[i].g != c.Green || ours.colors[i].b != c.Blue)
         return say("%s: entry %d differs", what, i);
   }
   return "";
}

// Row numbers in the order the image data stores them.
std::vector<int> stored_rows(int h, bool interlaced)
{
   std::vector<int> rows;
   if (!interlaced) {
      for (int y = 0; y < h; y++)
         rows.push_back(y);
      return rows;
   }
   static const int start[4] = { 0, 4, 2, 1 }, step[4] = { 8, 8, 4, 2 };
   for (int pass = 0; pass < 4; pass++)
      for (int y = start[pass]; y < h; y += step[pass])
         rows.push_back(y);
   return rows;
}

// Compares the first `count` pixels in stored order: no more than giflib
// wrote (pixels_giflib_wrote), since the rest of its buffer is not its
// decoding but what malloc left there.
std::string compare_pixels(const BITMAP *ours, const GifByteType *theirs, const walk_image &img,
                           int64_t count)
{
   int64_t n = 0;
   for (int y : stored_rows(img.h, img.interlaced))
      for (int x = 0; x < img.w; x++, n++) {
         if (n >= count)
            return "";
         if (ours->line[y][x] == theirs[(size_t)y * img.w + x])
            continue;
         return say("pixel (%d,%d) (stored pixel %lld): have %d, giflib %d", x, y,
                    (long long)n, ours->line[y][x], theirs[(size_t)y * img.w + x]);
      }
   return "";
}

// What the codec must hold for frame i whatever giflib does: the walked
// rectangle and interlacing, the graphic control values under its rule,
// the pixels the data did not reach counted as missing, and index 0 for
// each of them.
std::string check_our_frame(const ALGIF_RAW_FRAME &f, const walk_image &img)
{
   if (!f.bitmap || f.bitmap->w != img.w || f.bitmap->h != img.h ||
       f.x_offset != img.x || f.y_offset != img.y)
      return say("rectangle differs from the walked %d x %d at (%d,%d)", img.w, img.h, img.x,
                 img.y);
   if ((f.interlaced != 0) != img.interlaced)
      return say("interlaced is %d, the walk says %d", f.interlaced, (int)img.interlaced);
   control_values want = our_control(img);
   control_values have = { f.disposal, f.delay, f.transparent_index };
   if (!(have == want))
      return say("graphic control (disposal %d, delay %d, transparent %d), the walk says "
                 "(%d, %d, %d)", have.disposal, have.delay, have.transparent, want.disposal,
                 want.delay, want.transparent);
   int64_t total = (int64_t)img.w * img.h;
   if (f.missing_pixels != total - img.pixels)
      return say("%d missing pixels, the walk says %lld of %lld came", f.missing_pixels,
                 (long long)img.pixels, (long long)total);
   if (img.min_code_size == 0) {
      for (int y = 0; y < img.h; y++)
         for (int x = 0; x < img.w; x++)
            if (f.bitmap->line[y][x] != 0)
               return say("pixel (%d,%d) is %d with minimum code size 0", x, y,
                          f.bitmap->line[y][x]);
   }
   else if (img.pixels < total) {
      int64_t n = 0;
      for (int y : stored_rows(img.h, img.interlaced))
         for (int x = 0; x < img.w; x++, n++)
            if (n >= img.pixels && f.bitmap->line[y][x] != 0)
               return say("pixel (%d,%d) past the data's %lld pixels is %d, not 0", x, y,
                          (long long)img.pixels, f.bitmap->line[y][x]);
   }
   return "";
}

// Frame i against giflib's saved image i, which giflib read whole.
std::string compare_frame(const ALGIF_RAW_FRAME &f, GifFileType *gif, int i,
                          const walk_image &img, std::set<std::string> *classes)
{
   const SavedImage &s = gif->SavedImages[i];
   const GifImageDesc &d = s.ImageDesc;
   if (d.Left != img.x || d.Top != img.y || d.Width != img.w || d.Height != img.h ||
       d.Interlace != img.interlaced)
      return say("giflib's rectangle %d x %d at (%d,%d) differs from the walked one",
                 d.Width, d.Height, d.Left, d.Top);
   std::string problem = compare_table(f.color_table, d.ColorMap, "local table");
   if (!problem.empty())
      return problem;

   GraphicsControlBlock gcb;
   DGifSavedExtensionToGCB(gif, i, &gcb);
   control_values theirs = { gcb.DisposalMode, gcb.DelayTime, gcb.TransparentColor };
   if (!(theirs == giflib_control(img)))
      return "giflib's graphic control values are not what its rule gives";
   if (!(theirs == our_control(img))) {
      const walk_control *first = nullptr;
      for (const walk_control &g : img.controls)
         if (!first && g.size > 0)
            first = &g;
      classes->insert(first && first->size != 4 ? CONTROL_SIZE : SEVERAL_CONTROLS);
   }

   return compare_pixels(f.bitmap, s.RasterBits, img, (int64_t)img.w * img.h);
}

// The looping rule over a run of giflib's blocks (differential.h).
void scan_looping(const ExtensionBlock *blocks, int n, int *loops)
{
   for (int i = 0; i + 1 < n; i++) {
      const ExtensionBlock &b = blocks[i];
      if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
          (memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 || memcmp(b.Bytes, "ANIMEXTS1.0", 11) == 0) &&
          blocks[i + 1].Function == CONTINUE_EXT_FUNC_CODE && blocks[i + 1].ByteCount == 3) {
         const GifByteType *s = blocks[i + 1].Bytes;
         if (s[0] == 1)
            *loops = s[1] | (s[2] << 8);
      }
   }
}

long long walked_pixels(const walk_result &w)
{
   long long pixels = 0;
   for (const walk_image &img : w.images)
      if (img.descriptor_whole)
         pixels += (long long)img.w * img.h;
   return pixels;
}

// The extensions the codec kept against those its contract keeps: each
// the walked block's bytes after its label, before the same frame.
std::string check_our_blocks(const ALGIF_RAW_ANIMATION *anim, const our_view &ov,
                             const walk_result &w, const uint8_t *data)
{
   if ((size_t)anim->extension_count != ov.blocks.size())
      return say("the reader keeps %d extensions, its contract %d", anim->extension_count,
                 (int)ov.blocks.size());
   for (size_t i = 0; i < ov.blocks.size(); i++) {
      const ALGIF_EXTENSION &have = anim->extensions[i];
      const walk_event &e = w.events[ov.blocks[i].event];
      size_t n;
      const uint8_t *want = extension_data(data, e, &n);
      if (have.label != e.label || have.frame != ov.blocks[i].frame)
         return say("extension %d: label 0x%02X before frame %d, the walk says 0x%02X before "
                    "frame %d", (int)i, have.label, have.frame, e.label, ov.blocks[i].frame);
      if ((size_t)have.size != n || memcmp(have.data, want, n) != 0)
         return say("extension %d: %d bytes that are not the walked block's %d", (int)i,
                    have.size, (int)n);
   }
   return "";
}

// The comments and applications giflib holds (the looping one excepted,
// under the same rule), each as its sub-blocks with their lengths and the
// terminator, and the image it stands before (ImageCount: after the
// last).  giflib keeps no block for an extension whose first sub-block is
// the terminator.
struct giflib_block {
   int frame, label;
   std::vector<uint8_t> data;
};

void collect_giflib_blocks(const ExtensionBlock *blocks, int n, int frame,
                           std::vector<giflib_block> &out)
{
   for (int i = 0; i < n; i++) {
      const ExtensionBlock &b = blocks[i];
      if (b.Function == CONTINUE_EXT_FUNC_CODE)
         continue;
      int end = i + 1;
      while (end < n && blocks[end].Function == CONTINUE_EXT_FUNC_CODE)
         end++;
      bool looping = b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                     (memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 ||
                      memcmp(b.Bytes, "ANIMEXTS1.0", 11) == 0) &&
                     end > i + 1 && blocks[i + 1].ByteCount == 3 && blocks[i + 1].Bytes[0] == 1;
      if ((b.Function == COMMENT_EXT_FUNC_CODE || b.Function == APPLICATION_EXT_FUNC_CODE) &&
          !looping) {
         giflib_block kept = { frame, b.Function, {} };
         for (int j = i; j < end; j++) {
            kept.data.push_back((uint8_t)blocks[j].ByteCount);
            kept.data.insert(kept.data.end(), blocks[j].Bytes, blocks[j].Bytes + blocks[j].ByteCount);
         }
         kept.data.push_back(0);
         out.push_back(kept);
      }
   }
}

// The codec's kept extensions against giflib's, for a file giflib read.
std::string compare_blocks(const ALGIF_RAW_ANIMATION *anim, const GifFileType *gif)
{
   std::vector<giflib_block> theirs;
   for (int i = 0; i < gif->ImageCount; i++)
      collect_giflib_blocks(gif->SavedImages[i].ExtensionBlocks,
                            gif->SavedImages[i].ExtensionBlockCount, i, theirs);
   collect_giflib_blocks(gif->ExtensionBlocks, gif->ExtensionBlockCount, gif->ImageCount,
                         theirs);
   size_t k = 0;
   for (int i = 0; i < anim->extension_count; i++) {
      const ALGIF_EXTENSION &e = anim->extensions[i];
      if (e.data[0] == 0)
         continue;
      if (k == theirs.size())
         return say("extension %d: giflib holds no more", i);
      const giflib_block &t = theirs[k++];
      if (t.label != e.label || t.frame != e.frame || t.data.size() != (size_t)e.size ||
          memcmp(t.data.data(), e.data, t.data.size()) != 0)
         return say("extension %d (label 0x%02X before frame %d, %d bytes) differs from giflib's "
                    "(0x%02X before %d, %d bytes)", i, e.label, e.frame, e.size, t.label,
                    t.frame, (int)t.data.size());
   }
   if (k != theirs.size())
      return say("giflib holds %d extensions more", (int)(theirs.size() - k));
   return "";
}

// Both decoders against their expectations and against each other.
std::string compare(const uint8_t *data, size_t size, const walk_result &w,
                    const ALGIF_RAW_ANIMATION *anim, std::set<std::string> *classes)
{
   our_view ov = predict_ours(w, data);
   if ((anim == nullptr) != (ov.refusal != nullptr))
      return anim ? say("the reader reads what its contract refuses (%s)", ov.refusal)
                  : "the reader refuses what its contract reads";
   if (anim && anim->frame_count != ov.frames)
      return say("the reader gives %d frames, its contract %d", anim->frame_count, ov.frames);
   for (int i = 0; anim && i < anim->frame_count; i++) {
      std::string problem = check_our_frame(anim->frames[i], w.images[i]);
      if (!problem.empty())
         return say("frame %d: %s", i, problem.c_str());
   }
   if (anim && anim->damage != ov.damage)
      return say("damage %d, its contract says %d", anim->damage, ov.damage);
   if (anim) {
      std::string problem = check_our_blocks(anim, ov, w, data);
      if (!problem.empty())
         return problem;
   }

   // giflib holds every image it meets in memory: past what any file may
   // ask of the codec, the fuzzer's memory would run out first.
   if (walked_pixels(w) > ALGIF_MAX_TOTAL_PIXELS) {
      if (ov.why == OVER_LIMITS)
         classes->insert(OVER_LIMITS);
      return "";
   }

   giflib_view gv = predict_giflib(w, data, size);
   memory_source source = { data, size, 0 };
   int error = 0;
   GifFileType *gif = DGifOpen(&source, read_memory, &error);
   if (!gif) {
      if (gv.opens)
         return say("DGifOpen fails (error %d) where giflib's rules open the file", error);
      if (error != gv.error)
         return say("DGifOpen fails with error %d, giflib's rules say %d", error, gv.error);
      if (anim)
         return "the reader reads what DGifOpen refuses";
      return "";
   }
   std::string problem;
   int slurp = DGifSlurp(gif);
   if (!gv.opens)
      problem = "DGifOpen opens what giflib's rules refuse";
   else if ((slurp == GIF_OK) != gv.reads && !gv.unknown)
      problem = say("DGifSlurp %s, giflib's rules say it %s (%s)",
                    slurp == GIF_OK ? "reads" : "fails", gv.reads ? "reads" : "fails",
                    gv.stop ? gv.stop : "");
   else if (slurp != GIF_OK && gv.error >= 0 && gif->Error != gv.error)
      problem = say("DGifSlurp fails with error %d, giflib's rules say %d (%s)", gif->Error,
                    gv.error, gv.stop);
   else if (gv.image_count >= 0 && gif->ImageCount != gv.image_count)
      problem = say("giflib holds %d images, its rules say %d", gif->ImageCount,
                    gv.image_count);
   bool giflib_reads = slurp == GIF_OK;

   if (problem.empty() && anim) {
      if (gif->SWidth != anim->width || gif->SHeight != anim->height ||
          gif->SBackGroundColor != anim->background_index)
         problem = "logical screen differs";
      if (problem.empty())
         problem = compare_table(anim->color_table, gif->SColorMap, "global table");
      int shared = giflib_reads && !gv.unknown ? gif->ImageCount : gv.complete;
      if (problem.empty() && shared > anim->frame_count)
         problem = say("giflib holds %d whole images, the reader %d frames", shared,
                       anim->frame_count);
      for (int i = 0; problem.empty() && i < shared; i++) {
         problem = compare_frame(anim->frames[i], gif, i, w.images[i], classes);
         if (!problem.empty())
            problem = say("frame %d: %s", i, problem.c_str());
      }
      if (problem.empty() && gv.partial >= 0 && gv.partial < anim->frame_count) {
         if (gv.partial >= gif->ImageCount)
            problem = say("giflib holds %d images, not image %d that it began",
                          gif->ImageCount, gv.partial);
         else
            problem = compare_pixels(anim->frames[gv.partial].bitmap,
                                     gif->SavedImages[gv.partial].RasterBits,
                                     w.images[gv.partial], gv.partial_pixels);
         if (!problem.empty())
            problem = say("frame %d, before giflib stopped: %s", gv.partial, problem.c_str());
      }
      if (problem.empty() && giflib_reads && !gv.unknown) {
         int loops = giflib_loop_count(gif);
         if (loops != anim->loop_count)
            problem = say("loop count %d, giflib's blocks say %d", anim->loop_count, loops);
         if (problem.empty())
            problem = compare_blocks(anim, gif);
      }
   }

   if (problem.empty()) {
      if (anim && (!giflib_reads || gv.unknown))
         classes->insert(gv.stop);
      else if (!anim && giflib_reads) {
         // What we refuse, giflib may read for one of our reasons (a
         // class), or because it lost step with the blocks before our
         // reason (its reading is then its own).
         if (ov.why)
            classes->insert(ov.why);
         else if (gv.unknown)
            classes->insert(gv.stop);
         else
            problem = say("the reader refuses what giflib reads: %s", ov.refusal);
      }
   }
   DGifCloseFile(gif, &error);
   return problem;
}

}  // namespace

int giflib_loop_count(const GifFileType *gif)
{
   int loops = -1;
   for (int i = 0; i < gif->ImageCount; i++)
      scan_looping(gif->SavedImages[i].ExtensionBlocks, gif->SavedImages[i].ExtensionBlockCount,
                   &loops);
   scan_looping(gif->ExtensionBlocks, gif->ExtensionBlockCount, &loops);
   return loops;
}

const std::vector<difference_class> &difference_classes()
{
   static const std::vector<difference_class> classes = {
      { STRAY, "giflib refuses a byte between blocks that starts no block; we pass over it" },
      { NO_TRAILER, "giflib refuses a file that ends between blocks; we keep every frame" },
      { CUT_EXTENSION, "giflib refuses a file that ends inside an extension; we keep every frame" },
      { CUT_IMAGE, "giflib refuses a file that ends inside an image after the first; we keep "
                   "the frames before it and the image's pixels that came (the rest are not "
                   "drawn), if any came" },
      { FIRST_CUT, "giflib refuses a file that ends inside the first image's data; we keep the "
                   "pixels that came (the rest are not drawn), if any came" },
      { CUT_AFTER_DATA, "giflib refuses a file that ends after an image's last pixel or end "
                        "code but before its terminator; we keep the image" },
      { ZERO_SIZE, "giflib refuses an image without pixels; we keep it as a frame" },
      { WIDE_CODES, "giflib refuses minimum code sizes 9 to 11; we read them" },
      { EARLY_END_CODE, "giflib refuses an end code before the last pixel; we keep the pixels "
                        "(the rest are index 0, counted as missing and not drawn)" },
      { EARLY_TERMINATOR, "giflib refuses data that ends before the last pixel; we keep the "
                          "pixels (the rest are index 0, counted as missing and not drawn)" },
      { NO_IMAGE, "giflib refuses a stream without images; we read it as no frames" },
      { INVALID_DATA, "invalid image data (a code naming an entry not yet filled, a minimum "
                      "code size above 11) after the first image, or before the first "
                      "image's first pixel: we keep the image's pixels before it (the rest "
                      "are not drawn; an image without any is dropped) and end the stream "
                      "there, keeping the frames before it; giflib puts pixels of its own "
                      "there (or refuses the file)" },
      { FIRST_INVALID, "an invalid code in the first image's data after its first pixel: we "
                       "keep the pixels before it (the rest are not drawn) and end the "
                       "stream there; giflib puts pixels of its own there (or refuses the "
                       "file)" },
      { OVER_LIMITS, "we refuse a first image over ALGIF_MAX_PIXELS, and images that cost "
                     "more than their file pays for (ALGIF_TOTAL_PIXELS_FOR), but for one met "
                     "among stray bytes after frames, where the stream ends; a later image "
                     "over ALGIF_MAX_PIXELS ends the stream too, the frames before it kept" },
      { OTHER_SIGNATURE, "giflib reads any signature starting GIF; we only GIF87a and GIF89a" },
      { SEVERAL_CONTROLS, "several graphic control extensions before one image: giflib takes "
                          "the first, we the last" },
      { CONTROL_SIZE, "a graphic control block not 4 bytes long: giflib ignores it, we read "
                      "one longer from its first four bytes" },
      { EMPTY_EXTENSION, "an extension whose first sub-block is the terminator: giflib reads "
                         "the byte after it as one more sub-block length" },
   };
   return classes;
}

long differential_pixels(const uint8_t *data, size_t size)
{
   return walked_pixels(walk_gif(data, size));
}

std::string differential_check(const uint8_t *data, size_t size,
                               std::set<std::string> *classes)
{
   std::set<std::string> found;
   walk_result w = walk_gif(data, size);
   PACKFILE *f = open_memory_packfile(data, size);
   if (!f)
      return "cannot open a memory packfile";
   ALGIF_RAW_ANIMATION *anim = (ALGIF_RAW_ANIMATION *)load_object(f, (long)size);
   pack_fclose(f);
   std::string problem = compare(data, size, w, anim, &found);
   algif_destroy_raw_animation(anim);
   if (classes)
      classes->insert(found.begin(), found.end());
   return problem;
}
