// SPDX-License-Identifier: MIT
// os2.h: the platform as the console's own code sees it.
// Types, constants and calls with the classic names; the values are ours.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- base types

typedef unsigned long ULONG;
typedef long LONG;
typedef unsigned short USHORT;
typedef short SHORT;
typedef unsigned char UCHAR;
typedef unsigned char BYTE;
typedef char CHAR;
typedef int INT;
typedef unsigned int UINT;
typedef ULONG BOOL;
typedef ULONG APIRET;
typedef void* PVOID;
typedef char* PSZ;
typedef const char* PCSZ;
typedef CHAR* PCHAR;
typedef ULONG* PULONG;
typedef BYTE* PBYTE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define EXPENTRY

// Handles are small integers into the layer's tables; 0 is "none".
typedef ULONG LHANDLE;
typedef LHANDLE HAB;
typedef LHANDLE HMQ;
typedef LHANDLE HWND;
typedef LHANDLE HMODULE;
typedef LHANDLE HPOINTER;
typedef LHANDLE HEV;
typedef HEV* PHEV;
typedef ULONG PID;
typedef ULONG TID;

#define NULLHANDLE ((LHANDLE)0)

// Message parameters and results are pointer-sized so they can carry an address.
typedef void* MPARAM;
typedef void* MRESULT;
typedef MRESULT (*PFNWP)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#define MPVOID ((MPARAM)0)
#define MPFROMP(p) ((MPARAM)(p))
#define MPFROMHWND(h) ((MPARAM)(uintptr_t)(h))
#define MPFROMLONG(l) ((MPARAM)(intptr_t)(LONG)(l))
#define MPFROMSHORT(s) ((MPARAM)(uintptr_t)(USHORT)(s))
#define MPFROM2SHORT(lo, hi) ((MPARAM)(uintptr_t)(((ULONG)(USHORT)(lo)) | (((ULONG)(USHORT)(hi)) << 16)))
#define MPFROMSH2CH(s, c1, c2) \
    ((MPARAM)(uintptr_t)(((ULONG)(USHORT)(s)) | (((ULONG)(UCHAR)(c1)) << 16) | (((ULONG)(UCHAR)(c2)) << 24)))
#define PVOIDFROMMP(mp) ((PVOID)(mp))
#define HWNDFROMMP(mp) ((HWND)(uintptr_t)(mp))
#define LONGFROMMP(mp) ((LONG)(intptr_t)(mp))
#define SHORT1FROMMP(mp) ((USHORT)((uintptr_t)(mp)&0xFFFF))
#define SHORT2FROMMP(mp) ((USHORT)(((uintptr_t)(mp) >> 16) & 0xFFFF))
#define CHAR3FROMMP(mp) ((UCHAR)(((uintptr_t)(mp) >> 16) & 0xFF))
#define CHAR4FROMMP(mp) ((UCHAR)(((uintptr_t)(mp) >> 24) & 0xFF))
#define MRFROMLONG(l) ((MRESULT)(intptr_t)(LONG)(l))
#define MRFROM2SHORT(lo, hi) ((MRESULT)MPFROM2SHORT(lo, hi))
#define LONGFROMMR(mr) ((LONG)(intptr_t)(mr))
#define SHORT1FROMMR(mr) ((USHORT)((uintptr_t)(mr)&0xFFFF))
#define SHORT2FROMMR(mr) ((USHORT)(((uintptr_t)(mr) >> 16) & 0xFFFF))

typedef struct _POINTL {
    LONG x;
    LONG y;
} POINTL;

typedef struct _QMSG {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    ULONG time;
    POINTL ptl;
    ULONG reserved;
} QMSG, *PQMSG;

// A window's place, in the parent's coordinates: origin bottom left, y upwards.
typedef struct _SWP {
    ULONG fl;
    LONG cy;
    LONG cx;
    LONG y;
    LONG x;
    HWND hwndInsertBehind;
    HWND hwnd;
    ULONG ulReserved1;
    ULONG ulReserved2;
} SWP, *PSWP;

// ---------------------------------------------------------------- special windows

