// SPDX-License-Identifier: MIT
// focus.cpp: the keyboard focus (the driver's, or the core's own without one) and the system
// metrics the driver answers.
#include "pmint.h"
#include "window_p.h"

using namespace pm;

// ---------------------------------------------------------------- focus and metrics

HWND pm::coreQueryFocus(void) {
    Table& t = table();
    Lock l(t.mu);
    return findLocked(t, t.focus) ? t.focus : NULLHANDLE;
}

BOOL pm::coreSetFocus(HWND hwndNewFocus) {
    Table& t = table();
    Lock l(t.mu);
    if (hwndNewFocus != NULLHANDLE && hwndNewFocus != HWND_DESKTOP && !findLocked(t, hwndNewFocus)) return FALSE;
    t.focus = hwndNewFocus == HWND_DESKTOP ? NULLHANDLE : hwndNewFocus;
    return TRUE;
}

HWND WinQueryFocus(HWND hwndDesktop) {
    (void)hwndDesktop;
    return driver().queryFocus();
}

BOOL WinSetFocus(HWND hwndDesktop, HWND hwndNewFocus) {
    (void)hwndDesktop;
    return driver().setFocus(hwndNewFocus);
}

LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue) {
    (void)hwndDesktop;
    return driver().querySysValue(iSysValue);
}
