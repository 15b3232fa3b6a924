#!/usr/bin/env bash
# The README's run command: installs what is missing, builds the game and
# starts it from its build folder, which holds img/, beep.mid, patches.dat
# and allegro.cfg beside the executable (Allegro looks for the last two in
# the executable's folder, the game for the others in its working folder).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/game -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DALGIF_BUILD_TESTS=OFF -DALGIF_BUILD_BENCH=OFF > /dev/null
cmake --build build/game -j"$(nproc)" --target puko_fast_fly
cd build/game
exec ./puko_fast_fly
