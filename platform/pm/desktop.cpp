// SPDX-License-Identifier: MIT
// desktop.cpp: what the desktop holds for every program, handed to the driver: the clipboard
// query and the alarm.
#include "pmint.h"

using namespace pm;

BOOL WinQueryClipbrdFmtInfo(HAB hab, ULONG fmt, PULONG prgfFmtInfo) {
    (void)hab;
    if (fmt != CF_TEXT || !driver().clipboardHasText()) return FALSE;
    if (prgfFmtInfo) *prgfFmtInfo = CFI_POINTER;
    return TRUE;
}

BOOL WinAlarm(HWND hwndDesktop, ULONG rgfType) {
    (void)hwndDesktop;
    return driver().alarm(rgfType);
}
