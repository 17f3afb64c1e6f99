// SPDX-License-Identifier: MIT
// windowpos.cpp: a window's place, size, z-order and visibility, set by the program or
// learnt from the driver.
#include "pmint.h"
#include "window_p.h"

using namespace pm;

// ---------------------------------------------------------------- place and visibility

BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    SWP swp[2];  // new, old: what WM_WINDOWPOSCHANGED carries
    {
        Table& t = table();
        Lock l(t.mu);
        Window* w = findLocked(t, hwnd);
        if (!w) return FALSE;
        swp[1] = swpOf(*w, hwnd);
        if (fl & SWP_MOVE) {
            w->x = x;
            w->y = y;
        }
        if (fl & SWP_SIZE) {
            w->cx = cx;
            w->cy = cy;
        }
        w->style = applyStateFlags(w->style, fl);
        if (fl & SWP_ZORDER) {
            if (std::vector<HWND>* sib = childrenLocked(t, w->parent)) {
                auto it = std::find(sib->begin(), sib->end(), hwnd);
                if (it != sib->end() && hwndInsertBehind != hwnd) {
                    sib->erase(it);
                    insertLocked(*sib, hwnd, hwndInsertBehind);
                }
            }
        }
        swp[0] = swpOf(*w, hwnd);
        swp[0].fl = fl;
        swp[0].hwndInsertBehind = hwndInsertBehind;
    }
    driver().setWindowPos(hwnd, &swp[0], fl);
    if (fl) sendMsg(hwnd, WM_WINDOWPOSCHANGED, swp, nullptr);
    return TRUE;
}

BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp) {
    if (!pswp) return FALSE;
    Table& t = table();
    Lock l(t.mu);
    Window* w = findLocked(t, hwnd);
    if (!w) return FALSE;
    *pswp = swpOf(*w, hwnd);
    return TRUE;
}

BOOL WinShowWindow(HWND hwnd, BOOL fShow) {
    return WinSetWindowPos(hwnd, NULLHANDLE, 0, 0, 0, 0, fShow ? SWP_SHOW : SWP_HIDE);
}

BOOL WinIsWindowVisible(HWND hwnd) {
    Table& t = table();
    Lock l(t.mu);
    Window* w = findLocked(t, hwnd);
    if (!w) return FALSE;
    // Visible only when every ancestor up to the desktop is.
    for (; w; w = findLocked(t, w->parent))
        if (!(w->style & WS_VISIBLE)) return FALSE;
    return TRUE;
}

void PmNotifyWindowPos(HWND hwnd, const SWP* pswpNew) {
    if (!pswpNew) return;
    SWP swp[2];
    {
        Table& t = table();
        Lock l(t.mu);
        Window* w = findLocked(t, hwnd);
        if (!w) return;
        swp[1] = swpOf(*w, hwnd);
        w->x = pswpNew->x;
        w->y = pswpNew->y;
        w->cx = pswpNew->cx;
        w->cy = pswpNew->cy;
        w->style = applyStateFlags(w->style, pswpNew->fl);
        swp[0] = *pswpNew;
        swp[0].hwnd = hwnd;
    }
    sendMsg(hwnd, WM_WINDOWPOSCHANGED, swp, nullptr);
}
