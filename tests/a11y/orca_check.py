# SPDX-License-Identifier: MIT
"""orca_check.py: Orca speaks the end of the shell's answer typed in the input line, claims its
own keys while output floods the transcript, and reads the transcript line by line.

Run by run_a11y.sh: orca_check.py VANTREL. Starts Orca with its debug log and no speech
server (its settings name none; the log's "SPEECH OUTPUT" lines are what it would say), then
the console. Types an answer of nine lines and waits for its last line spoken (not the echo
of keys), said alone, without "notification" before it; then ten times floods 20,000 lines,
types half a line, presses KP_Enter (Orca's Where Am I) and the rest of the line, and reads
from a file the shell writes which line ran; then Tab, and waits for the transcript's name
said, and Ctrl+Home, and waits for its first line read.
Fails where Orca is not installed (scripts/setup.sh --tests installs it); exits 77 (skipped)
where another Orca of the same user runs.
"""
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import time

if shutil.which("orca") is None:
    print("FAIL: orca is not installed (scripts/setup.sh --tests installs it)")
    sys.exit(1)

# One Orca per user at a time: checks running side by side (several builds' suites) take turns.
lock = open("/tmp/vantrel-orca-check.%d.lock" % os.getuid(), "w")
fcntl.flock(lock, fcntl.LOCK_EX)

# Orca will not start beside another Orca of the same user (and --replace would kill it).
if subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"], stdout=subprocess.DEVNULL).returncode == 0:
    print("another Orca runs for this user: skipped")
    sys.exit(77)

VANTREL = os.path.abspath(sys.argv[1])
tmp = os.environ.get("A11Y_TMP", "/tmp")
log = os.path.join(tmp, "orca-debug.log")
prefs = os.path.join(tmp, "orca-prefs")
os.makedirs(prefs, exist_ok=True)
# No speech server: Orca logs what it would say and needs no audio device. A speech server
# without one (speech-dispatcher spawning its synthesizer) stalls Orca as it starts.
with open(os.path.join(prefs, "user-settings.conf"), "w") as f:
    json.dump({"general": {}, "pronunciations": {}, "keybindings": {},
               "profiles": {"default": {"profile": ["Default", "default"],
                                        "speechServerFactory": "vantrel-no-speech-server",
                                        "speechFactoryModules": []}}}, f)
keep = os.environ.get("VANTREL_ORCA_LOG")  # where to leave the log for a person to read
# Qt's bridge gives Orca 100 ms to claim a key. A sanitizer build answers Orca's questions
# several times slower than the build for use, which alone can make Orca miss that: there
# the floods' count is told, and the build for use is held to it.
sanitized = bool(os.environ.get("VANTREL_SANITIZED"))


def log_text():
    try:
        with open(log, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def speech():
    # A spoken string may run over several lines of the log.
    return [s.strip() for s in re.findall(r"SPEECH OUTPUT: '(.*?)' ?\{'established'", log_text(), re.S)]


def wait_for(what, predicate, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.1)
    print("FAIL: " + what)
    return False


# Orca writes its debug log through a buffer that fills only now and then: run it with every
# file it writes line-buffered, so the log can be read while it runs.
LINE_BUFFERED_ORCA = """
import builtins, runpy, sys
_open = builtins.open
def _open_lines(f, mode="r", *args, **kw):
    if "w" in mode and "b" not in mode and not args and "buffering" not in kw:
        kw["buffering"] = 1
    return _open(f, mode, *args, **kw)
builtins.open = _open_lines
sys.argv[0] = "orca"
runpy.run_path(%r, run_name="__main__")
""" % shutil.which("orca")
def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)


def answer_spoken():
    """An answer of several lines is heard by its last line, the result."""
    # Orca answers every key the program hands it; a slow answer must not lose one.
    xdo("type", "--delay", "60", "foreach w {one two three four five six seven eight} {puts \"line $w\"}; puts nine-last")
    # Enter once Orca has caught up with the typing: on a busy machine its queue of the input
    # line's events can be long enough that it passes over what shows meanwhile.
    wait_for("Orca echoes the last key typed", lambda: speech()[-3:] == ["a", "s", "t"], 60)
    xdo("key", "Return")
    # Keys are echoed one by one: a whole "nine-last" in speech can only be the answer.
    answers = lambda: [s for s in speech() if re.search(r"\bnine-last\b", s)]
    if not wait_for("Orca speaks the answer's last line", answers):
        return False
    # The answer alone, without a role name before it.
    if not answers()[0].startswith("6 lines passed over"):
        print("FAIL: the answer is said as %r" % answers()[0])
        return False
    return True


