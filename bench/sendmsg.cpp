// SPDX-License-Identifier: MIT
// sendmsg.cpp: the cost of a cross-thread WinSendMsg round trip (what the output pump pays per
// chunk), printed beside a raw condition-variable ping-pong between the same two threads.
//
// The main thread is the receiving window thread: it is the first to call WinInitialize and
// waits in WinGetMsg, so whatever driver the program links decides how it waits (the core's
// condition variable with the null driver; linking platform_qt makes it Qt's event loop).
// A second thread, like the pump, sends and measures.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "os2.h"
#include "pmdriver.h"

namespace {

constexpr ULONG WM_PINGPONG = WM_USER + 1;  // mp1: rounds; the receiver serves a ping-pong
constexpr ULONG WM_ECHO = WM_USER + 2;      // the message the send benchmark sends

using Clock = std::chrono::steady_clock;

// The baseline: two threads hand a turn back and forth under one mutex, each waiting on its
// own condition variable, as a hand-written hand-off would.
struct PingPong {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t toServer = PTHREAD_COND_INITIALIZER;
    pthread_cond_t toClient = PTHREAD_COND_INITIALIZER;
    int turn = 0;  // 0: the client's, 1: the server's
    bool serving = false;

    void serve(long rounds) {
        pthread_mutex_lock(&mu);
        serving = true;
        pthread_cond_signal(&toClient);
        for (long i = 0; i < rounds; ++i) {
            while (turn != 1) pthread_cond_wait(&toServer, &mu);
            turn = 0;
            pthread_cond_signal(&toClient);
        }
        serving = false;
        pthread_mutex_unlock(&mu);
    }
    void awaitServer() {
        pthread_mutex_lock(&mu);
        while (!serving) pthread_cond_wait(&toClient, &mu);
        pthread_mutex_unlock(&mu);
    }
    void roundTrip() {
        pthread_mutex_lock(&mu);
        turn = 1;
        pthread_cond_signal(&toServer);
        while (turn != 0) pthread_cond_wait(&toClient, &mu);
        pthread_mutex_unlock(&mu);
    }
};

PingPong pingPong;

MRESULT EXPENTRY ReceiverProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PINGPONG:
        pingPong.serve(LONGFROMMP(mp1));
        return nullptr;
    case WM_ECHO:
        return mp1;
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

struct Figures {
    std::vector<double> pingPong, send;  // microseconds per round trip, one value per batch
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[(size_t)(p * (v.size() - 1) + 0.5)];
}

void measure(HWND hwnd, HMQ hmqReceiver, int batches, long rounds, Figures* out) {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    for (int i = 0; i < 10; ++i) WinSendMsg(hwnd, WM_ECHO, MPFROMLONG(i), MPVOID);  // warm up
    for (int b = 0; b < batches; ++b) {
        // The two kinds alternate batch by batch, so both see the same machine weather.
        WinPostMsg(hwnd, WM_PINGPONG, MPFROMLONG(rounds), MPVOID);
        pingPong.awaitServer();
        auto t0 = Clock::now();
        for (long i = 0; i < rounds; ++i) pingPong.roundTrip();
        auto t1 = Clock::now();
        for (long i = 0; i < rounds; ++i) {
            if (WinSendMsg(hwnd, WM_ECHO, MPFROMLONG(i + 1), MPVOID) != MPFROMLONG(i + 1)) {
                std::fprintf(stderr, "sendmsg: wrong reply\n");
                std::exit(2);
            }
        }
        auto t2 = Clock::now();
        out->pingPong.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / rounds);
        out->send.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count() / rounds);
    }
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    WinPostQueueMsg(hmqReceiver, WM_QUIT, MPVOID, MPVOID);
}

}  // namespace

int main(int argc, char** argv) {
    int batches = argc > 1 ? std::atoi(argv[1]) : 101;
    long rounds = argc > 2 ? std::atol(argv[2]) : 1000;
    if (batches < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: sendmsg [batches [rounds per batch]]\n");
        return 2;
    }
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "bench.receiver", ReceiverProc, 0, 0);
    HWND hwnd =
        WinCreateWindow(HWND_OBJECT, "bench.receiver", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
    if (!hab || !hmq || !hwnd) {
        std::fprintf(stderr, "sendmsg: no window to send to\n");
        return 1;
    }
    Figures f;
    std::thread sender(measure, hwnd, hmq, batches, rounds, &f);
    QMSG qmsg;
    while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &qmsg);
    sender.join();
    WinDestroyWindow(hwnd);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);

    double pp = percentile(f.pingPong, 0.5), sm = percentile(f.send, 0.5);
    std::printf("sendmsg: cross-thread round trip, receiver waiting in WinGetMsg (driver: %s)\n",
                PmCurrentDriver()->name);
    std::printf("%d batches of %ld round trips; microseconds per round trip\n", batches, rounds);
    std::printf("%-30s %8s %8s %8s\n", "", "median", "p10", "p90");
    std::printf("%-30s %8.2f %8.2f %8.2f\n", "condition-variable ping-pong", pp, percentile(f.pingPong, 0.1),
                percentile(f.pingPong, 0.9));
    std::printf("%-30s %8.2f %8.2f %8.2f\n", "WinSendMsg", sm, percentile(f.send, 0.1), percentile(f.send, 0.9));
    std::printf("ratio WinSendMsg / ping-pong (median): %.2f (target <= 2.00)\n", sm / pp);
    return 0;
}
