// SPDX-License-Identifier: MIT
// sendmsg_qt.cpp: a cross-thread WinSendMsg round trip to a window thread that waits in
// Qt's event loop (the Qt driver), idle and during a flood of appends to an output view
// repainting on that thread; beside a condition-variable ping-pong and a Qt queued call
// measured in the same run; prints ratios.
//
//   sendmsg_qt [round trips]   (default 20000; offscreen platform unless one is set)
#include <QApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qtdriver.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr ULONG WM_PING = WM_USER + 1;
constexpr ULONG WM_STOP = WM_USER + 2;

struct Figures {
    double median, p90, mean;  // microseconds per round trip
};

Figures Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    return {v[v.size() / 2], v[v.size() * 9 / 10], sum / double(v.size())};
}

// The baseline: two threads handing a turn back and forth through a condition variable.
Figures CondVarPingPong(int n) {
    std::mutex mu;
    std::condition_variable cv;
    int turn = 0;  // 1: the other thread's move, 2: back
    bool fStop = false;
    std::thread echo([&] {
        std::unique_lock<std::mutex> l(mu);
        for (;;) {
            cv.wait(l, [&] { return turn == 1 || fStop; });
            if (fStop) return;
            turn = 2;
            cv.notify_all();
        }
    });
    std::vector<double> v;
    v.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        std::unique_lock<std::mutex> l(mu);
        turn = 1;
        cv.notify_all();
        cv.wait(l, [&] { return turn == 2; });
        turn = 0;
        l.unlock();
        v.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    {
        std::lock_guard<std::mutex> l(mu);
        fStop = true;
    }
    cv.notify_all();
    echo.join();
    return Summarise(std::move(v));
}

MRESULT EXPENTRY EchoProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_PING) return MRFROMLONG(LONGFROMMP(mp1) + 1);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// A PM thread timing n sends to hwnd; ends the window thread's loop with WM_STOP.
void TimeSends(HWND hwnd, int n, std::vector<double>* pv, std::atomic<bool>* pfOk) {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    pv->reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        MRESULT r = WinSendMsg(hwnd, WM_PING, MPFROMLONG(i), MPVOID);
        pv->push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (LONGFROMMR(r) != i + 1) *pfOk = false;
    }
    WinPostMsg(hwnd, WM_STOP, MPVOID, MPVOID);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

// The previous way across: a Qt queued call to the window thread, answered through a
// condition variable; timed from a plain thread.
void TimeQueuedCalls(int n, std::vector<double>* pv, HWND hwndStop) {
    std::mutex mu;
    std::condition_variable cv;
    pv->reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        bool fDone = false;
        auto t0 = Clock::now();
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                std::lock_guard<std::mutex> l(mu);
                fDone = true;
                cv.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return fDone; });
        pv->push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    WinPostMsg(hwndStop, WM_STOP, MPVOID, MPVOID);
}

// The output pump's pattern: one send per chunk of up to 999 bytes, without pause.
void Flood(HWND hwndMle, HWND hwndStop, std::atomic<bool>* pfStop, std::atomic<long>* pcChunks) {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    std::string chunk;
    for (int i = 0; chunk.size() + 48 < 999; ++i) chunk += "line " + std::to_string(i) + " the quick brown fox jumps\n";
    while (!pfStop->load()) {
        WinSendMsg(hwndMle, MLM_APPEND, MPFROMP(chunk.c_str()), MPVOID);
        ++*pcChunks;
    }
    WinPostMsg(hwndStop, WM_STOP, MPVOID, MPVOID);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

// The window thread's message loop until WM_STOP.
void RunLoop(HAB hab) {
    QMSG q;
    while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) {
        if (q.msg == WM_STOP) return;
        WinDispatchMsg(hab, &q);
    }
}

Figures MeasureSends(HAB hab, HWND hwnd, int n, bool* pfOk) {
    std::vector<double> v;
    std::atomic<bool> fOk{true};
    std::thread t(TimeSends, hwnd, n, &v, &fOk);
    RunLoop(hab);
    t.join();
    *pfOk = *pfOk && fOk;
    return Summarise(std::move(v));
}

Figures MeasureQueued(HAB hab, HWND hwnd, int n) {
    std::vector<double> v;
    std::thread t(TimeQueuedCalls, n, &v, hwnd);
    RunLoop(hab);
    t.join();
    return Summarise(std::move(v));
}

Figures MedianRound(std::vector<Figures> v) {
    std::sort(v.begin(), v.end(), [](const Figures& a, const Figures& b) { return a.median < b.median; });
    return v[v.size() / 2];
}

