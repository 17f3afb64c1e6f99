// SPDX-License-Identifier: MIT
// flood.cpp: the real tclsh printing a million lines through the interpreter link into the output
// view, beside the same script writing into /dev/null and into a pipe read by cat, in one run.
//
// The /dev/null time is the interpreter's own rate and so our limit; the figure that counts is
// link/null (target: at most 1.15). "lazy pipe" is the same script into a pipe as roomy as the
// link's, drained now and then in large reads: about the least that writing into a pipe costs
// the interpreter, whoever reads it. Each setting runs --runs times (default 3); the medians are
// printed. The script is fed on the interpreter's standard input in every setting, as the console
// feeds it. tclsh's standard output is line-buffered whatever it is connected to (a pipe, a file,
// /dev/null), so every setting makes one write per line; --full adds a second set of rows with
// `fconfigure stdout -buffering full`, the same in every setting, to show what batching does.
//
// --view=record (the default) appends into a recording window, which costs next to nothing, so the
// figure is the link's own. --view=mle appends into the platform's WC_MLE output view in a shown
// frame, as the console does: that needs the build linked with the display driver (flood_qt),
// and runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
//   flood [--runs=N] [--full] [--view=record|mle]

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os2.h"
#include "thInterp.h"

extern char** environ;

namespace {

const char* const pszLoop =
    "for {set i 0} {$i < 1000000} {incr i} {puts \"line $i: the quick brown fox jumps over it\"}";
const char* const pszFull = "fconfigure stdout -buffering full";

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- the recording view

std::vector<char> abText;
std::atomic<long> cbText{0};

MRESULT EXPENTRY RecordProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case MLM_QUERYTEXTLENGTH:
        return MRFROMLONG(cbText.load(std::memory_order_relaxed));
    case MLM_SETSEL:
        return MRFROMLONG(TRUE);  // always the end here: the link appends
    case MLM_INSERT:
    case MLM_APPEND: {
        const char* psz = (const char*)PVOIDFROMMP(mp1);
        size_t cb = strlen(psz);
        long ib = cbText.load(std::memory_order_relaxed);
        if ((size_t)ib + cb > abText.size()) abText.resize(((size_t)ib + cb) * 2);
        memcpy(abText.data() + ib, psz, cb);
        cbText.store(ib + (long)cb, std::memory_order_release);
        if (msg == MLM_APPEND) return MRFROMLONG(cb > 0 && psz[cb - 1] != '\n');
        return MRFROMLONG((long)cb);
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// ---------------------------------------------------------------- the window thread

// Runs a function on the window thread: an object window takes WM_RUNONWINDOW, mp1 the
// function and mp2 its argument.
#define WM_RUNONWINDOW (WM_USER + 7)

MRESULT EXPENTRY RunnerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_RUNONWINDOW) {
        ((void (*)(void*))PVOIDFROMMP(mp1))(PVOIDFROMMP(mp2));
        return (MRESULT)0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

HWND hwndRunner;
HWND hwndFrame;  // --view=mle: the frame that holds the view
HWND hwndView;
bool fMle;

// A fresh, empty view for each run, on the window thread: the recording window emptied, or a
// new WC_MLE in the shown frame (its text would otherwise stay, up to its scrollback limit).
void NewView(void*) {
    if (!fMle) {
        cbText = 0;
        return;
    }
    if (hwndView != NULLHANDLE) WinDestroyWindow(hwndView);
    hwndView =
        WinCreateWindow(hwndFrame, WC_MLE, "", WS_VISIBLE | MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL | MLS_READONLY, 3,
                        20, 794, 556, hwndFrame, HWND_TOP, 1, nullptr, nullptr);
}

// The runner and the first view, on the calling thread (the window thread).
BOOL CreateWindows(HAB hab) {
    WinRegisterClass(hab, "FloodRunner", RunnerProc, 0, 0);
    hwndRunner =
        WinCreateWindow(HWND_OBJECT, "FloodRunner", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
    if (fMle) {
        ULONG fl = FCF_TITLEBAR;
        hwndFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, nullptr, "flood", 0, NULLHANDLE, 0, nullptr);
        if (hwndFrame == NULLHANDLE) return FALSE;
        WinSetWindowPos(hwndFrame, HWND_TOP, 0, 0, 800, 600, SWP_SIZE | SWP_MOVE | SWP_SHOW);
        NewView(nullptr);
    } else {
        WinRegisterClass(hab, "FloodRecord", RecordProc, 0, 0);
        abText.resize(64u << 20);
        hwndView =
            WinCreateWindow(HWND_OBJECT, "FloodRecord", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
    }
    return hwndRunner != NULLHANDLE && hwndView != NULLHANDLE;
}

// ---------------------------------------------------------------- the three settings

std::string Script(bool fFull) { return std::string(fFull ? pszFull : "") + (fFull ? "\n" : "") + pszLoop + "\n"; }

pid_t Spawn(const char* const* argv, int fdIn, int fdOut, int fdErr) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fdIn, 0);
    posix_spawn_file_actions_adddup2(&fa, fdOut, 1);
    posix_spawn_file_actions_adddup2(&fa, fdErr, 2);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, (char* const*)argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Starts argv with standard input a pipe holding the script, then closed.
pid_t SpawnWithScript(const char* const* argv, const std::string& strScript, int fdOut, int fdErr) {
    int fdsIn[2];
    if (pipe2(fdsIn, O_CLOEXEC) < 0) return -1;
    pid_t pid = Spawn(argv, fdsIn[0], fdOut, fdErr);
    close(fdsIn[0]);
    (void)!write(fdsIn[1], strScript.data(), strScript.size());  // far less than the pipe holds
    close(fdsIn[1]);
    return pid;
}

const char* const argvTclsh[] = {"tclsh", nullptr};
const char* const argvCat[] = {"cat", nullptr};

double RunNull(bool fFull) {
    int fdNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto t0 = Clock::now();
    pid_t pid = SpawnWithScript(argvTclsh, Script(fFull), fdNull, fdNull);
    waitpid(pid, nullptr, 0);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    close(fdNull);
    return s;
}

double RunCat(bool fFull) {
    int fdNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) return -1;
    auto t0 = Clock::now();
    pid_t pidCat = Spawn(argvCat, fds[0], fdNull, fdNull);
    close(fds[0]);
    pid_t pidTcl = SpawnWithScript(argvTclsh, Script(fFull), fds[1], fds[1]);
    close(fds[1]);
    waitpid(pidTcl, nullptr, 0);
    waitpid(pidCat, nullptr, 0);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    close(fdNull);
    return s;
}

// A pipe as roomy as the link's, drained every 10 ms by a thread that reads up to 1 MiB at a time
// and keeps nothing: the interpreter then never waits for room and never has to wake the reader,
// so this is about the least that writing into a pipe costs it.
double RunPipe(bool fFull) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) return -1;
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    auto t0 = Clock::now();
    std::thread thrDrain([fd = fds[0]] {
        static char ab[1 << 20];
        while (read(fd, ab, sizeof ab) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    pid_t pid = SpawnWithScript(argvTclsh, Script(fFull), fds[1], fds[1]);
    close(fds[1]);
    waitpid(pid, nullptr, 0);
    thrDrain.join();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    close(fds[0]);
    return s;
}

void RunOnWindow(void (*pfn)(void*), void* pv) {
    WinSendMsg(hwndRunner, WM_RUNONWINDOW, MPFROMP((void*)pfn), MPFROMP(pv));
}

struct StartCall {
    bool fFull;
    BOOL fStarted;
};

void StartAndSend(void* pv) {
    StartCall* pc = (StartCall*)pv;
    pc->fStarted = CreateInterp(hwndView, fdsOut[0]);
    if (!pc->fStarted) return;
    std::string str;
    if (pc->fFull) {
        str = std::string(pszFull) + "\r\n";
        WriteInterpCommand(fdsCmd[1], str.data(), (ULONG)str.size());
    }
    str = std::string(pszLoop) + "\r\n";
    WriteInterpCommand(fdsCmd[1], str.data(), (ULONG)str.size());
    if (pc->fFull) {
        str = "flush stdout\r\n";
        WriteInterpCommand(fdsCmd[1], str.data(), (ULONG)str.size());
    }
}

void Destroy(void*) { DestroyInterp(); }

// Through the link: the pipes as the console sets them up, CreateInterp and the command lines
// on the window thread, timed until the view holds every byte.
double RunLink(bool fFull, long cbExpected, bool* pfComplete) {
    int fdIn = dup(0), fdOut = dup(1), fdErr = dup(2);
    fflush(stdout);
    RunOnWindow(NewView, nullptr);
    SetUpPipes();
    auto t0 = Clock::now();
    StartCall call{fFull, FALSE};
    RunOnWindow(StartAndSend, &call);
    dup2(fdIn, 0);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    close(fdIn);
    close(fdOut);
    close(fdErr);
    double s = -1;
    *pfComplete = false;
    if (call.fStarted) {
        auto tEnd = t0 + std::chrono::seconds(300);
        while (Clock::now() < tEnd) {
            long cb = LONGFROMMR(WinSendMsg(hwndView, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
            if (cb >= cbExpected) {
                s = std::chrono::duration<double>(Clock::now() - t0).count();
                *pfComplete = cb == cbExpected;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    RunOnWindow(Destroy, nullptr);
    for (int fd : {fdsCmd[0], fdsCmd[1], fdsOut[0], fdsOut[1]}) close(fd);
    return s;
}

std::string Buffering(bool fToNull) {
    // What tclsh's standard output does, asked on standard error.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) return "?";
    int fdNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int fdsOut[2];
    if (pipe2(fdsOut, O_CLOEXEC) < 0) return "?";
    pid_t pid = SpawnWithScript(argvTclsh, "puts stderr [fconfigure stdout -buffering]\n", fToNull ? fdNull : fdsOut[1],
                                fds[1]);
    close(fds[1]);
    close(fdsOut[1]);
    char ach[64] = {0};
    ssize_t n = read(fds[0], ach, sizeof ach - 1);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    close(fdsOut[0]);
    close(fdNull);
    std::string str(ach, n > 0 ? (size_t)n : 0);
    while (!str.empty() && (str.back() == '\n' || str.back() == '\r')) str.pop_back();
    return str;
}

double Median(std::vector<double> a) {
    std::sort(a.begin(), a.end());
    return a.empty() ? -1 : a[a.size() / 2];
}

// The measuring thread: the settings run interleaved, --runs times each; medians and ratios.
int Measure(int cRuns, bool fFullToo) {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);  // this thread sends to the view
    long cbExpected = 0;
    for (int i = 0; i < 1000000; i++)
        cbExpected += (long)snprintf(nullptr, 0, "line %d: the quick brown fox jumps over it\n", i);

    printf("flood: 1000000 lines, %ld bytes, median of %d runs, view: %s\n", cbExpected, cRuns,
           fMle ? "WC_MLE" : "recording window");
    printf("tclsh standard output buffering by default: to a pipe %s, to /dev/null %s\n", Buffering(false).c_str(),
           Buffering(true).c_str());
    printf("%-10s %10s %10s %10s %10s %9s %9s %9s\n", "buffering", "/dev/null", "cat pipe", "lazy pipe", "link+view",
           "cat/null", "lazy/null", "link/null");
    int iExit = 0;
    for (int iFull = 0; iFull <= (fFullToo ? 1 : 0); iFull++) {
        bool fFull = iFull == 1;
        std::vector<double> asNull, asCat, asPipe, asLink;
        bool fAllComplete = true;
        for (int r = 0; r < cRuns; r++) {
            asNull.push_back(RunNull(fFull));
            asCat.push_back(RunCat(fFull));
            asPipe.push_back(RunPipe(fFull));
            bool fComplete = false;
            asLink.push_back(RunLink(fFull, cbExpected, &fComplete));
            fAllComplete &= fComplete;
        }
        double sNull = Median(asNull), sCat = Median(asCat), sPipe = Median(asPipe), sLink = Median(asLink);
        printf("%-10s %9.3fs %9.3fs %9.3fs %9.3fs %8.2fx %8.2fx %8.2fx%s\n", fFull ? "full" : "default", sNull, sCat,
               sPipe, sLink, sCat / sNull, sPipe / sNull, sLink / sNull, fAllComplete ? "" : "  (output incomplete!)");
        if (!fAllComplete) iExit = 1;
    }
    printf("target: link/null <= 1.15 with the default buffering\n");
    fflush(stdout);
    WinPostMsg(hwndRunner, WM_QUIT, MPVOID, MPVOID);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return iExit;
}

}  // namespace

int main(int argc, char** argv) {
    int cRuns = 3;
    bool fFullToo = false;
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--runs=", 7) == 0)
            cRuns = std::max(1, atoi(argv[i] + 7));
        else if (strcmp(argv[i], "--full") == 0)
            fFullToo = true;
        else if (strcmp(argv[i], "--view=mle") == 0)
            fMle = true;
        else if (strcmp(argv[i], "--view=record") == 0)
            fMle = false;
        else {
            fprintf(stderr, "usage: %s [--runs=N] [--full] [--view=record|mle]\n", argv[0]);
            return 2;
        }
    }

    // The main thread is the window thread, as in the console; the measuring runs beside it.
    if (fMle && getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (!hab || !hmq || !CreateWindows(hab)) {
        fprintf(stderr, "flood: the view could not be created%s\n", fMle ? " (is the display driver linked?)" : "");
        return 1;
    }
    int iExit = 0;
    std::thread thrMeasure([&] { iExit = Measure(cRuns, fFullToo); });
    QMSG qmsg;
    while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &qmsg);
    thrMeasure.join();
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return iExit;
}
