/* A C program using the codec: it builds a one-frame GIF in memory, reads it
 * back through a memory packfile with load_object, composites it, loads it
 * from a file with the loaders and saves the loaded bitmaps again.  Exit
 * status 0 when all went right. */
#include "algif.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond) \
   do { \
      if (!(cond)) { \
         fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
         failures++; \
      } \
   } while (0)

/* A 2x1 GIF89a: global table black, white; pixels 1, 0; the codes are
 * clear (4), 1, 0, end (5) in 3 bits each: 0x0C 0x0A. */
static const unsigned char gif[] = {
   'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0,
   0, 0, 0, 255, 255, 255,
   0x21, 0xF9, 4, 0x08, 7, 0, 0, 0,
   0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0x00,
   2, 2, 0x0C, 0x0A, 0,
   0x3B
};

/* A read-only packfile over the array above. */
typedef struct { const unsigned char *data; long size, pos; } memory;

static int m_fclose(void *u) { (void)u; return 0; }
static int m_getc(void *u)
{
   memory *m = (memory *)u;
   return m->pos < m->size ? m->data[m->pos++] : EOF;
}
static int m_ungetc(int c, void *u) { (void)u; return c; }
static long m_fread(void *p, long n, void *u)
{
   memory *m = (memory *)u;
   if (n > m->size - m->pos)
      n = m->size - m->pos;
   memcpy(p, m->data + m->pos, (size_t)n);
   m->pos += n;
   return n;
}
static int m_putc(int c, void *u) { (void)c; (void)u; return EOF; }
static long m_fwrite(const void *p, long n, void *u) { (void)p; (void)n; (void)u; return 0; }
static int m_fseek(void *u, int offset)
{
   memory *m = (memory *)u;
   if (offset < 0 || m->pos + offset > m->size)
      return -1;
   m->pos += offset;
   return 0;
}
static int m_feof(void *u) { memory *m = (memory *)u; return m->pos >= m->size; }
static int m_ferror(void *u) { (void)u; return 0; }

static PACKFILE_VTABLE vtable = {
   m_fclose, m_getc, m_ungetc, m_fread, m_putc, m_fwrite, m_fseek, m_feof, m_ferror
};

int main(void)
{
   memory m;
   PACKFILE *f;
   ALGIF_RAW_ANIMATION *anim;
   BITMAP *target, *bmp, **frames = NULL;
   int *durations = NULL;
   PALETTE pal;
   FILE *out;
   int n, i;
   const char *path = "c_api_test.gif";

   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 2;
   algif_init();
   set_color_depth(24);

   anim = algif_create_raw_animation(2);
   CHECK(anim != NULL && anim->frame_count == 2 && anim->frames[1].bitmap == NULL);
   CHECK(anim != NULL && anim->extension_count == 0 && anim->extensions == NULL &&
         anim->damage == 0);
   algif_destroy_raw_animation(anim);

   m.data = gif;
   m.size = (long)sizeof gif;
   m.pos = 0;
   f = pack_fopen_vtable(&vtable, &m);
   CHECK(f != NULL);
   anim = (ALGIF_RAW_ANIMATION *)load_object(f, 0);
   pack_fclose(f);
   CHECK(anim != NULL);
   if (anim) {
      CHECK(anim->width == 2 && anim->height == 1 && anim->frame_count == 1);
      CHECK(anim->color_table.count == 2 && anim->color_table.colors[1].g == 255);
      CHECK(anim->frames[0].delay == 7 && anim->frames[0].disposal == 2);
      CHECK(anim->frames[0].transparent_index == -1);
      CHECK(anim->frames[0].bitmap->line[0][0] == 1 && anim->frames[0].bitmap->line[0][1] == 0);
      CHECK(anim->extension_count == 0 && anim->damage == 0);
      target = create_bitmap(2, 1);
      algif_render_frame(anim, target, 0, 0, 0);
      CHECK(getpixel(target, 0, 0) == makecol(255, 255, 255));
      CHECK(getpixel(target, 1, 0) == makecol(0, 0, 0));
      destroy_bitmap(target);
      algif_destroy_raw_animation(anim);
   }

   out = fopen(path, "wb");
   CHECK(out != NULL);
   if (!out)
      return 1;
   fwrite(gif, 1, sizeof gif, out);
   fclose(out);

   anim = algif_load_raw_animation(path);
   CHECK(anim != NULL && anim->frame_count == 1);
   algif_destroy_raw_animation(anim);

   bmp = load_gif(path, pal);
   CHECK(bmp != NULL && bmp->w == 2 && pal[1].r == 63 && pal[2].r == 0);
   if (bmp)
      destroy_bitmap(bmp);

   n = algif_load_animation(path, &frames, &durations);
   CHECK(n == 1 && durations[0] == 7);
   /* Saved again as an animation of the loaded bitmaps and loaded back. */
   CHECK(n == 1 && algif_save_animation(path, frames, n, durations, -1) == 0);
   /* The flags' macros from C: a quality of 101 is refused, 50 accepted. */
   CHECK(algif_save_animation_ex(path, frames, n, durations, -1,
                                 ALGIF_SAVE_NO_DITHER | ALGIF_SAVE_QUALITY(101)) == -2);
   CHECK(algif_save_animation_ex(path, frames, n, durations, -1,
                                 ALGIF_SAVE_NO_DITHER | ALGIF_SAVE_QUALITY(50)) == 0);
   for (i = 0; i < n; i++)
      destroy_bitmap(frames[i]);
   free(frames);
   free(durations);
   n = algif_load_animation(path, &frames, &durations);
   CHECK(n == 1 && durations[0] == 7 && getpixel(frames[0], 0, 0) == makecol(255, 255, 255));
   for (i = 0; i < n; i++)
      destroy_bitmap(frames[i]);
   free(frames);
   free(durations);

   remove(path);
   if (failures)
      fprintf(stderr, "%d checks failed\n", failures);
   return failures ? 1 : 0;
}
