#!/usr/bin/env bash
# e2e.sh: drives the built console under a private Xvfb with xdotool, as a user would.
#   e2e.sh CASE VANTREL FAKE_TCLSH_DIR SHOT_DIR
# CASE: nodisplay | nointerp | close | typing | source | screenshots
set -uo pipefail
. "$(dirname "$0")/../tools.sh"

case_name=$1
vantrel=$2
fake_dir=$3
shot_dir=$4

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-e2e.XXXXXX")
xvfb_pid=
vantrel_pid=
failures=0

cleanup() {
    [ -n "$vantrel_pid" ] && kill "$vantrel_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
    local deadline=$((SECONDS + $1)); shift
    until "$@"; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.05
    done
}

start_xvfb() {
    need_tools Xvfb xdotool xclip import ps
    exec 5>"$tmp/displayfd"
    Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp -noreset >"$tmp/xvfb.log" 2>&1 &
    xvfb_pid=$!
    exec 5>&-
    wait_for 20 test -s "$tmp/displayfd" || { echo "Xvfb did not start"; cat "$tmp/xvfb.log"; exit 1; }
    export DISPLAY=":$(head -n1 "$tmp/displayfd")"
    # The X server is private; Qt goes through it, never another platform.
    unset WAYLAND_DISPLAY QT_QPA_PLATFORM
}

# start_console PATH ARGS...: starts the program with PATH as the interpreter's search path.
start_console() {
    local path=$1; shift
    (cd "$tmp" && exec env PATH="$path" "$vantrel" "$@" >"$tmp/stdout" 2>"$tmp/stderr") &
    vantrel_pid=$!
}

frame_window() { xdotool search --onlyvisible --name '^Vantrel/2$' 2>/dev/null | head -n1; }
count_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l; }
count_all() { xdotool search --onlyvisible --name '' 2>/dev/null | wc -l; }
more_than() { [ "$(count_all)" -gt "$1" ]; }
# open_menu KEY: Alt+KEY, then waits for the pull-down's window.
open_menu() {
    local n; n=$(count_all)
    xdotool key --clearmodifiers "alt+$1"
    wait_for 20 more_than "$n"
}
has_window() { [ -n "$(frame_window)" ]; }
more_windows_than() { [ "$(count_named '^Vantrel/2$')" -gt "$1" ]; }
running() { kill -0 "$vantrel_pid" 2>/dev/null; }
stopped() { ! running; }

# Waits for the program to end and sets rc to its status (in this shell: only the
# program's parent can collect it).
wait_exit() {
    rc="still running"
    wait_for 20 stopped || return 1
    wait "$vantrel_pid"
    rc=$?
    vantrel_pid=
}

# The frame's geometry: sets wx wy ww wh.
frame_geometry() {
    eval "$(xdotool getwindowgeometry --shell "$(frame_window)")"
    wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
}

# Pointer moves and clicks reach the server in order; no --sync (it waits for ever when the
# pointer is already there).
click_at() { xdotool mousemove "$1" "$2" click 1; }
click_input_line() { frame_geometry; click_at $((wx + ww / 2)) $((wy + wh - 7)); }
# Low in the output view, below its (short) text, so the click puts the cursor at the end.
click_output_view() { frame_geometry; click_at $((wx + ww / 2)) $((wy + wh - 30)); }

# What the output view shows, read back as the user would: select from the end back to the
# start with the keyboard, copy, and read the clipboard.
view_text() {
    click_output_view
    xdotool key --clearmodifiers ctrl+shift+Home ctrl+Insert
    xclip -o -selection clipboard 2>/dev/null
}

view_contains() { view_text | grep -qF -- "$1"; }

# Every process below the program, for checking that none outlives it.
descendants() {
    local p
    for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        echo "$p"
        descendants "$p"
    done
}
all_gone() {
    local p
    for p in "$@"; do
        kill -0 "$p" 2>/dev/null && return 1
    done
    return 0
}

shot() { import -window root "$shot_dir/$1.png" && echo "screenshot: $shot_dir/$1.png"; }

mkdir -p "$tmp/empty" "$shot_dir"

case $case_name in
nodisplay)
    # No X server at all: the window cannot be made.
    (unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM; cd "$tmp" && exec env PATH="$fake_dir:$PATH" "$vantrel" >"$tmp/stdout" 2>"$tmp/stderr") &
    vantrel_pid=$!
    wait_exit
    check "status 255 without a display (got $rc)" test "$rc" = 255
    check "the error on standard error" grep -qF "Window creation error..." "$tmp/stderr"
    ;;

