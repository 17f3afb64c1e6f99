# SPDX-License-Identifier: MIT
"""a11y_test.py: the built console as a screen reader reads it through AT-SPI.

Run by run_a11y.sh (a private Xvfb and session bus): a11y_test.py VANTREL. Starts the console
with the real tclsh, listens to the events a screen reader listens to, types with xdotool and
checks names and roles, the transcript's text and its insert events, how few events a flood
sends, the spoken output (the end of each burst), the review caret and its events, line
boundaries in characters, and the labels of the boxes.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

VANTREL = os.path.abspath(sys.argv[1])
failures = []
events = []  # (type, role name, name, detail1, detail2, any_data as text, time received)


def check(what, ok, detail=""):
    print(("ok: " if ok else "FAIL: ") + what + ("" if ok else "  " + str(detail)))
    if not ok:
        failures.append(what)


def on_event(e):
    try:
        events.append((e.type, e.source.getRoleName(), e.source.name, e.detail1, e.detail2,
                       e.any_data if isinstance(e.any_data, str) else "", time.time()))
    except Exception:  # a source gone meanwhile
        pass


# What a screen reader listens to: every text and value event counts against a flood's rate.
TEXT_AND_VALUE = ["object:text-changed", "object:text-caret-moved", "object:text-selection-changed",
                  "object:property-change:accessible-value"]
for kind in TEXT_AND_VALUE + ["object:state-changed:showing", "object:property-change:accessible-name"]:
    pyatspi.Registry.registerEventListener(on_event, kind)

context = GLib.MainContext.default()


def pump(seconds=0.0):
    end = time.time() + seconds
    while True:
        while context.iteration(False):
            pass
        if time.time() >= end:
            return
        time.sleep(0.01)


def wait_for(what, predicate, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        pump(0.02)
        value = predicate()
        if value:
            return value
    check(what, False, "timed out")
    return None


def keys(*names):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *names], check=True)


def type_line(text):
    subprocess.run(["xdotool", "type", "--delay", "10", "--", text], check=True)
    keys("Return")


def find(root, pred):
    """The first object under root (depth first) that pred accepts."""
    if pred(root):
        return root
    for i in range(root.childCount):
        c = root.getChildAtIndex(i)
        if c is not None:
            hit = find(c, pred)
            if hit is not None:
                return hit
    return None


def states(obj):
    return set(obj.getState().getStates())


def role_named(role, name):
    return lambda o: o.getRole() == role and o.name == name


def events_of(kind, role=None, since=0):
    return [e for e in events[since:] if e[0].startswith(kind) and (role is None or e[1] == role)]


def view_events(kind, since):
    """The transcript's events (the input line is text too, named otherwise)."""
    return [e for e in events_of(kind, "text", since) if e[2] == "Transcript"]


def replayed(base, since):
    """The transcript's text as a reader that keeps it knows it: base, then the insert and
    delete events since then, each at its offsets."""
    t = base
    for e in view_events("object:text-changed", since):
        if e[0].startswith("object:text-changed:insert"):
            t = t[:e[3]] + e[5] + t[e[3]:]
        elif e[0].startswith("object:text-changed:delete"):
            t = t[:e[3]] + t[e[3] + e[4]:]
    return t


def open_file_menu():
    """Alt+F once the frame is active again (after a box), then waits until the pull-down
    shows: a key typed sooner would go to the input line."""
    wait_for("the frame is active", lambda: pyatspi.STATE_ACTIVE in states(frame))

    def shown():
        item = find(app, role_named(pyatspi.ROLE_MENU_ITEM, "About Vantrelix..."))
        return item is not None and pyatspi.STATE_SHOWING in states(item)

    # A box just closed may still hold the keyboard a moment: then Alt+F again, as a person
    # would press it again.
    for _ in range(3):
        keys("alt+f")
        end = time.time() + 5
        while time.time() < end and not shown():
            pump(0.05)
        if shown():
            return
    check("the File menu opens", False, "three times Alt+F")


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == "vantrel":
            return a
    return None


