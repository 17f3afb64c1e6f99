// SPDX-License-Identifier: MIT
// dialog.cpp: the front ends of modal UI (message box, dialogs, file dialog), each handed to
// the driver. Tests answer them in a driver table of their own.
#include "pmint.h"

using namespace pm;

ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG flStyle) {
    return driver().messageBox(hwndParent, hwndOwner, pszText, pszCaption, idWindow, flStyle);
}

ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, PVOID pCreateParams) {
    auto tpl = static_cast<const DLGTEMPLATEDEF*>(WinLoadResource(hmod, RT_DIALOG, idDlg));
    if (!tpl || !pfnDlgProc) return DID_ERROR;
    return driver().dlgBox(hwndParent, hwndOwner, pfnDlgProc, tpl, idDlg, pCreateParams);
}

BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult) { return driver().dismissDlg(hwndDlg, usResult); }

MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        return nullptr;  // FALSE: the dialog keeps the focus where it put it
    case WM_COMMAND:
        // A push button (and Escape, as DID_CANCEL) ends the dialog with its id.
        WinDismissDlg(hwndDlg, SHORT1FROMMP(mp1));
        return nullptr;
    case WM_CLOSE:
        WinDismissDlg(hwndDlg, DID_CANCEL);
        return nullptr;
    default:
        return WinDefWindowProc(hwndDlg, msg, mp1, mp2);
    }
}

HWND WinFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild) {
    if (!pfild || pfild->cbSize != sizeof(FILEDLG)) return NULLHANDLE;
    return driver().fileDlg(hwndParent, hwndOwner, pfild);
}
