// SPDX-License-Identifier: MIT
// thread_test.cpp: runtime threads: ids, stack sizes, ending by themselves, told to end and
// joined with DosWaitThread, and DosKillThread ending a thread wherever it waits.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "cpdiag.h"
#include "cptest.h"
#include "os2.h"

namespace {

using cptest::Clock;
using cptest::WaitFor;

// The kernel's id of a thread, to tell whether the thread still exists.
struct KernelThread {
    std::atomic<pid_t> tid{0};
    void Record() { tid = static_cast<pid_t>(syscall(SYS_gettid)); }
    bool Exists() const {
        struct stat st;
        return stat(("/proc/self/task/" + std::to_string(tid.load())).c_str(), &st) == 0;
    }
};

// Thread state shared with the test; the destructor flag shows the stack was unwound.
struct Blocked {
    KernelThread kernel;
    std::atomic<bool> unwound{false};
    std::atomic<bool> returned{false};
    int fdRead = -1;
    HEV hev = NULLHANDLE;
};

struct SetOnUnwind {
    std::atomic<bool>& flag;
    ~SetOnUnwind() { flag = true; }
};

void BlockInRead(void* p) {
    auto* b = static_cast<Blocked*>(p);
    SetOnUnwind guard{b->unwound};
    b->kernel.Record();
    char c;
    (void)!read(b->fdRead, &c, 1);
    b->returned = true;
}

void BlockInSemWait(void* p) {
    auto* b = static_cast<Blocked*>(p);
    SetOnUnwind guard{b->unwound};
    b->kernel.Record();
    DosWaitEventSem(b->hev, SEM_INDEFINITE_WAIT);
    b->returned = true;
}

// /proc/<tid>/stat state 'S': the thread sleeps in the kernel (here: in its blocking call).
bool Sleeping(pid_t tid) {
    FILE* f = fopen(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), "r");
    if (!f) return false;
    char buf[512] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    std::string s(buf, n);
    size_t close = s.rfind(')');
    return close != std::string::npos && close + 2 < s.size() && s[close + 2] == 'S';
}

TEST(Thread, KillEndsAThreadBlockedInRead) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Blocked b;
    b.fdRead = fds[0];
    int tid = _beginthread(BlockInRead, nullptr, 8192, &b);
    ASSERT_GT(tid, 0);
    ASSERT_TRUE(WaitFor([&] { return b.kernel.tid != 0 && Sleeping(b.kernel.tid); }));

    auto t0 = Clock::now();
    EXPECT_EQ(DosKillThread(tid), (APIRET)NO_ERROR);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(b.kernel.Exists());  // gone when the call returns
    EXPECT_TRUE(b.unwound);
    EXPECT_FALSE(b.returned);
    EXPECT_EQ(DosKillThread(tid), (APIRET)ERROR_INVALID_THREADID);  // a second kill is harmless
    close(fds[0]);
    close(fds[1]);
}

TEST(Thread, KillEndsAThreadBlockedInSemWait) {
    Blocked b;
    ASSERT_EQ(DosCreateEventSem(nullptr, &b.hev, 0, FALSE), (APIRET)NO_ERROR);
    int tid = _beginthread(BlockInSemWait, nullptr, 8192, &b);
    ASSERT_GT(tid, 0);
    ASSERT_TRUE(WaitFor([&] { return CpQueryEventSemWaiters(b.hev) == 1; }));

    EXPECT_EQ(DosKillThread(tid), (APIRET)NO_ERROR);
    EXPECT_FALSE(b.kernel.Exists());
    EXPECT_TRUE(b.unwound);
    EXPECT_FALSE(b.returned);
    // The wait was undone on the way out: nobody waits, and the semaphore closes.
    EXPECT_EQ(CpQueryEventSemWaiters(b.hev), 0);
    EXPECT_EQ(DosCloseEventSem(b.hev), (APIRET)NO_ERROR);
}

struct SelfKill {
    std::atomic<int> tid{0};
    std::atomic<APIRET> rc{~0UL};
    KernelThread kernel;
    HEV hevGo = NULLHANDLE;
};

void KillSelfThenReturn(void* p) {
    auto* s = static_cast<SelfKill*>(p);
    s->kernel.Record();
    DosWaitEventSem(s->hevGo, SEM_INDEFINITE_WAIT);  // until the test knows our id
    s->rc = DosKillThread(static_cast<TID>(s->tid.load()));
}

// Killing oneself is refused; a thread that then returns leaves no id behind.
TEST(Thread, SelfKillRefusedAndAnEndedThreadIsUnknown) {
    SelfKill s;
    ASSERT_EQ(DosCreateEventSem(nullptr, &s.hevGo, 0, FALSE), (APIRET)NO_ERROR);
    int tid = _beginthread(KillSelfThenReturn, nullptr, 0, &s);
    ASSERT_GT(tid, 0);
    s.tid = tid;
    ASSERT_EQ(DosPostEventSem(s.hevGo), (APIRET)NO_ERROR);
    ASSERT_TRUE(WaitFor([&] { return s.rc != ~0UL; }));
    EXPECT_EQ(s.rc, (APIRET)ERROR_BUSY);
    ASSERT_TRUE(WaitFor([&] { return s.kernel.tid != 0 && !s.kernel.Exists(); }));
    EXPECT_EQ(DosKillThread(tid), (APIRET)ERROR_INVALID_THREADID);
    EXPECT_EQ(DosCloseEventSem(s.hevGo), (APIRET)NO_ERROR);
}

struct ToldToEnd {
    KernelThread kernel;
    HEV hevWake = NULLHANDLE;
    std::atomic<bool> fStop{false};
    std::atomic<bool> returned{false};
};

