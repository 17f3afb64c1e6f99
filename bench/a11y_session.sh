#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# a11y_session.sh COMMAND...: runs COMMAND (the benchmarks) on a private session bus with the
# accessibility bus on, as a desktop has it once a screen reader runs, and an AT-SPI client
# listening to every text event meanwhile (bench/a11y_listener.py). Started by bench/run --a11y.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec dbus-run-session -- bash -c '
    here=$1; shift
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    for _ in $(seq 200); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
            string:org.a11y.Bus 2>/dev/null | grep -q "boolean true" && break
        sleep 0.05
    done
    dbus-send --session --type=method_call --dest=org.a11y.Bus /org/a11y/bus \
        org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true
    /usr/bin/python3 "$here/a11y_listener.py" &
    listener=$!
    sleep 1
    rc=0
    "$@" || rc=$?
    kill -TERM "$listener"
    wait "$listener" || true
    exit $rc
' a11y_session "$here" "$@" 2> >(grep -v "^dbus-daemon" >&2)
