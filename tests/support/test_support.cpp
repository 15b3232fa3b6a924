/*
 * Helpers for the codec's tests. They start Allegro once without a display, build GIF streams byte
 * by byte from screen, extension and image pieces, and provide a read-only packfile over memory.
 * They also handle files under one per-process temporary folder and run gtest checks that an
 * animation read back matches what was written. The stream builders share put16, append and
 * code_packer, and gif_image reaches literal_image_data and sub_blocks for its pixels. Every file
 * helper goes through temp_dir, which creates its folder on first use and returns the same path
 * afterwards.
 */
#include "test_support.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

void start_allegro_headless()
{
   // The flag makes later calls do nothing, so every test can call this.
   static bool started = false;
   if (started)
      return;
   // Failure aborts the whole process, not just one test.
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
      fprintf(stderr, "install_allegro(SYSTEM_NONE) failed\n");
      abort();
   }
   algif_init();
   started = true;
}

void code_packer::put(int code, int width)
{
   // Codes are ORed in above the bits still pending. After each call fewer than 8 bits remain, so
   // a 12-bit code needs at most 19 of the 32.
   bits |= (uint32_t)code << nbits;
   nbits += width;
   while (nbits >= 8) {
      out.push_back((uint8_t)bits);
      bits >>= 8;
      nbits -= 8;
   }
}

// Returns a copy with the partial byte added and leaves the packer's own state as it was, so put
// can still be called afterwards.
bytes code_packer::finish()
{
   bytes result = out;
   if (nbits > 0)
      result.push_back((uint8_t)bits);
   return result;
}

bytes sub_blocks(const bytes &data, int block_length)
{
   bytes out;
   // For example, 600 bytes at 255 give blocks of 255, 255 and 90, then the 0 terminator; empty
   // data gives only the terminator.
   for (size_t i = 0; i < data.size(); i += block_length) {
      size_t n = std::min<size_t>(block_length, data.size() - i);
      out.push_back((uint8_t)n);
      out.insert(out.end(), data.begin() + i, data.begin() + i + n);
   }
   out.push_back(0);
   return out;
}

// Writes little-endian, as GIF stores 16-bit fields; only the low 16 bits of v are kept.
void put16(bytes &b, int v)
{
   b.push_back((uint8_t)(v & 0xFF));
   b.push_back((uint8_t)((v >> 8) & 0xFF));
}

void append(bytes &b, const bytes &more)
{
   b.insert(b.end(), more.begin(), more.end());
}

static std::string temp_dir()
{
   // The folder is created with mkdtemp on the first call and reused for the rest of the process;
   // failure to create it aborts.
   static std::string dir;
   if (dir.empty()) {
      char templ[] = "/tmp/algif_test_XXXXXX";
      char *made = mkdtemp(templ);
      if (!made)
         abort();
      dir = made;
   }
   return dir;
}

std::string write_temp_file(const std::string &name, const bytes &data)
{
   std::string path = temp_dir() + "/" + name;
   // An existing file of the same name is truncated, and empty data leaves an empty file.
   FILE *f = fopen(path.c_str(), "wb");
   if (!f)
      abort();
   if (!data.empty())
      fwrite(data.data(), 1, data.size(), f);
   fclose(f);
   return path;
}

bytes read_file(const std::string &path)
{
   bytes out;
   // A file that cannot be opened reads as empty, the same as an empty file.
   FILE *f = fopen(path.c_str(), "rb");
   if (!f)
      return out;
   int c;
   while ((c = fgetc(f)) != EOF)
      out.push_back((uint8_t)c);
   fclose(f);
   return out;
}

