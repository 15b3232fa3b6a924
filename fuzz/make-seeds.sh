#!/usr/bin/env bash
# Fills the folder given as the argument with the fuzzers' seed corpus: the
# GIFs made by make-tool-gifs.sh, every GIF the repository holds (test
# fixtures, the game's pictures), the regression files and, when Debian's
# gdk-pixbuf-tests is installed, its GIF conformance suite (hand-made edge
# cases).  All targets start from the same seeds; for fuzz_roundtrip they
# are just bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=$1
rm -rf "$out"
mkdir -p "$out"
"$here/make-tool-gifs.sh" "$out"
find "$root" \( -path "$root/build*" -o -path "$root/.git" \) -prune -o \
     -type f -name '*.gif' -print | sort | while read -r f; do
   rel=${f#"$root"/}
   cp "$f" "$out/${rel//\//_}"
done
if [ -d "$here/regressions" ]; then
   find "$here/regressions" -type f ! -name '*.md' ! -name '*.py' -exec cp {} "$out/" \;
fi
suite=/usr/libexec/installed-tests/gdk-pixbuf/test-images/gif-test-suite
if [ -d "$suite" ]; then
   for f in "$suite"/*.gif; do
      cp "$f" "$out/suite_$(basename "$f")"
   done
fi
