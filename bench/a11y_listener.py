# SPDX-License-Identifier: MIT
"""a11y_listener.py: an AT-SPI client that listens to every text event, as a screen reader does.

Run by bench/a11y_session.sh beside the benchmarks: registers for every text, caret, selection
and showing event of every application, takes each event's text, and on SIGTERM prints how many
it got of each kind and how many characters the inserts carried.
"""
import signal
import sys
from collections import Counter

import pyatspi
from gi.repository import GLib

counts = Counter()
chars = 0


def on_event(e):
    global chars
    kind = e.type
    counts[kind] += 1
    if kind.startswith("object:text-changed"):
        chars += len(e.any_data or "")


def finish(*_):
    total = sum(counts.values())
    kinds = ", ".join("%s %d" % (k, n) for k, n in sorted(counts.items()))
    print("AT-SPI client: %d events (%s); inserts and deletes carried %d characters" % (total, kinds, chars),
          file=sys.stderr, flush=True)
    GLib.idle_add(pyatspi.Registry.stop)


pyatspi.Registry.registerEventListener(on_event, "object:text-changed", "object:text-caret-moved",
                                       "object:text-selection-changed", "object:text-attributes-changed",
                                       "object:state-changed:showing")
signal.signal(signal.SIGTERM, finish)
GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM, finish)
print("AT-SPI client: listening", file=sys.stderr, flush=True)
pyatspi.Registry.start()
