// program_harness.h: what in-process tests of the running console share: serving the window
// thread's pending work while a test waits, and reading the input line.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QByteArray>

#include <functional>

#include "os2.h"
#include "pmdriver.h"
#include "vantrel.h"

// Runs what the window thread would run meanwhile: Qt's events, sent messages and posted
// messages (but leaves WM_QUIT for the program's own loop).
inline void RunPending() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    PmProcessSent();
    QMSG qmsg;
    while (WinPeekMsg(hab, &qmsg, NULLHANDLE, 0, 0, PM_NOREMOVE) && qmsg.msg != WM_QUIT) {
        WinPeekMsg(hab, &qmsg, NULLHANDLE, 0, 0, PM_REMOVE);
        WinDispatchMsg(hab, &qmsg);
    }
}

// Serves the window thread until cond holds; FALSE after msTimeout.
inline bool WaitForWithin(const std::function<bool()>& cond, int msTimeout) {
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        if (timer.elapsed() > msTimeout) return false;
        RunPending();
        QThread::yieldCurrentThread();
    }
    return true;
}

// The input line's text, as the program reads it.
inline QByteArray EntryText() {
    CHAR sz[CCH_ENTRYLIMIT * 4 + 1];
    LONG n = WinQueryWindowText(hwndEntry, sizeof(sz), sz);
    return QByteArray(sz, n < 0 ? 0 : n);
}
