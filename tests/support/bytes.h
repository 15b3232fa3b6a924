// The byte vector in which the test kit hands GIF streams, files and pixels
// around, and the two ways of adding to it that every builder uses.
#pragma once

#include <stdint.h>

#include <vector>

typedef std::vector<uint8_t> bytes;

// v as two bytes, least significant first, as GIF stores every number.
inline void put16(bytes &b, int v)
{
   b.push_back((uint8_t)(v & 0xFF));
   b.push_back((uint8_t)((v >> 8) & 0xFF));
}

inline void append(bytes &b, const bytes &more)
{
   b.insert(b.end(), more.begin(), more.end());
}
