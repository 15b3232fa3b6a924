// picture_files.cpp - documented in picture_files.h.

#include "picture_files.h"
#include "picture_libraries.h"

#include <errno.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <unordered_map>
#include <vector>

namespace {

// The first n bytes of path (fewer when the file is shorter).
std::vector<unsigned char> read_head(const char *path, size_t n)
{
   std::vector<unsigned char> head(n);
   FILE *f = fopen(path, "rb");
   size_t got = f ? fread(head.data(), 1, n, f) : 0;
   if (f)
      fclose(f);
   head.resize(got);
   return head;
}

bool read_all(const char *path, std::vector<unsigned char> &data)
{
   std::string bytes;
   if (!read_whole_file(path, bytes))
      return false;
   data.assign(bytes.begin(), bytes.end());
   return true;
}

bool starts(const std::vector<unsigned char> &d, size_t at, const char *text)
{
   size_t n = strlen(text);
   return d.size() >= at + n && memcmp(d.data() + at, text, n) == 0;
}

unsigned le16(const unsigned char *p) { return p[0] | p[1] << 8; }
unsigned long le32(const unsigned char *p)
{
   return p[0] | p[1] << 8 | p[2] << 16 | (unsigned long)p[3] << 24;
}

// Where a paletted BMP, PCX or TGA keeps its palette: count entries of
// entry_size bytes from offset, blue first (BMP, TGA) or red first (PCX).
struct palette_slots {
   size_t offset = 0;
   int count = 0;
   int entry_size = 0;
   bool blue_first = true;
};

bool find_palette(const std::vector<unsigned char> &d, picture_kind kind, palette_slots &s)
{
   size_t size = d.size();
   if (kind == kind_bmp && size >= 54 && starts(d, 0, "BM")) {
      // 14-byte file header, then the info header, whose first 4 bytes give
      // its size: 12 (core: 16-bit size and depth, 3-byte entries) or 40 and
      // more (32-bit size, depth at 14, colours used at 32, 4-byte entries).
      unsigned long header = le32(&d[14]);
      unsigned depth = header == 12 ? le16(&d[24]) : le16(&d[28]);
      if (header != 12 && header < 40)
         return false;
      if (depth < 1 || depth > 8)
         return false;
      unsigned long used = header == 12 ? 0 : le32(&d[46]);
      s.count = used && used <= (1ul << depth) ? (int)used : 1 << depth;
      s.entry_size = header == 12 ? 3 : 4;
      s.offset = 14 + header;
   } else if (kind == kind_pcx && size >= 128 + 769) {
      // 8 bits, one plane: 0x0C and 256 RGB entries end the file.
      if (d[3] != 8 || d[65] != 1 || d[size - 769] != 0x0C)
         return false;
      s.count = 256;
      s.entry_size = 3;
      s.blue_first = false;
      s.offset = size - 768;
   } else if (kind == kind_tga && size >= 18) {
      // 18-byte header: id length (0), colour map type (1), first entry
      // (3..4), entries (5..6), bits an entry (7); the id, then the map.
      if (d[1] != 1 || le16(&d[3]) != 0 || (d[7] != 24 && d[7] != 32))
         return false;
      s.count = (int)std::min(256u, le16(&d[5]));
      s.entry_size = d[7] / 8;
      s.offset = 18 + d[0];
   } else {
      return false;
   }
   return s.count > 0 && s.offset + (size_t)s.count * s.entry_size <= size;
}

// The component order of an entry at p.
void entry_rgb(const palette_slots &s, const unsigned char *p, int *r, int *g, int *b)
{
   *r = s.blue_first ? p[2] : p[0];
   *g = p[1];
   *b = s.blue_first ? p[0] : p[2];
}

int highest_index(BITMAP *b)
{
   int high = 0;
   for (int y = 0; y < b->h; y++)
      for (int x = 0; x < b->w; x++)
         high = std::max(high, (int)b->line[y][x]);
   return high;
}

// An 8-bit picture loaded by Allegro: its palette as the file holds it,
// when the file's palette bytes agree with Allegro's 6-bit one (so that
// they are the ones it read), else Allegro's scaled to 8 bits.
void take_palette(const char *path, picture_kind kind, const PALETTE pal, picture &p)
{
   p.table.count = highest_index(p.bitmap) + 1;
   for (int i = 0; i < PAL_SIZE; i++) {
      p.table.colors[i].r = _rgb_scale_6[pal[i].r & 63];
      p.table.colors[i].g = _rgb_scale_6[pal[i].g & 63];
      p.table.colors[i].b = _rgb_scale_6[pal[i].b & 63];
   }
   std::vector<unsigned char> d;
   palette_slots s;
   if (!read_all(path, d) || !find_palette(d, kind, s))
      return;
   RGB exact[PAL_SIZE];
   for (int i = 0; i < s.count; i++) {
      int r, g, b;
      entry_rgb(s, &d[s.offset + (size_t)i * s.entry_size], &r, &g, &b);
      if (r >> 2 != (pal[i].r & 63) || g >> 2 != (pal[i].g & 63) || b >> 2 != (pal[i].b & 63))
         return;
      exact[i].r = r;
      exact[i].g = g;
      exact[i].b = b;
   }
   for (int i = 0; i < s.count; i++)
      p.table.colors[i] = exact[i];
}

bool load_with_allegro(const char *path, picture_kind kind, picture &p)
{
   PALETTE pal;
   // Without conversion the loaders keep the file's own depth, so a
   // paletted picture stays paletted.
   set_color_conversion(COLORCONV_NONE);
   BITMAP *b = kind == kind_bmp   ? load_bmp(path, pal)
               : kind == kind_pcx ? load_pcx(path, pal)
               : kind == kind_tga ? load_tga(path, pal)
               : kind == kind_lbm ? load_lbm(path, pal)
                                  : nullptr;
   if (!b)
      return false;
   p.bitmap = b;
   if (bitmap_color_depth(b) == 8)
      take_palette(path, kind, pal, p);
   return true;
}

// RGBA pixels with a colour of their own for alpha below half: a key per
// pixel, 0xFF000000 for transparent.
uint32_t key_of(const unsigned char *px)
{
   if (px[3] < 128)
      return 0xFF000000u;
   return (uint32_t)px[0] << 16 | px[1] << 8 | px[2];
}

bool load_with_stb(const char *path, picture_kind kind, picture &p, std::string *why)
{
   const stb_calls *stb = stb_library(why);
   if (!stb)
      return false;
   int w, h, channels;
   if (!stb->info(path, &w, &h, &channels))
      return false;
   // Some versions give a top-down BMP's height as the file has it,
   // negative.
   w = abs(w);
   h = abs(h);
   if (w == 0 || h == 0 || (long long)w * h > ALGIF_MAX_PIXELS) {
      *why = "too large (" + std::to_string(w) + "x" + std::to_string(h) + ")";
      return false;
   }
   unsigned char *rgba = stb->load(path, &w, &h, &channels, 4);
   if (!rgba) {
      *why = std::string("not a ") + kind_name(kind) + " that can be read (" +
             stb->failure_reason() + ")";
      return false;
   }
   size_t n = (size_t)w * h;

   // 256 keys or fewer: paletted, exactly.
   std::unordered_map<uint32_t, int> index_of;
   bool few = true;
   const unsigned char *first_clear = nullptr;   // its colour is the entry's
   for (size_t i = 0; i < n && few; i++) {
      uint32_t key = key_of(rgba + 4 * i);
      if (key == 0xFF000000u && !first_clear)
         first_clear = rgba + 4 * i;
      if (index_of.emplace(key, (int)index_of.size()).second)
         few = index_of.size() <= PAL_SIZE;
   }
   if (few) {
      p.bitmap = create_bitmap_ex(8, w, h);
      if (p.bitmap) {
         p.table.count = (int)index_of.size();
         for (const auto &[key, index] : index_of) {
            uint32_t rgb = key;
            if (key == 0xFF000000u) {
               p.transparent = index;
               rgb = first_clear[0] << 16 | first_clear[1] << 8 | first_clear[2];
            }
            p.table.colors[index].r = rgb >> 16 & 255;
            p.table.colors[index].g = rgb >> 8 & 255;
            p.table.colors[index].b = rgb & 255;
         }
         for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
               p.bitmap->line[y][x] = index_of[key_of(rgba + 4 * ((size_t)y * w + x))];
      }
   } else {
      p.bitmap = create_bitmap_ex(32, w, h);
      if (p.bitmap)
         for (int y = 0; y < h; y++) {
            uint32_t *row = reinterpret_cast<uint32_t *>(p.bitmap->line[y]);
            for (int x = 0; x < w; x++) {
               const unsigned char *px = rgba + 4 * ((size_t)y * w + x);
               if (px[3] < 128) {
                  row[x] = MASK_COLOR_32;
                  p.masked = true;
               } else {
                  row[x] = makecol32(px[0], px[1], px[2]);
               }
            }
         }
   }
   stb->image_free(rgba);
   if (!p.bitmap)
      *why = "out of memory";
   return p.bitmap != nullptr;
}

}  // namespace

