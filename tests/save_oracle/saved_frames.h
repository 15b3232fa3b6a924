// What the save oracle's programs share: the checksum that stands for a
// frame's RGBA picture in manifest.txt (CRC-32, as Python's zlib.crc32, so
// that check-saved-pillow.py computes the same).
#pragma once

#include <stddef.h>
#include <stdint.h>

inline uint32_t frame_crc(const uint8_t *data, size_t n)
{
   static uint32_t table[256];
   if (!table[1])
      for (uint32_t i = 0; i < 256; i++) {
         uint32_t c = i;
         for (int k = 0; k < 8; k++)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
         table[i] = c;
      }
   uint32_t crc = 0xFFFFFFFFu;
   for (size_t i = 0; i < n; i++)
      crc = table[(crc ^ data[i]) & 255] ^ (crc >> 8);
   return crc ^ 0xFFFFFFFFu;
}
