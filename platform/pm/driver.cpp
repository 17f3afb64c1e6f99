// driver.cpp: driver selection and the null driver (no display: no classes, no widgets,
// message boxes on standard error).
#include <cstdio>

#include "pmint.h"

namespace {

ULONG nullMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG flStyle) {
    (void)hwndParent;
    (void)hwndOwner;
    (void)idWindow;
    (void)flStyle;
    std::fprintf(stderr, "%s: %s\n", pszCaption ? pszCaption : "", pszText ? pszText : "");
    std::fflush(stderr);
    return MBID_ERROR;
}

HWND nullFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild) {
    (void)hwndParent;
    (void)hwndOwner;
    if (pfild) {
        pfild->lReturn = 0;
        pfild->lSRC = ERROR_INVALID_PARAMETER;
    }
    return NULLHANDLE;
}

// Constant-initialised, so a driver's static initialiser in another file may select itself
// before or after this file's initialisers run.
constinit std::atomic<const PmDriver*> currentDriver{&pmNullDriver};

}  // namespace

const PmDriver pmNullDriver = {
    .name = "null",
    .initialize = nullptr,
    .terminate = nullptr,
    .ownsWait = nullptr,
    .waitForWork = nullptr,
    .wake = nullptr,
    .created = nullptr,
    .destroyed = nullptr,
    .setWindowPos = nullptr,
    .queryText = nullptr,
    .queryTextLength = nullptr,
    .setText = nullptr,
    .queryFocus = nullptr,
    .setFocus = nullptr,
    .querySysValue = nullptr,
    .messageBox = nullMessageBox,
    .dlgBox = nullptr,
    .dismissDlg = nullptr,
    .fileDlg = nullFileDlg,
    .clipboardHasText = nullptr,
    .alarm = nullptr,
};

namespace pm {

const PmDriver& driver() { return *currentDriver.load(std::memory_order_acquire); }

ULONG stderrMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG flStyle) {
    return nullMessageBox(hwndParent, hwndOwner, pszText, pszCaption, idWindow, flStyle);
}

}  // namespace pm

void PmUseDriver(const PmDriver* pDriver) {
    currentDriver.store(pDriver ? pDriver : &pmNullDriver, std::memory_order_release);
}

const PmDriver* PmCurrentDriver(void) { return currentDriver.load(std::memory_order_acquire); }
