#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# e2e.sh: drives the built console under a private Xvfb with xdotool, as a user would.
#   e2e.sh CASE VANTREL FAKE_TCLSH_DIR SHOT_DIR VANTREL_PROBE_PROGRAM
# CASE: nodisplay | nointerp | close | typing | source | screenshots | startups | wayland |
#       wayland-typing | wayland-dead-x11-alive | messages | source-typed | copy | scripts |
#       keys | keys-wm | closedfds | find | zoom | nofiles | progress | heldenter
set -uo pipefail
. "$(dirname "$0")/../tools.sh"

case_name=$1
vantrel=$2
fake_dir=$3
shot_dir=$4
vantrel_probe=$5  # the same program with the benchmarks' probe, which says what was painted when

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-e2e.XXXXXX")
xvfb_pid=
vantrel_pid=
failures=0

cleanup() {
    [ -n "$vantrel_pid" ] && kill "$vantrel_pid" 2>/dev/null
    [ -n "${weston_pid:-}" ] && kill "$weston_pid" 2>/dev/null
    [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
    [ -n "${busy_pids:-}" ] && kill $busy_pids 2>/dev/null
    [ -n "${silent_pid:-}" ] && kill "$silent_pid" 2>/dev/null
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

# start_xvfb [reset]: a private Xvfb; "reset" leaves out -noreset, so the server resets
# whenever its last client leaves, as a bare X server does.
start_xvfb() {
    need_tools Xvfb xdotool xclip xwininfo import ps
    local noreset=-noreset
    [ "${1:-}" = reset ] && noreset=
    exec 5>"$tmp/displayfd"
    Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp $noreset >"$tmp/xvfb.log" 2>&1 &
    xvfb_pid=$!
    exec 5>&-
    wait_for 20 test -s "$tmp/displayfd" || { echo "Xvfb did not start"; cat "$tmp/xvfb.log"; exit 1; }
    export DISPLAY=":$(head -n1 "$tmp/displayfd")"
    # The X server is private; Qt goes through it, never another platform.
    unset WAYLAND_DISPLAY QT_QPA_PLATFORM
}

# start_weston BACKEND: a private weston (headless-backend.so, or x11-backend.so nested in the
# Xvfb started before), logging every protocol request to $tmp/weston.log; sets WAYLAND_DISPLAY.
weston_pid=
start_weston() {
    need_tools weston
    export XDG_RUNTIME_DIR="$tmp/runtime"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    weston --backend="$1" --socket=vantrel-test --idle-time=0 --width=1024 --height=768 \
        --logger-scopes=log,proto --log="$tmp/weston.log" >"$tmp/weston.out" 2>&1 &
    weston_pid=$!
    wait_for 20 test -S "$XDG_RUNTIME_DIR/vantrel-test" || { echo "weston did not start"; cat "$tmp/weston.out"; exit 1; }
    export WAYLAND_DISPLAY=vantrel-test
    unset QT_QPA_PLATFORM
}
# A request our window made to the compositor, e.g. 'set_title("Vantrel/2")'.
weston_saw() { grep -qF "$1" "$tmp/weston.log" 2>/dev/null; }

# The probe in the output view (VANTREL_PROBE) reports a marker's first paint: the window is
# up and shows what the interpreter printed, seen without any X or Wayland client of ours.
painted() { grep -q "^painted $1 " "$tmp/probe" 2>/dev/null; }

# map_keys TEXT: gives each character of TEXT beyond ASCII a key of its own in the X server's
# keymap (on keycodes the keymap leaves empty), so xdotool types it on that key.
map_keys() {
    need_tools xkbcomp
    local km="$tmp/keymap.xkb" ch cp k i=0 lines=""
    local -a free=()
    xkbcomp -xkb "$DISPLAY" "$km" 2>/dev/null || return 1
    for k in $(sed -n 's/^ *<\(I[0-9]*\)> = [0-9]*;.*/\1/p' "$km"); do
        grep -q "key <$k>" "$km" || free+=("$k")
    done
    while IFS= read -r ch; do
        cp=$(LC_ALL=C.UTF-8 printf '%04X' "'$ch")
        lines+="    key <${free[$i]}> { [ U$cp ] };"$'\n'
        i=$((i + 1))
    done < <(LC_ALL=C.UTF-8 grep -o . <<<"$1" | LC_ALL=C grep '[^ -~]' | sort -u)
    awk -v add="$lines" '/^xkb_symbols/ { inside = 1 } inside && /^};/ { printf "%s", add; inside = 0 } { print }' \
        "$km" >"$km.new"
    xkbcomp "$km.new" "$DISPLAY" 2>/dev/null
}

# start_console PATH ARGS...: starts the program with PATH as the interpreter's search path.
start_console() {
    local path=$1; shift
    # A start given VANTREL_PROBE runs the build that carries the probe.
    local prog=$vantrel
    [ -n "${VANTREL_PROBE:-}" ] && prog=$vantrel_probe
    (cd "$tmp" && exec env PATH="$path" "$prog" "$@" >"$tmp/stdout" 2>"$tmp/stderr") &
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

# The frame's geometry: sets wx wy ww wh. From xwininfo: under a window manager that
# reparents, xdotool's position counts the decoration's offset twice.
frame_geometry() {
    local id info; id=$(frame_window)
    # Without an id xwininfo would wait for a click.
    [ -n "$id" ] || { wx=0 wy=0 ww=0 wh=0; return 1; }
    info=$(xwininfo -id "$id")
    wx=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
    wy=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
    ww=$(sed -n 's/^ *Width: *//p' <<<"$info")
    wh=$(sed -n 's/^ *Height: *//p' <<<"$info")
}

# Pointer moves and clicks reach the server in order; no --sync (it waits for ever when the
# pointer is already there).
click_at() { xdotool mousemove "$1" "$2" click 1; }
click_input_line() { frame_geometry; click_at $((wx + ww / 2)) $((wy + wh - 7)); }
# Low in the output view, below its (short) text, so the click puts the cursor at the end.
# The middle of the frame is inside the view whatever the zoom or the find bar; a click near
# the bottom edge could land on the horizontal scroll bar, which takes no focus.
click_output_view() { frame_geometry; click_at $((wx + ww / 2)) $((wy + wh / 2)); }

# What the output view shows, read back as the user would: to the end, select back to the start
# with the keyboard, copy, and read the clipboard once the copy is offered (it is made on a
# thread of its own, so the clipboard is emptied first to tell the new copy from an old one).
view_text() {
    click_output_view
    printf '' | xclip -selection clipboard
    xdotool key --clearmodifiers ctrl+End ctrl+shift+Home ctrl+Insert
    view_copied() { xclip -o -selection clipboard >"$tmp/view" 2>/dev/null && [ -s "$tmp/view" ]; }
    wait_for 5 view_copied
    cat "$tmp/view"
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
    # No display to reach, each way a session can name one: the window cannot be made, which
    # is the start-up's own failure (its box falls back to standard error), never an abort.
    mkdir -p -m 700 "$tmp/runtime"
    n=0
    while [ -e "/tmp/.X11-unix/X$((50000 + n))" ]; do n=$((n + 1)); done
    dead_x=":$((50000 + n))"
    # Displays that take the connection and never say a word: an X server on an abstract
    # socket (tried first by the X library, so no file under /tmp/.X11-unix is needed) and a
    # compositor on a socket in this test's own directory. The listener writes the display's
    # number once both listen.
    need_tools python3
    python3 -c '
import socket, sys
x = socket.socket(socket.AF_UNIX)
for n in range(51000, 52000):
    try:
        x.bind("\0/tmp/.X11-unix/X%d" % n)
        break
    except OSError:
        pass
x.listen(16)
w = socket.socket(socket.AF_UNIX)
w.bind(sys.argv[1])
w.listen(16)
open(sys.argv[2], "w").write("%d\n" % n)
held = []
import select
while True:
    for s in select.select([x, w], [], [])[0]:
        held.append(s.accept()[0])
' "$tmp/silent-wayland" "$tmp/silent-ready" &
    silent_pid=$!
    wait_for 20 test -s "$tmp/silent-ready" || fail "the silent displays did not start"
    silent_x=":$(head -n1 "$tmp/silent-ready")"
    while IFS='|' read -r what env_args; do
        # shellcheck disable=SC2086
        (cd "$tmp" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM \
            -u XDG_SESSION_TYPE XDG_RUNTIME_DIR="$tmp/runtime" PATH="$fake_dir:$PATH" $env_args \
            "$vantrel" >"$tmp/stdout" 2>"$tmp/stderr") &
        vantrel_pid=$!
        # One that hangs is ended, so the rows after it still start alone.
        wait_exit || { kill -9 "$vantrel_pid"; wait "$vantrel_pid"; vantrel_pid=; }
        check "$what: status 255 (got $rc)" test "$rc" = 255
        check "$what: the error on standard error" grep -qxF "Vantrel/2: Window creation error..." "$tmp/stderr"
    done <<EOF
no display at all|
a dead X display|DISPLAY=$dead_x
a dead Wayland display|WAYLAND_DISPLAY=no-compositor-here
a dead Wayland display, Wayland asked for|WAYLAND_DISPLAY=no-compositor-here QT_QPA_PLATFORM=wayland
a Wayland session without a compositor|XDG_SESSION_TYPE=wayland
both dead|DISPLAY=$dead_x WAYLAND_DISPLAY=no-compositor-here
X11 asked for, no display|QT_QPA_PLATFORM=xcb
an X display that never answers|DISPLAY=$silent_x
an X display that never answers, X11 asked for|DISPLAY=$silent_x QT_QPA_PLATFORM=xcb
a Wayland display that never answers|WAYLAND_DISPLAY=$tmp/silent-wayland
both never answer|DISPLAY=$silent_x WAYLAND_DISPLAY=$tmp/silent-wayland
a platform that does not exist|QT_QPA_PLATFORM=no-such-platform
EOF
    ;;

startups)
    # The console as a bare X server's only client (xinit, xvfb-run): the server resets each
    # time the last client leaves, here between every two starts. Nothing else connects.
    start_xvfb reset
    printf 'say @@vbench:ready@@\n' >"$tmp/init"
    shown=0
    for i in $(seq 40); do
        rm -f "$tmp/probe"
        FAKE_INIT="$tmp/init" VANTREL_PROBE="$tmp/probe" start_console "$fake_dir:/usr/bin:/bin"
        if wait_for 20 painted ready; then
            shown=$((shown + 1))
        else
            echo "start $i: no window"; cat "$tmp/stderr"
        fi
        kill -TERM "$vantrel_pid"
        wait_exit
    done
    check "a window on each of 40 starts (got $shown)" test "$shown" = 40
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
    # After a cd in the shell the dialog opens there: a name typed without a directory is
    # found there, not in the console's own directory (where no such script is).
    click_input_line
    xdotool type --delay 15 -- "cd {$tmp/scripts}; puts cd-done"
    xdotool key --clearmodifiers Return
    check "the shell changed directory" wait_for 20 view_contains cd-done
    rm -f "$tmp/ran"
    click_input_line
    check "the File menu again" open_menu f
    xdotool key s
    check "the Source file dialog again" wait_for 20 dialog_up
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 15 -- "hello world.tcl"
    xdotool key --clearmodifiers Return
    check "the dialog opened in the shell's directory" wait_for 20 test -s "$tmp/ran"
    ;;

scripts)
    # Lines in scripts that are laid out (right to left, joined, Indic, emoji, combining
    # marks, some in scripts no installed face covers) from the real tclsh: the transcript
    # holds exactly them. Drawing them makes Qt complain about missing OpenType support;
    # none of that may reach the transcript.
    start_xvfb
    cat >"$tmp/lines.txt" <<'EOF'
héllo — 日本語 😀 مرحبا שלום é
abc 123 مرحبا 456 xyz
שלום abc 12
क्षत्रिय हिन्दी 👨‍👩‍👧 क्ष 😀
ܫܠܡܐ ܥܠܡܐ ߒߞߏ
தமிழ் ខ្មែរ ꯃꯤꯇꯩ ภาษาไทย
EOF
    {
        echo 'fconfigure stdout -encoding utf-8'
        echo "set f [open {$tmp/lines.txt}]; fconfigure \$f -encoding utf-8"
        echo 'puts -nonewline [read $f]; close $f; puts scripts-end'
    } >"$tmp/lines.tcl"
    start_console "/usr/bin:/bin"
    check "window" wait_for 20 has_window
    click_input_line
    xdotool type --delay 10 -- "source $tmp/lines.tcl"
    xdotool key --clearmodifiers Return
    check "the lines in the view" wait_for 20 view_contains scripts-end
    sleep 0.5  # drawn, and whatever drawing them printed has come through
    shot scripts
    { echo "source $tmp/lines.tcl"; cat "$tmp/lines.txt"; echo scripts-end; } >"$tmp/want"
    # All of the text: from the top left of the view scrolled to the start, to the end.
    click_output_view
    xdotool key --clearmodifiers ctrl+Home
    click_at $((wx + 5)) $((wy + 28))  # the first row, below the menu bar
    # The clipboard emptied first: the copy is made on a thread of its own and offered when done.
    printf '' | xclip -selection clipboard
    xdotool key --clearmodifiers ctrl+shift+End ctrl+Insert
    copied() { xclip -o -selection clipboard >"$tmp/got" 2>/dev/null && [ -s "$tmp/got" ]; }
    wait_for 20 copied
    check "the view holds exactly the lines written" cmp -s "$tmp/want" "$tmp/got"
    diff "$tmp/want" "$tmp/got" | head -n 8
    ;;

progress)
    # Progress lines from the real tclsh, written as terminals draw them: the transcript holds
    # what a terminal would show, and the copy is exactly that.
    start_xvfb
    cat >"$tmp/progress.tcl" <<'EOF'
for {set i 1} {$i <= 10000} {incr i} { puts -nonewline "\rprogress $i"; flush stdout }
puts ""
puts -nonewline "spin|"; flush stdout
foreach c [list / - \\ |] { puts -nonewline "\b$c"; flush stdout }
puts "\bdone"
fconfigure stdout -translation crlf; puts "crlf line"; flush stdout; fconfigure stdout -translation lf
puts @@vbench:progress-end@@
EOF
    # The probe says when the end is painted: cheaper to wait on than reading the view back.
    VANTREL_PROBE="$tmp/probe" start_console "/usr/bin:/bin"
    check "window" wait_for 20 has_window
    click_input_line
    xdotool type --delay 10 -- "source $tmp/progress.tcl"
    xdotool key --clearmodifiers Return
    check "the script's end in the view" wait_for 250 painted progress-end
    shot progress
    printf 'source %s\nprogress 10000\nspindone\ncrlf line\r\n@@vbench:progress-end@@\n' "$tmp/progress.tcl" >"$tmp/want"
    click_output_view
    xdotool key --clearmodifiers ctrl+Home
    click_at $((wx + 5)) $((wy + 28))  # the first row, below the menu bar
    printf '' | xclip -selection clipboard
    xdotool key --clearmodifiers ctrl+shift+End ctrl+Insert
    copied() { xclip -o -selection clipboard >"$tmp/got" 2>/dev/null && [ -s "$tmp/got" ]; }
    wait_for 20 copied
    check "the copy is what a terminal shows" cmp -s "$tmp/want" "$tmp/got"
    od -c "$tmp/got" | head -n 12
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

wayland)
    # Native Wayland, with no X server at all: the window maps, shows what the interpreter
    # printed, and carries the program's title and application id.
    unset DISPLAY
    start_weston headless-backend.so
    printf 'say @@vbench:ready@@\n' >"$tmp/init"
    FAKE_INIT="$tmp/init" VANTREL_PROBE="$tmp/probe" start_console "$fake_dir:/usr/bin:/bin"
    check "the window shows the interpreter's output" wait_for 20 painted ready
    check "title Vantrel/2" weston_saw '.set_title("Vantrel/2")'
    check "application id vantrel, as the desktop entry is named" weston_saw '.set_app_id("vantrel")'
    check "nothing on standard error" test ! -s "$tmp/stderr"
    kill -TERM "$vantrel_pid"
    wait_exit

    # libwayland's protocol log goes to the standard error the program was started with, never
    # into the view (where each repaint's log would make the next repaint). The probe tells
    # what the view holds once the interpreter's second line is in: those two lines only.
    printf 'say @@vbench:ready@@\nsleep 1000\nsay @@vbench:later@@\n' >"$tmp/init"
    rm -f "$tmp/probe"
    WAYLAND_DEBUG=client FAKE_INIT="$tmp/init" VANTREL_PROBE="$tmp/probe" start_console "$fake_dir:/usr/bin:/bin"
    check "WAYLAND_DEBUG: the window shows the interpreter's output" wait_for 20 painted later
    held=$(awk '$1 == "inserted" && $2 == "later" { print $4 }' "$tmp/probe")
    check "WAYLAND_DEBUG: the view holds the interpreter's two lines, nothing more (held $held bytes)" \
        test "$held" = 34
    check "WAYLAND_DEBUG: the protocol log on standard error" grep -q 'wl_surface@[0-9]*\.commit()' "$tmp/stderr"
    ;;