// Waits for its wake until the flag says to end, as the program's own threads do.
void RunUntilTold(void* p) {
    auto* t = static_cast<ToldToEnd*>(p);
    t->kernel.Record();
    while (!t->fStop) {
        DosWaitEventSem(t->hevWake, SEM_INDEFINITE_WAIT);
        ULONG cPosts;
        DosResetEventSem(t->hevWake, &cPosts);
    }
    t->returned = true;
}

// A thread told to end (a flag and a wake) is joined: DosWaitThread returns once it is gone,
// also when it had returned before the call, and its id is then unknown.
TEST(Thread, WaitJoinsAThreadToldToEnd) {
    for (bool fReturnedFirst : {false, true}) {
        SCOPED_TRACE(fReturnedFirst ? "returned before the wait" : "still waiting for its wake");
        ToldToEnd t;
        ASSERT_EQ(DosCreateEventSem(nullptr, &t.hevWake, 0, FALSE), (APIRET)NO_ERROR);
        TID tid = static_cast<TID>(_beginthread(RunUntilTold, nullptr, 8192, &t));
        ASSERT_GT(tid, 0u);
        ASSERT_TRUE(WaitFor([&] { return CpQueryEventSemWaiters(t.hevWake) == 1; }));
        t.fStop = true;
        DosPostEventSem(t.hevWake);
        if (fReturnedFirst) {
            ASSERT_TRUE(WaitFor([&] { return !t.kernel.Exists(); }));
        }
        EXPECT_EQ(DosWaitThread(&tid, DCWW_WAIT), (APIRET)NO_ERROR);
        EXPECT_TRUE(t.returned);
        EXPECT_FALSE(t.kernel.Exists());  // gone when the call returns
        EXPECT_EQ(DosWaitThread(&tid, DCWW_WAIT), (APIRET)ERROR_INVALID_THREADID);
        EXPECT_EQ(DosKillThread(tid), (APIRET)ERROR_INVALID_THREADID);
        EXPECT_EQ(DosCloseEventSem(t.hevWake), (APIRET)NO_ERROR);
    }
}

TEST(Thread, WaitRefusesItsOwnThreadAndWhatIsNoThread) {
    TID tid = 999999;
    EXPECT_EQ(DosWaitThread(&tid, DCWW_WAIT), (APIRET)ERROR_INVALID_THREADID);
    EXPECT_EQ(DosWaitThread(nullptr, DCWW_WAIT), (APIRET)ERROR_INVALID_PARAMETER);
    static std::atomic<APIRET> rcOwn{~0UL};
    static std::atomic<TID> tidOwn{0};
    static HEV hevGo;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hevGo, 0, FALSE), (APIRET)NO_ERROR);
    tidOwn = static_cast<TID>(_beginthread(
        [](void*) {
            DosWaitEventSem(hevGo, SEM_INDEFINITE_WAIT);  // until the test knows our id
            TID own = tidOwn;
            rcOwn = DosWaitThread(&own, DCWW_WAIT);
        },
        nullptr, 0, nullptr));
    ASSERT_GT(tidOwn.load(), 0u);
    DosPostEventSem(hevGo);
    TID t = tidOwn;
    EXPECT_EQ(DosWaitThread(&t, DCWW_WAIT), (APIRET)NO_ERROR);
    EXPECT_EQ(rcOwn.load(), (APIRET)ERROR_BUSY);
    EXPECT_EQ(DosCloseEventSem(hevGo), (APIRET)NO_ERROR);
}

TEST(Thread, UnknownIdsAndNoStartRoutine) {
    EXPECT_EQ(DosKillThread(0), (APIRET)ERROR_INVALID_THREADID);
    EXPECT_EQ(DosKillThread(1), (APIRET)ERROR_INVALID_THREADID);
    EXPECT_EQ(DosKillThread(999999), (APIRET)ERROR_INVALID_THREADID);
    EXPECT_EQ(_beginthread(nullptr, nullptr, 8192, nullptr), -1);
}

// Ids are small, positive and not reused for the next thread.
TEST(Thread, IdsAreSmallAndDistinct) {
    static std::atomic<int> ran{0};
    ran = 0;
    int first = _beginthread([](void*) { ++ran; }, nullptr, 0, nullptr);
    int second = _beginthread([](void*) { ++ran; }, nullptr, 0, nullptr);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_LT(first, 1000);
    EXPECT_NE(first, second);
    ASSERT_TRUE(WaitFor([] { return ran == 2; }));
}

struct StackProbe {
    std::atomic<bool> done{false};
    size_t size = 0;
};

void ReadOwnStackSize(void* p) {
    auto* probe = static_cast<StackProbe*>(p);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &probe->size);
        pthread_attr_destroy(&attr);
    }
    probe->done = true;
}

class StackSize : public ::testing::TestWithParam<unsigned> {};

// The requested size is a minimum: small requests get at least the system's minimum.
TEST_P(StackSize, HonouredAsMinimum) {
    StackProbe probe;
    int tid = _beginthread(ReadOwnStackSize, nullptr, GetParam(), &probe);
    ASSERT_GT(tid, 0);
    ASSERT_TRUE(WaitFor([&] { return probe.done.load(); }));
    EXPECT_GE(probe.size, static_cast<size_t>(GetParam()));
    EXPECT_GE(probe.size, static_cast<size_t>(PTHREAD_STACK_MIN));
    EXPECT_EQ(probe.size % static_cast<size_t>(sysconf(_SC_PAGESIZE)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cp, StackSize, ::testing::Values(0u, 8192u, 100001u, 3u << 20, (8u << 20) + 1));

}  // namespace