bool read_whole_file(const char *path, std::string &bytes)
{
   FILE *f = fopen(path, "rb");
   if (!f)
      return false;
   char block[65536];
   size_t got;
   bytes.clear();
   while ((got = fread(block, 1, sizeof block, f)) > 0)
      bytes.append(block, got);
   bool ok = !ferror(f);
   fclose(f);
   return ok;
}

picture_kind sniff_picture(const char *path)
{
   std::vector<unsigned char> d = read_head(path, 16);
   if (starts(d, 0, "GIF87a") || starts(d, 0, "GIF89a"))
      return kind_gif;
   if (starts(d, 0, "\x89PNG\r\n\x1a\n"))
      return kind_png;
   if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
      return kind_jpeg;
   if (starts(d, 0, "BM"))
      return kind_bmp;
   if (starts(d, 0, "FORM") && (starts(d, 8, "ILBM") || starts(d, 8, "PBM ")))
      return kind_lbm;
   if (starts(d, 0, "RIFF") && starts(d, 8, "WEBP"))
      return kind_webp;
   if (starts(d, 0, "II*") || starts(d, 0, "MM"))
      if (d.size() >= 4 && (d[3] == 0 || d[3] == '*'))
         return kind_tiff;
   // TGA has no signature; its header can look like an icon's.
   if (!d.empty() && ustricmp(get_extension(path), "tga") == 0)
      return kind_tga;
   if (d.size() >= 4 && d[0] == 0 && d[1] == 0 && (d[2] == 1 || d[2] == 2) && d[3] == 0)
      return kind_ico;
   if (starts(d, 4, "ftypavif"))
      return kind_avif;
   if (starts(d, 0, "<svg") || starts(d, 0, "<?xml"))
      return kind_svg;
   if (starts(d, 0, "%PDF"))
      return kind_pdf;
   // PCX: the maker byte 10, a version of 0..5, RLE 1.
   if (d.size() >= 3 && d[0] == 0x0A && d[1] <= 5 && d[2] == 1)
      return kind_pcx;
   return kind_unknown;
}