wayland-typing)
    # A session that offers both: Qt's own choice is Wayland, so the window is the nested
    # compositor's, and keys typed into it reach the interpreter.
    start_xvfb
    start_weston x11-backend.so
    printf 'say @@vbench:ready@@\n' >"$tmp/init"
    FAKE_INIT="$tmp/init" FAKE_LOG="$tmp/log" VANTREL_PROBE="$tmp/probe" start_console "$fake_dir:/usr/bin:/bin"
    check "the window on Wayland" wait_for 20 painted ready
    check "a Wayland window, not an X one" test -z "$(frame_window)"
    # The compositor's own window on the X server takes the keys where the pointer is; it
    # hands them to the window it activated, and the input line has the focus.
    weston_window() { xdotool search --class '^Weston Compositor$' 2>/dev/null | head -n1; }
    has_weston_window() { [ -n "$(weston_window)" ]; }
    check "the compositor's window" wait_for 20 has_weston_window
    wid=$(weston_window)
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    xdotool mousemove $((X + WIDTH - 5)) $((Y + HEIGHT - 5))
    # Keys go nowhere until the compositor has activated the window: a Right arrow (nothing
    # to move over in the empty line) until the window reports a key.
    takes_keys() { xdotool key Right; sleep 0.1; grep -q '^input key ' "$tmp/probe" 2>/dev/null; }
    check "the window takes keys" wait_for 20 takes_keys
    xdotool type --delay 15 'say typed on wayland'
    xdotool key Return
    log_has_line() { grep -q '^say typed on wayland' "$tmp/log" 2>/dev/null; }
    check "the typed line reached the interpreter" wait_for 20 log_has_line
    shot wayland-window
    ;;

