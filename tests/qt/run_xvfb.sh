#!/usr/bin/env bash
# run_xvfb.sh PROGRAM [ARGS...]: runs PROGRAM against a private Xvfb on a free display.
set -euo pipefail
fifo_dir=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/fd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo_dir/fd" 2>/dev/null &
xvfb=$!
read -r display <"$fifo_dir/fd"
export DISPLAY=":$display"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
"$@"
