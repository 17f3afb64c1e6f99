// cpthread.cpp: runtime threads with small ids, and ending a thread wherever it waits.
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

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

// Set, under gLock, once a DosKillThread owns the join. The thread reads it without the
// lock first: a thread cancelled inside some blocking calls has ThreadSanitizer ignoring
// its later locking, and an atomic stays visible to it.
struct EndingFlag {
    std::atomic<bool> ending{false};
};

struct ThreadRecord {
    pthread_t thread;
    std::shared_ptr<EndingFlag> flag;
};

// Ids count up from 2 (1 is the process's first thread) and are not handed out again
// until the counter wraps, so a stale id does not name a newer thread.
// The tables are never destroyed: a detached thread may still be on its way out while
// the process runs its exit handlers.
std::mutex gLock;
std::condition_variable& gGone = *new std::condition_variable;  // a killed thread was joined
std::map<TID, ThreadRecord>& gThreads = *new std::map<TID, ThreadRecord>;
TID gNextTid = 2;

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

// On the thread's way out, by return or by cancellation: a thread nobody is killing
// detaches itself so it leaves nothing behind, and its id becomes unknown at once.
class ExitBookkeeping {
public:
    ExitBookkeeping(TID tid, std::shared_ptr<EndingFlag> flag) : tid_(tid), flag_(std::move(flag)) {}
    ~ExitBookkeeping() {
        if (flag_->ending.load()) return;  // the killer joins and forgets the id
        std::lock_guard<std::mutex> lock(gLock);
        if (flag_->ending.load()) return;
        gThreads.erase(tid_);
        pthread_detach(pthread_self());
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

size_t StackSizeFor(unsigned requested) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = requested;
    if (size < static_cast<size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
    if (size < kStackFloor) size = kStackFloor;
    return (size + page - 1) / page * page;
}

}  // namespace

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
    std::lock_guard<std::mutex> lock(gLock);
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
    if (it == gThreads.end()) return ERROR_INVALID_THREADID;
    if (pthread_equal(it->second.thread, pthread_self())) return ERROR_BUSY;
    if (it->second.flag->ending.load()) {
        // Another thread is killing it: this one returns once that kill is done.
        gGone.wait(lock, [tid] { return gThreads.find(tid) == gThreads.end(); });
        return ERROR_INVALID_THREADID;
    }
    it->second.flag->ending.store(true);
    pthread_t thread = it->second.thread;
    lock.unlock();

    // The kill runs to its end even if the caller is cancelled meanwhile: a half-done
    // kill would leave a thread nobody joins.
    int oldState;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldState);
    pthread_cancel(thread);
    pthread_join(thread, nullptr);
    pthread_setcancelstate(oldState, nullptr);

    lock.lock();
    gThreads.erase(tid);
    gGone.notify_all();
    return NO_ERROR;
}
