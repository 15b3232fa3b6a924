#!/usr/bin/env bash
# The three Debian packages as a player and a programmer meet them, on this
# machine.  Holds each to
# lintian (no error, no warning), installs all three with dpkg -i beside
# Debian's gifsicle, and then:
#   - the game: its launcher is found on a user's PATH and starts the
#     installed game from another folder (tests/game/play-test.py
#     --launcher: --help, the boxes, ESC, exit 0); its desktop entry is
#     valid and names the launcher;
#   - the tools: found on the PATH, they answer --version, the converter
#     takes a GIF through PNG and BMP and back (their whole suites run on
#     the build tree's programs), and the package depends on the picture
#     libraries that the converter opens itself; man finds their pages and
#     gifsicle's gifview page is still its own;
#   - the library: a C program builds with nothing but
#     `pkg-config --cflags --libs algif`, and a CMake project with
#     find_package(algif), both against the installed files alone;
# and finally removes them with dpkg --purge, which must leave none of their
# files behind.  Whatever happens, the packages are removed at the end
# (and first, should a killed run have left them installed).
#
# The packages are those in DEBS_DIR, which scripts/test.sh builds in a
# stage of its own before the tests (scripts/build-packages.sh DEBS_DIR);
# when there are none the test builds them there first.
#
# Installing packages needs root: as another user the test is skipped
# (exit status 77).  CI runs as root on a machine of its own.
#
#    test-packages.sh SOURCE_DIR DEBS_DIR MAKE_FIXTURES VERSION CC
set -euo pipefail
source=$1 debs_dir=$2 make_fixtures=$3 version=$4 cc=$5

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing packages needs root"
  exit 77
fi

packages=(pipkoro-fast-fly libalgif-dev algif-tools)
work=$(mktemp -d)
remove_packages() {
  for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
      dpkg --purge "$p" >"$work/purge.log" 2>&1 ||
        { echo "FAIL: dpkg --purge $p:"; cat "$work/purge.log"; return 1; }
    fi
  done
}
trap 'remove_packages; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "--- $*"; }

remove_packages

if ! compgen -G "$debs_dir/*_${version}_*.deb" >/dev/null; then
  step "building the packages"
  bash "$source/scripts/build-packages.sh" "$debs_dir" >"$work/build.log" 2>&1 ||
    { tail -40 "$work/build.log"; fail "scripts/build-packages.sh failed"; }
fi
debs=()
for p in "${packages[@]}"; do
  deb=("$debs_dir/${p}_${version}_"*.deb)
  [ -f "${deb[0]}" ] || fail "have no ${p}_${version}_*.deb in $debs_dir: $(ls "$debs_dir")"
  debs+=("${deb[0]}")
done

step "lintian"
for deb in "${debs[@]}"; do
  status=0
  out=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
  # (lintian warns that it runs as root; CI is root)
  out=$(grep -v 'running with root privileges' <<<"$out" || true)
  [ -z "$out" ] || echo "$out"
  [ "$status" -eq 0 ] || fail "lintian: errors or warnings on $(basename "$deb") (above)"
done

step "dpkg -i beside gifsicle"
dpkg-query -W -f='${Status}' gifsicle 2>/dev/null | grep -q "install ok installed" ||
  fail "gifsicle is not installed (scripts/install-deps.sh installs it)"
dpkg -i "${debs[@]}" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "dpkg -i failed"; }

step "the game"
user_path=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games
launcher=$(PATH=$user_path command -v pipkoro-fast-fly) ||
  fail "pipkoro-fast-fly is not on a user's PATH ($user_path)"
[ "$launcher" = /usr/games/pipkoro-fast-fly ] || fail "have launcher $launcher, want /usr/games/pipkoro-fast-fly"
/usr/bin/python3 "$source/tests/game/play-test.py" --launcher "$launcher"
desktop=/usr/share/applications/pipkoro-fast-fly.desktop
out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ] ||
  fail "desktop-file-validate $desktop: $out"
grep -qx "Exec=$launcher" "$desktop" || fail "have $(grep '^Exec' "$desktop") in the desktop entry, want Exec=$launcher"

step "the tools"
conv=$(command -v algif-conv) && view=$(command -v algif-view) ||
  fail "algif-conv and algif-view are not both on the PATH"
