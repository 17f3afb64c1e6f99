// SPDX-License-Identifier: MIT
// messages_test.cpp: posted and sent messages: order, threads, nesting, quitting, subclassing,
// destruction while a sender waits, and senders cancelled while they wait.
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <future>

#include "recorder.h"

using namespace pmtest;

namespace {

constexpr ULONG U1 = WM_USER + 1, U2 = WM_USER + 2, U3 = WM_USER + 3, U5 = WM_USER + 5, U6 = WM_USER + 6,
                U7 = WM_USER + 7;

class Messages : public PmFixture {};

TEST_F(Messages, PostedMessagesArriveInOrderAndQuitEndsTheLoop) {
    HWND w0 = createRecorder(), w1 = createRecorder();
    recording().clear();
    WinPostMsg(w0, U1, MPFROMLONG(1), MPVOID);
    WinPostMsg(w1, U2, MPFROMLONG(2), MPVOID);
    WinPostQueueMsg(hmq_, U3, MPFROMLONG(3), MPVOID);  // no window: not dispatched to anyone
    WinPostMsg(w0, U3, MPFROMLONG(4), MPFROMLONG(5));
    WinPostMsg(w1, WM_QUIT, MPVOID, MPVOID);
    WinPostMsg(w1, U1, MPFROMLONG(6), MPVOID);  // behind the quit: still queued afterwards

    EXPECT_EQ(runUntilQuit(), 4);
    static const Exp seq[] = {
        {0, U1, kPosted | kParams, 0, 1, 0},
        {1, U2, kPosted | kParams, 0, 2, 0},
        {0, U3, kPosted | kParams, 0, 4, 5},
    };
    EXPECT_SEQUENCE(recording().take(), seq, (std::vector<HWND>{w0, w1}), {});

    QMSG qmsg;
    ASSERT_TRUE(WinPeekMsg(hab_, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE));
    EXPECT_EQ(qmsg.msg, U1);
    EXPECT_FALSE(WinPeekMsg(hab_, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE));
}

TEST_F(Messages, GetMsgFiltersByWindowAndRange) {
    HWND w0 = createRecorder(), w1 = createRecorder();
    WinPostMsg(w0, U1, MPVOID, MPVOID);
    WinPostMsg(w1, U2, MPVOID, MPVOID);
    WinPostMsg(w0, U3, MPVOID, MPVOID);
    QMSG qmsg;
    ASSERT_TRUE(WinGetMsg(hab_, &qmsg, w1, 0, 0));
    EXPECT_EQ(qmsg.msg, U2);
    ASSERT_TRUE(WinGetMsg(hab_, &qmsg, NULLHANDLE, U3, U3));
    EXPECT_EQ(qmsg.msg, U3);
    EXPECT_FALSE(WinPeekMsg(hab_, &qmsg, NULLHANDLE, U2, U3, PM_NOREMOVE));
    ASSERT_TRUE(WinPeekMsg(hab_, &qmsg, NULLHANDLE, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(qmsg.msg, U1);
    WinPostMsg(w0, WM_QUIT, MPVOID, MPVOID);
    EXPECT_FALSE(WinGetMsg(hab_, &qmsg, w1, 0, 0)) << "the quit must pass a window filter";
    EXPECT_EQ(qmsg.msg, WM_QUIT);
}

TEST_F(Messages, SentMessagesRunBeforeThePostedOnes) {
    HWND w0 = createRecorder();
    recording().clear();
    std::atomic<LONG> result{-1};
    std::thread sender = startPmThread([&] { result = LONGFROMMR(WinSendMsg(w0, U5, MPFROMLONG(7), MPVOID)); });
    // The main queue holds nothing posted yet, so work here means the send is queued.
    ASSERT_TRUE(waitFor([] { return PmHasWork() != FALSE; }));
    WinPostMsg(w0, U1, MPVOID, MPVOID);
    WinPostMsg(w0, U2, MPVOID, MPVOID);
    WinPostMsg(w0, WM_QUIT, MPVOID, MPVOID);
    EXPECT_EQ(runUntilQuit(), 2);
    sender.join();
    EXPECT_EQ(result, 0) << "the recorder's default procedure answers 0";
    static const Exp seq[] = {
        {0, U5, kSent | kParams, 0, 7, 0},
        {0, U1, kPosted},
        {0, U2, kPosted},
    };
    EXPECT_SEQUENCE(recording().take(), seq, {w0}, {std::this_thread::get_id()});
}

TEST_F(Messages, SendToOwnWindowIsADirectCall) {
    static HWND w0;
    const Behaviour* b = keep([](HWND, ULONG msg, MPARAM mp1, MPARAM) -> MRESULT {
        if (msg == U1) return MRFROMLONG(LONGFROMMP(mp1) + 1);
        if (msg == U2) return WinSendMsg(w0, U3, MPVOID, MPVOID);  // sent from inside a posted one
        return nullptr;
    });
    w0 = createRecorder(HWND_OBJECT, 0, b);
    recording().clear();
    WinPostMsg(w0, U2, MPVOID, MPVOID);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(w0, U1, MPFROMLONG(41), MPVOID)), 42);
    WinPostMsg(w0, WM_QUIT, MPVOID, MPVOID);
    runUntilQuit();
    static const Exp seq[] = {
        {0, U1, kSent | kParams, 0, 41, 0},
        {0, U2, kPosted},
        {0, U3, kSent},
    };
    EXPECT_SEQUENCE(recording().take(), seq, {w0}, {std::this_thread::get_id()});
}

TEST_F(Messages, CrossThreadSendRunsOnTheOwnerAndReturnsItsResult) {
    Behaviour twice = [](HWND, ULONG msg, MPARAM mp1, MPARAM) -> MRESULT {
        return msg == U1 ? MRFROMLONG(2 * LONGFROMMP(mp1)) : nullptr;
    };
    HWND wr = NULLHANDLE;
    PmThread r([&] { wr = createRecorder(HWND_OBJECT, 0, &twice); });
    recording().clear();
    for (LONG i = 1; i <= 50; ++i) ASSERT_EQ(LONGFROMMR(WinSendMsg(wr, U1, MPFROMLONG(i), MPVOID)), 2 * i);
    EXPECT_FALSE(PmIsOwnThread(wr));

    // Without a queue a thread cannot send to another thread's window; nothing is delivered.
    MRESULT noQueue = MRFROMLONG(-1);
    std::thread([&] { noQueue = WinSendMsg(wr, U1, MPFROMLONG(5), MPVOID); }).join();
    EXPECT_EQ(noQueue, nullptr);
    EXPECT_EQ(WinSendMsg(NULLHANDLE, U1, MPFROMLONG(5), MPVOID), nullptr);

    std::vector<Rec> got = recording().of(wr);
    ASSERT_EQ(got.size(), 50u);
    for (const Rec& rec : got) {
        EXPECT_TRUE(rec.sent);
        EXPECT_EQ(rec.thread, r.id());
    }
}

TEST_F(Messages, NestedSendsRunWhileTheSenderWaits) {
    // main sends U1 to wb (thread B); B's handler sends U2 back to wa (main), whose handler
    // sends U3 to wb again. Each waiting thread runs what is sent to it meanwhile.
    static HWND wa, wb;
    const Behaviour* ba = keep([](HWND, ULONG msg, MPARAM, MPARAM) -> MRESULT {
        if (msg == U2) return MRFROMLONG(LONGFROMMR(WinSendMsg(wb, U3, MPVOID, MPVOID)) + 100);
        return nullptr;
    });
    Behaviour bb = [](HWND, ULONG msg, MPARAM, MPARAM) -> MRESULT {
        if (msg == U1) return MRFROMLONG(LONGFROMMR(WinSendMsg(wa, U2, MPVOID, MPVOID)) + 1);
        if (msg == U3) return MRFROMLONG(7);
        return nullptr;
    };
    wa = createRecorder(HWND_OBJECT, 0, ba);
    PmThread b([&] { wb = createRecorder(HWND_OBJECT, 0, &bb); });
    recording().clear();
    EXPECT_EQ(LONGFROMMR(WinSendMsg(wb, U1, MPVOID, MPVOID)), 108);
    static const Exp seq[] = {
        {1, U1, kSent, 1},
        {0, U2, kSent, 0},
        {1, U3, kSent, 1},
    };
    EXPECT_SEQUENCE(recording().take(), seq, (std::vector<HWND>{wa, wb}),
                    (std::vector<std::thread::id>{std::this_thread::get_id(), b.id()}));
}

TEST_F(Messages, SubclassChainPassesOnWhatTheNewProcedureGives) {
    static PFNWP oldA, oldB;
    static std::vector<LONG>* seen;
    std::vector<LONG> log;
    seen = &log;
    PFNWP procA = [](HWND h, ULONG m, MPARAM mp1, MPARAM mp2) -> MRESULT {
        if (m == U1) seen->push_back(1000 + LONGFROMMP(mp1));
        return oldA(h, m, m == U1 ? MPFROMLONG(LONGFROMMP(mp1) + 1) : mp1, mp2);
    };
    PFNWP procB = [](HWND h, ULONG m, MPARAM mp1, MPARAM mp2) -> MRESULT {
        if (m == U1) seen->push_back(2000 + LONGFROMMP(mp1));
        if (m == U2) return MRFROMLONG(99);  // handled here: the older procedures never see it
        return oldB(h, m, m == U1 ? MPFROMLONG(LONGFROMMP(mp1) + 1) : mp1, mp2);
    };
    HWND w = createRecorder();
    oldA = WinSubclassWindow(w, procA);
    oldB = WinSubclassWindow(w, procB);
    EXPECT_EQ(oldA, &RecorderProc);
    EXPECT_EQ(oldB, procA);
    EXPECT_EQ(WinQueryWindowPtr(w, QWP_PFNWP), (PVOID)procB);
    recording().clear();
    WinSendMsg(w, U1, MPFROMLONG(10), MPVOID);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(w, U2, MPVOID, MPVOID)), 99);
    WinPostMsg(w, U1, MPFROMLONG(20), MPVOID);
    WinPostMsg(w, WM_QUIT, MPVOID, MPVOID);
    runUntilQuit();
    EXPECT_EQ(log, (std::vector<LONG>{2010, 1011, 2020, 1021}));
    static const Exp seq[] = {
        {0, U1, kSent | kParams, 0, 12, 0},
        {0, U1, kPosted | kParams, 0, 22, 0},
    };
    EXPECT_SEQUENCE(recording().take(), seq, {w}, {});
    EXPECT_EQ(WinSubclassWindow(NULLHANDLE, procA), nullptr);
}

