// SPDX-License-Identifier: MIT
// waysout.cpp: the ways the program is ended from outside (SIGTERM, SIGINT, SIGHUP, SIGQUIT and
// the lost display) run the clean-up a confirmed exit runs: every started program's tree is
// killed, then the program ends with its own status.
//
// A signal only writes its number into a pipe; a thread of its own, which does nothing else,
// reads it and does the work: the trees are killed before anything talks to the display, so a
// window thread waiting on a display that does not answer (a stopped X server, a dead remote
// link) cannot hold it up. Should that thread be impossible to make, the window thread watches
// the pipe in every Qt loop it runs instead. Nothing can keep the program from ending: a second
// signal of the same kind finds its default action again, and an alarm set with the first ends
// it a while later (the guard then ends the started programs' sessions).
//
// The display: when Qt's X11 connection breaks, Qt reports it and calls exit(1) on the window
// thread (Wayland's plugin does the same). The report, passed on by the message handler, and
// failing that the exit, which runs this file's handler and tells the broken connection from a
// normal end, kill the trees and end with the lost display's own status instead.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QSocketNotifier>

#include <atomic>

#include "cpstderr.h"
#include "pmending.h"
#include "qtdriver.h"

namespace {

int afdSignal[2] = {-1, -1};
xcb_connection_t* pxcbWatched = nullptr;  // the display connection Qt uses, on X11
std::atomic<bool> fEnding{false};         // one way out at a time: the first that comes

const int aiSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Longer than the tree kill's own bounded waits.
constexpr unsigned kSecondsToEnd = 15;

void OnSignal(int iSig) {
    int iErrno = errno;
    unsigned char b = static_cast<unsigned char>(iSig);
    (void)!write(afdSignal[1], &b, 1);
    // Should the window thread never get to it, the alarm's default action ends the program.
    alarm(kSecondsToEnd);
    errno = iErrno;
}

void Say(const char* pszWhat) {
    char sz[200];
    int cch =
        snprintf(sz, sizeof sz, "%s: %s; the programs it started were ended\n", program_invocation_short_name, pszWhat);
    if (cch > 0)
        CpWriteOriginalStdErr(sz, static_cast<size_t>(cch) < sizeof sz ? static_cast<size_t>(cch) : sizeof sz - 1);
}

// The clean-up of one way out, on whichever thread saw it first. A thread that comes second
// (the Wayland plugin reports a broken connection on its event thread and its window thread
// alike, then ends the program with status 1 itself) waits here for the first to end it.
[[noreturn]] void EndWith(int iStatus, const char* pszSay) {
    if (fEnding.exchange(true))
        for (;;) pause();
    PmEndingFromOutside();
    if (pszSay) Say(pszSay);
    _exit(iStatus);
}

void OnSignalPipe() {
    unsigned char b = 0;
    if (read(afdSignal[0], &b, 1) != 1 || fEnding.load()) return;
    EndWith(128 + b, nullptr);
}

// The signal thread: it waits on the pipe and nothing else.
void* WatchSignals(void*) {
    for (;;) {
        unsigned char b = 0;
        ssize_t cb = read(afdSignal[0], &b, 1);
        if (cb == 1 && !fEnding.load()) EndWith(128 + b, nullptr);
        if (cb == 0 || (cb < 0 && errno != EINTR)) return nullptr;
    }
}

bool StartSignalThread() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    // The signals themselves go to the other threads: this one only ever waits on the pipe.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t tid;
    bool fStarted = pthread_create(&tid, &attr, WatchSignals, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    return fStarted;
}

// The application is going (a normal end): its connection goes with it.
void ForgetConnection() { pxcbWatched = nullptr; }

// Whatever Qt said before (the message may not have been seen), an exit with the X11
// connection broken is the lost display.
void OnExit() {
    if (fEnding.load() || pxcbWatched == nullptr || !xcb_connection_has_error(pxcbWatched)) return;
    EndWith(QT_STATUS_DISPLAYLOST, "the connection to the display was lost");
}

}  // namespace

void QtMessageSeen(const QString& strMessage) {
    // Qt goes on after a thread it could not make, and may then wait for ever on work given to
    // that thread (the raster engine's parallel fills do): a fatal error, as out of memory is.
    if (strMessage.startsWith(QLatin1String("QThread::start: Thread creation error")))
        EndWith(CP_STATUS_FATAL, "cannot go on without the thread");
    // Qt ends the program right after these.
    if (strMessage.startsWith(QLatin1String("The X11 connection broke")) ||
        strMessage.startsWith(QLatin1String("The Wayland connection broke")))
        EndWith(QT_STATUS_DISPLAYLOST, "the connection to the display was lost");
}

void QtWatchWaysOut() {
    if (afdSignal[0] >= 0) return;
    if (pipe2(afdSignal, O_CLOEXEC) != 0) {
        afdSignal[0] = afdSignal[1] = -1;
        return;
    }
    // The handler never waits on a full pipe.
    fcntl(afdSignal[1], F_SETFL, O_NONBLOCK);
    if (!StartSignalThread()) {
        fcntl(afdSignal[0], F_SETFL, O_NONBLOCK);
        auto* pNotifier = new QSocketNotifier(afdSignal[0], QSocketNotifier::Read, qApp);
        QObject::connect(pNotifier, &QSocketNotifier::activated, pNotifier, [] { OnSignalPipe(); });
    }
    for (int iSig : aiSignals) {
        struct sigaction sa;
        // A signal ignored when the program was started (nohup, a background job of a shell
        // without job control) stays ignored: whoever started it asked for that.
        if (sigaction(iSig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) continue;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnSignal;
        sa.sa_flags = SA_RESTART | SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        sigaction(iSig, &sa, nullptr);
    }
    if (auto* pX11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) pxcbWatched = pX11->connection();
    qAddPostRoutine(ForgetConnection);
    atexit(OnExit);
}
