// SPDX-License-Identifier: MIT
// message.cpp: anchor blocks, per-thread message queues, posted and sent messages.
#include <time.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "pmint.h"

namespace pm {
namespace {

enum Delivery { kNone, kPosted, kSent, kSentAcross };

// What the window manager knows about the calling thread.
struct ThreadState {
    HAB hab = NULLHANDLE;
    BOOL first = FALSE;
    std::shared_ptr<Queue> queue;
    SentMsg* waiting = nullptr;  // the innermost send this thread waits in
    int delivery = kNone;        // how the window procedure now running was reached
    ~ThreadState();
};

thread_local ThreadState ts;

std::atomic<bool> firstTaken{false};
std::atomic<HAB> lastHab{0};

// Queues by handle, for WinPostQueueMsg. Never freed: threads may outlive static destructors.
struct QueueRegistry {
    Mutex mu;
    std::unordered_map<HMQ, std::shared_ptr<Queue>> byHandle;
    HMQ last = 0;
};
QueueRegistry& registry() {
    static QueueRegistry* r = new QueueRegistry;
    return *r;
}

// Sets how the procedure about to run was reached, for the length of a call.
class DeliveryScope {
public:
    explicit DeliveryScope(int d) : saved_(ts.delivery) { ts.delivery = d; }
    ~DeliveryScope() { ts.delivery = saved_; }

private:
    int saved_;
};

ULONG nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (ULONG)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

// ---- the three steps of a cross-thread send: queue it, wait for the reply, hand the reply back

// Marks m done with result r and wakes its sender. m must not be touched afterwards: the
// sender's stack frame may be gone the moment the lock is released. The sender's queue is
// kept alive here instead, so the wake can come after the unlock: woken under the lock, the
// sender would only wake to wait for the lock, and be woken a second time for it.
void replyTo(SentMsg* m, MRESULT r) {
    std::shared_ptr<Queue> sq = m->sender;
    bool driverWait;
    {
        Lock l(sq->mu);
        driverWait = sq->driverWait;
        m->result = r;
        m->state.store(SentMsg::Done);
    }
    sq->cv.signal();
    if (driverWait) wakeDriverWait();
}

// Replies 0 to a sent message if its window procedure does not return (the receiver unwinds).
class ReplyGuard {
public:
    explicit ReplyGuard(SentMsg* m) : m_(m) {}
    ~ReplyGuard() {
        if (m_) replyTo(m_, nullptr);
    }
    void reply(MRESULT r) {
        SentMsg* m = m_;
        m_ = nullptr;
        replyTo(m, r);
    }

private:
    SentMsg* m_;
};

// Runs one message sent to this thread by another; 0 when its window has gone meanwhile.
MRESULT runSent(const SentMsg& m) {
    WindowRef ref;
    if (!lookupWindow(m.hwnd, ref) || !ref.pfn) return nullptr;
    DeliveryScope d(kSentAcross);
    return ref.pfn(m.hwnd, m.msg, m.mp1, m.mp2);
}

// Runs every message other threads have sent to q's thread, oldest first.
void processSent(Queue& q) {
    for (;;) {
        SentMsg* m;
        {
            Lock l(q.mu);
            if (q.sent.empty()) return;
            m = q.sent.front();
            q.sent.pop_front();
            m->state.store(SentMsg::Taken);
        }
        ReplyGuard g(m);
        g.reply(runSent(*m));
    }
}

// On the sender's side: if the sender unwinds (pthread_cancel) before the reply, withdraws
// the message while it is still queued, or else waits, not cancellably, until the receiver
// has replied, so no reply is written into a frame that is gone.
class SendGuard {
public:
    SendGuard(SentMsg& m, Queue& receiver, Queue& sender) : m_(m), rq_(receiver), sq_(sender) {}
    ~SendGuard() {
        if (!armed_) return;
        int oldState;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldState);
        bool withdrawn = false;
        {
            Lock l(rq_.mu);
            if (m_.state.load() == SentMsg::Queued) {
                rq_.sent.erase(std::find(rq_.sent.begin(), rq_.sent.end(), &m_));
                withdrawn = true;
            }
        }
        if (!withdrawn) {
            Lock l(sq_.mu);
            while (m_.state.load() != SentMsg::Done) sq_.cv.wait(sq_.mu);
        }
        pthread_setcancelstate(oldState, nullptr);
    }
    void disarm() { armed_ = false; }

private:
    SentMsg& m_;
    Queue& rq_;
    Queue& sq_;
    bool armed_ = true;
};

// Keeps ts.waiting pointing at the innermost send, restored on return or unwinding.
class WaitingScope {
public:
    explicit WaitingScope(SentMsg* m) : saved_(ts.waiting) { ts.waiting = m; }
    ~WaitingScope() { ts.waiting = saved_; }

private:
    SentMsg* saved_;
};

// Waits until m is answered, running what other threads send to this one meanwhile
// (A sends to B, B's handler sends back to A: A runs it here). The replier holds this queue
// alive for as long as it still touches it, so a reply seen is the end of the wait.
// The wait blocks on the queue's condition: a watch for the reply polling the clock saved a
// wake-up per send but burnt a core while the receiver worked, a sixth of a flood's CPU.
void waitReply(Queue& q, SentMsg& m) {
    WaitingScope w(&m);
    for (;;) {
        if (m.state.load() == SentMsg::Done) return;
        processSent(q);
        if (q.driverWait) {
            if (m.state.load() == SentMsg::Done) return;
            if (!PmHasWork()) driver().waitForWork();
        } else {
            Lock l(q.mu);
            while (m.state.load() != SentMsg::Done && q.sent.empty()) q.cv.wait(q.mu);
        }
    }
}

// Queues m on the receiver, waits for the reply and returns it.
MRESULT sendAcross(const std::shared_ptr<Queue>& rq, const std::shared_ptr<Queue>& sq, HWND hwnd, ULONG msg, MPARAM mp1,
                   MPARAM mp2) {
    SentMsg m;
    m.hwnd = hwnd;
    m.msg = msg;
    m.mp1 = mp1;
    m.mp2 = mp2;
    m.sender = sq;
    SendGuard guard(m, *rq, *sq);
    bool driverWait;
    {
        Lock l(rq->mu);
        if (rq->dead) {
            guard.disarm();
            return nullptr;
        }
        rq->sent.push_back(&m);
        rq->cv.signal();
        driverWait = rq->driverWait;
    }
    if (driverWait) wakeDriverWait();
    waitReply(*sq, m);
    guard.disarm();
    return m.result;
}

bool msgMatches(const QMSG& qm, HWND hwndFilter, ULONG first, ULONG last) {
    if (qm.msg == WM_QUIT) return true;  // passes every filter, so a filtered loop still ends
    if (first != 0 || last != 0) {
        bool inRange = first <= last ? (qm.msg >= first && qm.msg <= last) : (qm.msg >= first || qm.msg <= last);
        if (!inRange) return false;
    }
    // Queue messages (no window) pass any window filter.
    return hwndFilter == NULLHANDLE || qm.hwnd == NULLHANDLE || isDescendant(qm.hwnd, hwndFilter);
}

// Takes (or copies) the first posted message that matches; call with q.mu held.
bool takePosted(Queue& q, PQMSG pqmsg, HWND hwndFilter, ULONG first, ULONG last, bool remove) {
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!msgMatches(*it, hwndFilter, first, last)) continue;
        if (pqmsg) *pqmsg = *it;
        if (remove) q.posted.erase(it);
        return true;
    }
    return false;
}

