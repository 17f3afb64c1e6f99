// SPDX-License-Identifier: MIT
// recorder.h: a recording window class for message tests: every message that reaches a
// recorder window is kept (window, message, parameters, sent or posted, thread), and a
// helper compares the recording with a constant table of expected messages.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "os2.h"
#include "pmdriver.h"

namespace pmtest {

inline constexpr PCSZ kRecorderClass = "test.recorder";

// What a recorder window does after recording a message; null: WinDefWindowProc.
using Behaviour = std::function<MRESULT(HWND, ULONG, MPARAM, MPARAM)>;

struct Rec {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    bool sent;
    std::thread::id thread;
};

// One expected message. win and thread index the arrays given to the check.
enum : int { kSent = 1, kPosted = 2, kParams = 4 };
struct Exp {
    int win;
    ULONG msg;
    int flags;
    int thread = 0;
    uintptr_t mp1 = 0;
    uintptr_t mp2 = 0;
};

// The recording shared by every recorder window of the process.
class Recording {
public:
    void add(const Rec& r) {
        std::lock_guard<std::mutex> l(mu_);
        recs_.push_back(r);
    }
    std::vector<Rec> take() {
        std::lock_guard<std::mutex> l(mu_);
        std::vector<Rec> r;
        r.swap(recs_);
        return r;
    }
    // Only the messages that reached the given window, in order.
    std::vector<Rec> of(HWND hwnd) {
        std::lock_guard<std::mutex> l(mu_);
        std::vector<Rec> r;
        for (const Rec& x : recs_)
            if (x.hwnd == hwnd) r.push_back(x);
        return r;
    }
    void clear() { take(); }

private:
    std::mutex mu_;
    std::vector<Rec> recs_;
};

Recording& recording();

// Registers the recorder class (once per process; any thread).
void registerRecorder();
// Creates a recorder window on the calling thread. The behaviour must outlive the window.
HWND createRecorder(HWND hwndParent = HWND_OBJECT, ULONG id = 0, const Behaviour* behaviour = nullptr,
                    HWND hwndOwner = NULLHANDLE);
// The procedure of the class, for subclass tests.
MRESULT EXPENTRY RecorderProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Compares a recording with an expected table; reports the first mismatch at file:line.
// wins: the windows the table's indexes name; threads: the same for threads (empty: unchecked).
void checkSequence(const char* file, int line, const std::vector<Rec>& got, const Exp* exp, size_t cExp,
                   const std::vector<HWND>& wins, const std::vector<std::thread::id>& threads);

#define EXPECT_SEQUENCE(got, table, ...) \
    ::pmtest::checkSequence(__FILE__, __LINE__, (got), (table), std::size(table), __VA_ARGS__)

// A second PM thread with its own queue, running WinGetMsg/WinDispatchMsg until WM_QUIT.
// beforeQueue runs on it before its queue exists, setup after (to create its windows); then
// the loop runs.
class PmThread {
public:
    explicit PmThread(std::function<void()> setup = {}, std::function<void()> beforeQueue = {});
    ~PmThread();  // quits and joins
    void quit();
    HMQ hmq() const { return hmq_; }
    std::thread::id id() const { return thread_.get_id(); }

private:
    std::thread thread_;
    HMQ hmq_ = NULLHANDLE;
};

// Runs body on a new thread that has an anchor block and a message queue meanwhile.
std::thread startPmThread(std::function<void()> body);

// Polls cond until it holds or a generous timeout passes; true when it held.
bool waitFor(const std::function<bool()>& cond, int timeoutMs = 10000);

// Gives the calling thread an anchor block and a queue for a test, and takes them away after.
class PmFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Dispatches posted messages until WM_QUIT; returns how many were dispatched.
    int runUntilQuit();
    // Keeps a behaviour until the fixture's windows are gone (they go in TearDown, after the
    // test's own locals).
    const Behaviour* keep(Behaviour b) { return &kept_.emplace_back(std::move(b)); }
    HAB hab_ = NULLHANDLE;
    HMQ hmq_ = NULLHANDLE;

private:
    std::deque<Behaviour> kept_;
};

}  // namespace pmtest
