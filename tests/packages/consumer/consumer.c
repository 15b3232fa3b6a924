/* A C program that uses an installed copy of the codec: it saves a two-frame
 * animation, reads it back through Allegro's generic load_bitmap() and
 * through algif_load_animation(), and says "ok" when all agree. */
#include <algif.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

static int check(int ok, const char *what)
{
   if (!ok)
      printf("consumer.c: %s\n", what);
   return ok;
}

int main(int argc, char **argv)
{
   const char *path = argc > 1 ? argv[1] : "consumer_c.gif";
   ALGIF_RAW_ANIMATION *anim;
   BITMAP *bmp, **frames = NULL;
   int *delays = NULL, i, n, ok = 1;

   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 1;
   algif_init();

   /* 3x2 screen; frame 0 all red, frame 1 paints pixel (2,1) blue. */
   anim = algif_create_raw_animation(2);
   anim->width = 3;
   anim->height = 2;
   anim->color_table.count = 2;
   anim->color_table.colors[0].r = 255;
   anim->color_table.colors[1].b = 255;
   for (i = 0; i < 2; i++) {
      anim->frames[i].bitmap = create_bitmap_ex(8, i ? 1 : 3, i ? 1 : 2);
      clear_to_color(anim->frames[i].bitmap, i);
      anim->frames[i].delay = 7 + i;
      anim->frames[i].transparent_index = -1;
   }
   anim->frames[1].x_offset = 2;
   anim->frames[1].y_offset = 1;
   ok &= check(algif_save_raw_animation(path, anim) == 0, "save failed");
   algif_destroy_raw_animation(anim);

   set_color_depth(32);
   bmp = load_bitmap(path, NULL);
   ok &= check(bmp != NULL, "load_bitmap gave null");
   if (bmp) {
      ok &= check(getpixel(bmp, 0, 0) == makecol(255, 0, 0), "(0,0) is not red");
      ok &= check(getpixel(bmp, 2, 1) == makecol(0, 0, 255), "(2,1) is not blue");
      destroy_bitmap(bmp);
   }

   n = algif_load_animation(path, &frames, &delays);
   ok &= check(n == 2, "algif_load_animation did not give 2 frames");
   for (i = 0; i < n; i++) {
      ok &= check(delays[i] == 7 + i, "wrong delay");
      destroy_bitmap(frames[i]);
   }
   free(frames);
   free(delays);

   if (ok)
      printf("ok\n");
   return ok ? 0 : 1;
}
END_OF_MAIN()
