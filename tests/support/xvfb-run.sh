#!/usr/bin/env bash
# Runs a command with an X display of its own: starts Xvfb on a free display
# number, waits until the server answers a client, runs the command with
# DISPLAY set, and stops the server whatever the command did.  Every
# whole-program test (the game, the viewer, the installed packages) runs
# under it, so none of them starts a server or races one.
#
#    xvfb-run.sh [--screen WxHxD] COMMAND [ARGUMENTS...]
#
# The exit status is the command's; 2 when no display could be made.
set -uo pipefail
screen=800x600x24
if [ "${1:-}" = --screen ]; then
   screen=$2
   shift 2
fi

work=$(mktemp -d)
xvfb_pid=""
stop() {
   if [ -n "$xvfb_pid" ]; then
      kill "$xvfb_pid" 2>/dev/null
      wait "$xvfb_pid" 2>/dev/null
   fi
   rm -rf "$work"
}
trap stop EXIT
trap 'exit 143' TERM INT

# -displayfd: Xvfb picks a free display itself and writes its number, a
# whole line, once it listens.  -noreset: an X server otherwise starts
# itself afresh whenever its last client leaves, and a program connecting
# just then is refused (Allegro says only that it cannot start); the tests
# start one program after another.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset \
   3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
   grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null && break
   kill -0 "$xvfb_pid" 2>/dev/null || break
   sleep 0.05
done
if ! grep -q '^[0-9][0-9]*$' "$work/display" 2>/dev/null; then
   cat "$work/xvfb.log" >&2
   echo "xvfb-run.sh: Xvfb did not start (is the xvfb package installed?)" >&2
   exit 2
fi
export DISPLAY=:$(cat "$work/display")

# Listening is not yet serving: wait until a client has been served.
for _ in $(seq 100); do
   xdpyinfo >/dev/null 2>&1 && break
   sleep 0.1
done
if ! xdpyinfo >/dev/null 2>&1; then
   echo "xvfb-run.sh: the X server on $DISPLAY does not answer" >&2
   exit 2
fi

"$@"
