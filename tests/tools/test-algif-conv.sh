#!/usr/bin/env bash
# algif-conv on real files, checked by an independent reader (PIL):
# round trips through every writable format keep the picture, a paletted
# GIF keeps its colour indices and its exact colours in 8-bit BMP, PCX, TGA
# and PNG, GIF to GIF keeps every frame, delay and the loop count, an
# animation to a still format says so, pictures that Pillow and ImageMagick
# write (PNG of every kind, BMP of every header, TGA, JPEG) come in as they
# show, --optimize shows the same animation in a file no larger than its
# input and, over real animations, no larger than gifsicle -O3 makes them,
# GIF to GIF and --optimize keep comments and application extensions in
# their places (--no-comments and --no-extensions drop them), a cut or
# damaged GIF gives what arrived, says what was lost and exits 1,
# --frames writes one picture per frame with the delays the file holds,
# --animate joins pictures into an animation (a split followed by a join
# gives the same pictures for the same times, in a file at most 5 % larger
# than a real original), --help and --version answer on stdout, and bad
# arguments, unreadable input and unwritable output each give a message
# naming the culprit and the right exit status; the picture libraries are
# loaded by the pictures that need them alone, and a missing one is named;
# a write that fails leaves the file that was there.
#
#    test-algif-conv.sh ALGIF_CONV MAKE_FIXTURES COMPARE_PICTURES_PY VERSION
set -uo pipefail
here=$(dirname "$(realpath "$0")")
program=$(realpath "$1") make_fixtures=$(realpath "$2") compare_py=$(realpath "$3")
make_inputs="/usr/bin/python3 $here/make-inputs.py"
version=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# The independent reader answers every question from one process (Pillow
# loads once, not three hundred times): compare ARGS... prints what
# compare-pictures.py ARGS... would and returns its status.
# (The pipes are copied because bash closes a coprocess's own in pipelines.)
coproc comparer { /usr/bin/python3 "$compare_py" serve; }
exec {ask}>&"${comparer[1]}" {answer}<&"${comparer[0]}"
compare() {
  local IFS=$'\t' line
  printf '%s\n' "$*" >&"$ask"
  while IFS= read -r line <&"$answer"; do
    [[ $line == $'\x1e'* ]] && return "${line#?}"
    printf '%s\n' "$line"
  done
  echo "compare-pictures.py stopped"
  return 1
}
"$make_fixtures" . || { echo "FAIL: make_fixtures"; exit 1; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs algif-conv; keeps its stdout in $out and stderr in $err.
run() { out=$("$program" "$@" 2>"$work/stderr"); status=$?; err=$(cat "$work/stderr"); }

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
    [ "$status" -eq 0 ] || { fail "algif-conv $prev $next: have exit $status ($err), want 0"; break; }
    diff=$(compare same "$src" "$next") || fail "$chain: $diff"
    prev=$next
  done
done
# Paletted stays paletted: the BMP of a one-palette GIF is an 8-bit one.
mode=$(compare mode f.bmp)
[ "$mode" = P ] || fail "f.bmp: have mode $mode, want P (8-bit paletted)"
mode=$(compare mode t.bmp)
[ "$mode" = RGB ] || fail "t.bmp: have mode $mode, want RGB (true colour)"

# --- GIFs with one palette, from the fixtures and from ImageMagick's own
# pictures (real ones of 256 colours).  To an 8-bit BMP, PCX, TGA or PNG
# every pixel keeps its index (where PIL shows the GIF paletted: one image)
# and its exact colour; that file back to GIF gives the same picture.  GIF
# to GIF copies the animation: indices and transparent index kept.
convert rose: rose.gif && convert logo: logo.gif || fail "ImageMagick could not make rose.gif and logo.gif"
paletted_sources=(
  # file            one image (indices compared)
  "zero_opaque.gif  yes"
  "sprite.gif       yes"
  "f_letter.gif     yes"
  "rose.gif         yes"
  "logo.gif         yes"
  "disposal.gif     no"
  "many.gif         no"
)
for row in "${paletted_sources[@]}"; do
  read -r src one_image <<<"$row"
  name=${src%.gif}
  for format in bmp pcx tga png; do
    dst=p_$name.$format back=p_${name}_$format.gif
    run "$src" "$dst"
    [ "$status" -eq 0 ] || { fail "algif-conv $src $dst: have exit $status ($err), want 0"; continue; }
    mode=$(compare mode "$dst")
    [ "$mode" = P ] || fail "$dst: have mode $mode, want P (8-bit paletted)"
    diff=$(compare same "$src" "$dst") || fail "$src to $format: $diff"
    if [ "$one_image" = yes ]; then
      diff=$(compare indices "$src" "$dst") || fail "$src to $format: $diff"
    fi
    run "$dst" "$back"
    [ "$status" -eq 0 ] || { fail "algif-conv $dst $back: have exit $status ($err), want 0"; continue; }
    diff=$(compare same "$src" "$back") || fail "$src to $format to GIF: $diff"
  done
  copy=p_${name}_copy.gif
  run "$src" "$copy"
  [ "$status" -eq 0 ] || { fail "algif-conv $src $copy: have exit $status ($err), want 0"; continue; }
  diff=$(compare same "$src" "$copy") || fail "GIF to GIF: $diff"
  if [ "$one_image" = yes ]; then
    diff=$(compare indices "$src" "$copy") || fail "GIF to GIF: $diff"
  fi
  want=$(compare transparency "$src") have=$(compare transparency "$copy")
  [ "$have" = "$want" ] || fail "$copy: have transparent index $have, want $want as in $src"
done

# --- True colour to GIF.  256 colours or fewer are kept exactly (off_grid
# has colours a 6-bit palette cannot hold); 512 colours that are 256 at 6
# bits keep each within 3; a picture richer than that is reduced, not
# ruined: a 256-colour palette keeps each component within a dozen steps on
# average (a wrong or empty palette is off by a hundred).
truecolour_cases=(
  # source         how the GIF compares
  "off_grid.bmp    same"
  "fine_steps.bmp  within 3"
  "gradient.bmp    close 12"
)
for row in "${truecolour_cases[@]}"; do
  read -r src how limit <<<"$row"
  dst=${src%.bmp}.gif
  run "$src" "$dst"
  [ "$status" -eq 0 ] || { fail "algif-conv $src $dst: have exit $status ($err), want 0"; continue; }
  # shellcheck disable=SC2086  # no limit for "same"
  diff=$(compare "$how" "$src" "$dst" $limit) || fail "$src to GIF: $diff"
done

# --- Pictures as other programs write them (make-inputs.py: PNG of every
# colour type at 8 and 16 bits, interlaced; BMP with core, version 3, 4 and
# 5 headers, 1 to 32 bits, top-down, RLE; TGA of either origin,
# colour-mapped, RLE; JPEG) to GIF and to PNG show what their reference
# shows: exact colours, alpha below half transparent.  Then --animate joins
# PNG frames, the transparent one among them.
mkdir inputs
$make_inputs inputs >inputs/list || fail "make-inputs.py could not make the inputs"
while read -r src ref limit; do
  for format in gif png; do
    dst=inputs/out_${src%.*}.$format
    run "inputs/$src" "$dst"
    [ "$status" -eq 0 ] || { fail "algif-conv $src $dst: have exit $status ($err), want 0"; continue; }
    diff=$(compare shows "inputs/$ref" "$dst" "$limit") || fail "$src to $format: $diff"
  done
done <inputs/list
run --animate inputs/joined.gif --delay 5 inputs/png_rgba8.png inputs/png_rgb8.png inputs/jpeg.jpg
[ "$status" -ne 0 ] && [[ $err == *jpeg.jpg*40x30* ]] ||
  fail "--animate of pictures of two sizes: have exit $status ($err), want 1 naming jpeg.jpg"
run --animate inputs/joined.gif --delay 5 inputs/png_rgba8.png inputs/png_rgb8.png inputs/tga_rle.tga
[ "$status" -eq 0 ] || fail "--animate from PNG and TGA frames: have exit $status ($err), want 0"
run --frames inputs/joined --format png inputs/joined.gif
[ "$status" -eq 0 ] || fail "--frames --format png: have exit $status ($err), want 0"
[ "$out" = "frame_001.png 5
frame_002.png 10" ] || fail "--frames --format png: have listing '$out', want two frames, 5 and 10"
for row in "001 ref_rgba.png" "002 ref_rgb.png"; do
  read -r n ref <<<"$row"
  diff=$(compare shows "inputs/$ref" "inputs/joined/frame_$n.png" 0) ||
    fail "--animate from PNG, frame $n: $diff"
done
# A file of a kind that no reader takes is refused by name, nothing written.
printf 'RIFF\0\0\0\0WEBPVP8 ' >inputs/picture.webp
run inputs/picture.webp inputs/webp.gif
[ "$status" -eq 1 ] && [[ $err == *picture.webp*WebP* ]] ||
  fail "a WebP file: have exit $status ($err), want 1 naming it as WebP"
[ ! -e inputs/webp.gif ] || fail "a WebP file refused: have inputs/webp.gif written, want nothing"

# --- Animations: GIF to GIF keeps every picture, its time and the loop
# count; to a still format it says that it wrote one picture of N frames,
# and which command writes them all; --optimize shows the same animation in
# a file never larger than its input.  Over the real animations (those of
# the benchmark's script, and gdk-pixbuf's where installed) --optimize
# makes files no larger than gifsicle -O3, by the geometric mean of the
# sizes; Debian's GIF test suite's animations check the frames only.
bash "$here/../../bench/make-save-inputs.sh" real >/dev/null ||
  fail "bench/make-save-inputs.sh could not make the real animations"
pixbuf=/usr/libexec/installed-tests/gdk-pixbuf
suite=$pixbuf/test-images/gif-test-suite
animations=(many.gif disposal.gif two_tables.gif real/*.gif "$pixbuf"/*.gif
            "$suite"/animation*.gif "$suite"/dispose-*.gif "$suite"/gif87a-animation.gif
            "$suite"/high-color.gif "$suite"/images-*.gif)
mkdir -p anim
log_ours=0 log_theirs=0 counted=0
for src in "${animations[@]}"; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .gif)
  run "$src" "anim/copy_$name.gif"
  [ "$status" -eq 0 ] || { fail "algif-conv $src copy: have exit $status ($err), want 0"; continue; }
  diff=$(compare animation "$src" "anim/copy_$name.gif") || fail "$src to GIF: $diff"
  frames=$(compare delays "$src" | wc -l)
  run "$src" "anim/still_$name.png"
  if [ "$frames" -gt 1 ]; then
    [[ $err == *"$frames frames"*--frames* ]] ||
      fail "$src to PNG: have message '$err', want it to say $frames frames and --frames"
  fi
  run --optimize "$src" "anim/opt_$name.gif"
  [ "$status" -eq 0 ] || { fail "--optimize $src: have exit $status ($err), want 0"; continue; }
  diff=$(compare animation "$src" "anim/opt_$name.gif") || fail "--optimize $src: $diff"
  have=$(stat -c %s "anim/opt_$name.gif") input=$(stat -c %s "$src")
  [ "$have" -le "$input" ] || fail "--optimize $src: have $have bytes, want at most the input's $input"
  if [[ $src == real/* || $(dirname "$src") == "$pixbuf" ]]; then
    gifsicle -O3 "$src" -o "anim/gifsicle_$name.gif" 2>/dev/null
    theirs=$(stat -c %s "anim/gifsicle_$name.gif")
    read -r log_ours log_theirs counted < <(awk -v o="$log_ours" -v t="$log_theirs" -v c="$counted" \
      -v a="$have" -v b="$theirs" 'BEGIN { print o + log(a), t + log(b), c + 1 }')
  fi
done
awk -v o="$log_ours" -v t="$log_theirs" -v c="$counted" 'BEGIN { exit !(c > 0 && o <= t) }' ||
  fail "--optimize over $counted real animations: have a geometric mean of" \
       "$(awk -v o="$log_ours" -v c="$counted" 'BEGIN { printf "%.0f", exp(o / c) }') bytes," \
       "want at most gifsicle -O3's $(awk -v t="$log_theirs" -v c="$counted" 'BEGIN { printf "%.0f", exp(t / c) }')"
# --max-size: the least lossy copy that fits, every frame and delay kept;
# when nothing fits, exit 1 saying the smallest size reached, nothing written.
run -O real/ball.gif anim/ball_exact.gif
exact=$(stat -c %s anim/ball_exact.gif)
limit=$((exact * 9 / 10))
run -O --max-size "$limit" real/ball.gif anim/ball_fit.gif
[ "$status" -eq 0 ] || fail "--max-size $limit real/ball.gif: have exit $status ($err), want 0"
have=$(stat -c %s anim/ball_fit.gif 2>/dev/null || echo none)
[ "$have" != none ] && [ "$have" -le "$limit" ] ||
  fail "--max-size $limit real/ball.gif: have $have bytes, want at most $limit"
[ "$(compare delays real/ball.gif)" = "$(compare delays anim/ball_fit.gif)" ] ||
  fail "--max-size $limit real/ball.gif: the frames or their delays changed"
run -O --max-size 300 real/ball.gif anim/ball_none.gif
[ "$status" -eq 1 ] && [[ $err == *"smallest reached is"*"nothing written"* ]] ||
  fail "--max-size 300 real/ball.gif: have exit $status ($err), want 1 and the smallest size"
[ ! -e anim/ball_none.gif ] || fail "--max-size 300 real/ball.gif: have anim/ball_none.gif, want nothing"
# -O is --optimize; onto itself it is written in place.
cp real/ball.gif anim/ball.gif
run -O anim/ball.gif anim/ball.gif
[ "$status" -eq 0 ] || fail "-O onto itself: have exit $status ($err), want 0"
diff=$(compare animation real/ball.gif anim/ball.gif) || fail "-O onto itself: $diff"

# --- Extension blocks: GIF to GIF and --optimize keep every comment and
# application extension (an XMP packet with its magic trailer, an ICC
# profile, an unknown one) in its place and byte for byte, as gifsicle
# lists them; where --optimize keeps a copy that merged equal frames, a
# block before the merged-away frame goes before the frame that absorbed
# it.  --no-comments and --no-extensions drop them (the loop count stays).
/usr/bin/python3 "$here/make-block-gifs.py" . || fail "make-block-gifs.py could not make its GIFs"
# What gifsicle lists of a file's blocks: each image, the comments before
# it, every application with the image it stands before and its bytes, the
# loop count.  gifsicle must read the file without a word.
blocks_of() {
  local listing
  listing=$(gifsicle -I --xinfo "$1" 2>&1 >/dev/null)
  [ -z "$listing" ] || echo "gifsicle says: $listing"
  gifsicle -I --xinfo "$1" 2>/dev/null |
    sed -E -n -e 's/^  \+ image (#[0-9]+).*/image \1/p' \
              -e 's/^ *((end )?comment .*|extension .*|loop .*|[0-9a-f]{8}: .*)$/\1/p'
}
want=$(blocks_of blocks.gif)
for row in "- copy" "-O opt"; do
  read -r option name <<<"$row"
  [ "$option" = - ] && option=
  # shellcheck disable=SC2086  # no option for a copy
  run $option blocks.gif "blocks_$name.gif"
  [ "$status" -eq 0 ] || { fail "algif-conv $option blocks.gif: have exit $status ($err), want 0"; continue; }
  have=$(blocks_of "blocks_$name.gif")
  [ "$have" = "$want" ] || fail "algif-conv $option blocks.gif: have blocks
$have
want
$want"
  # shellcheck disable=SC2086
  run $option --no-comments blocks.gif "blocks_${name}_nc.gif"
  have=$(blocks_of "blocks_${name}_nc.gif")
  [ "$status" -eq 0 ] && [ "$have" = "$(grep -v comment <<<"$want")" ] ||
    fail "algif-conv $option --no-comments: have exit $status ($err), blocks
$have"
  # shellcheck disable=SC2086
  run $option --no-extensions blocks.gif "blocks_${name}_ne.gif"
  have=$(blocks_of "blocks_${name}_ne.gif")
  [ "$status" -eq 0 ] && [ "$have" = "$(grep -E '^(image|loop)' <<<"$want")" ] ||
    fail "algif-conv $option --no-extensions: have exit $status ($err), blocks
$have"
done
diff=$(compare animation blocks.gif blocks_opt.gif) || fail "-O blocks.gif: $diff"
run -O merged.gif merged_opt.gif
[[ $status -eq 0 && $out == *"played and stored anew"* ]] ||
  fail "-O merged.gif: have exit $status ($err), '$out', want the merged copy kept"
have=$(blocks_of merged_opt.gif)
want="end comment after the last
loop forever
image #0
comment before frame 0
comment before frame 1
image #1
comment before frame 2"
[ "$have" = "$want" ] || fail "-O merged.gif: have blocks
$have
want
$want"
diff=$(compare animation merged.gif merged_opt.gif) || fail "-O merged.gif: $diff"

# --- A cut or damaged GIF gives what arrived, says on stderr what was
# lost, frames counted from 0 as gifsicle counts them, and exits 1 once
# the output is written.  The game's recording cut at 30,000 bytes ends
# inside frame 9 (gifsicle says "#9" too), which keeps the pixels that came,
# as browsers draw the rows that arrived; cut at 3,000 bytes, inside frame
# 0, which keeps them too.
recording="$here/../../docs/recording.gif"
head -c 30000 "$recording" >cut_30000.gif
head -c 3000 "$recording" >cut_3000.gif
for row in "cut_30000|#9: read error|frame 9: missing [0-9]+ pixels of image data" \
           "cut_3000|read error: missing|frame 0: missing [0-9]+ pixels of image data"; do
  IFS='|' read -r name theirs said <<<"$row"
  [[ $(gifsicle "$name.gif" -o /dev/null 2>&1) == *"$theirs"* ]] ||
    fail "gifsicle finds no '$theirs' in $name.gif"
  for args in "$name.gif ${name}_copy.gif" "-O $name.gif ${name}_opt.gif" "$name.gif ${name}.png" \
              "--frames ${name}_frames $name.gif"; do
    read -r -a argv <<<"$args"
    run "${argv[@]}"
    output=${argv[-1]}
    [ "${argv[0]}" = --frames ] && output=${argv[1]}/frame_001.bmp
    [ "$status" -eq 1 ] && [ -e "$output" ] ||
      fail "algif-conv $args: have exit $status and ${output} $([ -e "$output" ] || echo not) written, want 1 and it written"
    grep -Eq "^algif-conv: $name.gif: $said\$" <<<"$err" && [[ $err == *"cut or damaged"* ]] ||
      fail "algif-conv $args: have message '$err', want '$name.gif: $said' and that it is cut or damaged"
  done
done
images=$(gifsicle -I cut_30000_copy.gif 2>&1 | head -1)
[ "$images" = "* cut_30000_copy.gif 10 images" ] ||
  fail "cut_30000.gif copied: gifsicle says '$images', want the 10 frames that arrived, read cleanly"
diff=$(compare animation cut_30000_copy.gif cut_30000_opt.gif) || fail "cut_30000.gif -O: $diff"

# --- --frames on a many-frame animation.
run --frames frames many.gif
[ "$status" -eq 0 ] || fail "--frames: have exit $status ($err), want 0"
want_count=$(compare delays many.gif | wc -l)
have_count=$(find frames -name 'frame_*.bmp' | wc -l)
[ "$have_count" -eq "$want_count" ] || fail "--frames: have $have_count BMP files, want $want_count"
want_list=$(compare delays many.gif | awk '{ printf "frame_%03d.bmp %d\n", NR, $1 }')
[ "$out" = "$want_list" ] || fail "--frames listing: have
$out
want
$want_list"
# Each frame file shows the animation at that frame: the last one equals
# the composited end of the animation, an earlier one differs from it.
diff=$(compare same many.gif "frames/frame_$(printf %03d "$want_count").bmp") || fail "last frame: $diff"
compare same many.gif frames/frame_001.bmp >/dev/null && fail "frame_001.bmp shows the last frame, want the first"

# --- --animate joins pictures.  A split (--frames, its listing kept)
# followed by a join (--delays LISTING) shows the same pictures for the same
# times, runs of equal pictures counting as one (the join merges them); the
# join split again is compared with the original's split.  Real animations
# (ImageMagick's, made by the benchmark's script, and Debian's GIF test
# suite where it is installed) must come back no more than 5 % larger.
join_cases=(
  # animation                   size limit (% of the original), or - for none
  "many.gif                     -"
  "disposal.gif                 -"
  "two_tables.gif               -"
  "real/rose_morph.gif          105"
  "real/logo_turn.gif           105"
  "real/ball.gif                105"
  "real/wizard_wave.gif         105"
  "$suite/animation.gif         105"
  "$suite/dispose-restore-previous.gif 105"
)
for row in "${join_cases[@]}"; do
  read -r src limit <<<"$row"
  [ -e "$src" ] || continue
  name=$(basename "$src" .gif)
  run --frames "split_$name" "$src"
  [ "$status" -eq 0 ] || { fail "--frames split_$name $src: have exit $status ($err)"; continue; }
  printf '%s\n' "$out" >"split_$name/listing"
  run --animate "joined_$name.gif" --delays "split_$name/listing" "split_$name"/frame_*.bmp
  [ "$status" -eq 0 ] || { fail "--animate joined_$name.gif: have exit $status ($err), want 0"; continue; }
  run --frames "again_$name" "joined_$name.gif"
  [ "$status" -eq 0 ] || { fail "--frames again_$name: have exit $status ($err)"; continue; }
  printf '%s\n' "$out" >"again_$name/listing"
  diff=$(compare timeline "split_$name/listing" "again_$name/listing") ||
    fail "$src split and joined: $diff"
  if [ "$limit" != - ]; then
    have=$(stat -c %s "joined_$name.gif") want=$(stat -c %s "$src")
    [ $((have * 100)) -le $((want * limit)) ] ||
      fail "$src split and joined: have $have bytes, want at most $limit % of $want"
  fi
done
# Without a listing every frame lasts --delay (10 by default); --loop is
# the looping extension's count; pictures of any readable format, a GIF
# among them, are joined at their own colours.
run --animate plain.gif --delay 7 --loop 3 f.bmp f.pcx f_letter.gif f3.tga
[ "$status" -eq 0 ] || fail "--animate plain.gif: have exit $status ($err), want 0"
delays=$(compare delays plain.gif | tr '\n' ' ')
[ "$delays" = "28 " ] || fail "plain.gif: have delays '$delays', want one frame of 28 (four equal pictures of 7)"
loop=$(/usr/bin/python3 -c 'import sys; from PIL import Image; print(Image.open(sys.argv[1]).info.get("loop"))' plain.gif)
[ "$loop" = 3 ] || fail "plain.gif: have loop $loop, want 3"
diff=$(compare same f_letter.gif plain.gif) || fail "plain.gif: $diff"
run --animate two.gif gradient.bmp cycle.gif
[ "$status" -eq 0 ] && [ -z "$out" ] || fail "--animate two.gif: have exit $status ($err), want 0"
delays=$(compare delays two.gif | tr '\n' ' ')
[ "$delays" = "10 10 " ] || fail "two.gif: have delays '$delays', want the default 10 twice"

# --- Pictures of more than 256 colours are reduced: a lower --quality makes
# a smaller file, --no-dither another picture; --optimize takes both.
/usr/bin/python3 -c 'import sys; from PIL import Image
im = Image.new("RGB", (96, 64))
im.putdata([(x * 8 % 256, y * 4, (x * y) % 256) for y in range(64) for x in range(96)])
im.save(sys.argv[1])' shades.png
run --animate shades_q90.gif shades.png
run --animate shades_q30.gif --quality 30 shades.png
[ "$status" -eq 0 ] || fail "--animate --quality 30: have exit $status ($err), want 0"
[ "$(stat -c %s shades_q30.gif)" -lt "$(stat -c %s shades_q90.gif)" ] ||
  fail "--quality 30 gave $(stat -c %s shades_q30.gif) bytes, want fewer than the default's $(stat -c %s shades_q90.gif)"
run --animate shades_flat.gif --no-dither shades.png
[ "$status" -eq 0 ] || fail "--animate --no-dither: have exit $status ($err), want 0"
cmp -s shades_flat.gif shades_q90.gif && fail "--no-dither gave the dithered file"
run -O --quality 50 --no-dither shades_q90.gif shades_O.gif
[ "$status" -eq 0 ] || fail "-O --quality 50 --no-dither: have exit $status ($err), want 0"

# --- --help and --version answer on stdout and succeed.
run --help
[ "$status" -eq 0 ] || fail "algif-conv --help: have exit $status, want 0"
[[ $out == usage:*--frames*--animate*--delays*--version* ]] || fail "algif-conv --help: have '$out' on stdout, want the usage"
[ -z "$err" ] || fail "algif-conv --help: have '$err' on stderr, want nothing"
run --version
[ "$status" -eq 0 ] || fail "algif-conv --version: have exit $status, want 0"
[ "$out" = "algif-conv $version" ] || fail "algif-conv --version: have '$out', want 'algif-conv $version'"
[ -z "$err" ] || fail "algif-conv --version: have '$err' on stderr, want nothing"

# --- Failures: arguments, then status, then words the message must hold.
echo "not a picture" >text.gif
echo "not a picture" >text.bmp
head -c 60 inputs/png_rgb8.png >broken.png
head -c 300 inputs/jpeg.jpg >broken.jpg
mkdir -p readonly_dir && chmod a-w readonly_dir
touch plain_file
failure_cases=(
  "2|usage||"
  "2|usage|f_letter.gif|"
  "2|usage|f_letter.gif a.bmp extra|"
  "2|out.jpg|f_letter.gif out.jpg|"
  "1|in.jpg|in.jpg out.bmp|No such file"
  "2|--bogus|--bogus f_letter.gif out.bmp|"
  "2|usage|--frames dir|"
  "2|--format|--frames dir --format jpg many.gif|"
  "2|usage|--optimize many.gif|"
  "2|out.png|--optimize many.gif out.png|"
  "1|f.bmp|-O f.bmp out.gif|GIF"
  "1|text.gif|-O text.gif out.gif|not a"
  "1|missing.gif|missing.gif out.bmp|No such file"
  "1|text.gif|text.gif out.bmp|not a"
  "1|text.bmp|text.bmp out.gif|not a"
  "1|broken.png|broken.png broken_png.gif|not a PNG"
  "1|broken.jpg|broken.jpg broken_jpg.png|not a JPEG"
  "1|no_such_dir/out.bmp|f_letter.gif no_such_dir/out.bmp|"
  "1|no_such_dir/out.gif|f_letter.gif no_such_dir/out.gif|"
  "1|missing.gif|--frames fr2 missing.gif|"
  "1|text.gif|--frames fr3 text.gif|"
  "1|plain_file|--frames plain_file many.gif|"
  "2|f.bmp|--frames fr4 f.bmp|"
  "2|usage|--animate|"
  "2|usage|--animate out.gif|"
  "2|out.bmp|--animate out.bmp f.bmp|"
  "2|--delay|--animate out.gif --delay 65536 f.bmp|"
  "2|--delay|--animate out.gif --delay|"
  "2|--loop|--animate out.gif --loop -2 f.bmp|"
  "2|--speed|--animate out.gif --speed 2 f.bmp|"
  "2|--quality|--animate out.gif --quality 0 f.bmp|"
  "2|--quality|--animate out.gif --quality 101 f.bmp|"
  "2|--quality|-O --quality x f_letter.gif out.gif|"
  "2|usage|-O --no-dither f_letter.gif|"
  "2|--frames|--frames fr5 --no-comments many.gif|GIF to GIF"
  "2|--animate|--animate out.gif --no-extensions f.bmp|GIF to GIF"
  "1|in.jpg|--animate out.gif in.jpg|No such file"
  "1|missing.bmp|--animate out.gif f.bmp missing.bmp|No such file"
  "1|sprite.gif|--animate out.gif f_letter.gif sprite.gif|want 7x5"
  "1|no_listing|--animate out.gif --delays no_listing f.bmp|No such file"
  "1|listing_long|--animate out.gif --delays listing_long f.bmp|more lines than frames"
  "1|listing_short|--animate out.gif --delays listing_short f.bmp f.pcx|lists 1 frames, want 2"
  "1|listing_names|--animate out.gif --delays listing_names f.bmp|another file"
  "1|listing_bad|--animate out.gif --delays listing_bad f.bmp|line 2"
  "1|no_such_dir/out.gif|--animate no_such_dir/out.gif f.bmp|"
)
printf 'f.bmp 5\nf.pcx 5\n' >listing_long
printf '# one line for two frames\n5\n' >listing_short
printf 'f.pcx 5\n' >listing_names
printf '\nf.bmp -1\n' >listing_bad
if [ "$(id -u)" -ne 0 ]; then   # root writes anywhere
  failure_cases+=("1|readonly_dir/out.gif|f_letter.gif readonly_dir/out.gif|")
fi
for case in "${failure_cases[@]}"; do
  IFS='|' read -r want_status names args words <<<"$case"
  read -r -a argv <<<"$args"
  run "${argv[@]}"
  [ "$status" -eq "$want_status" ] || fail "algif-conv $args: have exit $status, want $want_status"
  case $err in *"$names"*) ;; *) fail "algif-conv $args: have message '$err', want it to name '$names'" ;; esac
  case $err in *"$words"*) ;; *) fail "algif-conv $args: have message '$err', want it to say '$words'" ;; esac