#define HWND_DESKTOP ((HWND)1)
#define HWND_OBJECT ((HWND)2)
#define HWND_TOP ((HWND)3)
#define HWND_BOTTOM ((HWND)4)

// ---------------------------------------------------------------- messages

#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_COMMAND 0x0020
// A control tells its owner what happened: mp1 is MPFROM2SHORT(id, notification code),
// mp2 as the code says.
#define WM_CONTROL 0x0030
#define WM_HELP 0x0022
#define WM_PAINT 0x0023
#define WM_CLOSE 0x0029
#define WM_QUIT 0x002A
#define WM_INITDLG 0x003B
#define WM_INITMENU 0x0031
#define WM_WINDOWPOSCHANGED 0x0055
#define WM_CHAR 0x007A
// This platform's own: mp1 points to the name (UTF-8) a screen reader gives the control,
// which has no label beside it to take one from; the control keeps a copy. TRUE when taken.
#define WM_SETACCNAME 0x0F00
// This platform's own: mp1 points to the description (UTF-8) a screen reader says of the
// control when it takes the focus; the control keeps a copy. TRUE when taken.
#define WM_SETACCDESC 0x0F01
// This platform's own, sent to a frame: local files were dropped on it. mp1 is the count, mp2
// points to that many NUL-terminated paths (bytes as the file system has them), valid while
// the message is handled.
#define WM_DROPFILES 0x0F01
#define WM_USER 0x1000

// WM_COMMAND mp2 low 16 bits: where the command came from.
#define CMDSRC_OTHER 0
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_MENU 2
#define CMDSRC_ACCELERATOR 3

// Entry field messages (WC_ENTRYFIELD).
#define EM_QUERYSEL 0x0141
#define EM_SETSEL 0x0142
#define EM_SETTEXTLIMIT 0x0143
#define EM_CUT 0x0144
#define EM_COPY 0x0145
#define EM_CLEAR 0x0146
#define EM_PASTE 0x0147

// Entry field notifications (WM_CONTROL), this platform's own. EN_PASTE: a paste that holds
// a line end, which the field leaves to its owner; mp2 points to a PASTEINFO. The owner takes
// a line (measured or sent) per notification and answers with a PASTE_* value; the field
// keeps sending it, in slices with the window's other events between them, until PASTE_END.
// Keys typed meanwhile go in after the paste.
#define EN_PASTE 0x0100

// EN_PASTE's answers.
#define PASTE_END 0    // the paste is over
#define PASTE_NEXT 1   // the next step now
#define PASTE_LATER 2  // the next step in the next slice

typedef struct _PASTEINFO {
    PCSZ pchText;      // the pasted text, UTF-8, not NUL-terminated; it may hold NULs
    ULONG cbText;      // its length in bytes
    ULONG cSlices;     // the field's: the slices begun so far, 1 in the first
    ULONG ibChecked;   // the owner's: how far it has measured the lines, 0 at first
    ULONG ibNext;      // the owner's: where its next line to send starts, 0 at first
    ULONG iWaitSlice;  // the owner's: the slice it began to wait in, 0 when not waiting
    ULONG ulWaitMark;  // the owner's: what it waits to see change
} PASTEINFO, *PPASTEINFO;

// Multi-line edit messages (WC_MLE). Lengths and offsets are in bytes of UTF-8.
#define MLM_SETTEXTLIMIT 0x01B0
#define MLM_QUERYTEXTLIMIT 0x01B1
#define MLM_SETSEL 0x01B2
#define MLM_QUERYSEL 0x01B3
#define MLM_INSERT 0x01B4
#define MLM_QUERYTEXTLENGTH 0x01B5
#define MLM_CUT 0x01B6
#define MLM_COPY 0x01B7
#define MLM_PASTE 0x01B8
#define MLM_CLEAR 0x01B9
#define MLM_SETREADONLY 0x01BA
#define MLM_QUERYREADONLY 0x01BB
#define MLM_SETFIRSTCHAR 0x01BD
// MLM_INSERT's mp2, this platform's own (0: text like any other).
#define MLIT_TYPED 0x0001  // the echo of a line the user typed, not news from the program

