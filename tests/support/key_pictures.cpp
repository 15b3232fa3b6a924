/*
 * Maps picture letters to the writer's 0xRRGGBB keys and back through one table, and lays letter
 * pictures out for failure messages.
 */
#include "key_pictures.h"

#include "saver.h"

namespace {

struct letter_colour { char letter; uint32_t key; };

// Components of 0 and 255 alone: every depth keeps them exactly, an 8-bit
// palette's 63 included.  None but P is near magic pink.
const letter_colour LETTERS[] = {
   { '.', algif_saving::MASK_KEY }, { 'R', 0xFF0000 }, { 'G', 0x00FF00 },
   { 'B', 0x0000FF }, { 'Y', 0xFFFF00 }, { 'W', 0xFFFFFF }, { 'K', 0x000000 },
   { 'C', 0x00FFFF }, { 'P', algif_saving::MAGIC_PINK },
};

}  // namespace

uint32_t letter_key(char letter)
{
   for (const letter_colour &c : LETTERS)
      if (c.letter == letter)
         return c.key;
   // An unknown letter gets W's key, so when read back through letters_of() it becomes 'W'.
   return 0xFFFFFF;
}

key_picture keys_of(const letter_picture &p)
{
   key_picture keys;
   for (const std::string &row : p)
      for (char letter : row)
         keys.push_back(letter_key(letter));
   return keys;
}

letter_picture letters_of(const uint32_t *keys, int w, int h)
{
   // Every cell starts as '?', so a key that no letter has stays '?'. The inner search does not
   // stop early, so if two letters share a key, the later one in LETTERS wins.
   letter_picture p((size_t)h, std::string((size_t)w, '?'));
   for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
         for (const letter_colour &c : LETTERS)
            if (c.key == keys[(size_t)y * w + x])
               p[(size_t)y][(size_t)x] = c.letter;
   return p;
}

std::string show(const letter_picture &p)
{
   std::string s;
   for (const std::string &row : p)
      s += "\n   " + row;
   return s;
}
