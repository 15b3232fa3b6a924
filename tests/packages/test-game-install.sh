#!/usr/bin/env bash
# The game as `cmake --install` lays it out under a user's prefix, in a
# folder whose name has a space: the launcher starts the game from another
# folder (tests/game/play-test.py --launcher: --help without a display, the
# boxes, ESC, exit 0), the desktop entry is valid and names that launcher,
# its icon is in the hicolor theme at the sizes its folders say, the man
# page and the copyright files are where man and a reader look.
#
#    test-game-install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/home dir/.local"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
launcher="$prefix/games/pipkoro-fast-fly"
[ -x "$launcher" ] || fail "have no executable $launcher, want the launcher there"

/usr/bin/python3 "$source/tests/game/play-test.py" --launcher "$launcher"

desktop="$prefix/share/applications/pipkoro-fast-fly.desktop"
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate says: $out"
exec_line=$(grep '^Exec=' "$desktop")
[ "$exec_line" = "Exec=\"$launcher\"" ] ||
  fail "have '$exec_line', want the launcher's full path, quoted for its space"
grep -qx 'Icon=pipkoro-fast-fly' "$desktop" || fail "the desktop entry names no Icon=pipkoro-fast-fly"
grep -qx 'Categories=Game;ArcadeGame;' "$desktop" || fail "have $(grep Categories "$desktop"), want Game;ArcadeGame;"

# Every icon: a PNG whose size is its folder's, transparent at the corners
# and opaque in the middle (the character).
icons=("$prefix"/share/icons/hicolor/*/apps/pipkoro-fast-fly.png)
[ ${#icons[@]} -ge 1 ] && [ -f "${icons[0]}" ] || fail "no icon under share/icons/hicolor"
/usr/bin/python3 - "${icons[@]}" <<'PY' || exit 1
import os, sys
from PIL import Image
for path in sys.argv[1:]:
    folder = os.path.basename(os.path.dirname(os.path.dirname(path)))
    im = Image.open(path)
    size = "%dx%d" % im.size
    corner, centre = im.convert("RGBA").getpixel((0, 0)), im.convert("RGBA").getpixel((im.width // 2, im.height // 2))
    problems = []
    if im.format != "PNG" or size != folder:
        problems.append("have a %s of %s, want a PNG of %s" % (im.format, size, folder))
    if corner[3] != 0 or centre[3] != 255:
        problems.append("have alpha %d at the corner and %d in the middle, want 0 and 255" % (corner[3], centre[3]))
    for p in problems:
        print("FAIL: %s: %s" % (path, p))
    if problems:
        sys.exit(1)
PY

page=$(MANPATH="$prefix/share/man" man -w pipkoro-fast-fly 2>&1) ||
  fail "man finds no pipkoro-fast-fly page under the prefix: $page"
[ "$page" = "$prefix/share/man/man6/pipkoro-fast-fly.6.gz" ] || fail "have man page $page, want it in man6"
for package in pipkoro-fast-fly libalgif-dev algif-tools; do
  grep -q '^License: Zlib' "$prefix/share/doc/$package/copyright" ||
    fail "share/doc/$package/copyright is missing or names no zlib licence"
done
echo "game install test passed"