[ "$conv $view" = "/usr/bin/algif-conv /usr/bin/algif-view" ] || fail "have $conv and $view, want them in /usr/bin"
# The programs as installed (Debian's flags, /usr): they start, answer, and
# the converter reads and writes through the installed libraries.  Their
# whole suites ran on the same sources in the build tree
# (tests/tools/test-algif-*.sh).
for tool in algif-conv algif-view; do
  out=$("$tool" --version) && [ "$out" = "$tool $version" ] ||
    fail "installed $tool --version: have '$out', want '$tool $version'"
done
mkdir "$work/tools" && (cd "$work/tools" && "$make_fixtures" . >/dev/null) ||
  fail "make_fixtures failed"
compare="/usr/bin/python3 $source/tests/tools/compare-pictures.py"
for ext in png bmp; do
  "$conv" "$work/tools/f_letter.gif" "$work/tools/f.$ext" &&
    "$conv" "$work/tools/f.$ext" "$work/tools/f_$ext.gif" &&
    $compare same "$work/tools/f_letter.gif" "$work/tools/f_$ext.gif" ||
    fail "installed algif-conv: f_letter.gif through .$ext does not come back the same"
done
# The libraries algif-conv opens itself for those PNGs (libpng, stb_image),
# unseen by dpkg-shlibdeps: the package depends on their packages all the
# same, or it would install where the conversions cannot work.
depends=$(dpkg-query -W -f='${Depends}' algif-tools)
opened=$(cd "$work/tools" && for args in "f_letter.gif deps.png" "deps.png deps.gif"; do
           # shellcheck disable=SC2086  # two file names
           LD_DEBUG=files "$conv" $args 2>&1 >/dev/null
         done | sed -n 's/.*file=\([^ ]*\) \[0\]; *dynamically loaded by.*/\1/p' | sort -u)
[ "$(wc -w <<<"$opened")" -ge 2 ] || fail "installed algif-conv opened '$opened' for a PNG written and read, want libpng's and stb_image's"
for soname in $opened; do
  owner=$(dpkg-query -S "*/$soname" 2>/dev/null | sed -n '1s/^\([^:,]*\).*/\1/p')
  [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
    fail "algif-tools depends on '$depends', want $owner there too (algif-conv opens its $soname)"
done
for page in algif-conv.1 algif-view.1 pipkoro-fast-fly.6; do
  name=${page%.*} section=${page##*.}
  have=$(man -w "$section" "$name" 2>&1) || fail "man finds no $name($section): $have"
  [ "$have" = "/usr/share/man/man$section/$page.gz" ] || fail "have $have for $name($section), want the installed page"
done
have=$(dpkg -S /usr/bin/gifview /usr/share/man/man1/gifview.1.gz 2>&1 | cut -d: -f1 | sort -u)
[ "$have" = gifsicle ] || fail "have /usr/bin/gifview and its page owned by '$have', want gifsicle's alone"

step "the library, with pkg-config and with CMake"
cd "$work"
flags=$(env -u PKG_CONFIG_PATH pkg-config --cflags --libs algif) || fail "pkg-config does not know algif"
# shellcheck disable=SC2086  # the flags are words by design
"$cc" -std=c99 -Wall -Wextra -Werror "$source/tests/packages/consumer/consumer.c" -o consumer_c $flags ||
  fail "a C program does not build with '$flags'"
out=$(./consumer_c "$work/consumer_c.gif") && [ "$out" = ok ] || fail "the pkg-config program says '$out', want 'ok'"
cmake -S "$source/tests/packages/consumer" -B "$work/consumer" >"$work/cmake.log" 2>&1 &&
  cmake --build "$work/consumer" >>"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; fail "a find_package(algif) project does not build against /usr"; }
for prog in consumer_c consumer_cpp; do
  out=$("$work/consumer/$prog" "$work/cmake_$prog.gif") && [ "$out" = ok ] ||
    fail "$prog (find_package build) says '$out', want 'ok'"
done

step "dpkg --purge"
files=$(dpkg -L "${packages[@]}")
remove_packages || exit 1
# Their files go, and so do their own folders; shared ones such as
# /usr/share/man/man1 stay.
left=()
while read -r f; do
  [ -e "$f" ] || [ -L "$f" ] || continue
  [ -d "$f" ] && [[ $f != */pipkoro-fast-fly* && $f != */algif* && $f != */libalgif* ]] && continue
  left+=("$f")
done <<<"$files"
[ ${#left[@]} -eq 0 ] || fail "have ${left[*]} left after dpkg --purge, want nothing"
[ -x /usr/bin/gifview ] || fail "gifsicle's /usr/bin/gifview is gone"
echo "package test passed"
