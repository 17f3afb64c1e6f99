// SPDX-License-Identifier: MIT
// driverfixture.h: what the driver's tests share: a PM thread on the test's main thread,
// a frame with a recording subclass, and waits for posted messages and widgets.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

#include <vector>

#include "qtdriver.h"

namespace fixture {

struct Recorded {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    SWP swp;  // WM_WINDOWPOSCHANGED: a copy of the new place mp1 pointed to
};

inline std::vector<Recorded>& recorded() {
    static std::vector<Recorded> v;
    return v;
}
inline PFNWP& framePrevious() {
    static PFNWP pfn = nullptr;
    return pfn;
}

// Records every message the subclassed frame gets, then hands it to the frame's procedure.
inline MRESULT EXPENTRY RecordProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    SWP swp{};
    if (msg == WM_WINDOWPOSCHANGED && mp1) swp = *static_cast<const SWP*>(PVOIDFROMMP(mp1));
    recorded().push_back({hwnd, msg, mp1, mp2, swp});
    return framePrevious()(hwnd, msg, mp1, mp2);
}

inline int count(ULONG msg) {
    int n = 0;
    for (const Recorded& r : recorded()) n += r.msg == msg;
    return n;
}
inline const Recorded* last(ULONG msg) {
    for (auto it = recorded().rbegin(); it != recorded().rend(); ++it)
        if (it->msg == msg) return &*it;
    return nullptr;
}

// The window thread: an anchor block and a message queue on the test's main thread.
struct PmThread {
    HAB hab = NULLHANDLE;
    HMQ hmq = NULLHANDLE;
    bool start() {
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        return hab && hmq;
    }
    void stop() {
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    }
};

// Takes the next posted message, running Qt's events meanwhile, for up to timeoutMs.
inline bool nextPosted(HAB hab, QMSG* pq, int timeoutMs = 5000) {
    QDeadlineTimer dl(timeoutMs);
    while (!dl.hasExpired()) {
        if (WinPeekMsg(hab, pq, NULLHANDLE, 0, 0, PM_REMOVE)) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return false;
}
// Drops posted messages waiting in the queue.
inline void drainPosted(HAB hab) {
    QCoreApplication::processEvents();
    QMSG q;
    while (WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE)) {
    }
}

// A plain frame (no resources) of size cx x cy, subclassed with RecordProc.
inline HWND makeFrame(LONG cx, LONG cy, ULONG flStyle = 0) {
    ULONG fl = 0;
    HWND hwnd = WinCreateStdWindow(HWND_DESKTOP, flStyle, &fl, nullptr, "test frame", 0, NULLHANDLE, 0, nullptr);
    if (!hwnd) return hwnd;
    framePrevious() = WinSubclassWindow(hwnd, RecordProc);
    WinSetWindowPos(hwnd, HWND_TOP, 10, 10, cx, cy, SWP_SIZE | SWP_MOVE | SWP_SHOW);
    recorded().clear();
    return hwnd;
}

// Shows the frame and waits until it is the active window, so shortcuts and focus work.
inline bool activate(HWND hwnd) {
    QWidget* w = QtWidgetOf(hwnd);
    if (!w) return false;
    w->show();
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w)) return false;
    // The offscreen platform leaves a closed pop-up menu as the widgets' active window.
    QApplication::setActiveWindow(w);
    return QApplication::activeWindow() == w;
}

// Runs action on the first visible modal dialog of type D (a message box, a file dialog,
// a template dialog), looking again every few milliseconds inside whichever loop runs. A
// dialog the action failed to close is closed a little later, so a failing check fails the
// test instead of hanging it.
template <typename D>
void whenShown(std::function<void(D*)> action, std::function<bool(D*)> ready = nullptr) {
    auto* t = new QTimer;
    t->setInterval(5);
    QObject::connect(t, &QTimer::timeout, t, [t, action, ready] {
        D* d = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = qobject_cast<D*>(w); c && c->isVisible() && (!ready || ready(c))) d = c;
        if (!d) return;
        t->stop();
        t->deleteLater();
        action(d);
        QPointer<QDialog> left(d);
        QTimer::singleShot(5000, [left] {
            if (left && left->isVisible()) left->done(QDialog::Rejected);
        });
    });
    t->start();
}

}  // namespace fixture