wayland-dead-x11-alive)
    # Both offered, but no compositor answers: Qt's own choice then falls to X11, and so the
    # window opens there.
    start_xvfb
    mkdir -p -m 700 "$tmp/runtime"
    XDG_RUNTIME_DIR="$tmp/runtime" WAYLAND_DISPLAY=no-compositor-here start_console "$fake_dir:/usr/bin:/bin"
    check "the window on X11" wait_for 20 has_window
    check "still running" running
    ;;

messages)
    # Qt's own messages, from the window thread while the program runs: with Qt's event log
    # on, every X event is a message. They go to the standard error the program was started
    # with, never into the interpreter's pipe and so the view.
    start_xvfb
    printf 'say fake-ready\n' >"$tmp/init"
    QT_LOGGING_RULES='qt.qpa.events=true' FAKE_INIT="$tmp/init" start_console "$fake_dir:/usr/bin:/bin"
    check "window" wait_for 20 has_window
    check "the interpreter's output in the view" wait_for 20 view_contains fake-ready
    click_input_line
    xdotool type --delay 15 'say after'
    xdotool key --clearmodifiers Return
    check "the answer in the view" wait_for 20 view_contains after
    lines_before=$(grep -c '^qt\.qpa\.events' "$tmp/stderr")
    xdotool key --clearmodifiers a
    more_messages() { [ "$(grep -c '^qt\.qpa\.events' "$tmp/stderr")" -gt "$lines_before" ]; }
    check "Qt's messages on the saved standard error while running" wait_for 20 more_messages
    check "none in the view" bash -c "! (xclip -o -selection clipboard | grep -q 'qt\.qpa')"
    ;;