void Row(const char* what, const Figures& f, const Figures& base) {
    printf("%-44s %8.1f %8.1f %8.1f   %5.2fx\n", what, f.median, f.p90, f.mean, f.median / base.median);
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? atoi(argv[1]) : 20000;
    if (n < 100) n = 100;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    if (!hab || !hmq || !qApp) {
        fprintf(stderr, "sendmsg_qt: no window thread (no display?)\n");
        return 1;
    }
    WinRegisterClass(hab, "bench.echo", EchoProc, 0, 0);
    HWND hwndEcho =
        WinCreateWindow(HWND_OBJECT, "bench.echo", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);

    // The console's window: a frame with the output view, shown, so appends repaint it.
    ULONG fl = FCF_TITLEBAR;
    HWND hwndFrame = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, nullptr, "bench", 0, NULLHANDLE, 0, nullptr);
    WinSetWindowPos(hwndFrame, HWND_TOP, 0, 0, 800, 600, SWP_SIZE | SWP_MOVE | SWP_SHOW);
    HWND hwndMle =
        WinCreateWindow(hwndFrame, WC_MLE, "", WS_VISIBLE | MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL | MLS_READONLY, 3,
                        20, 794, 556, hwndFrame, HWND_TOP, 1, nullptr, nullptr);
    if (!hwndEcho || !hwndFrame || !hwndMle) {
        fprintf(stderr, "sendmsg_qt: windows not created\n");
        return 1;
    }

    bool fOk = true;
    // Warm up both paths once.
    CondVarPingPong(n / 10);
    MeasureSends(hab, hwndEcho, n / 10, &fOk);

    // Each figure is measured in several rounds, interleaved with the others, and the
    // round with the median result is kept: the machine is shared and its load drifts.
    constexpr int kRounds = 5;
    std::vector<Figures> cvIdleR, sendIdleR, queuedIdleR, cvFloodR, sendFloodR, queuedFloodR;
    for (int r = 0; r < kRounds; ++r) {
        cvIdleR.push_back(CondVarPingPong(n / kRounds));
        sendIdleR.push_back(MeasureSends(hab, hwndEcho, n / kRounds, &fOk));
        queuedIdleR.push_back(MeasureQueued(hab, hwndEcho, n / kRounds / 4));
    }

    std::atomic<bool> fStop{false};
    std::atomic<long> cChunks{0};
    std::thread flood(Flood, hwndMle, hwndEcho, &fStop, &cChunks);
    while (cChunks.load() < 200) {  // the flood is running
        QMSG q;
        WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_NOREMOVE);
        PmProcessSent();
        QCoreApplication::processEvents();
    }
    // The flood alone for a second: the window thread's rate of appends.
    long cAlone0 = cChunks.load();
    auto tAlone0 = Clock::now();
    std::thread timer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        WinPostMsg(hwndEcho, WM_STOP, MPVOID, MPVOID);
    });
    RunLoop(hab);
    timer.join();
    double rateAlone = double(cChunks.load() - cAlone0) / std::chrono::duration<double>(Clock::now() - tAlone0).count();
    // The flood's sends are served by the window thread as it waits in the timed loops below.
    long cChunks0 = cChunks.load();
    auto tFlood0 = Clock::now();
    for (int r = 0; r < kRounds; ++r) {
        sendFloodR.push_back(MeasureSends(hab, hwndEcho, n / 2 / kRounds, &fOk));
        queuedFloodR.push_back(MeasureQueued(hab, hwndEcho, n / 8 / kRounds));
        // The ping-pong while the window thread keeps serving the flood.
        Figures cv;
        std::thread pingPong([&] {
            cv = CondVarPingPong(n / 2 / kRounds);
            WinPostMsg(hwndEcho, WM_STOP, MPVOID, MPVOID);
        });
        RunLoop(hab);
        pingPong.join();
        cvFloodR.push_back(cv);
    }
    double secFlood = std::chrono::duration<double>(Clock::now() - tFlood0).count();
    long cFloodChunks = cChunks.load() - cChunks0;
    fStop = true;
    RunLoop(hab);  // until the flood's last chunk is in and it says so
    flood.join();
    Figures cvIdle = MedianRound(cvIdleR), sendIdle = MedianRound(sendIdleR), queuedIdle = MedianRound(queuedIdleR);
    Figures cvFlood = MedianRound(cvFloodR), sendFlood = MedianRound(sendFloodR),
            queuedFlood = MedianRound(queuedFloodR);

    printf("cross-thread send round trip, microseconds (%d round trips idle, %d in the flood; median round of 5)\n", n,
           n / 2);
    printf("%-44s %8s %8s %8s   %s\n", "", "median", "p90", "mean", "ratio");
    printf("idle:\n");
    Row("  condition-variable ping-pong (baseline)", cvIdle, cvIdle);
    Row("  WinSendMsg to the Qt window thread", sendIdle, cvIdle);
    Row("  Qt queued call (for reference)", queuedIdle, cvIdle);
    printf("during a flood of appends (%.0f chunks of ~1 kB a second, one send each, view repainting):\n",
           double(cFloodChunks) / secFlood);
    Row("  condition-variable ping-pong (baseline)", cvFlood, cvFlood);
    Row("  WinSendMsg to the Qt window thread", sendFlood, cvFlood);
    Row("  Qt queued call (for reference)", queuedFlood, cvFlood);
    printf("flood alone: %.0f chunks a second (%.1f MB/s)\n", rateAlone, rateAlone * 999 / 1e6);
    printf("target: WinSendMsg at most 2x the ping-pong: idle %s, flood %s\n",
           sendIdle.median <= 2 * cvIdle.median ? "met" : "MISSED",
           sendFlood.median <= 2 * cvFlood.median ? "met" : "MISSED");
    if (!fOk) printf("WRONG REPLIES\n");
    WinDestroyWindow(hwndFrame);
    WinDestroyWindow(hwndEcho);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return fOk ? 0 : 1;
}
