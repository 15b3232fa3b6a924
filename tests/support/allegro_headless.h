// Allegro without a display, for everything that runs the codec outside the
// game: Allegro's SYSTEM_NONE driver (memory bitmaps, packfiles and makecol
// work; there is no display and no timer driver) and the codec registered
// with algif_init().  GoogleTest programs get it from headless_main.cpp,
// before their first test; other programs (the fixture makers, the fuzz
// targets, the benchmarks) call start_allegro_headless() first thing.
#pragma once

// Starts Allegro headless and registers the codec, once per process; a
// second call does nothing.  Aborts with a message when Allegro cannot start.
void start_allegro_headless();