TEST_F(Messages, WindowDestroyedWhileASenderWaitsReleasesItWithZero) {
    Behaviour answer = [](HWND, ULONG msg, MPARAM, MPARAM) -> MRESULT { return msg == U5 ? MRFROMLONG(42) : nullptr; };
    std::promise<void> inHandler;
    HWND w1 = NULLHANDLE, wctl = NULLHANDLE;
    Behaviour control = [&](HWND, ULONG msg, MPARAM, MPARAM) -> MRESULT {
        if (msg != U6) return nullptr;
        inHandler.set_value();
        // Busy here while the send comes in; then the target goes away under it.
        waitFor([] { return PmHasWork() != FALSE; });
        WinDestroyWindow(w1);
        return nullptr;
    };
    PmThread r([&] {
        w1 = createRecorder(HWND_OBJECT, 0, &answer);
        wctl = createRecorder(HWND_OBJECT, 0, &control);
    });
    WinPostMsg(wctl, U6, MPVOID, MPVOID);
    inHandler.get_future().wait();
    MRESULT result = MRFROMLONG(-1);
    startPmThread([&] { result = WinSendMsg(w1, U5, MPVOID, MPVOID); }).join();
    EXPECT_EQ(result, nullptr);
    EXPECT_FALSE(WinIsWindow(NULLHANDLE, w1));
    for (const Rec& rec : recording().of(w1)) EXPECT_NE(rec.msg, U5) << "the released message must not run";
    EXPECT_EQ(WinSendMsg(w1, U5, MPVOID, MPVOID), nullptr);
}

