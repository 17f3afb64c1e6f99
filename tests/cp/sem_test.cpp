// SPDX-License-Identifier: MIT
// sem_test.cpp: event semaphores: result codes, timeouts, waking, closing while waited on.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "cpdiag.h"
#include "cptest.h"
#include "os2.h"

namespace {

using cptest::Clock;
using cptest::WaitFor;

struct Step {
    const char* what;
    enum Op { Post, Reset, Wait } op;
    ULONG timeout;  // for Wait
    APIRET expected;
    ULONG count;  // for Reset: the post count it reports
};

struct SemCase {
    const char* name;
    BOOL initiallyPosted;
    std::vector<Step> steps;
};

void PrintTo(const SemCase& c, std::ostream* os) { *os << c.name; }

class SemSequence : public ::testing::TestWithParam<SemCase> {};

TEST_P(SemSequence, ResultCodes) {
    const SemCase& c = GetParam();
    HEV hev = NULLHANDLE;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, c.initiallyPosted), (APIRET)NO_ERROR);
    ASSERT_NE(hev, NULLHANDLE);
    for (const Step& s : c.steps) {
        SCOPED_TRACE(s.what);
        switch (s.op) {
        case Step::Post:
            EXPECT_EQ(DosPostEventSem(hev), s.expected);
            break;
        case Step::Reset: {
            ULONG count = 12345;
            EXPECT_EQ(DosResetEventSem(hev, &count), s.expected);
            EXPECT_EQ(count, s.count);
            break;
        }
        case Step::Wait: {
            auto t0 = Clock::now();
            EXPECT_EQ(DosWaitEventSem(hev, s.timeout), s.expected);
            if (s.expected == ERROR_TIMEOUT) {
                EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(s.timeout));
            }
            break;
        }
        }
    }
    EXPECT_EQ(DosCloseEventSem(hev), (APIRET)NO_ERROR);
}

const SemCase kSemCases[] = {
    {"ResetStaysReset",
     FALSE,
     {{"wait 0 on reset", Step::Wait, 0, ERROR_TIMEOUT, 0},
      {"wait 50 on reset", Step::Wait, 50, ERROR_TIMEOUT, 0},
      {"reset a reset one", Step::Reset, 0, ERROR_ALREADY_RESET, 0}}},
    {"PostTwiceCountsBoth",
     FALSE,
     {{"first post", Step::Post, 0, NO_ERROR, 0},
      {"second post", Step::Post, 0, ERROR_ALREADY_POSTED, 0},
      {"still posted", Step::Wait, 0, NO_ERROR, 0},
      {"wait 50 on posted", Step::Wait, 50, NO_ERROR, 0},
      {"reset reports two", Step::Reset, 0, NO_ERROR, 2},
      {"reset again", Step::Reset, 0, ERROR_ALREADY_RESET, 0},
      {"reset after reset", Step::Wait, 0, ERROR_TIMEOUT, 0}}},
    {"InitiallyPosted",
     TRUE,
     {{"posted from the start", Step::Wait, SEM_INDEFINITE_WAIT, NO_ERROR, 0},
      {"post it again", Step::Post, 0, ERROR_ALREADY_POSTED, 0},
      {"reset reports two", Step::Reset, 0, NO_ERROR, 2},
      {"post after reset", Step::Post, 0, NO_ERROR, 0},
      {"reset reports one", Step::Reset, 0, NO_ERROR, 1}}},
};