// This platform's own: appends output at the end of the text, whatever the selection, which
// stays where the user put it (with nothing selected and the cursor at the end, the cursor
// follows the end). mp1 points to NUL-terminated text, mp2 holds MLAPP_* flags. Returns TRUE
// when the text now ends inside a line.
#define MLM_APPEND 0x01C0

// MLM_APPEND's mp2.
#define MLAPP_OWNLINE 0x0001  // the text starts a line: a line break first if the text ends inside one

// MLM_QUERYSEL's mp1.
#define MLFQS_MINMAXSEL 0
#define MLFQS_MINSEL 1
#define MLFQS_MAXSEL 2
#define MLFQS_ANCHORSEL 3
#define MLFQS_CURSORSEL 4

// Menu messages (WC_MENU).
#define MM_QUERYITEMCOUNT 0x0184
#define MM_SETITEMATTR 0x0192
#define MM_QUERYITEMATTR 0x0193

// Menu item styles and attributes.
#define MIS_TEXT 0x0001
#define MIS_SUBMENU 0x0010
#define MIS_SEPARATOR 0x0004
#define MIA_CHECKED 0x2000
#define MIA_DISABLED 0x4000

// ---------------------------------------------------------------- keyboard

// WM_CHAR mp1: low 16 bits KC_* flags, then the repeat count (8 bits) and scan code (8 bits).
// WM_CHAR mp2: low 16 bits the character (when KC_CHAR), high 16 bits the virtual key.
#define KC_CHAR 0x0001
#define KC_VIRTUALKEY 0x0002
#define KC_SCANCODE 0x0004
#define KC_SHIFT 0x0008
#define KC_CTRL 0x0010
#define KC_ALT 0x0020
#define KC_KEYUP 0x0040
#define KC_PREVDOWN 0x0080

#define VK_BACKSPACE 0x05
#define VK_TAB 0x06
#define VK_BACKTAB 0x07
#define VK_NEWLINE 0x08
#define VK_SHIFT 0x09
#define VK_CTRL 0x0A
#define VK_ALT 0x0B
#define VK_ALTGRAF 0x0C
#define VK_PAUSE 0x0D
#define VK_CAPSLOCK 0x0E
#define VK_ESC 0x0F
#define VK_SPACE 0x10
#define VK_PAGEUP 0x11
#define VK_PAGEDOWN 0x12
#define VK_END 0x13
#define VK_HOME 0x14
#define VK_LEFT 0x15
#define VK_UP 0x16
#define VK_RIGHT 0x17
#define VK_DOWN 0x18
#define VK_PRINTSCRN 0x19
#define VK_INSERT 0x1A
#define VK_DELETE 0x1B
#define VK_SCRLLOCK 0x1C
#define VK_NUMLOCK 0x1D
#define VK_ENTER 0x1E
#define VK_SYSRQ 0x1F
#define VK_F1 0x20
#define VK_F2 0x21
#define VK_F3 0x22
#define VK_F4 0x23
#define VK_F5 0x24
#define VK_F6 0x25
#define VK_F7 0x26
#define VK_F8 0x27
#define VK_F9 0x28
#define VK_F10 0x29
#define VK_F11 0x2A
#define VK_F12 0x2B

// ---------------------------------------------------------------- window classes and styles

// Class names are strings; the driver registers the ones below.
#define WC_FRAME ((PCSZ) "#frame")
#define WC_ENTRYFIELD ((PCSZ) "#entryfield")
#define WC_MLE ((PCSZ) "#mle")
#define WC_STATIC ((PCSZ) "#static")
#define WC_BUTTON ((PCSZ) "#button")
#define WC_MENU ((PCSZ) "#menu")

#define WS_VISIBLE 0x80000000UL
#define WS_CLIPCHILDREN 0x20000000UL
#define WS_CLIPSIBLINGS 0x10000000UL
#define WS_PARENTCLIP 0x08000000UL
#define WS_SAVEBITS 0x04000000UL
#define WS_MINIMIZED 0x01000000UL
#define WS_MAXIMIZED 0x00800000UL
#define WS_GROUP 0x00010000UL
#define WS_TABSTOP 0x00020000UL