source-typed)
    # File > Source with a full path typed, for names Qt's dialog reads as its own syntax:
    # each script runs once, by the real shell.
    start_xvfb
    mkdir -p "$tmp/scripts"
    names=('say "hi".tcl' 'back\slash.tcl' 'ünï cödé.tcl' '[x].tcl' '$y.tcl')
    for name in "${names[@]}"; do
        printf 'set f [open {%s/ran} a]; puts $f {%s}; close $f\n' "$tmp" "$name" >"$tmp/scripts/$name"
    done
    # xdotool types a letter the keymap lacks by remapping a key for just that letter, and on
    # a busy machine the letter is often lost (2 of 10 words came through whole): the letters
    # get keys of their own first (10 of 10). The field is read back before Return anyway.
    map_keys "${names[*]}" || fail "the keymap"
    type_into_field() {
        local try
        for try in 1 2 3; do
            xdotool key --clearmodifiers ctrl+a
            xdotool type --delay 15 -- "$1"
            xdotool key --clearmodifiers ctrl+a ctrl+c
            sleep 0.2
            [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ] && return 0
        done
        return 1
    }
    start_console "/usr/bin:/bin"
    check "window" wait_for 20 has_window
    dialog_up() { [ "$(count_named '^Source file$')" -ge 1 ]; }
    dialog_gone() { ! dialog_up; }
    for name in "${names[@]}"; do
        click_input_line
        open_menu f || fail "the File menu for $name"
        xdotool key s
        wait_for 20 dialog_up || fail "the dialog for $name"
        type_into_field "$tmp/scripts/$name" || fail "typing the name $name"
        xdotool key --clearmodifiers Return
        wait_for 20 dialog_gone || { fail "the dialog closes on Return: $name"; shot "source-typed-failed"; break; }
        ran_once() { [ "$(grep -cxF -- "$name" "$tmp/ran" 2>/dev/null)" = 1 ]; }
        check "sourced: $name" wait_for 20 ran_once
    done
    check "each exactly once, in order" test "$(cat "$tmp/ran")" = "$(printf '%s\n' "${names[@]}")"
    ;;

