// SPDX-License-Identifier: MIT
// cpsem.cpp: private event semaphores over a pthread mutex and condition variable.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "cpdiag.h"
#include "os2.h"

namespace {

// The post count saturates where the platform's did (a 16-bit counter).
constexpr ULONG kMaxPosts = 0xFFFF;

struct EventSem {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool posted = false;
    bool closed = false;           // closed while a caller still held a reference
    ULONG postCount = 0;           // posts since the last reset
    unsigned long generation = 0;  // bumped by every post, so a waiter sees a post a reset undid
    int waiters = 0;

    EventSem() {
        pthread_mutex_init(&mutex, nullptr);
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~EventSem() {
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }
    EventSem(const EventSem&) = delete;
    EventSem& operator=(const EventSem&) = delete;
};

// Handles count up and are never reused, so a stale handle stays invalid. The table
// is never destroyed: other threads may still use it while the process exits.
std::mutex gTableLock;
std::unordered_map<HEV, std::shared_ptr<EventSem>>& gTable = *new std::unordered_map<HEV, std::shared_ptr<EventSem>>;
HEV gNextHandle = 1;

std::shared_ptr<EventSem> FindSem(HEV hev) {
    std::lock_guard<std::mutex> lock(gTableLock);
    auto it = gTable.find(hev);
    return it == gTable.end() ? nullptr : it->second;
}

// Holds the semaphore's mutex; releases it on return and on cancellation alike.
class SemLock {
public:
    explicit SemLock(EventSem& sem) : sem_(sem) { pthread_mutex_lock(&sem_.mutex); }
    ~SemLock() { pthread_mutex_unlock(&sem_.mutex); }
    SemLock(const SemLock&) = delete;
    SemLock& operator=(const SemLock&) = delete;

private:
    EventSem& sem_;
};

// Counts the caller among the waiters for as long as it waits. A cancelled wait
// leaves pthread_cond_wait with the mutex held, and unwinding runs this destructor
// before SemLock's, so the count is right when the mutex is released.
class WaiterCount {
public:
    explicit WaiterCount(EventSem& sem) : sem_(sem) { ++sem_.waiters; }
    ~WaiterCount() { --sem_.waiters; }
    WaiterCount(const WaiterCount&) = delete;
    WaiterCount& operator=(const WaiterCount&) = delete;

private:
    EventSem& sem_;
};

timespec DeadlineAfter(ULONG ms) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += static_cast<time_t>(ms / 1000);
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

}  // namespace

// Only private semaphores exist here: a name would mean one shared between processes.
APIRET DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL fState) {
    if (phev == nullptr || pszName != nullptr || (flAttr & ~static_cast<ULONG>(DC_SEM_SHARED)) != 0)
        return ERROR_INVALID_PARAMETER;
    auto sem = std::make_shared<EventSem>();
    if (fState) {
        sem->posted = true;
        sem->postCount = 1;
    }
    std::lock_guard<std::mutex> lock(gTableLock);
    HEV hev = gNextHandle++;
    gTable.emplace(hev, std::move(sem));
    *phev = hev;
    return NO_ERROR;
}

// Posting a posted semaphore still counts the post; ERROR_ALREADY_POSTED only tells so.
APIRET DosPostEventSem(HEV hev) {
    std::shared_ptr<EventSem> sem = FindSem(hev);
    if (!sem) return ERROR_INVALID_HANDLE;
    {
        SemLock lock(*sem);
        if (sem->closed) return ERROR_INVALID_HANDLE;
        if (sem->postCount >= kMaxPosts) return ERROR_TOO_MANY_POSTS;
        ++sem->postCount;
        if (sem->posted) return ERROR_ALREADY_POSTED;
        sem->posted = true;
        ++sem->generation;
    }
    // Woken once the lock is free, so a waiter does not wake only to wait for it (the
    // record lives on in sem meanwhile, whatever a close does).
    pthread_cond_broadcast(&sem->cond);
    return NO_ERROR;
}

APIRET DosResetEventSem(HEV hev, PULONG pulPostCt) {
    if (pulPostCt == nullptr) return ERROR_INVALID_PARAMETER;
    std::shared_ptr<EventSem> sem = FindSem(hev);
    if (!sem) return ERROR_INVALID_HANDLE;
    SemLock lock(*sem);
    if (sem->closed) return ERROR_INVALID_HANDLE;
    *pulPostCt = sem->postCount;
    if (!sem->posted) return ERROR_ALREADY_RESET;
    sem->posted = false;
    sem->postCount = 0;
    return NO_ERROR;
}

// A cancellation point: pthread_cond_(timed)wait is one, and the guards above undo
// the wait's bookkeeping while the thread unwinds. Nothing here may be noexcept.
APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout) {
    std::shared_ptr<EventSem> sem = FindSem(hev);
    if (!sem) return ERROR_INVALID_HANDLE;
    pthread_testcancel();
    SemLock lock(*sem);
    if (sem->closed) return ERROR_INVALID_HANDLE;
    if (sem->posted) return NO_ERROR;
    if (ulTimeout == SEM_IMMEDIATE_RETURN) return ERROR_TIMEOUT;

    WaiterCount waiting(*sem);
    const unsigned long generation = sem->generation;
    const bool forever = ulTimeout == SEM_INDEFINITE_WAIT;
    const timespec deadline = forever ? timespec{} : DeadlineAfter(ulTimeout);
    while (sem->generation == generation) {
        int rc = forever ? pthread_cond_wait(&sem->cond, &sem->mutex)
                         : pthread_cond_timedwait(&sem->cond, &sem->mutex, &deadline);
        if (rc == ETIMEDOUT && sem->generation == generation) return ERROR_TIMEOUT;
    }
    return NO_ERROR;
}

// Refused while another thread waits on it: the waiter would never be woken.
APIRET DosCloseEventSem(HEV hev) {
    std::lock_guard<std::mutex> tableLock(gTableLock);
    auto it = gTable.find(hev);
    if (it == gTable.end()) return ERROR_INVALID_HANDLE;
    std::shared_ptr<EventSem> sem = it->second;
    {
        SemLock lock(*sem);
        if (sem->waiters > 0) return ERROR_SEM_BUSY;
        sem->closed = true;
    }
    gTable.erase(it);
    return NO_ERROR;
}

LONG CpQueryEventSemWaiters(HEV hev) {
    std::shared_ptr<EventSem> sem = FindSem(hev);
    if (!sem) return -1;
    SemLock lock(*sem);
    return sem->closed ? -1 : sem->waiters;
}
