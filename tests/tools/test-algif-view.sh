#!/usr/bin/env bash
# algif-view in a real window on the X display of tests/support/xvfb-run.sh:
# the title names the file, frame, count and zoom; the picture on screen is
# the frame the title names; Space pauses and resumes, Right and Left step,
# Home starts again, ESC exits 0; the window opens at the largest whole
# zoom that fits the screen (a picture larger than the screen shrunk by a
# whole divisor), + and - zoom by a step and 1 shows the actual size;
# a loop count of 1 plays twice and holds the last frame, a file without a
# looping extension plays once; delays of 0 and 1
# last 10 hundredths; unreadable files fail on stderr without a window;
# --help and --version answer on stdout, bad arguments get the usage on
# stderr and exit status 2.
#
#    test-algif-view.sh ALGIF_VIEW MAKE_FIXTURES VERSION
set -uo pipefail
program=$(realpath "$1") make_fixtures=$(realpath "$2") version=$3

work=$(mktemp -d)
viewer_pid=""
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
"$make_fixtures" . || { echo "FAIL: make_fixtures"; exit 1; }

[ -n "${DISPLAY:-}" ] || { echo "FAIL: no DISPLAY: run under tests/support/xvfb-run.sh"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
now() { date +%s.%N; }

# Starts algif-view on a file and waits for its window; sets $viewer_pid, $win.
start_viewer() {
  "$program" "$1" 2>"$work/viewer.err" &
  viewer_pid=$!
  win=""
  for _ in $(seq 100); do
    win=$(xdotool search --pid "$viewer_pid" --name ' - frame ' 2>/dev/null | head -1)
    [ -n "$win" ] && return 0
    kill -0 "$viewer_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "algif-view $1: no window within 10 s (stderr: $(cat "$work/viewer.err"))"
  kill "$viewer_pid" 2>/dev/null
  viewer_pid=""
  return 1
}
# The zoom a WxH picture opens at on this screen, as "PERCENT WxH": the
# largest whole factor that fits (at most 32), or, for a picture larger
# than the screen, the smallest whole divisor that fits.
read -r screen_w screen_h < <(xdotool getdisplaygeometry)
opening_zoom() {
  local w=$1 h=$2 n d
  if [ "$w" -le "$screen_w" ] && [ "$h" -le "$screen_h" ]; then
    n=$((screen_w / w < screen_h / h ? screen_w / w : screen_h / h))
    [ "$n" -gt 32 ] && n=32
    echo "$((100 * n)) $((w * n))x$((h * n))"
  else
    d=2
    while [ $(((w + d - 1) / d)) -gt "$screen_w" ] || [ $(((h + d - 1) / d)) -gt "$screen_h" ]; do
      d=$((d + 1))
    done
    echo "$((100 / d)) $(((w + d - 1) / d))x$(((h + d - 1) / d))"
  fi
}
# The title without its zoom, which zoom_is checks.
title() { xdotool getwindowname "$win" 2>/dev/null | sed 's/ - zoom [0-9]*%$//'; }
# Waits up to 3 s for the title to say zoom $1% and the window to be $2
# (WxH) big.
zoom_is() {
  local have geometry
  for _ in $(seq 60); do
    have=$(xdotool getwindowname "$win" 2>/dev/null)
    geometry=$(xdotool getwindowgeometry "$win" 2>/dev/null | sed -n 's/.*Geometry: //p')
    [[ $have == *" - zoom $1%" && $geometry == "$2" ]] && return 0
    sleep 0.05
  done
  fail "have title '$have' and window $geometry, want zoom $1% and $2"
  return 1
}
# Waits up to 3 s for the title to match an extended regular expression.
wait_title() {
  for _ in $(seq 60); do
    [[ $(title) =~ $1 ]] && return 0
    sleep 0.05
  done
  fail "have title '$(title)', want one matching '$1'"
  return 1
}
press() { xdotool windowfocus --sync "$win" key "$1"; }
# The colour at the middle of the window, as "r g b".
centre_colour() {
  import -window "$win" "$work/shot.png" &&
    /usr/bin/python3 -c 'import sys; from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB"); print(*im.getpixel((im.width // 2, im.height // 2)))' "$work/shot.png"
}
# Waits up to 5 s for the viewer to exit; sets $status.
wait_exit() {
  for _ in $(seq 50); do
    kill -0 "$viewer_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$viewer_pid" 2>/dev/null; then
    fail "algif-view still running 5 s after $1"
    kill "$viewer_pid"
  fi
  wait "$viewer_pid"
  status=$?
  viewer_pid=""
}

# --- cycle.gif: four frames of one colour each, 0.3 s apart, forever.
colour_of_frame=("" "255 0 0" "0 255 0" "0 0 255" "255 255 0")
if start_viewer cycle.gif; then
  wait_title '^cycle\.gif - frame [1-4]/4$'
  # Playing: the picture changes by itself.
  first=$(centre_colour)
  changed=""
  for _ in $(seq 20); do
    sleep 0.1
    [ "$(centre_colour)" != "$first" ] && { changed=yes; break; }
  done
  [ -n "$changed" ] || fail "cycle.gif: screenshots over 2 s all show '$first', want the frames to change"

  # Paused: the title says so, stays on one frame, and the screen shows
  # that frame's colour; Right shows the next one, wrapping after the last.
  press space
  if wait_title '^cycle\.gif - frame ([1-4])/4 \(paused\)$'; then
    frame=${BASH_REMATCH[1]}
    sleep 0.8
    [[ $(title) == "cycle.gif - frame $frame/4 (paused)" ]] || fail "paused at frame $frame, have title '$(title)' 0.8 s later"
    for _ in 1 2 3 4 5; do
      have=$(centre_colour)
      [ "$have" = "${colour_of_frame[$frame]}" ] || fail "frame $frame on screen: have colour $have, want ${colour_of_frame[$frame]}"
      press Right
      frame=$((frame % 4 + 1))
      wait_title "^cycle\.gif - frame $frame/4 \(paused\)$" || break
    done
    # Left steps back, wrapping before the first; the screen follows.
    for _ in 1 2 3 4 5; do
      press Left
      frame=$(((frame + 2) % 4 + 1))
      wait_title "^cycle\.gif - frame $frame/4 \(paused\)$" || break
      have=$(centre_colour)
      [ "$have" = "${colour_of_frame[$frame]}" ] || fail "Left to frame $frame: have colour $have, want ${colour_of_frame[$frame]}"
    done
    # Home: the first frame, still paused.
    press Right
    press Home
    wait_title '^cycle\.gif - frame 1/4 \(paused\)$'
  fi
  # Resumed: the frames move on again.
  press space
  wait_title '^cycle\.gif - frame [1-4]/4$' && {
    resumed=$(title)
    for _ in $(seq 20); do [ "$(title)" != "$resumed" ] && break; sleep 0.1; done
    [ "$(title)" != "$resumed" ] || fail "after Space again the title stays '$resumed', want the animation to go on"
  }
  # 64x48: on the 320x240 screen five times, the whole screen; + would
  # pass its edges; - and 1 make the window smaller, + larger again.
  read -r percent size < <(opening_zoom 64 48)
  zoom_is "$percent" "$size"
  press plus
  sleep 0.3
  zoom_is "$percent" "$size"
  n=$((percent / 100 - 1))
  press minus
  zoom_is $((100 * n)) $((64 * n))x$((48 * n))
  press 1
  zoom_is 100 64x48
  press plus
  zoom_is 200 128x96
  [ "$(centre_colour)" != "" ] || fail "no picture after zooming"
  press Escape
  wait_exit ESC
  [ "$status" -eq 0 ] || fail "ESC: have exit status $status, want 0"
fi

# --- Sizes: a 7x5 sprite opens 32 times enlarged (the most); a 1000x700
# picture shrunk by the smallest whole divisor that fits (4 on 320x240); 1
# shows it at its size, past the screen's edges; - halves it.
if start_viewer f_letter.gif; then
  zoom_is $(opening_zoom 7 5)
  press Escape
  wait_exit ESC
fi
if start_viewer big.gif; then
  zoom_is $(opening_zoom 1000 700)
  [ "$(centre_colour)" = "0 255 0" ] || fail "big.gif shrunk: have colour $(centre_colour), want 0 255 0"
  press 1
  zoom_is 100 1000x700
  press minus
  zoom_is 50 500x350
  press Escape
  wait_exit ESC
fi

# --- twice.gif: loop count 1 plays the 8 frames two times, then frame 8
# stays.  Frame 7 is on screen for 0.4 s in each play; from its first
# showing to its second lie frame 8 (0.4 s) and frames 1-6 (delays 0 and 1,
# 0.1 s each): 1.4 s, where delays taken as given would make it 0.8 s.
if start_viewer twice.gif; then
  runs_of_7=() previous="" deadline=$(( $(date +%s) + 8 ))
  while [ "$(date +%s)" -lt "$deadline" ]; do
    t=$(title)
    if [[ $t == "twice.gif - frame 7/8" && $previous != "$t" ]]; then
      runs_of_7+=("$(now)")
    fi
    previous=$t
    sleep 0.03
  done
  [ ${#runs_of_7[@]} -eq 2 ] || fail "twice.gif: frame 7 came ${#runs_of_7[@]} times, want 2 (loop count 1: two plays)"
  [[ $(title) == "twice.gif - frame 8/8" ]] || fail "twice.gif: have title '$(title)' at the end, want the last frame held"
  if [ ${#runs_of_7[@]} -ge 2 ]; then
    period=$(awk -v a="${runs_of_7[0]}" -v b="${runs_of_7[1]}" 'BEGIN { printf "%.2f", b - a }')
    awk -v p="$period" 'BEGIN { exit !(p > 1.1) }' ||
      fail "twice.gif: have ${period}s between showings of frame 7, want about 1.4 s (delays 0 and 1 shown as 10)"
  fi
  press Escape
  wait_exit ESC
  [ "$status" -eq 0 ] || fail "ESC on a finished animation: have exit status $status, want 0"
fi

# --- once.gif: no looping extension: the 8 frames play once, then frame 8
# stays.
if start_viewer once.gif; then
  runs_of_7=0 previous="" deadline=$(( $(date +%s) + 5 ))
  while [ "$(date +%s)" -lt "$deadline" ]; do
    t=$(title)
    [[ $t == "once.gif - frame 7/8" && $previous != "$t" ]] && runs_of_7=$((runs_of_7 + 1))
    previous=$t
    sleep 0.03
  done
  [ "$runs_of_7" -eq 1 ] || fail "once.gif: frame 7 came $runs_of_7 times, want 1 (no looping extension: one play)"
  [[ $(title) == "once.gif - frame 8/8" ]] || fail "once.gif: have title '$(title)' at the end, want the last frame held"
  press Escape
  wait_exit ESC
fi

# --- A damaged file shows what arrived: f_letter.gif cut inside its only
# image's data still opens, on that image.
head -c "$(($(stat -c %s f_letter.gif) - 4))" f_letter.gif >f_cut.gif
if start_viewer f_cut.gif; then
  wait_title '^f_cut\.gif - frame 1/1'
  press Escape
  wait_exit ESC
fi

# --- Files that cannot be shown: a message naming them on stderr, a
# non-zero exit, and no window (not even a message box) left behind.
echo "not a picture" >text.gif
for file in missing.gif text.gif; do
  "$program" "$file" >/dev/null 2>"$work/err" &
  viewer_pid=$!
  wait_exit "opening $file"
  err=$(cat "$work/err")
  [ "$status" -ne 0 ] || fail "algif-view $file: have exit status 0, want non-zero"
  [[ $err == *"$file"* ]] || fail "algif-view $file: have message '$err', want it to name the file"
  left=$(xdotool search --onlyvisible --name '.' 2>/dev/null | wc -l)
  [ "$left" -eq 0 ] || fail "algif-view $file: have $left windows left open, want none"
done

# --- Command line: arguments, the exit status, and what stdout and stderr
# must hold (a glob).
command_line_cases=(
  "--help|0|usage:*--version*keys:*|"
  "--version|0|algif-view $version|"
  "|2||algif-view: want one FILE.gif*usage:*"
  "--bogus|2||algif-view: unknown option --bogus*usage:*"
  "a.gif b.gif|2||algif-view: want one FILE.gif*usage:*"
)
for case in "${command_line_cases[@]}"; do
  IFS='|' read -r args want_status want_out want_err <<<"$case"
  read -r -a argv <<<"$args"
  out=$("$program" "${argv[@]}" 2>"$work/err")
  status=$?
  err=$(cat "$work/err")
  [ "$status" -eq "$want_status" ] || fail "algif-view $args: have exit status $status, want $want_status"
  # shellcheck disable=SC2053  # the wanted text is a pattern
  [[ $out == $want_out ]] || fail "algif-view $args: have '$out' on stdout, want '$want_out'"
  # shellcheck disable=SC2053
  [[ $err == $want_err ]] || fail "algif-view $args: have '$err' on stderr, want '$want_err'"
done

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "algif-view tests passed"