// ---- senders cancelled while they wait (DosKillThread ends threads with pthread_cancel)

struct CancelledSend {
    HWND hwnd;
    ULONG msg;
    std::atomic<bool> unwound{false};
};

// A PM thread that sends and is never expected to get its answer.
void* sendAndWait(void* arg) {
    auto* cs = static_cast<CancelledSend*>(arg);
    struct Mark {  // runs only once the unwinding has left WinSendMsg
        std::atomic<bool>& f;
        ~Mark() { f = true; }
    } mark{cs->unwound};
    HAB hab = WinInitialize(0);
    WinCreateMsgQueue(hab, 0);
    WinSendMsg(cs->hwnd, cs->msg, MPFROMLONG(1), MPVOID);
    ADD_FAILURE() << "the send returned to a cancelled sender";
    return nullptr;
}

TEST_F(Messages, CancelledSenderWhoseMessageIsQueuedLeavesNothingBehind) {
    Behaviour answer = [](HWND, ULONG msg, MPARAM, MPARAM) -> MRESULT { return msg == U5 ? MRFROMLONG(42) : nullptr; };
    std::promise<void> inHandler, queued, cancelled, checked;
    std::shared_future<void> cancelledF = cancelled.get_future().share();
    std::atomic<bool> leftoverWork{true};
    HWND w1 = NULLHANDLE, wctl = NULLHANDLE;
    Behaviour control = [&](HWND, ULONG msg, MPARAM, MPARAM) -> MRESULT {
        if (msg != U6) return nullptr;
        inHandler.set_value();
        waitFor([] { return PmHasWork() != FALSE; });
        queued.set_value();
        cancelledF.wait();
        leftoverWork = PmHasWork() != FALSE;  // the withdrawn message must be gone
        checked.set_value();
        return nullptr;
    };
    PmThread r([&] {
        w1 = createRecorder(HWND_OBJECT, 0, &answer);
        wctl = createRecorder(HWND_OBJECT, 0, &control);
    });
    WinPostMsg(wctl, U6, MPVOID, MPVOID);
    inHandler.get_future().wait();
    CancelledSend cs{w1, U5};
    pthread_t s;
    ASSERT_EQ(pthread_create(&s, nullptr, sendAndWait, &cs), 0);
    queued.get_future().wait();
    pthread_cancel(s);
    pthread_join(s, nullptr);
    EXPECT_TRUE(cs.unwound);
    cancelled.set_value();
    checked.get_future().wait();

    // A later send from another thread still works, and only it reaches the window.
    LONG later = -1;
    startPmThread([&] { later = LONGFROMMR(WinSendMsg(w1, U5, MPFROMLONG(2), MPVOID)); }).join();
    EXPECT_EQ(later, 42);
    EXPECT_FALSE(leftoverWork);
    int deliveries = 0;
    for (const Rec& rec : recording().of(w1))
        if (rec.msg == U5) {
            ++deliveries;
            EXPECT_EQ(LONGFROMMP(rec.mp1), 2);
        }
    EXPECT_EQ(deliveries, 1);
}

