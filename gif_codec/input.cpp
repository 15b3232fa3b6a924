/*
 * input.cpp - where the codec's reading takes its bytes from: memory, a
 * file it opened itself (read ahead in large pieces) or a caller's packfile
 * (read exactly as far as the GIF goes).  It may use Allegro and
 * internal.h, which documents it.
 *
 * Allegro's pack_getc() is a function call per byte and its pack_fread()
 * copies byte by byte through a 4 KiB buffer; a plain file is therefore
 * read ahead straight from its file descriptor, which costs a fraction of
 * either.
 */
#include "internal.h"

#include <errno.h>
#include <string.h>

#if defined(ALLEGRO_UNIX)
#include <unistd.h>
#endif

void algif_input_from_packfile(algif_input *in, PACKFILE *f)
{
   in->pos = in->end = in->start = NULL;
   in->before = 0;
   in->f = f;
   in->piece = NULL;
   in->fd = -1;
}

void algif_input_read_ahead(algif_input *in, PACKFILE *f, unsigned char *piece)
{
   in->pos = in->end = in->start = piece;
   in->before = 0;
   in->f = f;
   in->piece = piece;
   in->fd = algif_plain_file_descriptor(f, false);
}

void algif_input_from_memory(algif_input *in, const void *data, size_t size)
{
   in->pos = in->start = (const unsigned char *)data;
   in->end = in->pos + size;
   in->before = 0;
   in->f = NULL;
   in->piece = NULL;
   in->fd = -1;
}

/* Reads the next piece ahead; false at the end of the file (or when there
 * is nothing to read ahead from). */
static bool read_piece(algif_input *in)
{
   if (!in->f || !in->piece)
      return false;
   long got;
#if defined(ALLEGRO_UNIX)
   if (in->fd >= 0) {
      ssize_t n;
      do
         n = read(in->fd, in->piece, ALGIF_INPUT_PIECE);
      while (n < 0 && errno == EINTR);
      got = n;
   }
   else
#endif
   {
      got = pack_fread(in->piece, ALGIF_INPUT_PIECE, in->f);
   }
   if (got <= 0) {
      in->f = NULL;   /* the end, or an error: nothing more comes */
      return false;
   }
   in->before += in->pos - in->start;
   in->pos = in->start = in->piece;
   in->end = in->piece + got;
   return true;
}

int algif_input_getc_more(algif_input *in)
{
   if (in->piece)
      return read_piece(in) ? *in->pos++ : EOF;
   int c = in->f ? pack_getc(in->f) : EOF;
   if (c != EOF)
      in->before++;
   return c;
}

long algif_input_read(algif_input *in, void *dst, long n)
{
   unsigned char *out = (unsigned char *)dst;
   long done = 0;
   while (done < n) {
      long have = in->end - in->pos;
      if (have > 0) {
         long take = have < n - done ? have : n - done;
         memcpy(out + done, in->pos, (size_t)take);
         in->pos += take;
         done += take;
      }
      else if (in->piece) {
         if (!read_piece(in))
            break;
      }
      else {
         if (in->f) {
            long got = pack_fread(out + done, n - done, in->f);
            in->before += got;
            done += got;
         }
         break;
      }
   }
   return done;
}

bool algif_input_skip_sub_blocks(algif_input *in, int length)
{
   unsigned char scratch[256];
   while (length != 0) {
      if (length == EOF)
         return false;
      if (!algif_input_take(in, length) && algif_input_read(in, scratch, length) != length)
         return false;
      length = algif_getc(in);
   }
   return true;
}