#define ES_CENTER 0x0001
#define ES_RIGHT 0x0002
#define ES_AUTOSCROLL 0x0004
#define ES_MARGIN 0x0008
#define ES_READONLY 0x0020

#define MLS_BORDER 0x0002
#define MLS_VSCROLL 0x0004
#define MLS_HSCROLL 0x0008
#define MLS_READONLY 0x0010

#define SS_TEXT 0x0001
#define SS_ICON 0x0003
#define DT_CENTER 0x0100
#define DT_RIGHT 0x0200
#define DT_VCENTER 0x0400
#define DT_MNEMONIC 0x2000

#define BS_PUSHBUTTON 0x0000
#define BS_DEFAULT 0x0400

#define FS_DLGBORDER 0x0080
#define FS_BORDER 0x0100

// Frame creation flags; FCF_STANDARD is their usual set.
#define FCF_TITLEBAR 0x00000001UL
#define FCF_SYSMENU 0x00000002UL
#define FCF_MENU 0x00000004UL
#define FCF_MINBUTTON 0x00000010UL
#define FCF_MAXBUTTON 0x00000020UL
#define FCF_SHELLPOSITION 0x00000400UL
#define FCF_NOMOVEWITHOWNER 0x00002000UL
#define FCF_ICON 0x00004000UL
#define FCF_ACCELTABLE 0x00008000UL
#define FCF_STANDARD 0x0000CC3FUL

// Window ids inside a frame and of dialog items.
#define FID_MENU 0x8005
#define FID_CLIENT 0x8008
#define DID_OK 1
#define DID_CANCEL 2
#define DID_ERROR 0xFFFF

// WinSetWindowPos flags.
#define SWP_SIZE 0x0001
#define SWP_MOVE 0x0002
#define SWP_ZORDER 0x0004
#define SWP_SHOW 0x0008
#define SWP_HIDE 0x0010
#define SWP_ACTIVATE 0x0080
#define SWP_MINIMIZE 0x0400
#define SWP_MAXIMIZE 0x0800
#define SWP_RESTORE 0x1000

// WinQuerySysValue.
#define SV_CXSCREEN 20
#define SV_CYSCREEN 21
#define SV_CXSIZEBORDER 4
#define SV_CYSIZEBORDER 5
#define SV_CYTITLEBAR 30
#define SV_CYMENU 31

// ---------------------------------------------------------------- message boxes

#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_RETRYCANCEL 0x0002
#define MB_ABORTRETRYIGNORE 0x0003
#define MB_YESNO 0x0004
#define MB_YESNOCANCEL 0x0005
#define MB_CANCEL 0x0006
#define MB_ENTER 0x0007
#define MB_ICONQUESTION 0x0010
#define MB_ICONEXCLAMATION 0x0020
#define MB_ICONASTERISK 0x0030
#define MB_ICONHAND 0x0040

#define MBID_OK 1
#define MBID_CANCEL 2
#define MBID_ABORT 3
#define MBID_RETRY 4
#define MBID_IGNORE 5
#define MBID_YES 6
#define MBID_NO 7
#define MBID_ENTER 9
#define MBID_ERROR 0xFFFF

// ---------------------------------------------------------------- clipboard

#define CF_TEXT 1
#define CFI_POINTER 0x0400

// ---------------------------------------------------------------- file dialog

#define CCHMAXPATH 4096

#define FDS_OPEN_DIALOG 0x00000100UL
#define FDS_SAVEAS_DIALOG 0x00000200UL

typedef struct _FILEDLG {
    ULONG cbSize;  // sizeof(FILEDLG)
    ULONG fl;      // FDS_*
    ULONG ulUser;
    LONG lReturn;  // DID_OK or DID_CANCEL when the dialog ends
    LONG lSRC;     // 0, or an error code when the dialog could not run
    PSZ pszTitle;
    PSZ pszOKButton;
    CHAR szFullFile[CCHMAXPATH];  // in: the initial mask or name; out: the chosen file's full path
} FILEDLG, *PFILEDLG;