const char *kind_name(picture_kind kind)
{
   static const char *const names[] = {"picture", "GIF", "PNG", "JPEG", "BMP", "PCX", "LBM",
                                       "TGA", "WebP", "TIFF", "ICO", "AVIF", "SVG", "PDF"};
   return names[kind];
}

// An RLE-compressed BMP (8 or 4 bits a pixel, a version 3 or later
// header), decoded here: Allegro's reader takes the padding pixel that
// some writers (ImageMagick among them) put at the end of an odd-width
// row for the next row's first.  Rows follow the end-of-line codes, as in
// other readers; pixels past a row's end are dropped, pixels no code
// reaches are index 0.  False when path is no such file.
bool load_rle_bmp(const char *path, picture &p)
{
   std::vector<unsigned char> d;
   palette_slots s;
   if (!read_all(path, d) || d.size() < 54 || !starts(d, 0, "BM") || le32(&d[14]) < 40 ||
       !find_palette(d, kind_bmp, s))
      return false;
   long w = (int32_t)le32(&d[18]), h = (int32_t)le32(&d[22]);
   unsigned depth = le16(&d[28]);
   unsigned long compression = le32(&d[30]);
   if (!((compression == 1 && depth == 8) || (compression == 2 && depth == 4)) || w <= 0 ||
       h <= 0 || (long long)w * h > ALGIF_MAX_PIXELS)
      return false;
   BITMAP *b = create_bitmap_ex(8, (int)w, (int)h);
   if (!b)
      return false;
   clear_to_color(b, 0);
   long x = 0, y = h - 1;   // rows are stored bottom-up
   auto put = [&](unsigned v) {
      if (x < w && y >= 0)
         b->line[y][x] = (unsigned char)v;
      x++;
   };
   // The i-th pixel of a run or of absolute bytes at q: 4-bit pixels take
   // the high half of a byte first.
   auto nibble = [&](const unsigned char *q, unsigned i) {
      return depth == 8 ? q[i] : (i & 1) ? q[i / 2] & 15u : q[i / 2] >> 4;
   };
   size_t at = le32(&d[10]);
   while (at + 1 < d.size() && y >= 0) {
      unsigned n = d[at], v = d[at + 1];
      at += 2;
      if (n > 0) {                        // a run of n pixels
         unsigned char pair[2] = { (unsigned char)v, (unsigned char)v };
         for (unsigned i = 0; i < n; i++)
            put(nibble(pair, depth == 8 ? 0 : i & 1));
      }
      else if (v == 0) {                  // end of the row
         x = 0;
         y--;
      }
      else if (v == 1) {                  // end of the picture
         break;
      }
      else if (v == 2) {                  // move right and up
         if (at + 1 >= d.size())
            break;
         x += d[at];
         y -= d[at + 1];
         at += 2;
      }
      else {                              // v pixels as they are, padded to 16 bits
         size_t bytes = depth == 8 ? v : (v + 1) / 2;
         if (at + bytes > d.size())
            break;
         for (unsigned i = 0; i < v; i++)
            put(nibble(&d[at], i));
         at += (bytes + 1) & ~(size_t)1;
      }
   }
   p.bitmap = b;
   p.table.count = highest_index(b) + 1;
   for (int i = 0; i < s.count; i++) {
      int r, g, bl;
      entry_rgb(s, &d[s.offset + (size_t)i * s.entry_size], &r, &g, &bl);
      p.table.colors[i].r = (unsigned char)r;
      p.table.colors[i].g = (unsigned char)g;
      p.table.colors[i].b = (unsigned char)bl;
   }
   return true;
}

