#!/usr/bin/env bash
# The size table of algif-conv --optimize beside gifsicle -O3, in Markdown
# for docs/algif-conv.md: per animation the input's bytes, gifsicle -O3's,
# ours, and each program's time (the best of three runs), then the
# geometric means.  The animations: those bench/make-save-inputs.sh makes
# (in a temporary folder) and, where Debian's gdk-pixbuf-tests is
# installed, its real ones.
#
#    bench/optimize-sizes.sh ALGIF_CONV
set -euo pipefail
program=$(realpath "${1:?usage: optimize-sizes.sh ALGIF_CONV}")
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/make-save-inputs.sh" "$work/real" >/dev/null
pixbuf=/usr/libexec/installed-tests/gdk-pixbuf
files=("$work"/real/*.gif)
for f in "$pixbuf"/*.gif "$pixbuf/test-images/gif-test-suite/animation.gif"; do
  [ -e "$f" ] && files+=("$f")
done

# The best of three wall-clock times of a command, in milliseconds.
best_ms() {
  local best=""
  for _ in 1 2 3; do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    local ms=$(((end - start) / 1000000))
    [ -z "$best" ] || [ "$ms" -lt "$best" ] && best=$ms
  done
  echo "$best"
}

echo "| animation | input | gifsicle -O3 | algif-conv -O | gifsicle ms | algif-conv ms |"
echo "| --- | ---: | ---: | ---: | ---: | ---: |"
for f in "${files[@]}"; do
  name=$(basename "$f")
  theirs_ms=$(best_ms gifsicle -O3 "$f" -o "$work/theirs.gif")
  ours_ms=$(best_ms "$program" -O "$f" "$work/ours.gif")
  echo "| $name | $(stat -c %s "$f") | $(stat -c %s "$work/theirs.gif") |" \
       "$(stat -c %s "$work/ours.gif") | $theirs_ms | $ours_ms |"
done | tee "$work/rows"
awk -F'|' '{ n++; i += log($3); t += log($4); o += log($5); tt += log($6 + 1); to += log($7 + 1) }
  END { printf "| geometric mean | %.0f | %.0f | %.0f | %.0f | %.0f |\n",
        exp(i / n), exp(t / n), exp(o / n), exp(tt / n) - 1, exp(to / n) - 1 }' "$work/rows"