namespace {

// The packfile's own copy of the bytes, and the offset of the next byte to read.
struct memory_file {
   bytes data;
   size_t pos = 0;
};

int mem_fclose(void *user) { delete (memory_file *)user; return 0; }
int mem_getc(void *user)
{
   memory_file *m = (memory_file *)user;
   return m->pos < m->data.size() ? m->data[m->pos++] : EOF;
}
// Pushing back writes c into the copy at the previous position, so a different byte replaces the
// stored one; at offset 0 it returns EOF.
int mem_ungetc(int c, void *user)
{
   memory_file *m = (memory_file *)user;
   if (m->pos == 0)
      return EOF;
   m->data[--m->pos] = (uint8_t)c;
   return c;
}
// Copies at most what remains and returns the count actually copied, which is 0 at the end.
long mem_fread(void *p, long n, void *user)
{
   memory_file *m = (memory_file *)user;
   long avail = (long)(m->data.size() - m->pos);
   if (n > avail)
      n = avail;
   if (n > 0)
      memcpy(p, m->data.data() + m->pos, n);
   m->pos += n;
   return n;
}
// Writes always fail, so the packfile is read-only.
int mem_putc(int, void *) { return EOF; }
long mem_fwrite(const void *, long, void *) { return 0; }
// Seeks only forward and only within the data; anything else returns -1 and leaves pos unchanged.
int mem_fseek(void *user, int offset)
{
   memory_file *m = (memory_file *)user;
   if (offset < 0 || m->pos + offset > m->data.size())
      return -1;
   m->pos += offset;
   return 0;
}
int mem_feof(void *user)
{
   memory_file *m = (memory_file *)user;
   return m->pos >= m->data.size();
}
int mem_ferror(void *) { return 0; }

// The order follows Allegro's PACKFILE_VTABLE: fclose, getc, ungetc, fread, putc, fwrite, fseek,
// feof, ferror.
const PACKFILE_VTABLE memory_vtable = {
   mem_fclose, mem_getc, mem_ungetc, mem_fread,
   mem_putc, mem_fwrite, mem_fseek, mem_feof, mem_ferror,
};

}  // namespace

// The packfile owns m, because pack_fclose reaches mem_fclose, which deletes it; m is deleted here
// only when the packfile cannot be made.
PACKFILE *open_memory_packfile(const bytes &data)
{
   memory_file *m = new memory_file;
   m->data = data;
   PACKFILE *f = pack_fopen_vtable(&memory_vtable, m);
   if (!f)
      delete m;
   return f;
}

// pixels must hold at least w * h bytes in row order. They are written straight into line[y],
// bypassing clipping.
BITMAP *make_indexed_bitmap(int w, int h, const bytes &pixels)
{
   BITMAP *bmp = create_bitmap_ex(8, w, h);
   if (!bmp)
      return NULL;
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         bmp->line[y][x] = pixels[(size_t)y * w + x];
   return bmp;
}

// Reads line[y] directly, so it expects an 8-bit bitmap; it reverses make_indexed_bitmap.
bytes bitmap_indices(BITMAP *bmp)
{
   bytes out;
   for (int y = 0; y < bmp->h; y++)
      for (int x = 0; x < bmp->w; x++)
         out.push_back(bmp->line[y][x]);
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
      // With min_code_size 2, clear is 4, width 3 and run 2, so the codes go clear, p, p, clear,
      // p, p and so on. With min_code_size 1, clear - 2 is 0, so run is forced to 1.
      if (since_clear == run) {
         codes.put(clear, width);
         since_clear = 0;
      }
      codes.put(p, width);
      since_clear++;
   }
   // The end code, clear + 1, follows the last pixel at the same width, with no clear before it
   // even when run was just reached.
   codes.put(clear + 1, width);
   bytes out = { (uint8_t)min_code_size };
   append(out, sub_blocks(codes.finish(), block_length));
   return out;
}

// Returns the descriptor's size field: the smallest n with 2 << n at or above the entry count. So
// 2 entries give 0, 8 give 2, 256 give 7, and a count of 5 rounds up to 2.
static int table_size_bits(const bytes &table)
{
   int count = (int)table.size() / 3;
   int bits = 0;
   while ((2 << bits) < count)
      bits++;
   return bits;
}

bytes gif_screen(int width, int height, const bytes &table,
                 const char *signature, int background)
{
   bytes b;
   for (int i = 0; i < 6; i++)
      b.push_back((uint8_t)signature[i]);
   put16(b, width);
   put16(b, height);
   // Bit 7 flags the global table and the low three bits give its size; the colour resolution and
   // sort bits stay 0.
   b.push_back(table.empty() ? 0x00 : (uint8_t)(0x80 | table_size_bits(table)));
   b.push_back((uint8_t)background);
   b.push_back(0);   // pixel aspect ratio
   append(b, table);
   return b;
}