// Is path a BMP stored top-down (an info header's height negative)?
// Allegro 4.4's loader takes the height as it stands and asks for a
// negative amount of memory.
bool bmp_top_down(const char *path)
{
   std::vector<unsigned char> d = read_head(path, 26);
   if (d.size() < 26 || d[0] != 'B' || d[1] != 'M' || le32(&d[14]) < 40)
      return false;
   return (d[25] & 0x80) != 0;   // the sign bit of the 32-bit height at 22
}

bool load_still(const char *path, picture_kind kind, picture &p, std::string *why)
{
   p = picture();
   *why = std::string("not a ") + kind_name(kind) + " that can be read";
   if (kind >= kind_webp) {
      *why = std::string("a ") + kind_name(kind) +
             " file, which algif-conv does not read (it reads GIF, PNG, JPEG, BMP, TGA, PCX "
             "and LBM)";
      return false;
   }
   // Allegro's loaders first for BMP (but top-down ones), PCX and LBM:
   // they keep a paletted file's indices and read 1-bit and RLE BMPs.  TGA is stb_image's
   // first, for the alpha of 32-bit files, which Allegro's loader drops.
   if (kind == kind_tga && load_with_stb(path, kind, p, why))
      return true;
   // Without stb_image a TGA would lose its alpha to Allegro's loader.
   if (kind == kind_tga && !stb_library(why))
      return false;
   if (kind == kind_bmp && load_rle_bmp(path, p))
      return true;
   if (!(kind == kind_bmp && bmp_top_down(path)) && load_with_allegro(path, kind, p))
      return true;
   if (kind == kind_pcx || kind == kind_lbm || kind == kind_tga)
      return false;
   return load_with_stb(path, kind, p, why);
}