def keypad_enter_during_floods(rounds=10):
    """Orca claims KP_Enter (its Where Am I) while output floods the transcript: the half-typed
    line stays in the input line. Each round's marker, typed after the key, says which way it
    went: the whole line ran (kpN=ab), or the half line was sent on its own (kpN=a, after the
    rest of the line ran proc b: kp=sent). The flood writes its end to the same file, so a
    round whose key came after it is known."""
    marks = os.path.join(tmp, "kp.txt")
    # Typed at about a person's pace: Orca echoes every key, and keys faster than it answers
    # hold up its Where Am I as much as a flood would, flood or not.
    xdo("type", "--delay", "60", "set kpf [open %s w]; fconfigure $kpf -buffering line; proc b {} {puts $::kpf kp=sent}" % marks)
    xdo("key", "Return")
    sent = late = 0
    for n in range(1, rounds + 1):
        # The flood pauses now and then, so it is still flowing when the key is pressed.
        xdo("type", "--delay", "60",
            'for {set i 0} {$i < 20000} {incr i} {puts "row $i"; if {$i %% 100 == 0} {after 15}}; puts $kpf end%d' % n)
        xdo("key", "Return")
        caret_at_7 = "Dequeued object:text-caret-moved [text | Command] (7,"
        seen = log_text().count(caret_at_7)
        xdo("type", "--delay", "60", "set v a")
        # The key once Orca has echoed the last one typed and taken in the caret it moved, as a
        # person hears the echo before going on: what is measured is the flood, not the typing.
        wait_for("Orca echoes the half line's last key", lambda: speech()[-1:] == ["a"], 60)
        wait_for("Orca takes in the caret after it", lambda: log_text().count(caret_at_7) > seen, 60)
        during = "end%d" % n not in marker_lines(marks)
        xdo("key", "KP_Enter")
        xdo("type", "--delay", "60", "b; puts $kpf kp%d=$v" % n)
        xdo("key", "Return")
        mark = "kp%d=" % n
        if not wait_for("round %d's marker" % n, lambda: any(l.startswith(mark) for l in marker_lines(marks)), 120):
            return False
        got = [l for l in marker_lines(marks) if l.startswith(mark)][0]
        print("round %d: %s, KP_Enter %s the flood" % (n, got, "during" if during else "after"))
        sent += got != mark + "ab"
        late += not during
    print("KP_Enter during a flood sent the half-typed line in %d of %d rounds (%d rounds' key came after the flood)"
          % (sent, rounds, late))
    if sanitized and (sent or late):
        print("(a sanitizer build: told, not held against the run)")
        return True
    return sent == 0 and late == 0


def marker_lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except OSError:
        return []


def review():
    """Tab to the transcript: its name is said; Ctrl+Home to its start: the first line is read."""
    said_before = len(speech())
    xdo("key", "Tab")
    if not wait_for("Orca follows the focus to the transcript", lambda: "to [text | Transcript]" in log_text()):
        return False
    if not wait_for("Orca says the transcript's name on entering it",
                    lambda: any(s.startswith("Transcript") for s in speech()[said_before:]), 10):
        return False
    # Held as a person holds them, Home let go before Ctrl: Orca takes the keys still down for
    # what moved the caret (xdotool's ctrl+Home lets Ctrl go first, which reads as Home alone).
    # On a busy machine Orca may still be reading what the last flood brought when the keys
    # come, and read that instead: then they are pressed again, as a person would.
    for _ in range(5):
        said_before = len(speech())
        xdo("keydown", "ctrl", "keydown", "Home")
        try:
            end = time.time() + 10
            while time.time() < end:
                if any(s.startswith("foreach w {one two") for s in speech()[said_before:]):
                    return True
                time.sleep(0.1)
        finally:
            xdo("keyup", "Home", "keyup", "ctrl")
    print("FAIL: Orca reads the transcript's first line")
    return False


orca_out = open(os.path.join(tmp, "orca.out"), "w")
orca = subprocess.Popen(["/usr/bin/python3", "-c", LINE_BUFFERED_ORCA, "-u", prefs, "--debug-file", log],
                        stdout=orca_out, stderr=subprocess.STDOUT)
console = None
ok = False
try:
    started = wait_for("Orca starts", lambda: "Screen reader on." in speech() or orca.poll() is not None)
    if started and orca.poll() is not None:
        with open(os.path.join(tmp, "orca.out"), errors="replace") as f:
            if "Another screen reader" in f.read():
                print("another Orca started meanwhile: skipped")
                sys.exit(77)
        started = False
    if started:
        console = subprocess.Popen([VANTREL], cwd=tmp, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if wait_for("Orca reads the focused input line", lambda: any("Command" in s for s in speech())):
            ok = answer_spoken() and keypad_enter_during_floods() and review()
finally:
    if console:
        console.kill()
        console.wait()
    orca.terminate()
    try:
        orca.wait(10)
    except subprocess.TimeoutExpired:
        orca.kill()
    if keep:
        shutil.copy(log, keep)

for s in speech():
    s = re.sub(r"\s*\n\s*", " | ", s)
    print("spoken: " + (s if len(s) < 120 else s[:117] + "..."))
if not ok:
    # What Orca said of itself, and the end of its log, for whoever reads the failure.
    with open(os.path.join(tmp, "orca.out"), errors="replace") as f:
        print("Orca's output:\n" + f.read()[-2000:])
    print("Orca's log ends:\n" + log_text()[-3000:])
print("ok: Orca spoke the answer" if ok else "FAIL: the answer was not spoken")
sys.exit(0 if ok else 1)
