// SPDX-License-Identifier: MIT
// cpthread.cpp: runtime threads with small ids, and ending a thread wherever it waits.
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "cpexit.h"
#include "os2.h"

namespace {

// The smallest stack a thread gets, whatever it asks for. glibc carves the static TLS
// of every loaded library out of the thread's stack, and the platform's own calls
// (sends, message boxes, error texts) run on it, so the system minimum alone leaves
// too little; sanitizers need several times more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStackFloor = 1024 * 1024;
#else
constexpr size_t kStackFloor = 64 * 1024;
#endif

// Set, under gLock, once a DosKillThread or DosWaitThread owns the join. The thread reads it
// without the lock first: a thread cancelled inside some blocking calls has ThreadSanitizer
// ignoring its later locking, and an atomic stays visible to it.
struct EndingFlag {
    std::atomic<bool> ending{false};
};

struct ThreadRecord {
    pthread_t thread;
    std::shared_ptr<EndingFlag> flag;
    // The thread returned by itself and nobody owned its join: it is joined by whoever comes
    // next (DosWaitThread on it, the next _beginthread, the process's exit), and its id is
    // unknown meanwhile.
    bool ended = false;
};

// Ids count up from 2 (1 is the process's first thread) and are not handed out again
// until the counter wraps, so a stale id does not name a newer thread.
// The tables are never destroyed: a detached thread may still be on its way out while
// the process runs its exit handlers.
std::mutex gLock;
std::condition_variable& gGone = *new std::condition_variable;  // a killed thread was joined
std::map<TID, ThreadRecord>& gThreads = *new std::map<TID, ThreadRecord>;
TID gNextTid = 2;
bool gExiting = false;  // under gLock: the process runs its exit handlers

struct StartBlock {
    void (*start)(void*);
    void* arg;
    TID tid;
    std::shared_ptr<EndingFlag> flag;
};

TID AllocateTid() {
    for (;;) {
        TID tid = gNextTid;
        gNextTid = gNextTid >= static_cast<TID>(INT_MAX) ? 2 : gNextTid + 1;
        if (gThreads.find(tid) == gThreads.end()) return tid;
    }
}

// On the thread's way out, by return or by cancellation: a thread nobody is killing or
// waiting for is marked ended, so its id becomes unknown at once; it stays joinable, so that a
// DosWaitThread coming after it returned still returns only once it is gone.
class ExitBookkeeping {
public:
    ExitBookkeeping(TID tid, std::shared_ptr<EndingFlag> flag) : tid_(tid), flag_(std::move(flag)) {}
    ~ExitBookkeeping() {
        if (flag_->ending.load()) return;  // the killer or waiter joins and forgets the id
        std::lock_guard<std::mutex> lock(gLock);
        if (flag_->ending.load()) return;
        auto it = gThreads.find(tid_);
        if (gExiting) {
            // Nobody joins any more: it leaves nothing behind by itself.
            if (it != gThreads.end()) gThreads.erase(it);
            pthread_detach(pthread_self());
        } else if (it != gThreads.end()) {
            it->second.ended = true;
        }
    }
    ExitBookkeeping(const ExitBookkeeping&) = delete;
    ExitBookkeeping& operator=(const ExitBookkeeping&) = delete;

private:
    TID tid_;
    std::shared_ptr<EndingFlag> flag_;
};

void* ThreadMain(void* p) {
    StartBlock block = std::move(*static_cast<StartBlock*>(p));
    delete static_cast<StartBlock*>(p);
    ExitBookkeeping bookkeeping(block.tid, std::move(block.flag));
    block.start(block.arg);
    return nullptr;
}

// Joins the threads that ended by themselves; gLock held by the caller through lock, which is
// let go for the joins (they are past their bookkeeping, so they need no lock to finish).
void JoinEnded(std::unique_lock<std::mutex>& lock) {
    std::vector<pthread_t> ended;
    for (auto it = gThreads.begin(); it != gThreads.end();) {
        if (it->second.ended) {
            ended.push_back(it->second.thread);
            it = gThreads.erase(it);
        } else {
            ++it;
        }
    }
    if (ended.empty()) return;
    lock.unlock();
    for (pthread_t t : ended) pthread_join(t, nullptr);
    lock.lock();
}

void JoinEndedAtExit() { CpJoinEndedThreads(); }

// Owns the join of a thread whose record is locked and not ending: returns once it is gone,
// its id forgotten. Not cancellable: a join left half-done would leave a thread nobody joins.
void JoinAndForget(std::unique_lock<std::mutex>& lock, std::map<TID, ThreadRecord>::iterator it, bool fCancel) {
    TID tid = it->first;
    it->second.flag->ending.store(true);
    pthread_t thread = it->second.thread;
    lock.unlock();
    int oldState;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldState);
    if (fCancel) pthread_cancel(thread);
    pthread_join(thread, nullptr);
    pthread_setcancelstate(oldState, nullptr);
    lock.lock();
    gThreads.erase(tid);
    gGone.notify_all();
}

