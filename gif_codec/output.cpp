/*
 * output.cpp - where the codec's writing puts its bytes: a caller's
 * packfile, the file descriptor of a plain file the codec opened itself, or
 * bytes in memory.  It may use Allegro and internal.h, which documents it.
 *
 * The writer and the encoder fill a buffer of their own and hand it on in
 * large pieces: pack_putc() is a function call per byte, and pack_fwrite()
 * copies byte by byte into Allegro's 4 KiB buffer.
 */
#include "internal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#if defined(ALLEGRO_UNIX)
#include <unistd.h>
#endif

void algif_output_to_packfile(algif_output *out, PACKFILE *f, unsigned char *piece)
{
   out->pos = out->piece = piece;
   out->end = piece + ALGIF_OUTPUT_PIECE;
   out->f = f;
   out->fd = -1;
   out->memory = NULL;
   out->failed = false;
}

void algif_output_to_own_file(algif_output *out, PACKFILE *f, unsigned char *piece)
{
   algif_output_to_packfile(out, f, piece);
   out->fd = algif_plain_file_descriptor(f, true);
}

void algif_output_to_memory(algif_output *out, algif_memory *memory, unsigned char *piece)
{
   algif_output_to_packfile(out, NULL, piece);
   out->memory = memory;
}

/* Room for more bytes at the end of m, doubling from 4 KiB; false once
 * memory has run out. */
static bool reserve(algif_memory *m, size_t more)
{
   if (m->failed)
      return false;
   if (m->size + more <= m->capacity)
      return true;
   size_t grown = m->capacity ? m->capacity : 4096;
   while (grown < m->size + more)
      grown *= 2;
   unsigned char *data = (unsigned char *)realloc(m->data, grown);
   if (!data) {
      m->failed = true;
      return false;
   }
   m->data = data;
   m->capacity = grown;
   return true;
}

/* Writes n bytes at data out whole; false when that failed. */
static bool send(algif_output *out, const unsigned char *data, size_t n)
{
   if (out->memory) {
      if (!reserve(out->memory, n))
         return false;
      memcpy(out->memory->data + out->memory->size, data, n);
      out->memory->size += n;
      return true;
   }
#if defined(ALLEGRO_UNIX)
   if (out->fd >= 0) {
      while (n > 0) {
         ssize_t done = write(out->fd, data, n);
         if (done < 0 && errno == EINTR)
            continue;
         if (done <= 0)
            return false;
         data += done;
         n -= (size_t)done;
      }
      return true;
   }
#endif
   return pack_fwrite(data, (long)n, out->f) == (long)n;
}

bool algif_output_flush(algif_output *out)
{
   size_t n = (size_t)(out->pos - out->piece);
   out->pos = out->piece;
   if (n > 0 && !out->failed && !send(out, out->piece, n))
      out->failed = true;
   return !out->failed;
}

void algif_write_more(algif_output *out, const void *data, size_t n)
{
   const unsigned char *bytes = (const unsigned char *)data;
   while (n > 0) {
      if (out->pos == out->end)
         algif_output_flush(out);
      size_t room = (size_t)(out->end - out->pos);
      size_t take = n < room ? n : room;
      memcpy(out->pos, bytes, take);
      out->pos += take;
      bytes += take;
      n -= take;
   }
}
