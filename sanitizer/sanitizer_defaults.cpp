// SPDX-License-Identifier: MIT
// sanitizer_defaults.cpp: what every program of a sanitizer build tells its sanitizer runtime.
//
// Built into each executable of a sanitizer build only (see the top-level CMakeLists). The
// runtimes ask these functions for their defaults; options given in the environment still
// win. The suppressions name system libraries alone, never our own code: their caches live
// until exit by design and are no fault of ours.

extern "C" {

// Leaks: fontconfig keeps its pattern cache and D-Bus its connection buffers for the life of
// the process; Qt never frees either.
const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}

// Matched suppressions are no finding; listing them would make every run look like one.
const char* __lsan_default_options() { return "print_suppressions=0"; }

// Races: Qt and GLib are not built for the thread sanitizer, so the locks and atomics they
// synchronise with are invisible to it, and every allocation or copy they make on one thread
// and release on another looks like a race. What they call is not watched; our own code
// still is. Work handed to the window thread through Qt's posted events (a queued functor)
// arrives over such a lock, so races seen from inside one are not reported either; the
// link, the window manager's sends and the control program synchronise by themselves and
// stay fully watched. libxcb orders its two locks safely in a way the detector cannot tell,
// and signals the condition a reply waits on from its reader thread, where the detector sees
// a race with whatever later reuses the waiting thread's stack; and when Qt closes its X
// connection at exit, the detector takes one of libxcb's locks for still held (a program on
// X that does nothing but start and end shows it).
// libdbus, which Qt opens for the accessibility bus when a session bus is there, guards its
// connection with its own locks the same way. Qt's Wayland client library, under a Wayland
// compositor, unlocks its read-write lock in a way the detector takes for a mutex unlocked by
// a thread that never locked it; that report alone is left out (ignoring its calls, as for
// the libraries above, would hide half of libwayland's locking from the detector).
// A thread cancelled inside a blocking call the detector wraps (a sleep, poll, read) never
// leaves that wrapper: from then on the detector ignores the thread's locking and atomics, so
// the end of a queue its thread left behind, which runs after the cancellation and is ordered
// by the queue's and the registry's locks and by the reference count, looks like a race with
// whoever last posted, sent or replied to it. That teardown alone is left out; the same
// teardown on an uncancelled thread is covered by the window manager's tests without it.
const char* __tsan_default_suppressions() {
    return "race:qobjectdefs_impl.h\n"
           "deadlock:libxcb.so\n"
           "race:libxcb.so\n"
           "mutex:libxcb.so\n"
           "called_from_lib:libQt6Core.so\n"
           "called_from_lib:libQt6Gui.so\n"
           "called_from_lib:libQt6Widgets.so\n"
           "called_from_lib:libQt6XcbQpa.so\n"
           "mutex:libQt6WaylandClient.so\n"
           "called_from_lib:libQt6DBus.so\n"
           "called_from_lib:libQt6Test.so\n"
           "called_from_lib:libglib-2.0.so\n"
           "called_from_lib:libdbus-1.so\n"
           "race:~ThreadState\n";
}

// The console's own standard error is the output pipe once it runs, so a report written there
// would land in the transcript and be lost; tests set log_path to keep it. Here only what
// holds for every run: stop at the first error of any kind.
const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

}  // extern "C"
