// The animations that independent GIF decoders are asked to read after our
// writer has stored them, and the pictures those decoders must show.
#pragma once

#include "bytes.h"

#include "algif.h"

#include <string>
#include <vector>

struct oracle_case {
   std::string name;
   ALGIF_RAW_ANIMATION *anim;   // owned; release with algif_destroy_raw_animation
};

// Every case.  Frame 0 covers the whole logical screen without
// transparency and later frames use disposal 0 or 1, so that every decoder
// composites them the same way whatever it does with the background.
std::vector<oracle_case> make_oracle_cases();
void destroy_oracle_cases(std::vector<oracle_case> &cases);

// The picture shown during each frame: frame_count pictures of
// width x height RGB bytes, one after the other.
bytes composited_rgb(const ALGIF_RAW_ANIMATION *anim);