keys | keys-wm)
    # Keys as a person presses them, with no window manager and under one: Enter that closes a
    # box sends nothing, a rollover sends the line as it was at the press, the line limit, typing
    # into the transcript, Escape out of a menu. The fake interpreter logs every byte it gets.
    start_xvfb
    if [ "$case_name" = keys-wm ]; then
        need_tools openbox xprop
        openbox --sm-disable >"$tmp/wm.log" 2>&1 &
        wm_pid=$!
        # Up once it owns the screen's window manager selection.
        wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
        check "openbox runs" wait_for 20 wm_up
    fi
    mkdir -p "$tmp/scripts"
    printf 'say sourced\n' >"$tmp/scripts/s.tcl"
    printf 'say fake-ready\n' >"$tmp/init"
    : >"$tmp/log"
    FAKE_INIT="$tmp/init" FAKE_LOG="$tmp/log" start_console "$fake_dir:/usr/bin:/bin"
    check "window" wait_for 20 has_window
    check "the interpreter answers" wait_for 20 view_contains fake-ready
    click_input_line
    xdotool type --delay 15 'puts PARTIAL'
    boxes_gone() { [ "$(count_named '^Vantrel/2$')" -eq 1 ] && [ "$(count_named '^About$')" -eq 0 ] &&
                   [ "$(count_named '^Source file$')" -eq 0 ]; }
    # Byte for byte: a command substitution would drop the empty lines at the end.
    log_is() { cmp -s "$tmp/log" <(printf "$@"); }
    # Keys go to the window again once it has the X input focus back from the box.
    focus_back() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$(frame_window)" ]; }
    # A negative check waits for a fact. marked HELD FORMAT [ARGS...] types " mN" behind HELD,
    # what the input line holds, and sends it; once the log ends with that marker line, the
    # log must be FORMAT's text followed by it. Whatever the keys before it sent by mistake
    # came through the same channel ahead of the marker.
    marks=0
    marked() {
        local held=$1; shift
        marks=$((marks + 1))
        local last="$held m$marks"
        xdotool type --delay 15 " m$marks"
        xdotool key --clearmodifiers Return
        marker_in() { tail -c $((${#last} + 1)) "$tmp/log" 2>/dev/null | cmp -s - <(printf '%s\n' "$last"); }
        wait_for 20 marker_in && cmp -s "$tmp/log" <(printf "$@"; printf '%s\n' "$last") && return 0
        # What did come, for whoever reads the failure.
        echo "the interpreter got:"; od -c "$tmp/log" | head -n 8
        return 1
    }
    # After a marker: the log starts afresh, and the input line holds the half-typed line again.
    partial_again() {
        : >"$tmp/log"
        xdotool type --delay 15 'puts PARTIAL'
    }

    xdotool key --clearmodifiers F1
    check "the F1 notice" wait_for 20 more_windows_than 1
    xdotool key --clearmodifiers Return
    check "Enter closes it" wait_for 20 boxes_gone
    check "the window has the keyboard back" wait_for 20 focus_back
    check "and sends nothing; the half-typed line is kept" marked 'puts PARTIAL' ''
    partial_again

    check "the File menu" open_menu f
    xdotool key a
    about_up() { [ "$(count_named '^About$')" -ge 1 ]; }
    check "the About box" wait_for 20 about_up
    xdotool key --clearmodifiers Return
    check "Enter closes it" wait_for 20 boxes_gone
    check "the window has the keyboard back" wait_for 20 focus_back
    check "and sends nothing; the half-typed line is kept" marked 'puts PARTIAL' ''
    partial_again

    dialog_up() { [ "$(count_named '^Source file$')" -ge 1 ]; }
    check "the File menu" open_menu f
    xdotool key s
    check "the Source file dialog" wait_for 20 dialog_up
    # From the file name, Tab goes to the Source button, then to Cancel; as a person would,
    # the keys wait for the dialog to have filled in and given its name field the keyboard.
    sleep 1
    xdotool key --clearmodifiers Tab
    sleep 0.3
    xdotool key --clearmodifiers Tab
    sleep 0.3
    xdotool key --clearmodifiers Return
    check "Enter on Cancel closes it" wait_for 20 boxes_gone
    check "the window has the keyboard back" wait_for 20 focus_back
    check "and sends nothing; the half-typed line is kept" marked 'puts PARTIAL' ''
    partial_again

    check "the File menu" open_menu f
    xdotool key s
    check "the Source file dialog" wait_for 20 dialog_up
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 15 -- "$tmp/scripts/s.tcl"
    xdotool key --clearmodifiers Return
    check "Enter accepts it" wait_for 20 boxes_gone
    check "the window has the keyboard back" wait_for 20 focus_back
    check "which sends the source line alone; the half-typed line is kept" \
        marked 'puts PARTIAL' 'source %s\n' "$tmp/scripts/s.tcl"
    partial_again

    xdotool key --clearmodifiers alt+F4
    check "the close question" wait_for 20 more_windows_than 1
    xdotool key --clearmodifiers Tab
    sleep 0.2
    xdotool key --clearmodifiers Return
    check "No with Tab and Enter closes it" wait_for 20 boxes_gone
    check "the window has the keyboard back" wait_for 20 focus_back
    check "the program goes on" running
    shot keys-after-boxes
    check "and sends nothing; Enter sends the line typed before the box" marked 'puts PARTIAL' ''
    : >"$tmp/log"

    # Rollover: Enter down, z, Enter up.
    xdotool type --delay 15 'say rollover'
    xdotool keydown Return key z keyup Return
    rolled() { log_is 'say rollover\n'; }
    check "the rollover sends the line as it was at the press" wait_for 20 rolled
    xdotool key --clearmodifiers Return
    z_kept() { log_is 'say rollover\nz\n'; }
    check "and z stays for the next line" wait_for 20 z_kept
    : >"$tmp/log"

    # Held down, Enter repeats; one line goes.
    xdotool type --delay 15 'say held'
    xdotool keydown Return
    sleep 2
    xdotool keyup Return
    check "holding Enter sends one line" marked '' 'say held\n'
    : >"$tmp/log"

    # The limit: 300 letters typed, 298 taken.
    xdotool type --delay 2 "say $(printf 'a%.0s' $(seq 1 296))"
    xdotool key --clearmodifiers Return
    limit_sent() { log_is 'say %s\n' "$(printf 'a%.0s' $(seq 1 294))"; }
    check "a line typed past the limit sends the 298 bytes shown" wait_for 20 limit_sent
    : >"$tmp/log"

    # Typing while the transcript has the focus goes to the input line.
    click_output_view
    xdotool type --delay 15 'say typed'
    xdotool key --clearmodifiers Return
    typed_sent() { log_is 'say typed\n'; }
    check "typed into the transcript, sent from the input line" wait_for 20 typed_sent
    : >"$tmp/log"

    # One Escape out of a menu gives the keyboard back.
    menus_before=$(count_all)
    check "the File menu" open_menu f
    xdotool key --clearmodifiers Escape
    menu_gone() { ! more_than "$menus_before"; }
    check "Escape closes it" wait_for 20 menu_gone
    xdotool type --delay 15 'exit 3'
    xdotool key --clearmodifiers Return
    exit_sent() { log_is 'exit 3\n'; }
    check "after Alt+F and Escape, exit 3 goes to the input line" wait_for 20 exit_sent
    shot keys-end
    ;;

closedfds)
    # Started with descriptors 0, 1 and 2 closed, as some launchers do: the real shell answers,
    # and the console killed outright leaves nothing of the shell's session, a background
    # program included (the guard ends it).
    start_xvfb
    (cd "$tmp" && exec env PATH=/usr/bin:/bin "$vantrel" <&- >&- 2>&-) &
    vantrel_pid=$!
    check "window" wait_for 20 has_window
    click_input_line
    xdotool type --delay 15 'exec sleep 1000 &'
    xdotool key --clearmodifiers Return
    xdotool type --delay 15 'puts closed-[expr {6*7}]'
    xdotool key --clearmodifiers Return
    check "the shell answers" wait_for 20 view_contains closed-42
    shell=$(ps -o pid=,comm= --ppid "$vantrel_pid" | awk '$2 == "tclsh" { print $1 }')
    in_session() { ps -o pid= -s "$shell" 2>/dev/null | wc -l; }
    check "the shell and its sleep run in the shell's session (got $(in_session))" test "$(in_session)" -ge 2
    kill -KILL "$vantrel_pid"
    wait_exit
    session_gone() { [ "$(in_session)" -eq 0 ]; }
    check "nothing of the shell's session is left" wait_for 20 session_gone
    ;;

nofiles)
    # A private HOME and TMPDIR, no runtime directory and no session bus, as a bare X session,
    # a cron job or ssh -X have it: after the Source dialog (cancelled) and Exit both are still
    # empty, nothing that carries the console's environment is left running, and the real
    # shell's environment is the user's.
    start_xvfb
    mkdir -p "$tmp/home" "$tmp/tmpdir"
    mark="VANTREL_E2E_MARK=$tmp"
    (cd "$tmp" && exec env -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS HOME="$tmp/home" TMPDIR="$tmp/tmpdir" \
        "$mark" PATH=/usr/bin:/bin "$vantrel" >"$tmp/stdout" 2>"$tmp/stderr") &
    vantrel_pid=$!
    check "window" wait_for 20 has_window
    click_input_line
    xdotool type --delay 15 'puts "env:[info exists env(DBUS_SESSION_BUS_ADDRESS)]:$env(TMPDIR):"'
    xdotool key --clearmodifiers Return
    check "the shell has no bus address and the user's TMPDIR" wait_for 20 view_contains "env:0:$tmp/tmpdir:"
    click_input_line
    check "the File menu" open_menu f
    xdotool key s
    dialog_up() { [ "$(count_named '^Source file$')" -ge 1 ]; }
    dialog_gone() { ! dialog_up; }
    check "the Source file dialog" wait_for 20 dialog_up
    # A slow build shows the dialog before it takes the keyboard: the key is pressed again, as a
    # person would, until the dialog has gone; so is the answer to the close question.
    escape_cancels() { xdotool key --clearmodifiers Escape; wait_for 2 dialog_gone; }
    check "Escape cancels it" wait_for 20 escape_cancels
    frame_focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$(frame_window)" ]; }
    check "the window has the keyboard back" wait_for 20 frame_focused
    xdotool key --clearmodifiers alt+F4
    check "the close question" wait_for 20 more_windows_than 1
    yes_ends() { xdotool key --clearmodifiers y; wait_for 2 stopped; }
    wait_for 20 yes_ends
    wait_exit
    check "status 1 after the close (got $rc)" test "$rc" = 1
    check "HOME is empty ($(cd "$tmp/home" && find . -mindepth 1 | head -n 3))" test -z "$(ls -A "$tmp/home")"
    check "TMPDIR is empty ($(cd "$tmp/tmpdir" && find . -mindepth 1 | head -n 3))" test -z "$(ls -A "$tmp/tmpdir")"
    carries() { tr '\0' '\n' <"$1" 2>/dev/null | grep -qxF -- "$mark"; }
    left=""
    for f in /proc/[0-9]*/environ; do carries "$f" && left="$left ${f//[^0-9]/}"; done
    check "no process with the console's environment is left:$left" test -z "$left"
    check "nothing about a runtime directory on standard error" bash -c "! grep -q -i runtime '$tmp/stderr'"
    ;;

heldenter)
    # Enter held for 1.2 s while four busy loops share the console's two CPUs: the real shell,
    # which collects what it reads, gets one line for each hold, ten holds of ten.
    start_xvfb
    (cd "$tmp" && exec taskset -c 0,1 env PATH=/usr/bin:/bin "$vantrel" >"$tmp/stdout" 2>"$tmp/stderr") &
    vantrel_pid=$!
    check "window" wait_for 20 has_window
    click_input_line
    xdotool type --delay 15 'set got {}; while {[gets stdin l] >= 0 && $l ne "done"} {lappend got $l}; puts "got:[join $got ,]:"'
    xdotool key --clearmodifiers Return
    busy_pids=""
    for i in 1 2 3 4; do
        taskset -c 0,1 sh -c 'while :; do :; done' &
        busy_pids="$busy_pids $!"
    done
    want=""
    for i in $(seq 1 10); do
        xdotool type --delay 15 "held$i"
        xdotool keydown Return
        sleep 1.2
        xdotool keyup Return
        want="$want${want:+,}held$i"
    done
    kill $busy_pids
    busy_pids=""
    xdotool type --delay 15 done
    xdotool key --clearmodifiers Return
    check "ten holds are ten lines" wait_for 20 view_contains "got:$want:"
    view_contains "got:" || view_text | grep -a 'got:' | tail -n 1
    ;;

copy)
    # The whole transcript selected with the mouse and copied: another program reads back
    # exactly the text shown (an invalid byte as U+FFFD), tens of MB served in increments.
    start_xvfb
    for i in $(seq 1 2000); do printf 'line %d: caf\xc3\xa9 \xe2\x82\xac\tX\r\n' "$i"; done >"$tmp/unit"
    : >"$tmp/out.base"
    for i in $(seq 1 250); do cat "$tmp/unit"; done >"$tmp/out.base"  # 15 MB
    printf 'last line, no end' >>"$tmp/out.base"
    sed 's/X/\xff/' "$tmp/out.base" >"$tmp/shown.in"
    sed 's/X/\xef\xbf\xbd/' "$tmp/out.base" >"$tmp/expected"
    # The probe says when the marker after the text has been painted.
    printf 'cat %s 65536\nsay\nsay @@vbench:ready@@\n' "$tmp/shown.in" >"$tmp/init"
    printf '\n@@vbench:ready@@\n' >>"$tmp/expected"
    FAKE_INIT="$tmp/init" VANTREL_PROBE="$tmp/probe" start_console "$fake_dir:/usr/bin:/bin"
    check "window" wait_for 20 has_window
    shown() { grep -q '^painted ready ' "$tmp/probe" 2>/dev/null; }
    check "the output shown" wait_for 60 shown
    read -r _ _ vx vy vw vh bx by bw bh < <(grep -m1 '^geometry ' "$tmp/probe")
    # From the first character (a click at the top after Ctrl+Home) to the end: the scroll
    # bar's thumb dragged down, then a Shift+click below the last line.
    click_at $((vx + 1)) $((vy + 2))
    xdotool key --clearmodifiers ctrl+Home
    click_at $((vx + 1)) $((vy + 2))
    xdotool mousemove $((bx + bw / 2)) $((by + 20)) mousedown 1 sleep 0.1 \
        mousemove $((bx + bw / 2)) $((by + bh / 2)) sleep 0.1 mousemove $((bx + bw / 2)) $((by + bh + 50)) sleep 0.1 mouseup 1
    xdotool mousemove $((vx + 1)) $((vy + vh - 2)) keydown shift click 1 keyup shift
    xdotool key --clearmodifiers ctrl+Insert
    # The copy is made on a thread of its own: until it is offered the clipboard has no owner
    # (none had it before) and reads empty, so read until something comes.
    copied() { xclip -o -selection clipboard >"$tmp/got" 2>/dev/null && [ -s "$tmp/got" ]; }
    wait_for 60 copied
    check "xclip reads back the $(wc -c <"$tmp/expected") bytes shown" cmp -s "$tmp/got" "$tmp/expected"
    cmp "$tmp/got" "$tmp/expected" | head -3
    check "still answering" running
    ;;

