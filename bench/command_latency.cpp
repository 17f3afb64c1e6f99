// SPDX-License-Identifier: MIT
// command_latency.cpp: how long a command line takes from WriteInterpCommand to the command
// pipe, beside a bare hand-off between the same two threads, in one run.
//
// The interpreter is a stand-in that never reads its standard input (tclsh reading it would
// take the lines first), so the benchmark reads the pipe itself. Between lines it waits long
// enough for the command writer to go back to sleep: each line then pays the writer's wake-up,
// as a typed line does. The baseline is a thread woken through a condition variable that writes
// the line into a pipe: the least a writer thread of any design costs. Figures are medians and
// 99th percentiles in microseconds; the ratio link/baseline is what to compare between builds.
//
//   command_latency [lines]

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os2.h"
#include "thInterp.h"

namespace {

using Clock = std::chrono::steady_clock;
const char szLine[] = "set x 1\n";
constexpr auto kIdle = std::chrono::microseconds(500);

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
    double median, p99;
};

Figures Summary(std::vector<double> a) {
    std::sort(a.begin(), a.end());
    return {a[a.size() / 2], a[a.size() * 99 / 100]};
}

bool ReadLine(int fd) {
    char ach[sizeof szLine];
    size_t cb = 0;
    while (cb < sizeof szLine - 1) {
        ssize_t n = read(fd, ach + cb, sizeof szLine - 1 - cb);
        if (n <= 0) return false;
        cb += (size_t)n;
    }
    return true;
}

// Through the link: CreateInterp with the stand-in, WriteInterpCommand on this (the window)
// thread, the line read back from the pipe's read end.
bool RunLink(int cLines, std::vector<double>& a) {
    HAB hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "LatencyView", WinDefWindowProc, 0, 0);
    HWND hwndView =
        WinCreateWindow(HWND_OBJECT, "LatencyView", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
    int fdIn = dup(0), fdOut = dup(1), fdErr = dup(2);
    SetUpPipes();
    BOOL fStarted = CreateInterp(hwndView, fdsOut[0]);
    dup2(fdIn, 0);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    if (!fStarted) return false;
    bool ok = true;
    for (int i = 0; i < cLines && ok; i++) {
        std::this_thread::sleep_for(kIdle);
        auto t0 = Clock::now();
        ok = WriteInterpCommand(fdsCmd[1], szLine, sizeof szLine - 1) && ReadLine(fdsCmd[0]);
        a.push_back(Micros(Clock::now() - t0));
    }
    DestroyInterp();
    return ok;
}

// The baseline: a thread that sleeps on a condition variable until a line is handed to it,
// then writes it into a pipe.
bool RunHandOff(int cLines, std::vector<double>& a) {
    int afd[2];
    if (pipe(afd) != 0) return false;
    std::mutex mtx;
    std::condition_variable cv;
    int cQueued = 0, cDone = 0;
    bool fStop = false;
    std::thread writer([&] {
        std::unique_lock<std::mutex> lock(mtx);
        for (;;) {
            cv.wait(lock, [&] { return fStop || cQueued > cDone; });
            if (fStop) return;
            cDone++;
            lock.unlock();
            (void)!write(afd[1], szLine, sizeof szLine - 1);
            lock.lock();
        }
    });
    bool ok = true;
    for (int i = 0; i < cLines && ok; i++) {
        std::this_thread::sleep_for(kIdle);
        auto t0 = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mtx);
            cQueued++;
        }
        cv.notify_one();
        ok = ReadLine(afd[0]);
        a.push_back(Micros(Clock::now() - t0));
    }
    {
        std::lock_guard<std::mutex> lock(mtx);
        fStop = true;
    }
    cv.notify_one();
    writer.join();
    close(afd[0]);
    close(afd[1]);
    return ok;
}

// A directory holding a `tclsh` that sleeps without reading, put first on PATH.
bool UseStandIn(std::string& strDir) {
    char szDir[] = "/tmp/command_latency.XXXXXX";
    if (!mkdtemp(szDir)) return false;
    strDir = szDir;
    std::string strProg = strDir + "/tclsh";
    FILE* f = fopen(strProg.c_str(), "w");
    if (!f) return false;
    fputs("#!/bin/sh\nexec sleep 3600\n", f);
    fclose(f);
    chmod(strProg.c_str(), 0755);
    const char* pszPath = getenv("PATH");
    setenv("PATH", (strDir + ":" + (pszPath ? pszPath : "/usr/bin:/bin")).c_str(), 1);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int cLines = argc > 1 ? atoi(argv[1]) : 2000;
    if (cLines < 100) cLines = 100;
    std::string strDir;
    if (!UseStandIn(strDir)) {
        fprintf(stderr, "command_latency: cannot make the stand-in interpreter\n");
        return 1;
    }
    std::vector<double> aLink, aBase;
    bool ok = RunHandOff(cLines, aBase) && RunLink(cLines, aLink);
    unlink((strDir + "/tclsh").c_str());
    rmdir(strDir.c_str());
    if (!ok || aLink.empty() || aBase.empty()) {
        fprintf(stderr, "command_latency: a line did not arrive\n");
        return 1;
    }
    Figures link = Summary(aLink), base = Summary(aBase);
    printf("command line to the pipe, %d lines, %lld us idle before each (microseconds)\n", cLines,
           (long long)kIdle.count());
    printf("  %-34s median %7.1f   p99 %7.1f\n", "hand-off (condition variable)", base.median, base.p99);
    printf("  %-34s median %7.1f   p99 %7.1f\n", "link (WriteInterpCommand)", link.median, link.p99);
    printf("  link/hand-off: median %.2fx   p99 %.2fx\n", link.median / base.median, link.p99 / base.p99);
    return 0;
}