TEST_F(Messages, CancelledSenderWaitsForAMessageAlreadyRunning) {
    std::promise<void> running, cancelRequested;
    std::shared_future<void> cancelRequestedF = cancelRequested.get_future().share();
    CancelledSend cs{NULLHANDLE, U7};
    std::atomic<bool> unwoundWhileRunning{false};
    Behaviour slow = [&](HWND, ULONG msg, MPARAM, MPARAM) -> MRESULT {
        if (msg != U7) return nullptr;
        running.set_value();
        cancelRequestedF.wait();
        // The sender has been cancelled; its unwinding must not get past the send while this
        // runs, or the reply below would land in a frame that is gone. Give a faulty core
        // ample time to show it.
        unwoundWhileRunning = waitFor([&] { return cs.unwound.load(); }, 200);
        return MRFROMLONG(9);
    };
    HWND w1 = NULLHANDLE;
    PmThread r([&] { w1 = createRecorder(HWND_OBJECT, 0, &slow); });
    cs.hwnd = w1;
    pthread_t s;
    ASSERT_EQ(pthread_create(&s, nullptr, sendAndWait, &cs), 0);
    running.get_future().wait();
    pthread_cancel(s);
    cancelRequested.set_value();
    pthread_join(s, nullptr);
    EXPECT_FALSE(unwoundWhileRunning);
    EXPECT_TRUE(cs.unwound);
    EXPECT_EQ(WinSendMsg(w1, U1, MPVOID, MPVOID), nullptr);
    EXPECT_TRUE(WinIsWindow(NULLHANDLE, w1));
}

// A PM thread that reports its queue, then sleeps until it is cancelled.
void* queueAndSleep(void* arg) {
    auto* hmq = static_cast<std::atomic<HMQ>*>(arg);
    HAB hab = WinInitialize(0);
    *hmq = WinCreateMsgQueue(hab, 0);
    for (;;) {
        struct timespec ts = {0, 200000};
        nanosleep(&ts, nullptr);
    }
    return nullptr;
}

// Posted to while it sleeps, then cancelled in the sleep: the queue it leaves behind takes
// nothing more. The post locks the queue and holds a reference to it after the sleeper last
// did; the sleeper's own ending frees it, ordered by that lock.
TEST_F(Messages, QueueOfAThreadCancelledInASleepIsRetiredAfterAPost) {
    std::atomic<HMQ> hmq{NULLHANDLE};
    pthread_t s;
    ASSERT_EQ(pthread_create(&s, nullptr, queueAndSleep, &hmq), 0);
    ASSERT_TRUE(waitFor([&] { return hmq.load() != NULLHANDLE; }));
    EXPECT_TRUE(WinPostQueueMsg(hmq, U1, MPVOID, MPVOID));
    pthread_cancel(s);
    pthread_join(s, nullptr);
    EXPECT_FALSE(WinPostQueueMsg(hmq, U1, MPVOID, MPVOID));
}

TEST_F(Messages, QueueOfAnEndedThreadReleasesItsSendersAndRefusesPosts) {
    HWND w = NULLHANDLE;
    {
        PmThread r([&] { w = createRecorder(); });
    }
    // The thread destroyed its queue and with it its windows.
    EXPECT_FALSE(WinIsWindow(NULLHANDLE, w));
    EXPECT_FALSE(WinPostMsg(w, U1, MPVOID, MPVOID));

    // A thread that ends without destroying its queue: its windows stay, but answer nothing.
    std::thread([&] {
        HAB hab = WinInitialize(0);
        WinCreateMsgQueue(hab, 0);
        w = createRecorder();
    }).join();
    EXPECT_TRUE(WinIsWindow(NULLHANDLE, w));
    EXPECT_EQ(WinSendMsg(w, U1, MPVOID, MPVOID), nullptr);
    EXPECT_FALSE(WinPostMsg(w, U1, MPVOID, MPVOID));
}

}  // namespace