size_t StackSizeFor(unsigned requested) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = requested;
    if (size < static_cast<size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
    if (size < kStackFloor) size = kStackFloor;
    return (size + page - 1) / page * page;
}

}  // namespace

// What ended by itself is joined, and whatever ends from now on detaches itself, so the
// process leaves no finished thread unjoined whether it exits or ends with _exit.
void CpJoinEndedThreads(void) {
    std::unique_lock<std::mutex> lock(gLock);
    gExiting = true;
    JoinEnded(lock);
}

// The stack pointer is ignored: the runtime always supplies the stack. Threads use
// deferred cancellation, the default, so DosKillThread ends them at cancellation points.
int _beginthread(void (*start)(void*), void* stack, unsigned stack_size, void* arg) {
    (void)stack;
    if (start == nullptr) return -1;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    if (pthread_attr_setstacksize(&attr, StackSizeFor(stack_size)) != 0) {
        pthread_attr_destroy(&attr);
        return -1;
    }

    // The table stays locked until the record holds the new thread's handle, so the
    // thread's own exit bookkeeping cannot run before it.
    static std::once_flag atExit;
    std::call_once(atExit, [] { atexit(JoinEndedAtExit); });
    std::unique_lock<std::mutex> lock(gLock);
    JoinEnded(lock);
    TID tid = AllocateTid();
    auto flag = std::make_shared<EndingFlag>();
    auto* block = new StartBlock{start, arg, tid, flag};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, ThreadMain, block);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete block;
        return -1;
    }
    gThreads[tid] = ThreadRecord{thread, std::move(flag)};
    return static_cast<int>(tid);
}

// Ends the thread and returns once it is gone (cancel, then join).
//
// The thread ends at its next cancellation point: a blocking read or write, poll,
// a condition wait (a cross-thread send, a message box's answer), DosWaitEventSem,
// DosWaitChild. Every wait a killable thread can block in must be one of these;
// a wait that is not (a spin, a std::mutex lock, a sigwait with cancellation
// disabled) makes this call wait for ever.
//
// glibc unwinds a cancelled thread's C++ stack with abi::__forced_unwind, so
// destructors on the way run: that is how a pending send is withdrawn, a wait's
// bookkeeping undone and a lock released. Nothing on that path may be noexcept
// (the unwind would call std::terminate), and a catch(...) on it must rethrow.
APIRET DosKillThread(TID tid) {
    std::unique_lock<std::mutex> lock(gLock);
    auto it = gThreads.find(tid);
    if (it == gThreads.end() || it->second.ended) return ERROR_INVALID_THREADID;
    if (pthread_equal(it->second.thread, pthread_self())) return ERROR_BUSY;
    if (it->second.flag->ending.load()) {
        // Another thread is killing or waiting for it: this one returns once it is gone.
        gGone.wait(lock, [tid] { return gThreads.find(tid) == gThreads.end(); });
        return ERROR_INVALID_THREADID;
    }
    JoinAndForget(lock, it, true);
    return NO_ERROR;
}

// Waits for the thread to end by itself and returns once it is gone. It is how a thread that
// was told to end (a flag and a wake) is joined; one that already returned is joined at once.
APIRET DosWaitThread(PTID ptid, ULONG option) {
    if (ptid == nullptr || option != DCWW_WAIT) return ERROR_INVALID_PARAMETER;
    TID tid = *ptid;
    std::unique_lock<std::mutex> lock(gLock);
    auto it = gThreads.find(tid);
    if (it == gThreads.end()) return ERROR_INVALID_THREADID;
    if (pthread_equal(it->second.thread, pthread_self())) return ERROR_BUSY;
    if (it->second.flag->ending.load()) {
        gGone.wait(lock, [tid] { return gThreads.find(tid) == gThreads.end(); });
        return NO_ERROR;
    }
    JoinAndForget(lock, it, false);
    return NO_ERROR;
}