tmp = tempfile.mkdtemp(prefix="vantrel-a11y-")
console = subprocess.Popen([VANTREL], cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    app = wait_for("the console is on the accessibility bus", find_app)
    if app is None:
        sys.exit(1)
    frame = wait_for("a frame named Vantrel/2", lambda: find(app, role_named(pyatspi.ROLE_FRAME, "Vantrel/2")))
    entry = find(app, role_named(pyatspi.ROLE_TEXT, "Command"))
    view = find(app, role_named(pyatspi.ROLE_TEXT, "Transcript"))
    check("the input line is text named Command", entry is not None)
    check("the transcript is text named Transcript", view is not None)
    if frame is None or entry is None or view is None:
        sys.exit(1)
    check("the input line's description is the tip on prompt and results",
          "set tcl_interactive 1" in (entry.description or ""), entry.description)
    s = states(entry)
    check("the input line is editable, single-line", pyatspi.STATE_EDITABLE in s and pyatspi.STATE_MULTI_LINE not in s, s)
    s = states(view)
    check("the transcript is read-only, multi-line",
          pyatspi.STATE_READ_ONLY in s and pyatspi.STATE_MULTI_LINE in s and pyatspi.STATE_EDITABLE not in s, s)
    wait_for("the input line has the focus", lambda: pyatspi.STATE_FOCUSED in states(entry))

    # Menu items: the plain label, the accelerator as a key binding.
    items = {}
    for label in ["Source...", "About Vantrelix...", "Exit", "Cut", "Copy", "Paste", "Delete"]:
        item = find(frame, role_named(pyatspi.ROLE_MENU_ITEM, label))
        items[label] = item.queryAction().getKeyBinding(0) if item is not None else None
    check("menu items are named by their labels", all(v is not None for v in items.values()), items)
    want = {"Exit": "x;<Alt>f:x;<Alt>F4", "Cut": "t;<Alt>e:t;<Shift>Delete", "Copy": "c;<Alt>e:c;<Control>Insert",
            "Paste": "p;<Alt>e:p;<Shift>Insert", "Delete": "l;<Alt>e:l;Delete", "Source...": "s;<Alt>f:s;"}
    for label, binding in want.items():
        check("key binding of " + label, items.get(label) == binding, items.get(label))
    check("no item name carries a tab", find(frame, lambda o: "\t" in (o.name or "")) is None)

    # puts hello: the transcript's text, its insert events, and the answer spoken.
    mark = len(events)
    type_line("puts hello")
    text = view.queryText()
    wait_for("the answer reaches the transcript", lambda: "hello\n" in text.getText(0, -1).replace("\r", "")[-20:])
    all_text = text.getText(0, -1)
    check("the transcript reads the echo, then the answer",
          re.search(r"(^|\n)puts hello\r?\nhello\n$", all_text) is not None, repr(all_text))
    wait_for("the answer is spoken",
             lambda: any(e[1] == "notification" and e[3] == 1 for e in events_of("object:state-changed:showing", since=mark)))
    spoken = [e[2] for e in events_of("object:state-changed:showing", "notification", mark)]
    check("what is spoken is the answer alone, not the echo", spoken == ["hello"], spoken)
    # The events, replayed at their offsets on the text before the first of them, give the
    # transcript's text (they come a while after the text while another control has the focus).
    def rebuilt():
        inserted = view_events("object:text-changed:insert", mark)
        return replayed(all_text[:inserted[0][3]], mark) if inserted else ""
    wait_for("insert events carry the new text at its offsets", lambda: rebuilt() == all_text)

    # An answer of several lines: its end is said, with a count of the lines before it, and the
    # notification's name changes with an event (a reader that keeps names reads the new one).
    mark = len(events)
    type_line('foreach w {one two three four five six seven eight} {puts "line $w"}; puts nine-last')
    wait_for("the answer's end is spoken",
             lambda: any("nine-last" in e[2] for e in events_of("object:state-changed:showing", "notification", mark)))
    spoken = [e[2] for e in events_of("object:state-changed:showing", "notification", mark)]
    check("an answer is heard by its last lines and a count of the rest",
          spoken == ["6 lines passed over\nline seven\nline eight\nnine-last"], spoken)
    named = [e[2] for e in events_of("object:property-change:accessible-name", "notification", mark)]
    check("a name-change event carries the new text", any("nine-last" in n for n in named), named)

    # A line with an emoji reads whole: offsets count characters, as the reader does.
    type_line(r'fconfigure stdout -translation binary; puts "smile \xf0\x9f\x98\x80 end"; fconfigure stdout -translation auto')
    wait_for("the emoji line arrives", lambda: "\U0001F600 end\n" in text.getText(text.characterCount - 20, -1))
    at = text.getText(0, -1).rfind("\U0001F600")
    got = text.getTextAtOffset(at, pyatspi.TEXT_BOUNDARY_LINE_START)
    check("the emoji's line reads whole", got[0] == "smile \U0001F600 end\n" and got[2] - got[1] == 12, got)
    wait_for("the emoji line is spoken",
             lambda: any("smile" in e[2] for e in events_of("object:state-changed:showing", "notification", mark)))
    # Its insert event may come after the text is there (events go once a frame): it is waited
    # for, so it is not taken for part of what comes next.
    emoji = wait_for("the emoji line's insert event",
                     lambda: [e for e in view_events("object:text-changed:insert", mark) if "\U0001F600 end" in e[5]])
    check("its length counts characters", emoji and emoji[0][4] == len(emoji[0][5]), emoji and emoji[0][3:6])

    # A progress line updated in place reads as it now stands, and the events replayed give
    # that: an overwrite is heard as a delete and an insert at its offsets.
    mark = len(events)
    before = text.getText(0, -1)
    type_line(r'foreach i {1 2 3} {puts -nonewline "\rstep $i"; flush stdout; after 100}; puts " done"')
    wait_for("the progress line ends", lambda: text.getText(text.characterCount - 12, -1) == "step 3 done\n")
    pump(0.3)
    all_text = text.getText(0, -1)
    check("the progress line reads as it stands",
          all_text.endswith("\nstep 3 done\n") and "step 1" not in all_text[len(before):], repr(all_text[-40:]))
    # The last frame's events may still be on their way on a busy bus: replayed until they give
    # the text, or the wait ends and the check says what they gave.
    end = time.time() + 10
    while replayed(before, mark) != all_text and time.time() < end:
        pump(0.02)
    check("its delete and insert events replayed give the text", replayed(before, mark) == all_text,
          ([(e[0], e[3], e[4], e[5]) for e in view_events("object:text-changed", mark)],
           repr(replayed(before, mark)[-40:])))
    # Heard as it ends (and not later, in the middle of what comes next); how much of it a
    # batch holds depends on how the chunks came.
    wait_for("the progress line is spoken",
             lambda: any(e[2].endswith("done") for e in events_of("object:state-changed:showing", "notification", mark)))

    # A flood that lasts a while (it pauses now and then, as a busy program does): few events,
    # none for a selection or a scroll bar the user did not touch, the inserts still add up;
    # what is said stays at about a line a second and ends with the flood's last line.
    mark = len(events)
    before_text = text.getText(0, -1)
    flood_start = time.time()
    type_line('for {set i 0} {$i < 20000} {incr i} {puts "row $i"; if {$i % 100 == 0} {after 15}}; puts done')
    wait_for("the flood reaches the transcript", lambda: text.getText(text.characterCount - 5, -1) == "done\n", 60)
    # The flood lasts at least its 200 pauses of 15 ms, however its events bunch on arrival.
    flood_seconds = max(time.time() - flood_start, 200 * 0.015)
    # Its text events, replayed at their offsets on the text before it, give the text after it.
    if not wait_for("a flood's text events add up to its text", lambda: replayed(before_text, mark) == text.getText(0, -1)):
        got, want = replayed(before_text, mark), text.getText(0, -1)
        at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
        print("replayed %d characters, the view holds %d, first difference at %d: %r / %r; events: %s"
              % (len(got), len(want), at, got[at - 20:at + 20], want[at - 20:at + 20],
                 [(e[0], e[3], e[4], len(e[5])) for e in view_events("object:text-changed", mark)][:40]))
    inserted = view_events("object:text-changed:insert", mark)
    check("a flood's inserts are merged", 0 < len(inserted) < 20000 // 50, len(inserted))
    # The input line's own events are the typing of the command: only the output counts.
    flood = [e for e in events[mark:] if any(e[0].startswith(k) for k in TEXT_AND_VALUE) and e[2] != "Command"]
    # Times are when the events arrived here, which a busy machine bunches up: the count over the
    # flood's whole time (from the Enter to its end shown), and over its busiest two seconds.
    times = [e[6] for e in flood]
    busiest = max((sum(1 for t in times if t0 <= t < t0 + 2) for t0 in times), default=0)
    print("flood: %d text and value events in %.2f s, %d in its busiest two seconds"
          % (len(times), flood_seconds, busiest))
    check("a flood sends at most 60 text and value events a second",
          0 < len(times) <= 60 * flood_seconds and busiest <= 120,
          (len(flood), flood_seconds, busiest, sorted(set((e[0], e[1]) for e in flood))))
    check("a flood sends no selection change", not events_of("object:text-selection-changed", since=mark))
    check("a flood moves no scroll bar for a reader", not events_of("object:property-change:accessible-value", since=mark))
    summary = r"\d+ lines? passed over\nrow 19998\nrow 19999\ndone"
    wait_for("the flood's end is spoken",
             lambda: any(re.fullmatch(summary, e[2]) for e in events_of("object:state-changed:showing", "notification", mark)),
             10)
    said = events_of("object:state-changed:showing", "notification", mark)
    # Arrival times bunch on a busy machine, so the pace is the count over the flood's time (the
    # end, said once the flood stops, may come up to a second after it).
    check("a flood is heard by its latest line at most once a second, then by its end",
          said and all(len(e[2].split("\n")) == 1 for e in said[:-1])
          and len(said) <= flood_seconds + 2
          and re.fullmatch(summary, said[-1][2]),
          [(e[2], round(e[6] - said[0][6], 2)) for e in said])

    # Review mode: the caret moves by keys, with an event each time, and lines read whole.
    keys("Tab")
    wait_for("Tab takes the focus to the transcript", lambda: pyatspi.STATE_FOCUSED in states(view))
    mark = len(events)
    keys("ctrl+Home")
    wait_for("Ctrl+Home sends a caret event",
             lambda: any(e[3] == 0 for e in view_events("object:text-caret-moved", mark)))
    check("the caret is at the start", text.caretOffset == 0, text.caretOffset)
    line0 = text.getTextAtOffset(0, pyatspi.TEXT_BOUNDARY_LINE_START)
    mark = len(events)
    keys("Down")
    moved = wait_for("Down sends a caret event", lambda: view_events("object:text-caret-moved", mark))
    check("Down goes to the start of the next line", moved and moved[-1][3] == line0[2], (moved, line0))
    hello_at = all_text.rfind("hello\n")
    for offset in [hello_at, hello_at + 3, hello_at + 5]:
        got = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
        check("line at offset %d is the whole line" % offset, got == ("hello\n", hello_at, hello_at + 6), got)
    got = text.getTextAtOffset(hello_at - 2, pyatspi.TEXT_BOUNDARY_LINE_START)
    check("the echo's line", got[0].rstrip("\r\n") == "puts hello" and got[2] == hello_at, got)
    mark = len(events)
    keys("ctrl+End")
    wait_for("Ctrl+End sends a caret event",
             lambda: any(e[3] == text.characterCount for e in view_events("object:text-caret-moved", mark)))
    keys("Up", "Home", "shift+End")
    wait_for("Shift+End selects the line from the caret", lambda: text.getNSelections() == 1)
    if text.getNSelections() == 1:
        a, b = text.getSelection(0)
        check("the selection is the last line's text", text.getText(a, b) == "done", text.getText(a, b))
    check("output is not spoken while the transcript has the focus",
          not events_of("object:state-changed:showing", "notification", mark))

    # Boxes: the texts are labels.
    keys("F1")
    label = wait_for("the help box's text is a label",
                     lambda: find(app, role_named(pyatspi.ROLE_LABEL, "Help not yet implemented!")))
    keys("Return")
    wait_for("the help box goes", lambda: find(app, role_named(pyatspi.ROLE_LABEL, "Help not yet implemented!")) is None)
    open_file_menu()
    keys("a")
    wait_for("the About box's texts are labels",
             lambda: all(find(app, role_named(pyatspi.ROLE_LABEL, t)) is not None
                         for t in ["Vantrel/2", "for OS/2 ver 1.0", "[ Tcl 7.4 for O/2 Presentasion Manager ]"]))
    keys("Return")
    wait_for("the About box goes", lambda: find(app, role_named(pyatspi.ROLE_LABEL, "for OS/2 ver 1.0")) is None)
    open_file_menu()
    keys("s")
    dialog = wait_for("the file dialog shows", lambda: find(app, role_named(pyatspi.ROLE_DIALOG, "Source file")))
    if dialog is not None:
        check("the file dialog's texts are labels",
              find(dialog, lambda o: o.getRole() == pyatspi.ROLE_LABEL and (o.name or "").startswith("File")) is not None)
    keys("Escape")
    wait_for("the file dialog goes", lambda: find(app, role_named(pyatspi.ROLE_DIALOG, "Source file")) is None)

    # Past the scrollback limit (6 million numbered lines: 47 MB, and an index entry each) the
    # oldest text goes: a reader hears it gone by its range alone, not by megabytes of its text,
    # and the events replayed still give the text. Waited for by their lengths, which cost
    # nothing to add up; compared in slices, since no line reads like another (the whole text is
    # more than a slow build answers in time).
    mark = len(events)
    before_text = text.getText(0, -1)
    type_line(r'set big {}; for {set i 0} {$i < 6000000} {incr i} {append big $i\n}; puts -nonewline $big; puts big-[string length end]')
    wait_for("the output past the limit arrives", lambda: text.getText(text.characterCount - 6, -1) == "big-3\n", 120)

    def heard_length():
        n = len(before_text)
        for e in view_events("object:text-changed", mark):
            n += len(e[5]) if e[0].startswith("object:text-changed:insert") else -e[4]
        return n
    wait_for("its events arrive", lambda: heard_length() == text.characterCount, 120)
    removed = view_events("object:text-changed:delete", mark)
    check("the oldest text goes, heard as removals from the start",
          removed and all(e[3] == 0 and e[4] > 0 for e in removed), [(e[3], e[4]) for e in removed])
    check("a removal carries no text", all(e[5] == "" for e in removed), [len(e[5]) for e in removed])
    got, n = replayed(before_text, mark), text.characterCount
    slices = [(a, min(n, a + 4000)) for a in (0, n // 3, 2 * n // 3, n - 4000)]
    check("its events replayed give the text past the limit",
          len(got) == n and all(got[a:b] == text.getText(a, b) for a, b in slices),
          (len(got), n, [(e[0][20:], e[3], e[4], len(e[5])) for e in view_events("object:text-changed", mark)][:20]))
finally:
    console.kill()
    console.wait()

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