bytes gif_control(int disposal, int delay, int transparent)
{
   // Block size 4 comes first, then the packed byte with disposal shifted left by 2 and the
   // transparency flag in bit 0; the index byte is 0 when transparent is negative.
   bytes b = { 0x21, 0xF9, 4,
               (uint8_t)((disposal << 2) | (transparent >= 0 ? 1 : 0)) };
   put16(b, delay);
   b.push_back((uint8_t)(transparent >= 0 ? transparent : 0));
   b.push_back(0);
   return b;
}

bytes gif_looping(int loops)
{
   // Application extension: the 11-byte identifier, then a 3-byte sub-block holding 1 and the
   // 16-bit loop count, then the terminator.
   bytes b = { 0x21, 0xFF, 11 };
   for (const char *id = "NETSCAPE2.0"; *id; id++)
      b.push_back((uint8_t)*id);
   b.push_back(3);
   b.push_back(1);
   put16(b, loops);
   b.push_back(0);
   return b;
}

bytes gif_image(int x, int y, int width, int height, const bytes &pixels,
                const bytes &local_table, bool interlaced)
{
   bytes b = { 0x2C };
   put16(b, x);
   put16(b, y);
   put16(b, width);
   put16(b, height);
   // Bit 6 only flags interlace; the pixels are packed in the order given, with no reordering.
   uint8_t packed = interlaced ? 0x40 : 0x00;
   if (!local_table.empty())
      packed |= (uint8_t)(0x80 | table_size_bits(local_table));
   b.push_back(packed);
   append(b, local_table);
   int largest = 0;
   for (uint8_t p : pixels)
      largest = p > largest ? p : largest;
   // Uses the smallest size from 2 up that holds the largest pixel, so a largest pixel of 4 needs
   // 3 while 3 fits in 2.
   int min_code_size = 2;
   while ((1 << min_code_size) <= largest)
      min_code_size++;
   append(b, literal_image_data(pixels, min_code_size));
   return b;
}

// ---- Writing side -------------------------------------------------------

std::string fresh_temp_path(const std::string &name)
{
   std::string path = temp_dir() + "/" + name;
   // The result of remove is ignored, since a missing file is the usual case.
   remove(path.c_str());
   return path;
}

bool file_exists(const std::string &path)
{
   return access(path.c_str(), F_OK) == 0;
}

bytes lzw_encode_bytes(BITMAP *bmp)
{
   // Every call uses the same file name, so each call overwrites the last; failure to open aborts.
   std::string path = fresh_temp_path("lzw_encode_bytes.bin");
   PACKFILE *f = pack_fopen(path.c_str(), "w");
   if (!f)
      abort();
   LZW_encode(f, bmp);
   pack_fclose(f);
   return read_file(path);
}

std::vector<int> image_data_block_lengths(const bytes &image_data)
{
   std::vector<int> lengths;
   // Starts past the minimum code size byte. Data that ends exactly after its last sub-block
   // leaves the loop without adding -1.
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

BITMAP *make_test_picture(int w, int h, int max_index, uint32_t seed, int run)
{
   BITMAP *bmp = create_bitmap_ex(8, w, h);
   if (!bmp)
      return NULL;
   // The seed is scrambled before use, and a zero state becomes 1 because xorshift never leaves 0.
   uint32_t state = seed * 2654435761u + 0x9E3779B9u;
   if (state == 0)
      state = 1;
   int value = 0, left = 0;
   for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
         // left carries across row ends, so a run can wrap from one row into the next.
         if (left == 0) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            value = (int)(state % (uint32_t)(max_index + 1));
            left = run;
         }
         bmp->line[y][x] = (unsigned char)value;
         left--;
      }
   }
   // Forcing the last pixel makes the largest index equal max_index; w and h must be at least 1.
   bmp->line[h - 1][w - 1] = (unsigned char)max_index;
   return bmp;
}

// Rounds the same way as written_table_count: 3 gives 4, 200 gives 256, and 0 or 1 give 0.
static int written_table_size(int count)
{
   int size = 1;
   while (size < count)
      size *= 2;
   return size < 2 ? 0 : size;
}