INSTANTIATE_TEST_SUITE_P(Cp, SemSequence, ::testing::ValuesIn(kSemCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sem, BadHandlesAndParameters) {
    const HEV bogus = 0x7FFF1234;
    ULONG count = 0;
    EXPECT_EQ(DosPostEventSem(bogus), (APIRET)ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosResetEventSem(bogus, &count), (APIRET)ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosWaitEventSem(bogus, 0), (APIRET)ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseEventSem(bogus), (APIRET)ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseEventSem(NULLHANDLE), (APIRET)ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCreateEventSem(nullptr, nullptr, 0, FALSE), (APIRET)ERROR_INVALID_PARAMETER);

    // A closed handle stays invalid, even after more semaphores were made.
    HEV hev = NULLHANDLE;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), (APIRET)NO_ERROR);
    ASSERT_EQ(DosCloseEventSem(hev), (APIRET)NO_ERROR);
    HEV other = NULLHANDLE;
    ASSERT_EQ(DosCreateEventSem(nullptr, &other, 0, FALSE), (APIRET)NO_ERROR);
    EXPECT_NE(other, hev);
    EXPECT_EQ(DosPostEventSem(hev), (APIRET)ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosWaitEventSem(hev, 0), (APIRET)ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseEventSem(hev), (APIRET)ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseEventSem(other), (APIRET)NO_ERROR);
}

// A post wakes every waiter, even when a reset follows before the waiters run.
TEST(Sem, PostWakesAllWaitersEvenIfResetAtOnce) {
    HEV hev = NULLHANDLE;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), (APIRET)NO_ERROR);
    std::atomic<int> done{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            EXPECT_EQ(DosWaitEventSem(hev, SEM_INDEFINITE_WAIT), (APIRET)NO_ERROR);
            ++done;
        });
    ASSERT_TRUE(WaitFor([&] { return CpQueryEventSemWaiters(hev) == 3; }));
    EXPECT_EQ(DosCloseEventSem(hev), (APIRET)ERROR_SEM_BUSY);
    EXPECT_EQ(done, 0);
    ULONG count = 0;
    EXPECT_EQ(DosPostEventSem(hev), (APIRET)NO_ERROR);
    EXPECT_EQ(DosResetEventSem(hev, &count), (APIRET)NO_ERROR);
    EXPECT_EQ(count, 1UL);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(done, 3);
    EXPECT_EQ(CpQueryEventSemWaiters(hev), 0);
    EXPECT_EQ(DosCloseEventSem(hev), (APIRET)NO_ERROR);
}

// A timed wait that a post ends early returns at once, not at its timeout.
TEST(Sem, PostEndsATimedWait) {
    HEV hev = NULLHANDLE;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), (APIRET)NO_ERROR);
    std::atomic<APIRET> waitRc{~0UL};
    std::thread waiter([&] { waitRc = DosWaitEventSem(hev, 600000); });
    ASSERT_TRUE(WaitFor([&] { return CpQueryEventSemWaiters(hev) == 1; }));
    EXPECT_EQ(DosCloseEventSem(hev), (APIRET)ERROR_SEM_BUSY);
    EXPECT_EQ(waitRc, ~0UL);  // still waiting: the refused close changed nothing
    EXPECT_EQ(DosPostEventSem(hev), (APIRET)NO_ERROR);
    waiter.join();
    EXPECT_EQ(waitRc, (APIRET)NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(hev), (APIRET)NO_ERROR);
}

// Cancelling a waiter undoes its wait: the semaphore can be closed afterwards.
TEST(Sem, CancelledWaitLeavesTheSemaphoreUsable) {
    HEV hev = NULLHANDLE;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), (APIRET)NO_ERROR);
    pthread_t waiter;
    ASSERT_EQ(pthread_create(
                  &waiter, nullptr,
                  [](void* p) -> void* {
                      DosWaitEventSem(*static_cast<HEV*>(p), SEM_INDEFINITE_WAIT);
                      ADD_FAILURE() << "the wait returned instead of being cancelled";
                      return nullptr;
                  },
                  &hev),
              0);
    ASSERT_TRUE(WaitFor([&] { return CpQueryEventSemWaiters(hev) == 1; }));
    pthread_cancel(waiter);
    void* result = nullptr;
    pthread_join(waiter, &result);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_EQ(CpQueryEventSemWaiters(hev), 0);
    EXPECT_EQ(DosPostEventSem(hev), (APIRET)NO_ERROR);  // the mutex was released
    EXPECT_EQ(DosCloseEventSem(hev), (APIRET)NO_ERROR);
}

}  // namespace
