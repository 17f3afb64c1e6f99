// SPDX-License-Identifier: MIT
// pmdriver.h: the boundary between the window manager core and a display driver.
// The core owns handles, queues and sends; a driver owns widgets, input and modal UI.
#pragma once

#include "os2.h"

// A driver is one constant table of hooks. The core starts with the null driver
// (no display: no widgets, message boxes on standard error); linking platform_qt
// selects the Qt driver before main runs (PmUseDriver from a static initialiser).
//
// A driver leaves empty the slots it has nothing for: PmUseDriver fills each with the null
// driver's entry, so every slot of the table in use is set and the core calls it as it is.
// Hooks run on the calling thread of the Win* call that triggers them unless said otherwise.
struct PmDriver {
    const char* name;

    // WinInitialize on a thread. fFirst: the first thread of the process, which becomes
    // the window thread for this driver. FALSE makes WinInitialize fail (NULLHANDLE).
    BOOL (*initialize)(BOOL fFirst);
    // WinTerminate on a thread; fFirst as for initialize.
    void (*terminate)(BOOL fFirst);
    // WinCreateMsgQueue made the calling thread's queue: windows the driver keeps for the
    // thread are made here, and go with the queue's other windows.
    void (*queueCreated)(void);

    // The window thread's wait. A thread for which ownsWait() is TRUE does not
    // block on its queue's condition variable: the core calls waitForWork() in a loop
    // (from WinGetMsg, modal loops and while waiting in its own cross-thread send) and
    // waitForWork returns as soon as PmHasWork() is TRUE for that thread, running the
    // driver's own events meanwhile. wake() is called from any thread after something was
    // queued for such a thread; it must be cheap and thread-safe. A driver without a
    // waitForWork owns no wait.
    BOOL (*ownsWait)(void);
    void (*waitForWork)(void);
    void (*wake)(void);

    // Window life. created(): after the core made the record and the class procedure
    // accepted WM_CREATE. destroyed(): after WM_DESTROY ran, before the handle is freed.
    // A window whose WM_CREATE refused gets neither: the refusing procedure cleans up.
    // Children are destroyed (destroyed() and freed) before their parent's destroyed().
    void (*created)(HWND hwnd);
    void (*destroyed)(HWND hwnd);

    // WinSetWindowPos: apply the new place natively (PM coordinates, parent-relative),
    // before the core sends WM_WINDOWPOSCHANGED. fl is the caller's SWP_* flags.
    void (*setWindowPos)(HWND hwnd, const SWP* pswpNew, ULONG fl);

    // Window text for windows whose text lives in a widget (entry field, frame title).
    // queryText returns the length copied (bytes, NUL excluded) or -1 for "use the core's".
    LONG (*queryText)(HWND hwnd, LONG cchBufferMax, PCHAR pchBuffer);
    LONG (*queryTextLength)(HWND hwnd);
    // setText returns TRUE when it took the text; the core also keeps a copy.
    BOOL (*setText)(HWND hwnd, PCSZ pszText);

    // Keyboard focus among the driver's windows; NULLHANDLE when none of ours has it. The
    // null driver's is the core's own record of the focus.
    HWND (*queryFocus)(void);
    BOOL (*setFocus)(HWND hwnd);

    // WinQuerySysValue; 0 for what the driver does not know.
    LONG (*querySysValue)(LONG iSysValue);

    // Modal UI. Each may be called from any thread; the driver shows it on the window
    // thread and the caller waits (the wait must end cleanly if the caller is cancelled).
    ULONG (*messageBox)(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG flStyle);
    // clang-format 14 splits this member after its name: kept as written.
    // clang-format off
    ULONG (*dlgBox)(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, const DLGTEMPLATEDEF* pTemplate,
                    ULONG idDlg, PVOID pCreateParams);
    // clang-format on
    BOOL (*dismissDlg)(HWND hwndDlg, ULONG usResult);
    HWND (*fileDlg)(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild);

    // Clipboard: TRUE when the system clipboard holds text.
    BOOL (*clipboardHasText)(void);

    // WinAlarm: sounds the alarm of rgfType (WA_*); FALSE when it cannot.
    BOOL (*alarm)(ULONG rgfType);
};

// Selects the driver, filled as said above (null: the null driver); call before the first
// WinInitialize.
void PmUseDriver(const PmDriver* pDriver);
// The table in use, every slot set.
const PmDriver* PmCurrentDriver(void);
extern const PmDriver pmNullDriver;

// ---- core services for drivers

// Runs every message sent to the calling thread that is waiting to be handled.
void PmProcessSent(void);
// TRUE when the calling thread has a sent or posted message waiting (or a quit), or the
// reply its innermost cross-thread send waits for has come. While the thread waits in a send
// of its own, posted messages do not count: they wait for WinGetMsg.
BOOL PmHasWork(void);
// The native window moved, resized, was minimised or restored by the user or the window
// manager: the core updates its record and sends WM_WINDOWPOSCHANGED with the new SWP
// and the old one after it (mp1 points to SWP[2]).
void PmNotifyWindowPos(HWND hwnd, const SWP* pswpNew);
// The driver's per-window pointer (its widget), kept in the window record.
void PmSetDriverData(HWND hwnd, void* p);
void* PmQueryDriverData(HWND hwnd);
// Class name and style of a window, as created (the class name is the registered string).
PCSZ PmQueryClassName(HWND hwnd);
// TRUE when the calling thread created the message queue that owns hwnd.
BOOL PmIsOwnThread(HWND hwnd);
// TRUE while the window procedure now running on this thread was reached by a send (from
// this thread or another), FALSE when WinDispatchMsg delivered a posted message.
BOOL PmInSendMsg(void);
// TRUE while the window procedure now running was reached by a send from another thread.
BOOL PmInSendFromOtherThread(void);
// The toolkit-free part of the standard frame procedure: WM_CLOSE, WM_COMMAND and WM_HELP go
// to the client (FID_CLIENT) when there is one; without a client WM_CLOSE posts WM_QUIT to the
// frame's queue; everything else is WinDefWindowProc's. A driver's frame procedure falls back
// to it for what it does not handle itself.
MRESULT PmDefFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