done
[ ! -e no_such_dir ] || fail "a failed write made no_such_dir"
for file in broken_png.gif broken_jpg.png; do
  [ ! -e "$file" ] || fail "an unreadable input: have $file written, want nothing"
done

# --- The picture libraries (stb_image, libpng and its zlib) are loaded by
# the pictures that need them, never by GIF work: with broken stand-ins
# for them first on the library path (which the loader would take, and
# fail on, were they loaded) GIF work is done as before, and a PNG in or
# out is refused, naming the file and the library, nothing written.
loaded() {   # ARGS...: the shared objects that algif-conv ARGS loads
  LD_DEBUG=files "$program" "$@" 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\) \[.*/\1/p' | sort -u
}
picture_libs=$( (loaded inputs/png_rgb8.png libs_in.gif; loaded f_letter.gif libs_out.png) |
               grep -E '^lib(stb|png|z)[.0-9]' | sort -u)
for lib in stb png z; do
  grep -q "^lib$lib" <<<"$picture_libs" || fail "a PNG read and a PNG written loaded '$(tr '\n' ' ' <<<"$picture_libs")', want lib$lib among them"
done
mkdir stand_ins
for lib in $picture_libs; do : >"stand_ins/$lib"; done
with_stand_ins() { LD_LIBRARY_PATH=$work/stand_ins${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} run "$@"; }
for args in "f_letter.gif libs.gif" "-O many.gif libs_O.gif" "f_letter.gif libs.bmp" \
            "--frames libs_frames many.gif" "--animate libs_joined.gif f.bmp f.pcx"; do
  read -r -a argv <<<"$args"
  with_stand_ins "${argv[@]}"
  [ "$status" -eq 0 ] || fail "algif-conv $args beside broken picture libraries: have exit $status ($err), want 0"
