// SPDX-License-Identifier: MIT
// windowdata.cpp: what a window holds for its program: its text (or the driver's widget's) and
// its window data words.
#include <cstring>

#include "pmint.h"
#include "window_p.h"

using namespace pm;

// ---------------------------------------------------------------- text

LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCHAR pchBuffer) {
    if (!pchBuffer || cchBufferMax <= 0) return 0;
    if (!WinIsWindow(NULLHANDLE, hwnd) || hwnd == HWND_DESKTOP || hwnd == HWND_OBJECT) {
        pchBuffer[0] = '\0';
        return 0;
    }
    LONG cchDriver = driver().queryText(hwnd, cchBufferMax, pchBuffer);
    if (cchDriver >= 0) return cchDriver;
    Table& t = table();
    Lock l(t.mu);
    Window* w = findLocked(t, hwnd);
    if (!w) {
        pchBuffer[0] = '\0';
        return 0;
    }
    const std::string& s = w->text;
    size_t n = std::min(s.size(), (size_t)cchBufferMax - 1);
    // Never end inside a character: back off to the start of the one that would be cut.
    n = Utf8CharStart(s.data(), s.size(), n);
    std::memcpy(pchBuffer, s.data(), n);
    pchBuffer[n] = '\0';
    return (LONG)n;
}

LONG WinQueryWindowTextLength(HWND hwnd) {
    if (!WinIsWindow(NULLHANDLE, hwnd) || hwnd == HWND_DESKTOP || hwnd == HWND_OBJECT) return 0;
    LONG cchDriver = driver().queryTextLength(hwnd);
    if (cchDriver >= 0) return cchDriver;
    Table& t = table();
    Lock l(t.mu);
    Window* w = findLocked(t, hwnd);
    return w ? (LONG)w->text.size() : 0;
}

BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
    if (!pszText) pszText = "";
    if (!WinIsWindow(NULLHANDLE, hwnd) || hwnd == HWND_DESKTOP || hwnd == HWND_OBJECT) return FALSE;
    driver().setText(hwnd, pszText);
    Table& t = table();
    Lock l(t.mu);
    Window* w = findLocked(t, hwnd);
    if (!w) return FALSE;
    w->text = pszText;
    return TRUE;
}

// ---------------------------------------------------------------- window data

ULONG WinQueryWindowULong(HWND hwnd, LONG index) {
    Table& t = table();
    Lock l(t.mu);
    Window* w = findLocked(t, hwnd);
    if (!w) return 0;
    if (index == QWL_STYLE) return w->style;
    if (index == QWS_ID) return w->id;
    ULONG* p;
    return dataAt(w, index, &p) ? *p : 0;
}

BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul) {
    Table& t = table();
    Lock l(t.mu);
    Window* w = findLocked(t, hwnd);
    if (!w) return FALSE;
    if (index == QWL_STYLE) {
        w->style = ul;
        return TRUE;
    }
    if (index == QWS_ID) {
        w->id = ul;
        return TRUE;
    }
    ULONG* p;
    if (!dataAt(w, index, &p)) return FALSE;
    *p = ul;
    return TRUE;
}

PVOID WinQueryWindowPtr(HWND hwnd, LONG index) {
    Table& t = table();
    Lock l(t.mu);
    Window* w = findLocked(t, hwnd);
    if (!w) return nullptr;
    if (index == QWP_PFNWP) return (PVOID)w->pfn;
    PVOID* p;
    return dataAt(w, index, &p) ? *p : nullptr;
}

BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID pv) {
    Table& t = table();
    Lock l(t.mu);
    Window* w = findLocked(t, hwnd);
    if (!w) return FALSE;
    if (index == QWP_PFNWP) {
        if (!pv) return FALSE;
        w->pfn = (PFNWP)pv;
        return TRUE;
    }
    PVOID* p;
    if (!dataAt(w, index, &p)) return FALSE;
    *p = pv;
    return TRUE;
}