bool postTo(Queue& q, const QMSG& qm) {
    bool driverWait;
    {
        Lock l(q.mu);
        if (q.dead) return false;
        q.posted.push_back(qm);
        q.cv.signal();
        driverWait = q.driverWait;
    }
    if (driverWait) wakeDriverWait();
    return true;
}

// The queue stops taking messages; every sender still waiting in it gets 0.
void retireQueue(const std::shared_ptr<Queue>& q) {
    std::deque<SentMsg*> pending;
    {
        Lock l(q->mu);
        q->dead = true;
        q->posted.clear();
        pending.swap(q->sent);
        for (SentMsg* m : pending) m->state.store(SentMsg::Taken);
    }
    for (SentMsg* m : pending) replyTo(m, nullptr);
    QueueRegistry& r = registry();
    Lock l(r.mu);
    r.byHandle.erase(q->hmq);
}

ThreadState::~ThreadState() {
    // The thread ended (or was cancelled) without destroying its queue: nobody can answer
    // messages to its windows any more, so release whoever waits on them.
    if (queue) retireQueue(queue);
}

}  // namespace

std::shared_ptr<Queue> currentQueue() { return ts.queue; }

void wakeDriverWait() { driver().wake(); }

MRESULT sendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    WindowRef ref;
    if (!lookupWindow(hwnd, ref)) return nullptr;
    if (ref.queue == ts.queue) {
        if (!ref.pfn) return nullptr;
        DeliveryScope d(kSent);
        return ref.pfn(hwnd, msg, mp1, mp2);
    }
    // A thread without a message queue can neither wait for a reply nor take the nested
    // sends a wait must serve, so its sends to other threads' windows give 0.
    if (!ts.queue || !ref.queue) return nullptr;
    return sendAcross(ref.queue, ts.queue, hwnd, msg, mp1, mp2);
}