// ---------------------------------------------------------------- resources

// Resources are constant tables compiled into the program; a resource script
// declares them and hands them to the window manager with RESOURCE_MODULE.
#define RT_POINTER 1
#define RT_MENU 4
#define RT_DIALOG 5
#define RT_ACCELTABLE 8

// One item of a menu; a pull-down is an item with MIS_SUBMENU and its own items.
typedef struct _MENUITEMDEF {
    USHORT afStyle;      // MIS_TEXT, MIS_SUBMENU, MIS_SEPARATOR
    USHORT afAttribute;  // MIA_DISABLED, MIA_CHECKED
    USHORT id;           // the command id, or 0 for a separator
    PCSZ pszText;        // "~" marks the mnemonic, "\t" starts the accelerator hint
    const struct _MENUITEMDEF* pSubmenu;
    ULONG cSubmenu;
} MENUITEMDEF;

typedef struct _MENUDEF {
    const MENUITEMDEF* pItems;
    ULONG cItems;
} MENUDEF;

#define AF_CHAR 0x0001
#define AF_VIRTUALKEY 0x0002
#define AF_SHIFT 0x0008
#define AF_CONTROL 0x0010
#define AF_ALT 0x0020

typedef struct _ACCEL {
    USHORT fs;   // AF_*
    USHORT key;  // VK_* with AF_VIRTUALKEY, else a character
    USHORT cmd;  // posted as WM_COMMAND to the frame
} ACCEL;

typedef struct _ACCELTABLE {
    USHORT cAccel;
    USHORT codepage;
    const ACCEL* aaccel;
} ACCELTABLE;

// An icon as XPM text: 32x32, 16 colours, "None" for the transparent mask.
typedef struct _ICONDEF {
    const char* const* xpm;
} ICONDEF;

// One item of a dialog template; positions in dialog units, origin bottom left.
typedef struct _DLGITEMDEF {
    PCSZ pszClass;  // WC_STATIC, WC_BUTTON, ...
    PCSZ pszText;   // for an icon item: "#<resource id>"
    ULONG flStyle;  // WS_*, SS_*, DT_*, BS_*
    SHORT x, y, cx, cy;
    SHORT id;      // -1 for static items
    PCSZ pszFont;  // presentation font such as "12.Times", or nullptr
} DLGITEMDEF;

typedef struct _DLGTEMPLATEDEF {
    PCSZ pszText;
    ULONG flStyle;  // WS_*, FS_*
    ULONG flFrame;  // FCF_*
    SHORT x, y, cx, cy;
    USHORT codepage;
    const DLGITEMDEF* pItems;
    ULONG cItems;
} DLGTEMPLATEDEF;

typedef struct _RESOURCEDEF {
    ULONG type;  // RT_*
    ULONG id;
    const void* pData;  // MENUDEF, ACCELTABLE, ICONDEF or DLGTEMPLATEDEF
} RESOURCEDEF;

typedef struct _RESOURCEMODULE {
    const RESOURCEDEF* pResources;
    ULONG cResources;
} RESOURCEMODULE;

// The program's own module: the resource script defines it; NULLHANDLE names it.
extern const RESOURCEMODULE pmProgramModule __attribute__((weak));

// Looks a resource up in a module (NULLHANDLE: the program's own); nullptr if absent.
const void* WinLoadResource(HMODULE hmod, ULONG type, ULONG id);

// ---------------------------------------------------------------- window manager

// WM_CREATE: mp1 is the control data, mp2 points to a CREATESTRUCT.
// Returning TRUE from WM_CREATE refuses the window; WinCreateWindow then gives NULLHANDLE.
typedef struct _CREATESTRUCT {
    PVOID pPresParams;
    PVOID pCtlData;
    ULONG id;
    HWND hwndInsertBehind;
    HWND hwndOwner;
    LONG cy;
    LONG cx;
    LONG y;
    LONG x;
    ULONG flStyle;
    PCSZ pszText;
    PCSZ pszClass;
    HWND hwndParent;
} CREATESTRUCT, *PCREATESTRUCT;

