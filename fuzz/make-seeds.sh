#!/usr/bin/env bash
# Fills the folder given as the first argument with the fuzzers' seed
# corpus: the tool corpus (tests/support/make-tool-gifs.sh), every GIF the repository holds
# (test fixtures, the game's pictures) and the regression files.  All targets
# start from these seeds; for fuzz_roundtrip they are just bytes.  A second
# folder, if given, receives the GIF conformance suite of Debian's
# gdk-pixbuf-tests (hand-made edge cases), when it is installed: more seeds
# for the differential target.  A third, if given, is a tool corpus made
# already (the tests' fixture), copied instead of made again.
#
#   make-seeds.sh SEEDS [SUITE_SEEDS [TOOL_GIFS]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=$1
rm -rf "$out"
mkdir -p "$out"
if [ $# -ge 3 ]; then
   cp "$3"/*.gif "$out/"
else
   bash "$root/tests/support/make-tool-gifs.sh" "$out"
fi
find "$root" \( -path "$root/build*" -o -path "$root/.git" \) -prune -o \
     -type f -name '*.gif' -print | sort | while read -r f; do
   rel=${f#"$root"/}
   cp "$f" "$out/${rel//\//_}"
done
if [ -d "$here/regressions" ]; then
   find "$here/regressions" -type f ! -name '*.md' ! -name '*.py' -exec cp {} "$out/" \;
fi
suite=/usr/libexec/installed-tests/gdk-pixbuf/test-images/gif-test-suite
if [ $# -ge 2 ]; then
   rm -rf "$2"
   mkdir -p "$2"
   if [ -d "$suite" ]; then
      cp "$suite"/*.gif "$2/"
   fi
fi