static void expect_table_reads_back(const ALGIF_COLOR_TABLE &written,
                                    const ALGIF_COLOR_TABLE &read,
                                    const std::string &what)
{
   int size = written_table_size(written.count);
   EXPECT_EQ(size, read.count) << what << ": table count, have " << read.count
                               << ", want " << size << " (written " << written.count << ")";
   // Stops at the first differing entry, so one bad table adds one failure rather than up to 256.
   for (int i = 0; i < 256; i++) {
      int r = i < size ? written.colors[i].r : 0;
      int g = i < size ? written.colors[i].g : 0;
      int b = i < size ? written.colors[i].b : 0;
      if (read.colors[i].r != r || read.colors[i].g != g || read.colors[i].b != b) {
         ADD_FAILURE() << what << ": entry " << i << " have (" << (int)read.colors[i].r
                       << "," << (int)read.colors[i].g << "," << (int)read.colors[i].b
                       << "), want (" << r << "," << g << "," << b << ")";
         return;
      }
   }
}

void expect_animation_reads_back(const ALGIF_RAW_ANIMATION *written,
                                 const ALGIF_RAW_ANIMATION *read,
                                 const std::string &context)
{
   // ASSERT_* returns from this function on failure. So a null read, a differing frame count or
   // differing bitmap sizes stop the check before any indexing relies on them.
   ASSERT_NE(nullptr, read) << context << ": nothing read back";
   EXPECT_EQ(written->width, read->width) << context;
   EXPECT_EQ(written->height, read->height) << context;
   EXPECT_EQ(written->background_index, read->background_index) << context;
   EXPECT_EQ(written->loop_count, read->loop_count) << context << ": loop count";
   expect_table_reads_back(written->color_table, read->color_table, context + " global table");
   ASSERT_EQ(written->frame_count, read->frame_count) << context;
   for (int i = 0; i < written->frame_count; i++) {
      const ALGIF_RAW_FRAME &w = written->frames[i];
      const ALGIF_RAW_FRAME &r = read->frames[i];
      std::string what = context + " frame " + std::to_string(i);
      EXPECT_EQ(w.x_offset, r.x_offset) << what;
      EXPECT_EQ(w.y_offset, r.y_offset) << what;
      EXPECT_EQ(w.delay, r.delay) << what;
      EXPECT_EQ(w.disposal, r.disposal) << what;
      EXPECT_EQ(w.transparent_index, r.transparent_index) << what;
      expect_table_reads_back(w.color_table, r.color_table, what + " local table");
      ASSERT_NE(nullptr, r.bitmap) << what;
      EXPECT_EQ(8, bitmap_color_depth(r.bitmap)) << what;
      ASSERT_EQ(w.bitmap->w, r.bitmap->w) << what;
      ASSERT_EQ(w.bitmap->h, r.bitmap->h) << what;
      bytes want = bitmap_indices(w.bitmap), have = bitmap_indices(r.bitmap);
      // The vectors have equal length and differ, so the scan for k stops inside them.
      if (want != have) {
         size_t k = 0;
         while (want[k] == have[k])
            k++;
         ADD_FAILURE() << what << ": pixel " << k << " (of " << want.size() << ") have "
                       << (int)have[k] << ", want " << (int)want[k];
      }
   }
}

bytes pixels_of(BITMAP *bmp)
{
   bytes out;
   for (int y = 0; y < bmp->h; y++)
      for (int x = 0; x < bmp->w; x++) {
         // Each getpixel value is split into four bytes, low byte first, so bitmaps of any depth
         // compare as byte strings.
         int c = getpixel(bmp, x, y);
         for (int k = 0; k < 4; k++)
            out.push_back((uint8_t)(c >> (8 * k)));
      }
   return out;
}

std::vector<std::string> files_under(const std::string &dir, const std::string &suffix)
{
   std::vector<std::string> found;
   DIR *d = opendir(dir.c_str());
   if (!d)
      return found;
   while (struct dirent *e = readdir(d)) {
      std::string name = e->d_name;
      // Any entry whose name starts with build is passed over, whether file or folder.
      if (name == "." || name == ".." || name == ".git" || name.rfind("build", 0) == 0)
         continue;
      std::string path = dir + "/" + name;
      struct stat st;
      // stat follows links, and entries it cannot stat are passed over.
      if (stat(path.c_str(), &st) != 0)
         continue;
      if (S_ISDIR(st.st_mode)) {
         std::vector<std::string> more = files_under(path, suffix);
         found.insert(found.end(), more.begin(), more.end());
      }
      else if (S_ISREG(st.st_mode) && name.size() >= suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
         found.push_back(path);
      }
   }
   closedir(d);
   // The list is sorted at every level, and the top call's sort sets the order of the whole list.
   std::sort(found.begin(), found.end());
   return found;
}