nointerp)
    start_xvfb
    start_console "$tmp/empty"
    check "the window shows first" wait_for 20 has_window
    # The box has the program's caption too: wait for the second window of that name.
    check "then the error box" wait_for 20 more_windows_than 1
    shot nointerp-box
    xdotool key --clearmodifiers Return
    wait_exit
    check "status 253 without an interpreter (got $rc)" test "$rc" = 253
    ;;

close)
    start_xvfb
    printf 'say fake-ready\nspawn bg\nspawn setsid\nspawn orphan\n' >"$tmp/init"
    FAKE_INIT="$tmp/init" FAKE_LOG="$tmp/log" start_console "$fake_dir:/usr/bin:/bin"
    check "window" wait_for 20 has_window
    tree_has_four() { [ "$(descendants "$vantrel_pid" | wc -l)" -ge 4 ]; }
    check "the interpreter and its three children run" wait_for 20 tree_has_four
    tree=$(descendants "$vantrel_pid")
    click_input_line
    xdotool key --clearmodifiers alt+F4
    check "the close question" wait_for 20 more_windows_than 1
    xdotool key --clearmodifiers y
    wait_exit
    check "status 1 after the close (got $rc)" test "$rc" = 1
    check "window gone" test -z "$(frame_window)"
    # shellcheck disable=SC2086
    check "interpreter tree gone ($(echo $tree))" all_gone $tree
    ;;

typing)
    start_xvfb
    printf 'say fake-ready\n' >"$tmp/init"
    FAKE_INIT="$tmp/init" FAKE_LOG="$tmp/log" start_console "$fake_dir:/usr/bin:/bin"
    check "the window is named Vantrel/2" wait_for 20 has_window
    check "the interpreter's start-up output in the view" wait_for 20 view_contains fake-ready
    click_input_line
    typed='say {a b} $x [y];"q" ~\#%'
    xdotool type --delay 15 -- "$typed"
    xdotool key --clearmodifiers Return
    log_has_line() { [ "$(cat "$tmp/log" 2>/dev/null)" = "$typed" ]; }
    check "the log holds exactly the typed bytes and LF" wait_for 20 log_has_line
    printf '%s\n' "$typed" | cmp -s - "$tmp/log" || { fail "log bytes"; od -c "$tmp/log" | head; }
    check "echo and answer in the view" wait_for 20 view_contains '{a b} $x [y];"q" ~\#%'
    ;;

source)
    start_xvfb
    mkdir -p "$tmp/scripts"
    cat >"$tmp/scripts/hello world.tcl" <<EOF
set f [open {$tmp/ran} w]; puts \$f ran; close \$f
puts "sourced-from-the-dialog"
EOF
    start_console "/usr/bin:/bin"
    check "window" wait_for 20 has_window
    click_input_line
    check "the File menu" open_menu f
    xdotool key s
    dialog_up() { [ "$(count_named '^Source file$')" -ge 1 ]; }
    check "the Source file dialog" wait_for 20 dialog_up
    shot source-dialog
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 15 -- "$tmp/scripts/hello world.tcl"
    xdotool key --clearmodifiers Return
    check "the script ran" wait_for 20 test -s "$tmp/ran"
    check "its output in the view" wait_for 20 view_contains sourced-from-the-dialog
    check "no echo of the source command" bash -c "! (xclip -o -selection clipboard | grep -q '^source ')"
    ;;

screenshots)
    start_xvfb
    printf 'say fake-ready\nsay line two\n' >"$tmp/init"
    FAKE_INIT="$tmp/init" start_console "$fake_dir:/usr/bin:/bin"
    check "window" wait_for 20 has_window
    click_input_line
    xdotool type --delay 15 'say hello from the input line'
    xdotool key --clearmodifiers Return
    check "answer" wait_for 20 view_contains "hello from the input line"
    click_output_view  # a plain click drops the selection the read-back made
    click_input_line
    xdotool type --delay 15 'half-typed line'
    shot window
    check "the File menu" open_menu f
    xdotool key a
    about_up() { [ "$(count_named '^About$')" -ge 1 ] || more_windows_than 1; }
    check "the About box" wait_for 20 about_up
    shot about-box
    xdotool key --clearmodifiers Return
    about_gone() { ! about_up; }
    check "OK closes it" wait_for 20 about_gone
    ;;

*)
    echo "unknown case $case_name"; exit 2 ;;
esac

[ $failures -eq 0 ] && echo "PASS: $case_name" || echo "FAILED: $case_name ($failures)"
[ $failures -eq 0 ]
