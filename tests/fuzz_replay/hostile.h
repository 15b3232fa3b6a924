// Helpers shared by the hostile-GIF tests.
#pragma once

#include "test_support.h"

#include <string>
#include <vector>

// Parses bytes with load_object through a memory packfile.
ALGIF_RAW_ANIMATION *load_bytes(const bytes &data);
