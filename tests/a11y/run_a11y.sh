#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run_a11y.sh: runs a check of the built console through AT-SPI, as a screen reader reads it:
# a private Xvfb, a private session bus carrying the accessibility bus, then the check.
#   run_a11y.sh CHECK.py VANTREL [ARGS...]
# The check starts the console itself (after its listeners are in place) and drives it.
set -uo pipefail
. "$(dirname "$0")/../tools.sh"
need_tools Xvfb xdotool dbus-run-session dbus-send
if [ ! -x /usr/libexec/at-spi-bus-launcher ]; then
    echo "FAIL: at-spi-bus-launcher is not installed (scripts/setup.sh --tests installs at-spi2-core)"
    exit 1
fi
if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
    echo "FAIL: pyatspi is not installed (scripts/setup.sh --tests installs python3-pyatspi)"
    exit 1
fi

check=$1
shift

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-a11y.XXXXXX")
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

exec 5>"$tmp/displayfd"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp -noreset >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 5>&-
wait_for 10 test -s "$tmp/displayfd" || { echo "Xvfb did not start"; cat "$tmp/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/displayfd")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM QT_LINUX_ACCESSIBILITY_ALWAYS_ON AT_SPI_BUS_ADDRESS
export A11Y_TMP=$tmp

# The accessibility bus starts with the session; it tells toolkits that assistive
# technology is on (IsEnabled), as a desktop does once a screen reader runs.
export A11Y_TOOLS="$(dirname "$0")/../tools.sh"
dbus-run-session -- bash -c '
    . "$A11Y_TOOLS"
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$A11Y_TMP/bus.log" 2>&1 &
    bus_up() {
        dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
            string:org.a11y.Bus 2>/dev/null | grep -q "boolean true"
    }
    wait_for 10 bus_up
    dbus-send --session --type=method_call --dest=org.a11y.Bus /org/a11y/bus \
        org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true
    exec /usr/bin/python3 "$@"
' run_a11y "$check" "$@"
