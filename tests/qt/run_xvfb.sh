#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run_xvfb.sh PROGRAM [ARGS...]: runs PROGRAM against a private Xvfb on a free display.
set -euo pipefail
. "$(dirname "$0")/../tools.sh"
need_tools Xvfb
fifo_dir=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/fd"
# -noreset: a client that comes and goes before the program connects must not reset the server
# under it.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fifo_dir/fd" 2>"$fifo_dir/log" &
xvfb=$!
display=""
read -r display <"$fifo_dir/fd" || true
[ -n "$display" ] || { cat "$fifo_dir/log"; echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$display"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
"$@"