done
for row in "png_rgb8.png|inputs/png_rgb8.png libs_in.gif|stb_image|libs_in.gif" \
           "libs_out.png|f_letter.gif libs_out.png|libpng|libs_out.png" \
           "libs_png/frame_001.png|--frames libs_png --format png many.gif|libpng|libs_png"; do
  IFS='|' read -r names args words made <<<"$row"
  read -r -a argv <<<"$args"
  rm -rf "$made"
  with_stand_ins "${argv[@]}"
  [ "$status" -eq 1 ] || fail "algif-conv $args without its picture library: have exit $status, want 1"
  case $err in *"$names"*"$words"*"stand_ins/lib"*) ;;
    *) fail "algif-conv $args without its picture library: have message '$err', want it to name $names, $words and the broken file" ;; esac
  [ ! -e "$made" ] || fail "algif-conv $args without its picture library: have $made, want nothing written"
done

# --- A write that fails half-way (the file size limit, here 1 KiB: the
# ignored SIGXFSZ makes write() fail with EFBIG instead of killing the
# program) leaves the file that was there, even when it is the input, and
# no temporary file beside it.
run gradient.bmp big.gif   # 2.6 KiB
for row in "- gradient.bmp" "- big.gif" "-O big.gif"; do
  read -r option file <<<"$row"
  [ "$option" = - ] && option=
  cp "$file" "onto_$file"
  # shellcheck disable=SC2086  # no option for a plain conversion
  (trap '' XFSZ; ulimit -f 1; "$program" $option "onto_$file" "onto_$file" 2>"$work/stderr")
  status=$?
  [ "$status" -eq 1 ] || fail "algif-conv $option onto_$file onto_$file past the size limit: have exit $status, want 1"
  cmp -s "$file" "onto_$file" || fail "algif-conv $option onto_$file: a failed write onto the input changed it"
done
left=$(find . -maxdepth 1 -name '.*' ! -name . | wc -l)
[ "$left" -eq 0 ] || fail "failed writes left $left temporary files: $(find . -maxdepth 1 -name '.*' ! -name .)"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "algif-conv tests passed"
