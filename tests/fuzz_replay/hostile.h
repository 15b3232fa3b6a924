// Helpers shared by the hostile-GIF tests.
#pragma once

#include "test_support.h"

#include <string>
#include <vector>

// Regular files under dir (recursively), sorted, whose names end in suffix
// ("" for all); folders named build* and .git are passed over.
std::vector<std::string> files_under(const std::string &dir, const std::string &suffix);

// Parses bytes with load_object through a memory packfile.
ALGIF_RAW_ANIMATION *load_bytes(const bytes &data);
