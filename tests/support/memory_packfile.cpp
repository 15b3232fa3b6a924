/*
 * Gives Allegro's packfile vtable a heap memory_file to work on. A reader walks a byte range with
 * a cursor, a writer appends to a caller's vector, and pack_fclose() frees the memory_file through
 * mem_fclose. On these rest loading with load_object(), writing with algif_write_raw_animation(),
 * and capturing what LZW_encode() writes.
 */
#include "memory_packfile.h"

#include <stdio.h>
#include <string.h>

namespace {

// One packfile's memory: a read view (data, size, pos), with the bytes it
// views kept in copy when they were copied, or the vector it writes to.
struct memory_file {
   const uint8_t *data = nullptr;
   size_t size = 0, pos = 0;
   bytes copy;
   bytes *out = nullptr;
};

// user is the memory_file that open() passed to pack_fopen_vtable().
memory_file *of(void *user) { return (memory_file *)user; }

// Frees only the state and its own copy; viewed bytes and the out vector stay with the caller.
int mem_fclose(void *user) { delete of(user); return 0; }

int mem_getc(void *user)
{
   memory_file *m = of(user);
   return m->pos < m->size ? m->data[m->pos++] : EOF;
}

int mem_ungetc(int c, void *user)
{
   memory_file *m = of(user);
   // Only the byte just before the cursor can be put back, and only when it equals c; anything
   // else returns EOF and leaves pos as it was.
   if (m->pos == 0 || m->data[m->pos - 1] != (uint8_t)c)
      return EOF;
   m->pos--;
   return c;
}

long mem_fread(void *p, long n, void *user)
{
   memory_file *m = of(user);
   // A writer has size and pos both 0, so reading from it returns 0 bytes.
   long avail = (long)(m->size - m->pos);
   if (n > avail)
      n = avail;
   if (n <= 0)
      return 0;
   memcpy(p, m->data + m->pos, n);
   m->pos += n;
   return n;
}

int mem_putc(int c, void *user)
{
   memory_file *m = of(user);
   // A reader has no out, so pack_putc() on it returns EOF and a write returns 0.
   if (!m->out)
      return EOF;
   m->out->push_back((uint8_t)c);
   return c;
}

long mem_fwrite(const void *p, long n, void *user)
{
   memory_file *m = of(user);
   if (!m->out || n <= 0)
      return 0;
   m->out->insert(m->out->end(), (const uint8_t *)p, (const uint8_t *)p + n);
   return n;
}

int mem_fseek(void *user, int offset)
{
   memory_file *m = of(user);
   // Only forward seeks within the data succeed; seeking exactly the remaining bytes lands at end
   // of file.
   if (offset < 0 || (size_t)offset > m->size - m->pos)
      return -1;
   m->pos += offset;
   return 0;
}

int mem_feof(void *user)
{
   memory_file *m = of(user);
   return m->pos >= m->size;
}

// Reads and writes set no error state, so there is never one to report.
int mem_ferror(void *) { return 0; }

// The order must match the fields of PACKFILE_VTABLE.
const PACKFILE_VTABLE memory_vtable = {
   mem_fclose, mem_getc, mem_ungetc, mem_fread,
   mem_putc, mem_fwrite, mem_fseek, mem_feof, mem_ferror,
};

PACKFILE *open(memory_file *m)
{
   PACKFILE *f = pack_fopen_vtable(&memory_vtable, m);
   // When no packfile is made, no fclose will come to free m, so it is freed here.
   if (!f)
      delete m;
   return f;
}

}  // namespace

PACKFILE *open_memory_packfile(const uint8_t *data, size_t size)
{
   memory_file *m = new memory_file;
   m->data = data;
   m->size = size;
   return open(m);
}

PACKFILE *open_memory_packfile(const bytes &data)
{
   memory_file *m = new memory_file;
   // data points into copy, so copy must not change while the packfile is open.
   m->copy = data;
   m->data = m->copy.data();
   m->size = m->copy.size();
   return open(m);
}

PACKFILE *open_memory_writer(bytes *out)
{
   memory_file *m = new memory_file;
   m->out = out;
   return open(m);
}

ALGIF_RAW_ANIMATION *load_from_memory(const uint8_t *data, size_t size)
{
   PACKFILE *f = open_memory_packfile(data, size);
   if (!f)
      return nullptr;
   // size tells load_object() how many bytes it may read; the caller owns the animation returned.
   ALGIF_RAW_ANIMATION *anim = (ALGIF_RAW_ANIMATION *)load_object(f, (long)size);
   pack_fclose(f);
   return anim;
}

ALGIF_RAW_ANIMATION *load_from_memory(const bytes &data)
{
   return load_from_memory(data.data(), data.size());
}

int write_to_memory(const ALGIF_RAW_ANIMATION *anim, bytes *out)
{
   // Cleared first, so out holds only this write's bytes.
   out->clear();
   PACKFILE *f = open_memory_writer(out);
   int result = algif_write_raw_animation(f, anim);
   pack_fclose(f);
   return result;
}

bytes lzw_encode_bytes(BITMAP *bmp)
{
   bytes out;
   PACKFILE *f = open_memory_writer(&out);
   LZW_encode(f, bmp);
   pack_fclose(f);
   return out;
}