find)
    # A line among 200,000: Ctrl+F, the word typed (the newest match is found as it is typed),
    # Enter, and Ctrl+Insert copies the match from the transcript.
    start_xvfb
    awk 'BEGIN { for (i = 0; i < 200000; i++) print (i == 123456 ? "here is needle-4711 at last" : "filler line " i) }' \
        >"$tmp/lines"
    printf 'cat %s 65536\nsay @@vbench:ready@@\n' "$tmp/lines" >"$tmp/init"
    FAKE_INIT="$tmp/init" VANTREL_PROBE="$tmp/probe" start_console "$fake_dir:/usr/bin:/bin"
    check "window" wait_for 20 has_window
    shown() { grep -q '^painted ready ' "$tmp/probe" 2>/dev/null; }
    check "the output shown" wait_for 60 shown
    printf 'before' | xclip -selection clipboard
    click_input_line
    xdotool key --clearmodifiers ctrl+f
    xdotool type --delay 20 needle
    # The search runs in slices: the probe says when a step has ended (found, and counted).
    finds() { grep -c '^find found ' "$tmp/probe" 2>/dev/null; }
    counted_one() { grep -q '^find found [0-9]* 1$' "$tmp/probe" 2>/dev/null; }
    check "needle found and counted" wait_for 60 counted_one
    n=$(finds)
    xdotool key --clearmodifiers Return
    stepped() { [ "$(finds)" -gt "$n" ]; }
    check "Enter: no older match, the match kept" wait_for 60 stepped
    xdotool key --clearmodifiers ctrl+Insert
    copied_match() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = needle ]; }
    check "Ctrl+Insert copies the match" wait_for 20 copied_match
    shot find
    # Escape closes the bar; the keys go to the input line again.
    xdotool key --clearmodifiers Escape
    xdotool type --delay 20 'say typed after'
    xdotool key --clearmodifiers Return
    check "typing goes to the input line again" wait_for 20 view_contains "typed after"
    ;;

