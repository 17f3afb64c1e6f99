// focus.cpp: the keyboard focus (the driver's, or the core's own without one) and the system
// metrics the driver answers.
#include <cstring>

#include "pmint.h"
#include "window_p.h"

using namespace pm;

// ---------------------------------------------------------------- focus and metrics

HWND WinQueryFocus(HWND hwndDesktop) {
    (void)hwndDesktop;
    if (driver().queryFocus) return driver().queryFocus();
    Table& t = table();
    Lock l(t.mu);
    return findLocked(t, t.focus) ? t.focus : NULLHANDLE;
}

BOOL WinSetFocus(HWND hwndDesktop, HWND hwndNewFocus) {
    (void)hwndDesktop;
    if (driver().setFocus) return driver().setFocus(hwndNewFocus);
    Table& t = table();
    Lock l(t.mu);
    if (hwndNewFocus != NULLHANDLE && hwndNewFocus != HWND_DESKTOP && !findLocked(t, hwndNewFocus)) return FALSE;
    t.focus = hwndNewFocus == HWND_DESKTOP ? NULLHANDLE : hwndNewFocus;
    return TRUE;
}

LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue) {
    (void)hwndDesktop;
    return driver().querySysValue ? driver().querySysValue(iSysValue) : 0;
}
