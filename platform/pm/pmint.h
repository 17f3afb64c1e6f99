// SPDX-License-Identifier: MIT
// pmint.h: the window manager core's private pieces: locks, queues, sent messages, window records.
// Shared by the core's files only; drivers and programs see os2.h and pmdriver.h.
#pragma once

#include <pthread.h>

#include <atomic>
#include <deque>
#include <memory>

#include "os2.h"
#include "pmdriver.h"

namespace pm {

// ---------------------------------------------------------------- locks
// Plain pthread objects: pthread_cond_wait is the cancellation point of every wait, and
// nothing here is noexcept, so a cancelled thread unwinds through these frames cleanly.

class Mutex {
public:
    Mutex() { pthread_mutex_init(&m_, nullptr); }
    ~Mutex() { pthread_mutex_destroy(&m_); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock() { pthread_mutex_lock(&m_); }
    void unlock() { pthread_mutex_unlock(&m_); }
    pthread_mutex_t* native() { return &m_; }

private:
    pthread_mutex_t m_;
};

class Cond {
public:
    Cond() { pthread_cond_init(&c_, nullptr); }
    ~Cond() { pthread_cond_destroy(&c_); }
    Cond(const Cond&) = delete;
    Cond& operator=(const Cond&) = delete;
    void wait(Mutex& m) { pthread_cond_wait(&c_, m.native()); }
    void signal() { pthread_cond_signal(&c_); }
    void broadcast() { pthread_cond_broadcast(&c_); }

private:
    pthread_cond_t c_;
};

// Holds a Mutex for a scope; unlocks on unwinding too (a cancelled cond wait relocks first).
class Lock {
public:
    explicit Lock(Mutex& m) : m_(m) { m_.lock(); }
    ~Lock() {
        if (held_) m_.unlock();
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void unlock() {
        m_.unlock();
        held_ = false;
    }
    void relock() {
        m_.lock();
        held_ = true;
    }
    Mutex& mutex() { return m_; }

private:
    Mutex& m_;
    bool held_ = true;
};

// ---------------------------------------------------------------- queues and sends

struct Queue;

// A message sent from another thread, waiting in the receiver's queue. It lives on the
// sender's stack; the receiver touches it only until it marks it done.
struct SentMsg {
    enum State { Queued, Taken, Done };
    HWND hwnd = NULLHANDLE;
    ULONG msg = 0;
    MPARAM mp1 = nullptr;
    MPARAM mp2 = nullptr;
    MRESULT result = nullptr;
    // Queued <-> in the receiver's list (changed under the receiver's lock); Done is set
    // under the sender's lock.
    std::atomic<int> state{Queued};
    std::shared_ptr<Queue> sender;
};

// One thread's message queue.
struct Queue {
    Mutex mu;
    Cond cv;  // the owner waits here unless the driver owns its wait
    std::deque<QMSG> posted;
    std::deque<SentMsg*> sent;
    bool dead = false;        // destroyed, or its thread ended: takes nothing more
    bool driverWait = false;  // the driver's waitForWork is this thread's wait
    HMQ hmq = NULLHANDLE;
    pthread_t thread{};
};

// The calling thread's queue, or null.
std::shared_ptr<Queue> currentQueue();
// Wakes a thread whose wait the driver owns (Queue::driverWait) after something was queued
// for it; call without holding its queue's lock.
void wakeDriverWait();
// Sends a message to a window of any thread (the core's own sends go through here).
MRESULT sendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Releases with 0 every sender waiting in q for a message to hwnd.
void releaseSendsTo(Queue& q, HWND hwnd);
// Destroys every window owned by q (the queue is going away).
void destroyWindowsOf(const Queue* q);

// ---------------------------------------------------------------- windows

// What a caller needs of a window without holding the table lock.
struct WindowRef {
    PFNWP pfn = nullptr;
    std::shared_ptr<Queue> queue;
};
// Fills ref for a valid window; false for an invalid or stale handle.
bool lookupWindow(HWND hwnd, WindowRef& ref);
// TRUE when hwnd is hwndAncestor or lies below it.
bool isDescendant(HWND hwnd, HWND hwndAncestor);

// The driver in use, every slot set (never null).
const PmDriver& driver();
// The core's own record of the focus, the null driver's focus hooks.
HWND coreQueryFocus(void);
BOOL coreSetFocus(HWND hwndNewFocus);

}  // namespace pm