// The frame's control data, which WinCreateStdWindow passes with WM_CREATE.
typedef struct _FRAMECDATA {
    USHORT cb;
    ULONG flCreateFlags;
    HMODULE hmodResources;
    USHORT idResources;
} FRAMECDATA, *PFRAMECDATA;

typedef struct _CLASSINFO {
    ULONG flClassStyle;
    PFNWP pfnWindowProc;
    ULONG cbWindowData;
} CLASSINFO;

HAB WinInitialize(ULONG flOptions);
BOOL WinTerminate(HAB hab);
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL WinDestroyMsgQueue(HMQ hmq);
BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast);
BOOL WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast, ULONG fl);
MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg);
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2);
#define PM_REMOVE 0x0001
#define PM_NOREMOVE 0x0000

BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData);
BOOL WinQueryClassInfo(HAB hab, PCSZ pszClassName, CLASSINFO* pci);
HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y, LONG cx, LONG cy,
                     HWND hwndOwner, HWND hwndInsertBehind, ULONG id, PVOID pCtlData, PVOID pPresParams);
HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass, PCSZ pszTitle,
                        ULONG flStyleClient, HMODULE hmod, ULONG idResources, HWND* phwndClient);
BOOL WinDestroyWindow(HWND hwnd);
PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp);
MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinIsWindow(HAB hab, HWND hwnd);
HWND WinQueryWindow(HWND hwnd, LONG cmd);
HWND WinWindowFromID(HWND hwndParent, ULONG id);
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp);
BOOL WinShowWindow(HWND hwnd, BOOL fShow);
BOOL WinIsWindowVisible(HWND hwnd);
LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCHAR pchBuffer);
LONG WinQueryWindowTextLength(HWND hwnd);
BOOL WinSetWindowText(HWND hwnd, PCSZ pszText);
ULONG WinQueryWindowULong(HWND hwnd, LONG index);
BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul);
PVOID WinQueryWindowPtr(HWND hwnd, LONG index);
BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID p);
HWND WinQueryFocus(HWND hwndDesktop);
BOOL WinSetFocus(HWND hwndDesktop, HWND hwndNewFocus);
LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue);

// WinQueryWindow's cmd.
#define QW_NEXT 0
#define QW_PREV 1
#define QW_TOP 2
#define QW_BOTTOM 3
#define QW_OWNER 4
#define QW_PARENT 5

// WinQueryWindowULong/Ptr indexes of the layer's own fields; 0 and up are the window data.
#define QWL_STYLE (-2)
#define QWS_ID (-1)
#define QWP_PFNWP (-3)

ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG flStyle);

ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, PVOID pCreateParams);
MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult);

HWND WinFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild);

BOOL WinQueryClipbrdFmtInfo(HAB hab, ULONG fmt, PULONG prgfFmtInfo);

// The system's alarm sound; FALSE where there is none to make.
#define WA_ERROR 2
BOOL WinAlarm(HWND hwndDesktop, ULONG rgfType);

// ---------------------------------------------------------------- control program

#define NO_ERROR 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INVALID_PROCID 303
#define ERROR_INVALID_THREADID 309
#define ERROR_TIMEOUT 640
#define ERROR_ALREADY_POSTED 299
#define ERROR_SEM_BUSY 301
#define ERROR_TOO_MANY_POSTS 298
#define ERROR_BAD_ENVIRONMENT 10
#define ERROR_BAD_FORMAT 11
#define ERROR_BUSY 170
#define ERROR_WAIT_NO_CHILDREN 128
#define ERROR_CHILD_NOT_COMPLETE 129
#define ERROR_ALREADY_RESET 300
#define ERROR_BUFFER_OVERFLOW 111

#define SEM_INDEFINITE_WAIT ((ULONG)-1)
#define SEM_IMMEDIATE_RETURN ((ULONG)0)
#define DC_SEM_SHARED 0x01