void releaseSendsTo(Queue& q, HWND hwnd) {
    std::vector<SentMsg*> released;
    {
        Lock l(q.mu);
        for (auto it = q.sent.begin(); it != q.sent.end();) {
            if ((*it)->hwnd == hwnd) {
                (*it)->state.store(SentMsg::Taken);
                released.push_back(*it);
                it = q.sent.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (SentMsg* m : released) replyTo(m, nullptr);
}

}  // namespace pm

using namespace pm;

// ---------------------------------------------------------------- anchor blocks and queues

HAB WinInitialize(ULONG flOptions) {
    (void)flOptions;
    if (ts.hab) return ts.hab;
    // The first thread to ask becomes the window thread, whether or not the driver can start.
    BOOL first = !firstTaken.exchange(true) ? TRUE : FALSE;
    const PmDriver& d = driver();
    if (!d.initialize(first)) return NULLHANDLE;
    ts.first = first;
    ts.hab = ++lastHab;
    return ts.hab;
}

BOOL WinTerminate(HAB hab) {
    if (!hab || hab != ts.hab) return FALSE;
    const PmDriver& d = driver();
    d.terminate(ts.first);
    ts.hab = NULLHANDLE;
    return TRUE;
}

HMQ WinCreateMsgQueue(HAB hab, LONG cmsg) {
    (void)cmsg;  // queues grow as needed
    if (!hab || hab != ts.hab) return NULLHANDLE;
    if (ts.queue) return ts.queue->hmq;
    auto q = std::make_shared<Queue>();
    const PmDriver& d = driver();
    q->driverWait = d.ownsWait();
    q->thread = pthread_self();
    QueueRegistry& r = registry();
    {
        Lock l(r.mu);
        q->hmq = ++r.last;
        r.byHandle[q->hmq] = q;
    }
    ts.queue = q;
    d.queueCreated();
    return q->hmq;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
    if (!ts.queue || ts.queue->hmq != hmq) return FALSE;
    std::shared_ptr<Queue> q = ts.queue;
    destroyWindowsOf(q.get());
    retireQueue(q);
    ts.queue.reset();
    return TRUE;
}

// ---------------------------------------------------------------- posting and getting

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    std::shared_ptr<Queue> q;
    if (hwnd == NULLHANDLE) {
        q = ts.queue;  // no window: the caller's own queue
    } else {
        WindowRef ref;
        if (!lookupWindow(hwnd, ref)) return FALSE;
        q = ref.queue;
    }
    if (!q) return FALSE;
    QMSG qm{};
    qm.hwnd = hwnd;
    qm.msg = msg;
    qm.mp1 = mp1;
    qm.mp2 = mp2;
    qm.time = nowMs();
    return postTo(*q, qm) ? TRUE : FALSE;
}

BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2) {
    std::shared_ptr<Queue> q;
    {
        QueueRegistry& r = registry();
        Lock l(r.mu);
        auto it = r.byHandle.find(hmq);
        if (it == r.byHandle.end()) return FALSE;
        q = it->second;
    }
    QMSG qm{};
    qm.msg = msg;
    qm.mp1 = mp1;
    qm.mp2 = mp2;
    qm.time = nowMs();
    return postTo(*q, qm) ? TRUE : FALSE;
}

BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast) {
    (void)hab;
    std::shared_ptr<Queue> q = ts.queue;
    if (!q) {
        if (pqmsg) *pqmsg = QMSG{};
        return FALSE;
    }
    QMSG qm{};
    for (;;) {
        processSent(*q);
        Lock l(q->mu);
        if (takePosted(*q, &qm, hwndFilter, msgFilterFirst, msgFilterLast, true)) break;
        if (!q->sent.empty()) continue;
        if (q->driverWait) {
            l.unlock();
            driver().waitForWork();
        } else {
            q->cv.wait(q->mu);
        }
    }
    if (pqmsg) *pqmsg = qm;
    return qm.msg == WM_QUIT ? FALSE : TRUE;
}

BOOL WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast, ULONG fl) {
    (void)hab;
    std::shared_ptr<Queue> q = ts.queue;
    if (!q) return FALSE;
    processSent(*q);
    Lock l(q->mu);
    return takePosted(*q, pqmsg, hwndFilter, msgFilterFirst, msgFilterLast, (fl & PM_REMOVE) != 0) ? TRUE : FALSE;
}

MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg) {
    (void)hab;
    if (!pqmsg) return nullptr;
    WindowRef ref;
    if (!lookupWindow(pqmsg->hwnd, ref) || !ref.pfn) return nullptr;
    // A message posted to another thread's window and read here still runs on its owner.
    if (ref.queue != ts.queue) return sendMsg(pqmsg->hwnd, pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
    DeliveryScope d(kPosted);
    return ref.pfn(pqmsg->hwnd, pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
}

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return sendMsg(hwnd, msg, mp1, mp2); }

// ---------------------------------------------------------------- services for drivers

void PmProcessSent(void) {
    if (ts.queue) processSent(*ts.queue);
}

BOOL PmHasWork(void) {
    Queue* q = ts.queue.get();
    if (!q) return FALSE;
    if (ts.waiting && ts.waiting->state.load() == SentMsg::Done) return TRUE;
    Lock l(q->mu);
    if (!q->sent.empty()) return TRUE;
    // While the thread waits in a send of its own, posted messages wait for WinGetMsg.
    return (!ts.waiting && !q->posted.empty()) ? TRUE : FALSE;
}

BOOL PmIsOwnThread(HWND hwnd) {
    WindowRef ref;
    return (lookupWindow(hwnd, ref) && ref.queue && ref.queue == ts.queue) ? TRUE : FALSE;
}

BOOL PmInSendMsg(void) { return ts.delivery == kSent || ts.delivery == kSentAcross ? TRUE : FALSE; }

BOOL PmInSendFromOtherThread(void) { return ts.delivery == kSentAcross ? TRUE : FALSE; }
