// The animation writer's key buffers (saver.h: 0xRRGGBB a pixel, MASK_KEY
// for the mask colour, row after row) written as letters, for the tests of
// the writer's parts: '.' is the mask colour, R G B Y W K C colours, P
// magic pink as an opaque colour.
#pragma once

#include "pictures.h"

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint32_t> key_picture;

// The key of a letter; 0xFFFFFF ('?' when read back) for one not above.
uint32_t letter_key(char letter);

// The keys of a picture, row after row.
key_picture keys_of(const letter_picture &p);

// The letters of w x h keys: '?' for a key that is no letter's.
letter_picture letters_of(const uint32_t *keys, int w, int h);

// A picture shown one row a line, for failure messages.
std::string show(const letter_picture &p);
