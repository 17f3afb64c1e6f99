#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Takes the README's screenshot: the built console under a private Xvfb, a few Tcl lines typed in.
#   scripts/screenshot.sh [OUT.png]     default docs/screenshot.png; the program is build/vantrel
#                                       or $VANTREL
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
program=${VANTREL:-build/vantrel}
[ -x "$program" ] || { echo "no program at $program: build first (scripts/build.sh)" >&2; exit 1; }
for tool in Xvfb xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh --tests" >&2; exit 1; }
done

tmp=$(mktemp -d)
app_pid="" xvfb_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

wait_for() {
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
wait_for 30 grep -q . "$tmp/display" || { cat "$tmp/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(tr -d '\n' <"$tmp/display")
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

"$program" >"$tmp/app.log" 2>&1 &
app_pid=$!
window() { xdotool search --name '^Vantrel/2$' 2>/dev/null | head -n1; }
has_window() { [ -n "$(window)" ]; }
wait_for 30 has_window || { cat "$tmp/app.log" >&2; echo "no window appeared" >&2; exit 1; }
win=$(window)
xdotool windowfocus --sync "$win" 2>/dev/null || xdotool windowfocus "$win"

# A short session that shows what the transcript holds: echoed lines, output, an
# error message, and the prompt and results once tcl_interactive is on.
lines=(
  'puts "Hello from Tcl [info patchlevel]"'
  'foreach n {1 2 3} { puts "line $n: [string repeat * $n]" }'
  'expr {6 * 7}'
  'no_such_command'
  'set tcl_interactive 1'
  'expr {6 * 7}'
  'lsort {pear apple fig}'
)
for line in "${lines[@]}"; do
  xdotool type --delay 2 -- "$line"
  xdotool key Return
  sleep 0.3   # the shell answers at once; this only lets the transcript repaint
done
# One more line typed but not yet sent, to show the input line.
xdotool type --delay 2 -- 'string toupper "typed, not sent yet"'
sleep 0.5

mkdir -p "$(dirname "$out")"
import -window "$win" "$tmp/raw.png"
# A palette image of the window keeps the file small; text has few colours.
convert "$tmp/raw.png" -strip -colors 64 "PNG8:$out"
echo "wrote $out ($(stat -c %s "$out") bytes, $(identify -format '%wx%h' "$out"))"

# Leave as a user would: Alt+F4 and Yes; the trap ends it if that fails.
xdotool key --clearmodifiers alt+F4
sleep 0.5
box=$(xdotool search --name '^Vantrel/2$' 2>/dev/null | grep -vx "$win" | head -n1 || true)
if [ -n "$box" ]; then
  xdotool windowfocus "$box" 2>/dev/null || true
  xdotool key y
  wait_for 10 bash -c "! kill -0 $app_pid 2>/dev/null" && app_pid="" || true
fi
