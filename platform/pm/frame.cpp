// SPDX-License-Identifier: MIT
// frame.cpp: standard windows: WinCreateStdWindow, the toolkit-free frame procedure and the
// default window procedure.
#include "pmint.h"

using namespace pm;

MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    (void)mp1;
    (void)mp2;
    switch (msg) {
    case WM_CLOSE:
        // A window that does nothing else about closing ends its thread's message loop.
        WinPostMsg(hwnd, WM_QUIT, nullptr, nullptr);
        return nullptr;
    default:
        return nullptr;
    }
}

MRESULT PmDefFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CLOSE:
    case WM_COMMAND:
    case WM_HELP:
        // A frame with a client leaves these to the client; one without handles them itself.
        if (HWND hwndClient = WinWindowFromID(hwnd, FID_CLIENT)) return WinSendMsg(hwndClient, msg, mp1, mp2);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    default:
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass, PCSZ pszTitle,
                        ULONG flStyleClient, HMODULE hmod, ULONG idResources, HWND* phwndClient) {
    if (phwndClient) *phwndClient = NULLHANDLE;
    // Frames are the driver's: without one that registers WC_FRAME there is no window.
    if (!WinQueryClassInfo(NULLHANDLE, WC_FRAME, nullptr)) return NULLHANDLE;
    FRAMECDATA fcd{};
    fcd.cb = sizeof fcd;
    fcd.flCreateFlags = pflCreateFlags ? *pflCreateFlags : 0;
    fcd.hmodResources = hmod;
    fcd.idResources = (USHORT)idResources;
    HWND hwndFrame = WinCreateWindow(hwndParent, WC_FRAME, pszTitle, flStyle, 0, 0, 0, 0, NULLHANDLE, HWND_TOP,
                                     idResources, &fcd, nullptr);
    if (!hwndFrame) return NULLHANDLE;
    if (pszClientClass && *pszClientClass) {
        HWND hwndClient = WinCreateWindow(hwndFrame, pszClientClass, nullptr, flStyleClient, 0, 0, 0, 0, hwndFrame,
                                          HWND_BOTTOM, FID_CLIENT, nullptr, nullptr);
        if (!hwndClient) {
            WinDestroyWindow(hwndFrame);
            return NULLHANDLE;
        }
        if (phwndClient) *phwndClient = hwndClient;
    }
    return hwndFrame;
}
