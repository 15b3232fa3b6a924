// A C++ program that uses an installed copy of the codec: it writes a
// picture with Allegro's generic save_bitmap(), reads it as a raw animation
// and plays it with algif_render_frame(), and says "ok" when all agree.
#include <algif.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

int main(int argc, char **argv)
{
   std::string path = argc > 1 ? argv[1] : "consumer_cpp.gif";
   if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
      return 1;
   algif_init();

   set_color_depth(24);
   BITMAP *picture = create_bitmap(4, 3);
   clear_to_color(picture, makecol(0, 255, 0));
   putpixel(picture, 3, 2, makecol(255, 255, 255));
   PALETTE pal;
   for (int i = 0; i < PAL_SIZE; i++)
      pal[i].r = pal[i].g = pal[i].b = 0;
   pal[1].g = 63;
   pal[2].r = pal[2].g = pal[2].b = 63;
   select_palette(pal);   // the 24-bit to 8-bit conversion matches against it
   bool ok = save_bitmap(path.c_str(), picture, pal) == 0;
   unselect_palette();

   ALGIF_RAW_ANIMATION *anim = algif_load_raw_animation(path.c_str());
   ok = ok && anim && anim->frame_count == 1 && anim->width == 4 && anim->height == 3;
   if (ok) {
      BITMAP *shown = create_bitmap(4, 3);
      algif_render_frame(anim, shown, 0, 0, 0);
      ok = getpixel(shown, 0, 0) == makecol(0, 255, 0) &&
           getpixel(shown, 3, 2) == makecol(255, 255, 255);
      destroy_bitmap(shown);
   }
   algif_destroy_raw_animation(anim);
   destroy_bitmap(picture);

   printf(ok ? "ok\n" : "consumer.cpp: the picture did not come back\n");
   return ok ? 0 : 1;
}
END_OF_MAIN()
