// What the reader must give back for a file that the writer made from a raw
// animation: the check that the round-trip tests, the writer's tests, the
// datafile tests and the fuzz harness all hold the codec to.
#pragma once

#include "algif.h"

#include <string>

// The count with which a table of count entries reads back once written:
// a table is written at the next power of two of its count, and not at all
// for 0 or 1 entries (then it reads back as 0).
int written_table_count(int count);

// "" when read is what the reader gives for a file written from written;
// else a sentence naming the first difference, with what it has and what
// it wants.  Every field and pixel must be the same, the extensions byte for
// byte in their places, except that a table's count reads back as
// written_table_count(), its entries up to that size being the stored ones
// and the rest zero, and that what is read back is whole (damage 0, which
// the written one need not be).
std::string read_back_difference(const ALGIF_RAW_ANIMATION *written,
                                 const ALGIF_RAW_ANIMATION *read);
