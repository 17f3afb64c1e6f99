// SPDX-License-Identifier: MIT
// driver.cpp: driver selection and the null driver (no display: no classes, no widgets,
// message boxes on standard error), whose entries fill every slot a selected driver leaves empty.
#include <cstdio>
#include <deque>

#include "pmint.h"

namespace {

BOOL nullInitialize(BOOL) { return TRUE; }
void nullTerminate(BOOL) {}
void nullQueueCreated(void) {}
BOOL nullOwnsWait(void) { return FALSE; }
// Never called: a thread's wait is the driver's only when its ownsWait says so.
void nullWaitForWork(void) {}
void nullWake(void) {}
void nullWindowHook(HWND) {}
void nullSetWindowPos(HWND, const SWP*, ULONG) {}
LONG nullQueryText(HWND, LONG, PCHAR) { return -1; }
LONG nullQueryTextLength(HWND) { return -1; }
BOOL nullSetText(HWND, PCSZ) { return FALSE; }
LONG nullQuerySysValue(LONG) { return 0; }

ULONG nullMessageBox(HWND, HWND, PCSZ pszText, PCSZ pszCaption, ULONG, ULONG) {
    std::fprintf(stderr, "%s: %s\n", pszCaption ? pszCaption : "", pszText ? pszText : "");
    std::fflush(stderr);
    return MBID_ERROR;  // no button was pressed
}

ULONG nullDlgBox(HWND, HWND, PFNWP, const DLGTEMPLATEDEF*, ULONG, PVOID) { return DID_ERROR; }
BOOL nullDismissDlg(HWND, ULONG) { return FALSE; }

HWND nullFileDlg(HWND, HWND, PFILEDLG pfild) {
    pfild->lReturn = 0;
    pfild->lSRC = ERROR_INVALID_PARAMETER;
    return NULLHANDLE;
}

BOOL nullClipboardHasText(void) { return FALSE; }
BOOL nullAlarm(ULONG) { return FALSE; }

// Constant-initialised, so a driver's static initialiser in another file may select itself
// before or after this file's initialisers run.
constinit std::atomic<const PmDriver*> currentDriver{&pmNullDriver};

// Every table PmUseDriver filled. Kept, never freed: another thread may still be calling
// through the table in use before the last selection; selections are few.
struct Filled {
    pm::Mutex mu;
    std::deque<PmDriver> tables;
};
Filled& filled() {
    static Filled* f = new Filled;
    return *f;
}

template <typename F>
void fill(F& slot, F nullEntry) {
    if (!slot) slot = nullEntry;
}

}  // namespace

constinit const PmDriver pmNullDriver = {
    .name = "null",
    .initialize = nullInitialize,
    .terminate = nullTerminate,
    .queueCreated = nullQueueCreated,
    .ownsWait = nullOwnsWait,
    .waitForWork = nullWaitForWork,
    .wake = nullWake,
    .created = nullWindowHook,
    .destroyed = nullWindowHook,
    .setWindowPos = nullSetWindowPos,
    .queryText = nullQueryText,
    .queryTextLength = nullQueryTextLength,
    .setText = nullSetText,
    .queryFocus = pm::coreQueryFocus,
    .setFocus = pm::coreSetFocus,
    .querySysValue = nullQuerySysValue,
    .messageBox = nullMessageBox,
    .dlgBox = nullDlgBox,
    .dismissDlg = nullDismissDlg,
    .fileDlg = nullFileDlg,
    .clipboardHasText = nullClipboardHasText,
    .alarm = nullAlarm,
};

namespace pm {

const PmDriver& driver() { return *currentDriver.load(std::memory_order_acquire); }

}  // namespace pm

void PmUseDriver(const PmDriver* pDriver) {
    if (!pDriver || pDriver == &pmNullDriver) {
        currentDriver.store(&pmNullDriver, std::memory_order_release);
        return;
    }
    PmDriver d = *pDriver;
    // A wait of the driver's own is its waitForWork: without one the thread waits as the
    // core's threads do.
    if (!d.waitForWork) d.ownsWait = nullptr;
    const PmDriver& n = pmNullDriver;
    fill(d.name, n.name);
    fill(d.initialize, n.initialize);
    fill(d.terminate, n.terminate);
    fill(d.queueCreated, n.queueCreated);
    fill(d.ownsWait, n.ownsWait);
    fill(d.waitForWork, n.waitForWork);
    fill(d.wake, n.wake);
    fill(d.created, n.created);
    fill(d.destroyed, n.destroyed);
    fill(d.setWindowPos, n.setWindowPos);
    fill(d.queryText, n.queryText);
    fill(d.queryTextLength, n.queryTextLength);
    fill(d.setText, n.setText);
    fill(d.queryFocus, n.queryFocus);
    fill(d.setFocus, n.setFocus);
    fill(d.querySysValue, n.querySysValue);
    fill(d.messageBox, n.messageBox);
    fill(d.dlgBox, n.dlgBox);
    fill(d.dismissDlg, n.dismissDlg);
    fill(d.fileDlg, n.fileDlg);
    fill(d.clipboardHasText, n.clipboardHasText);
    fill(d.alarm, n.alarm);
    Filled& f = filled();
    pm::Lock l(f.mu);
    f.tables.push_back(d);
    currentDriver.store(&f.tables.back(), std::memory_order_release);
}

const PmDriver* PmCurrentDriver(void) { return currentDriver.load(std::memory_order_acquire); }