zoom)
    # Ctrl+plus draws the transcript larger; Ctrl+0 gives back the very same pixels.
    start_xvfb
    printf 'say zoom line one\nsay zoom line two\nsay @@vbench:ready@@\n' >"$tmp/init"
    FAKE_INIT="$tmp/init" VANTREL_PROBE="$tmp/probe" start_console "$fake_dir:/usr/bin:/bin"
    check "window" wait_for 20 has_window
    shown() { grep -q '^painted ready ' "$tmp/probe" 2>/dev/null; }
    check "the output shown" wait_for 60 shown
    click_input_line
    frame_geometry
    grab() { import -window root -crop "${ww}x${wh}+${wx}+${wy}" "$tmp/$1.png"; }
    # The cursor blinks in the input line: the transcript's part of the window is compared.
    same() { [ "$(compare -metric AE -extract "${ww}x$((wh - 40))+0+0" "$tmp/$1.png" "$tmp/$2.png" null: 2>&1)" = 0 ]; }
    grab before
    xdotool key --clearmodifiers ctrl+plus
    changed() { grab zoomed; ! same before zoomed; }
    check "Ctrl+plus changes what the transcript draws" wait_for 20 changed
    shot zoomed
    xdotool key --clearmodifiers ctrl+0
    restored() { grab after; same before after; }
    check "Ctrl+0 restores it to the pixel" wait_for 20 restored
    ;;

*)
    echo "unknown case $case_name"; exit 2 ;;

esac

[ $failures -eq 0 ] && echo "PASS: $case_name" || echo "FAILED: $case_name ($failures)"
[ $failures -eq 0 ]
