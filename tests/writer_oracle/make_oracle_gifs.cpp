// Writes every oracle case with our writer into the folder given as the
// only argument: NAME.gif, NAME.rgb (the picture shown during each frame,
// RGB bytes, frames one after the other) and manifest.txt, one line
// "NAME WIDTH HEIGHT FRAMES" per case.  The decoder checks read them.
#include "allegro_headless.h"
#include "oracle_cases.h"

#include <stdio.h>
#include <sys/stat.h>

int main(int argc, char **argv)
{
   if (argc != 2) {
      fprintf(stderr, "usage: make_oracle_gifs FOLDER\n");
      return 2;
   }
   start_allegro_headless();
   std::string dir = argv[1];
   mkdir(dir.c_str(), 0755);   // may exist from an earlier run
   std::vector<oracle_case> cases = make_oracle_cases();
   FILE *manifest = fopen((dir + "/manifest.txt").c_str(), "w");
   if (!manifest) {
      fprintf(stderr, "cannot write to %s\n", dir.c_str());
      return 1;
   }
   int failures = 0;
   for (oracle_case &c : cases) {
      std::string gif = dir + "/" + c.name + ".gif";
      if (algif_save_raw_animation(gif.c_str(), c.anim) != 0) {
         fprintf(stderr, "%s: the writer failed\n", c.name.c_str());
         failures++;
         continue;
      }
      bytes rgb = composited_rgb(c.anim);
      FILE *f = fopen((dir + "/" + c.name + ".rgb").c_str(), "wb");
      if (!f || fwrite(rgb.data(), 1, rgb.size(), f) != rgb.size())
         failures++;
      if (f)
         fclose(f);
      fprintf(manifest, "%s %d %d %d\n", c.name.c_str(), c.anim->width, c.anim->height,
              c.anim->frame_count);
   }
   fclose(manifest);
   destroy_oracle_cases(cases);
   return failures ? 1 : 0;
}