APIRET DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL fState);
APIRET DosPostEventSem(HEV hev);
APIRET DosResetEventSem(HEV hev, PULONG pulPostCt);
APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout);  // milliseconds
APIRET DosCloseEventSem(HEV hev);

#define EXEC_SYNC 0
#define EXEC_ASYNC 1
#define EXEC_ASYNCRESULT 2

typedef struct _RESULTCODES {
    ULONG codeTerminate;  // with EXEC_ASYNC: the child's process id
    ULONG codeResult;
} RESULTCODES, *PRESULTCODES;

// pArg: the program name, a NUL, each argument followed by a NUL, and a final NUL.
// pEnv: nullptr to inherit the caller's environment.
APIRET DosExecPgm(PCHAR pObjname, LONG cbObjname, ULONG execFlag, PCSZ pArg, PCSZ pEnv, PRESULTCODES pRes, PCSZ pName);

#define DKP_PROCESSTREE 0
#define DKP_PROCESS 1

APIRET DosKillProcess(ULONG action, PID pid);

// DosWaitChild: reaps a child that DosExecPgm started and gives how it ended.
// With DCWW_WAIT the call blocks (a cancellation point); DCWW_NOWAIT answers
// ERROR_CHILD_NOT_COMPLETE while it runs. pid 0: any such child.
#define DCWA_PROCESS 0
#define DCWA_PROCESSTREE 1
#define DCWW_WAIT 0
#define DCWW_NOWAIT 1

// RESULTCODES.codeTerminate after the child ended; codeResult is then the exit
// status, or the signal number for the ones other than TC_EXIT.
#define TC_EXIT 0
#define TC_TRAP 2
#define TC_KILLPROCESS 3
#define TC_EXCEPTION 4

typedef PID* PPID;

APIRET DosWaitChild(ULONG action, ULONG option, PRESULTCODES pres, PPID ppid, PID pid);

// DosQueryProcessDir: the current directory of a program DosExecPgm started and that still
// runs, as an absolute path. ERROR_INVALID_PROCID for any other pid (one that has ended may
// be someone else's by now), ERROR_PATH_NOT_FOUND when it cannot be read or is gone,
// ERROR_BUFFER_OVERFLOW when it does not fit in cbDir bytes with its NUL.
APIRET DosQueryProcessDir(PID pid, PCHAR pszDir, ULONG cbDir);

// ---- threads: which calls block, and how a thread is told to end
//
// Calls that may block the calling thread: WinGetMsg (until a posted message or a quit; it
// runs what other threads send meanwhile), WinSendMsg to another thread's window (until the
// reply; the same), WinMessageBox, WinDlgBox and WinFileDlg (until the answer), DosWaitEventSem
// (until posted or the timeout), DosWaitChild with DCWW_WAIT (until the child ends),
// DosKillProcess (a bounded wait for the tree to go), DosWaitThread and DosKillThread (until
// the thread is gone), and the system's read, write and poll on a pipe. Nothing else waits for
// another thread or process.
//
// A thread of the program's own ends cooperatively: its owner sets a flag the thread reads
// (under the lock it shares with it), wakes it where it waits (posts the event semaphore it
// waits on, writes a byte into a pipe it polls beside its own descriptors, or ends the child
// it waits for), then joins it with DosWaitThread. Each thread says beside its start what it
// waits on and what ends it.
//
// DosKillThread is for a thread that must end wherever it is (the link's output pump): it
// cancels the thread at its next blocking call from the list above, unwinds its stack (a
// pending send is withdrawn, a box it waits for is closed) and returns once it is gone.
typedef TID* PTID;
APIRET DosKillThread(TID tid);
// Waits until the thread has ended by itself (option DCWW_WAIT) and returns once it is gone;
// at once for a thread that has returned already. ERROR_INVALID_THREADID for an id no thread
// has (one already joined included), ERROR_BUSY for the caller's own.
APIRET DosWaitThread(PTID ptid, ULONG option);

