// SPDX-License-Identifier: MIT
// program_harness.h: what in-process tests of the running console share: running the program
// with a suite inside its message loop, answering its modal UI, serving the window thread's
// pending work while a test waits, and reading the input line.
#pragma once

#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QByteArray>

#include <atomic>
#include <functional>

#include "../waitfor.h"
#include "os2.h"
#include "pmdriver.h"
#include "thInterp.h"
#include "vantrel.h"

int VantrelMain(int argc, char* argv[]);

// ---- running the program

// The driver the program was linked with, and the copy it runs on: the real one with the
// harness's seams in front. A suite may set more of its fields before RunProgram.
inline const PmDriver* pDriverReal;
inline PmDriver driverTest;
inline int fdTestStdout = -1, fdTestStderr = -1;  // the test's own, before the program takes them
inline int cAlarms;                               // WinAlarm calls, counted on the window thread

// Modal UI the suite answers: while set, message boxes and file dialogs go here instead of to
// the real driver (a box may be raised on the pump's thread). The file dialog's answer fills
// pfild and says whether the dialog ran.
typedef ULONG (*BoxAnswer)(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                           ULONG flStyle);
typedef BOOL (*FileDlgAnswer)(PFILEDLG pfild);
inline std::atomic<BoxAnswer> boxAnswer{nullptr};
inline std::atomic<FileDlgAnswer> fileDlgAnswer{nullptr};

inline void (*pfnStartSuite)();

inline ULONG HarnessMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                               ULONG flStyle) {
    if (BoxAnswer answer = boxAnswer.load())
        return answer(hwndParent, hwndOwner, pszText, pszCaption, idWindow, flStyle);
    return pDriverReal->messageBox(hwndParent, hwndOwner, pszText, pszCaption, idWindow, flStyle);
}

inline HWND HarnessFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild) {
    // The dialog is modal and gone when this returns; any non-null handle says it ran.
    if (FileDlgAnswer answer = fileDlgAnswer.load()) return answer(pfild) ? HWND_DESKTOP : NULLHANDLE;
    return pDriverReal->fileDlg(hwndParent, hwndOwner, pfild);
}

inline BOOL HarnessAlarm(ULONG rgfType) {
    cAlarms++;
    return pDriverReal->alarm(rgfType);
}

// The suite starts from the program's message loop, once the pump and the interpreter run.
inline void StartSuiteWhenRunning() {
    if (tidPump == 0 || pidInterp == 0) {
        QTimer::singleShot(10, StartSuiteWhenRunning);
        return;
    }
    pfnStartSuite();
}

inline BOOL HarnessInitialize(BOOL fFirst) {
    BOOL ok = pDriverReal->initialize(fFirst);
    if (ok && fFirst) QTimer::singleShot(0, StartSuiteWhenRunning);
    return ok;
}

// Takes the program's driver and puts the harness's seams in front of it; call first in main.
inline void UseHarnessDriver() {
    pDriverReal = PmCurrentDriver();
    driverTest = *pDriverReal;
    driverTest.initialize = HarnessInitialize;
    driverTest.messageBox = HarnessMessageBox;
    driverTest.fileDlg = HarnessFileDlg;
    driverTest.alarm = HarnessAlarm;
}

// The program's standard output and error are the interpreter's pipe once it runs: the suite
// reports to the test's own.
inline void ReportToTest() {
    dup2(fdTestStdout, 1);
    dup2(fdTestStderr, 2);
}

// Runs the program's main on driverTest; startSuite is called from its message loop once the
// pump and the interpreter run, and should end the program when the suite is done. Returns
// main's status, with standard output and error the test's own again.
inline int RunProgram(int argc, char* argv[], void (*startSuite)()) {
    pfnStartSuite = startSuite;
    fdTestStdout = dup(1);
    fdTestStderr = dup(2);
    PmUseDriver(&driverTest);
    int rc = VantrelMain(argc, argv);
    ReportToTest();
    return rc;
}

// ---- while a test runs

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
    return PollUntil(cond, std::chrono::milliseconds(msTimeout), [] {
        RunPending();
        QThread::yieldCurrentThread();
    });
}

// The input line's text, as the program reads it.
inline QByteArray EntryText() {
    CHAR sz[CCH_ENTRYLIMIT * 4 + 1];
    LONG n = WinQueryWindowText(hwndEntry, sizeof(sz), sz);
    return QByteArray(sz, n < 0 ? 0 : n);
}