bool can_write_png(std::string *why)
{
   return png_library(why) != nullptr;
}

int save_png(const char *path, const picture &p)
{
   std::string why;
   const png_calls *lib = png_library(&why);
   if (!lib) {
      errno = 0;
      return -1;
   }
   FILE *f = fopen(path, "wb");
   if (!f)
      return -1;
   png_structp png = lib->create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
   png_infop info = png ? lib->create_info_struct(png) : nullptr;
   BITMAP *b = p.bitmap;
   std::vector<png_byte> row;
   // What png_jmpbuf(png) does, through the loaded library.
   if (!info || setjmp(*lib->set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
      int saved = errno;
      lib->destroy_write_struct(&png, &info);
      fclose(f);
      errno = saved;
      return -1;
   }
   lib->init_io(png, f);
   bool paletted = bitmap_color_depth(b) == 8;
   lib->set_IHDR(png, info, b->w, b->h, 8, paletted ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
   if (paletted) {
      png_color colors[PAL_SIZE];
      int count = std::max(p.table.count, highest_index(b) + 1);
      for (int i = 0; i < count; i++)
         colors[i] = {(png_byte)p.table.colors[i].r, (png_byte)p.table.colors[i].g,
                      (png_byte)p.table.colors[i].b};
      lib->set_PLTE(png, info, colors, count);
      if (p.transparent >= 0 && p.transparent < count) {
         png_byte alpha[PAL_SIZE];
         memset(alpha, 255, sizeof alpha);
         alpha[p.transparent] = 0;
         lib->set_tRNS(png, info, alpha, p.transparent + 1, nullptr);
      }
   }
   lib->write_info(png, info);
   int depth = bitmap_color_depth(b);
   row.resize((size_t)b->w * 4);
   for (int y = 0; y < b->h; y++) {
      if (paletted) {
         lib->write_row(png, b->line[y]);
         continue;
      }
      for (int x = 0; x < b->w; x++) {
         int c = getpixel(b, x, y);
         png_byte *px = &row[(size_t)x * 4];
         px[0] = getr_depth(depth, c);
         px[1] = getg_depth(depth, c);
         px[2] = getb_depth(depth, c);
         px[3] = p.masked && c == bitmap_mask_color(b) ? 0 : 255;
      }
      lib->write_row(png, row.data());
   }
   lib->write_end(png, info);
   lib->destroy_write_struct(&png, &info);
   return fclose(f) == 0 ? 0 : -1;
}

int exact_palette(const char *path, const ALGIF_COLOR_TABLE &table)
{
   picture_kind kind = sniff_picture(path);
   std::vector<unsigned char> d;
   palette_slots s;
   if (!read_all(path, d) || !find_palette(d, kind, s))
      return -1;
   for (int i = 0; i < s.count; i++) {
      unsigned char *e = &d[s.offset + (size_t)i * s.entry_size];
      const RGB &c = i < table.count ? table.colors[i] : RGB{0, 0, 0, 0};
      e[s.blue_first ? 2 : 0] = c.r;
      e[1] = c.g;
      e[s.blue_first ? 0 : 2] = c.b;
   }
   FILE *f = fopen(path, "r+b");
   if (!f)
      return -1;
   bool ok = fseek(f, (long)s.offset, SEEK_SET) == 0 &&
             fwrite(&d[s.offset], (size_t)s.count * s.entry_size, 1, f) == 1;
   return fclose(f) == 0 && ok ? 0 : -1;
}
