// SPDX-License-Identifier: MIT
// recorder.cpp: the recording window class, the sequence check and the test thread helpers.
#include "recorder.h"

#include "../waitfor.h"

#include <chrono>
#include <future>

namespace pmtest {

Recording& recording() {
    static Recording r;
    return r;
}

MRESULT EXPENTRY RecorderProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    recording().add(Rec{hwnd, msg, mp1, mp2, PmInSendMsg() != FALSE, std::this_thread::get_id()});
    // The behaviour arrives as the control data of WM_CREATE and lives in the window data.
    if (msg == WM_CREATE) WinSetWindowPtr(hwnd, 0, mp1);
    auto b = static_cast<const Behaviour*>(WinQueryWindowPtr(hwnd, 0));
    if (b && *b) return (*b)(hwnd, msg, mp1, mp2);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void registerRecorder() {
    static std::once_flag once;
    std::call_once(once, [] { WinRegisterClass(NULLHANDLE, kRecorderClass, RecorderProc, 0, sizeof(PVOID)); });
}

HWND createRecorder(HWND hwndParent, ULONG id, const Behaviour* behaviour, HWND hwndOwner) {
    registerRecorder();
    return WinCreateWindow(hwndParent, kRecorderClass, "", 0, 0, 0, 0, 0, hwndOwner, HWND_TOP, id,
                           const_cast<Behaviour*>(behaviour), nullptr);
}

void checkSequence(const char* file, int line, const std::vector<Rec>& got, const Exp* exp, size_t cExp,
                   const std::vector<HWND>& wins, const std::vector<std::thread::id>& threads) {
    auto describe = [&](const Rec& r) {
        std::string s = "msg 0x" + ::testing::PrintToString((void*)(uintptr_t)r.msg) + " to hwnd " +
                        std::to_string(r.hwnd) + (r.sent ? " sent" : " posted");
        return s;
    };
    size_t n = std::min(got.size(), cExp);
    for (size_t i = 0; i < n; ++i) {
        const Rec& r = got[i];
        const Exp& e = exp[i];
        std::string where = "message " + std::to_string(i) + " (" + describe(r) + ")";
        if (r.msg != e.msg) {
            ADD_FAILURE_AT(file, line) << where << ": expected msg 0x" << std::hex << e.msg;
            return;
        }
        if (r.hwnd != wins.at(e.win)) {
            ADD_FAILURE_AT(file, line) << where << ": expected window #" << e.win << " (" << wins.at(e.win) << ")";
            return;
        }
        if ((e.flags & kSent) && !r.sent) {
            ADD_FAILURE_AT(file, line) << where << ": expected sent";
            return;
        }
        if ((e.flags & kPosted) && r.sent) {
            ADD_FAILURE_AT(file, line) << where << ": expected posted";
            return;
        }
        if ((e.flags & kParams) && ((uintptr_t)r.mp1 != e.mp1 || (uintptr_t)r.mp2 != e.mp2)) {
            ADD_FAILURE_AT(file, line) << where << ": expected mp1 " << e.mp1 << " mp2 " << e.mp2 << ", got "
                                       << (uintptr_t)r.mp1 << " " << (uintptr_t)r.mp2;
            return;
        }
        if (!threads.empty() && r.thread != threads.at(e.thread)) {
            ADD_FAILURE_AT(file, line) << where << ": expected to run on thread #" << e.thread;
            return;
        }
    }
    if (got.size() != cExp) {
        ADD_FAILURE_AT(file, line) << "expected " << cExp << " messages, got " << got.size()
                                   << (got.size() > cExp ? "; first extra: " + describe(got[cExp]) : "");
    }
}

PmThread::PmThread(std::function<void()> setup, std::function<void()> beforeQueue) {
    std::promise<HMQ> ready;
    std::future<HMQ> f = ready.get_future();
    thread_ = std::thread([setup = std::move(setup), beforeQueue = std::move(beforeQueue), &ready] {
        if (beforeQueue) beforeQueue();
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        if (setup) setup();
        ready.set_value(hmq);
        QMSG qmsg;
        while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &qmsg);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
    hmq_ = f.get();
}

PmThread::~PmThread() { quit(); }

void PmThread::quit() {
    if (!thread_.joinable()) return;
    WinPostQueueMsg(hmq_, WM_QUIT, nullptr, nullptr);
    thread_.join();
}

std::thread startPmThread(std::function<void()> body) {
    return std::thread([body = std::move(body)] {
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        body();
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
}

bool waitFor(const std::function<bool()>& cond, int timeoutMs) {
    return PollUntil(cond, std::chrono::milliseconds(timeoutMs), [] { std::this_thread::yield(); });
}

void PmFixture::SetUp() {
    hab_ = WinInitialize(0);
    ASSERT_NE(hab_, NULLHANDLE);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_NE(hmq_, NULLHANDLE);
    registerRecorder();
    recording().clear();
}

void PmFixture::TearDown() {
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
    recording().clear();
}

int PmFixture::runUntilQuit() {
    QMSG qmsg;
    int n = 0;
    while (WinGetMsg(hab_, &qmsg, NULLHANDLE, 0, 0)) {
        WinDispatchMsg(hab_, &qmsg);
        ++n;
    }
    return n;
}

}  // namespace pmtest
