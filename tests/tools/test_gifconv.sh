#!/usr/bin/env bash
# gifconv on real files, checked by an independent reader (PIL):
# round trips through every writable format keep the picture, --frames
# writes one BMP per frame with the delays the file holds, and bad
# arguments, unreadable input and unwritable output each give a message
# naming the culprit and the right exit status.
#
#    test_gifconv.sh GIFCONV MAKE_FIXTURES COMPARE_PICTURES_PY
set -uo pipefail
gifconv=$(realpath "$1") make_fixtures=$(realpath "$2") compare="/usr/bin/python3 $(realpath "$3")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
"$make_fixtures" . || { echo "FAIL: make_fixtures"; exit 1; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs gifconv; keeps its stdout in $out and stderr in $err.
run() { out=$("$gifconv" "$@" 2>"$work/stderr"); status=$?; err=$(cat "$work/stderr"); }

# --- Round trips: source, then the chain of files it is converted through.
# f_letter.gif has one palette and stays paletted all the way; two_tables.gif
# needs true colour (its second frame brings its own table).
round_trips=(
  "f_letter.gif   f.bmp f.gif"
  "f_letter.gif   f.pcx f.tga f2.gif"
  "f_letter.gif   f3.tga f3.bmp f3.pcx f3.gif"
  "two_tables.gif t.bmp t.gif"
  "two_tables.gif t.pcx t.tga t2.gif"
)
for chain in "${round_trips[@]}"; do
  read -r -a files <<<"$chain"
  src=${files[0]}
  prev=$src
  for next in "${files[@]:1}"; do
    run "$prev" "$next"
    [ "$status" -eq 0 ] || { fail "gifconv $prev $next: have exit $status ($err), want 0"; break; }
    diff=$($compare same "$src" "$next") || fail "$chain: $diff"
    prev=$next
  done
done
# Paletted stays paletted: the BMP of a one-palette GIF is an 8-bit one.
mode=$($compare mode f.bmp)
[ "$mode" = P ] || fail "f.bmp: have mode $mode, want P (8-bit paletted)"
mode=$($compare mode t.bmp)
[ "$mode" = RGB ] || fail "t.bmp: have mode $mode, want RGB (true colour)"

# A true-colour picture richer than a palette is reduced, not ruined: a
# 256-colour palette keeps each component within a dozen steps on average
# (a wrong or empty palette is off by a hundred).
run gradient.bmp gradient.gif
[ "$status" -eq 0 ] || fail "gifconv gradient.bmp gradient.gif: have exit $status ($err), want 0"
diff=$($compare close gradient.bmp gradient.gif 12) || fail "gradient: $diff"

# --- --frames on a many-frame animation.
run --frames frames many.gif
[ "$status" -eq 0 ] || fail "--frames: have exit $status ($err), want 0"
want_count=$($compare delays many.gif | wc -l)
have_count=$(find frames -name 'frame_*.bmp' | wc -l)
[ "$have_count" -eq "$want_count" ] || fail "--frames: have $have_count BMP files, want $want_count"
want_list=$($compare delays many.gif | awk '{ printf "frame_%03d.bmp %d\n", NR, $1 }')
[ "$out" = "$want_list" ] || fail "--frames listing: have
$out
want
$want_list"
# Each frame file shows the animation at that frame: the last one equals
# the composited end of the animation, an earlier one differs from it.
diff=$($compare same many.gif "frames/frame_$(printf %03d "$want_count").bmp") || fail "last frame: $diff"
$compare same many.gif frames/frame_001.bmp >/dev/null && fail "frame_001.bmp shows the last frame, want the first"

# --- Failures: arguments, then status, then words the message must hold.
echo "not a picture" >text.gif
echo "not a picture" >text.bmp
mkdir -p readonly_dir && chmod a-w readonly_dir
touch plain_file
failure_cases=(
  "2|usage||"
  "2|usage|f_letter.gif|"
  "2|usage|f_letter.gif a.bmp extra|"
  "2|out.jpg|f_letter.gif out.jpg|"
  "2|in.jpg|in.jpg out.bmp|"
  "2|--bogus|--bogus f_letter.gif out.bmp|"
  "2|usage|--frames dir|"
  "1|missing.gif|missing.gif out.bmp|No such file"
  "1|text.gif|text.gif out.bmp|not a"
  "1|text.bmp|text.bmp out.gif|not a"
  "1|no_such_dir/out.bmp|f_letter.gif no_such_dir/out.bmp|"
  "1|no_such_dir/out.gif|f_letter.gif no_such_dir/out.gif|"
  "1|missing.gif|--frames fr2 missing.gif|"
  "1|text.gif|--frames fr3 text.gif|"
  "1|plain_file|--frames plain_file many.gif|"
  "2|f.bmp|--frames fr4 f.bmp|"
)
if [ "$(id -u)" -ne 0 ]; then   # root writes anywhere
  failure_cases+=("1|readonly_dir/out.gif|f_letter.gif readonly_dir/out.gif|")
fi
for case in "${failure_cases[@]}"; do
  IFS='|' read -r want_status names args words <<<"$case"
  read -r -a argv <<<"$args"
  run "${argv[@]}"
  [ "$status" -eq "$want_status" ] || fail "gifconv $args: have exit $status, want $want_status"
  case $err in *"$names"*) ;; *) fail "gifconv $args: have message '$err', want it to name '$names'" ;; esac
  case $err in *"$words"*) ;; *) fail "gifconv $args: have message '$err', want it to say '$words'" ;; esac
done
[ ! -e no_such_dir ] || fail "a failed write made no_such_dir"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "gifconv tests passed"