// Runtime: starts a thread; the stack size is a minimum; returns its id or -1.
int _beginthread(void (*start)(void*), void* stack, unsigned stack_size, void* arg);

// ---------------------------------------------------------------- UTF-8 text
// Text is UTF-8, measured in bytes. A character is a well-formed sequence (no overlong form,
// no surrogate, nothing above U+10FFFF); any other byte is a character of its own, shown as
// U+FFFD. Every room finds where characters begin and end with these, so none of them cuts a
// character that another would draw whole.

#define UTF8_REPLACEMENT 0xFFFDUL

// The character at pch, cb >= 1 bytes there: its length in bytes (1 to 4), its code point in
// *pcp (U+FFFD for a byte that starts no well-formed sequence). *pfCut, when given, is set
// TRUE when the bytes are the well-formed start of a character that cb cuts off (which then
// counts as one byte of U+FFFD until the rest is there).
inline ULONG Utf8Decode(const CHAR* pch, ULONG cb, ULONG* pcp, BOOL* pfCut = nullptr) {
    const UCHAR b = (UCHAR)pch[0];
    *pcp = b;
    if (b < 0x80) return 1;
    *pcp = UTF8_REPLACEMENT;
    ULONG cbChar, cp;
    UCHAR bLo = 0x80, bHi = 0xBF;  // the second byte's range, narrower after some leads
    if (b < 0xC2) {
        return 1;
    } else if (b < 0xE0) {
        cbChar = 2;
        cp = b & 0x1F;
    } else if (b < 0xF0) {
        cbChar = 3;
        cp = b & 0x0F;
        if (b == 0xE0)
            bLo = 0xA0;  // overlong
        else if (b == 0xED)
            bHi = 0x9F;  // surrogates
    } else if (b < 0xF5) {
        cbChar = 4;
        cp = b & 0x07;
        if (b == 0xF0)
            bLo = 0x90;  // overlong
        else if (b == 0xF4)
            bHi = 0x8F;  // above U+10FFFF
    } else {
        return 1;
    }
    for (ULONG ib = 1; ib < cbChar; ib++) {
        if (ib >= cb) {
            if (pfCut) *pfCut = TRUE;
            return 1;
        }
        const UCHAR c = (UCHAR)pch[ib];
        if (c < bLo || c > bHi) return 1;
        bLo = 0x80;
        bHi = 0xBF;
        cp = (cp << 6) | (c & 0x3F);
    }
    *pcp = cp;
    return cbChar;
}

// The start of the character that holds byte ib of pch[0..cb): ib itself where a character
// starts there (and for ib >= cb).
inline ULONG Utf8CharStart(const CHAR* pch, ULONG cb, ULONG ib) {
    if (ib >= cb) return ib;
    for (ULONG k = 1; k <= 3 && k <= ib; k++) {
        const UCHAR b = (UCHAR)pch[ib - k];
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
        ULONG cp;
        if (b >= 0xC0 && Utf8Decode(pch + ib - k, cb - (ib - k), &cp) > k) return ib - k;
        break;
    }
    return ib;
}

// The first character start at or after byte ib of pch[0..cb) (cb at the end).
inline ULONG Utf8NextCharStart(const CHAR* pch, ULONG cb, ULONG ib) {
    if (ib >= cb) return cb;
    const ULONG ibStart = Utf8CharStart(pch, cb, ib);
    if (ibStart == ib) return ib;
    ULONG cp;
    return ibStart + Utf8Decode(pch + ibStart, cb - ibStart, &cp);
}

// The length of pch[0..cb) less a character cut off at its end that more bytes may complete.
// Bytes that can never become a character are not held back.
inline ULONG Utf8WholeLength(const CHAR* pch, ULONG cb) {
    ULONG ib = cb;
    while (ib > 0 && cb - ib < 3 && ((UCHAR)pch[ib - 1] & 0xC0) == 0x80) ib--;
    if (ib == 0) return cb;
    ULONG cp;
    BOOL fCut = FALSE;
    Utf8Decode(pch + ib - 1, cb - (ib - 1), &cp, &fCut);
    return fCut ? ib - 1 : cb;
}
