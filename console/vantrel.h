// SPDX-License-Identifier: MIT
// vantrel.h: the ids the console's code shares with its resource script, and its state.
#pragma once

#include "os2.h"

// Resources of the main window: menu, accelerator table and icon.
#define ID_MAINWND 1

// Command ids of the menu and the accelerator table.
#define IDM_EXIT 6
#define IDM_CUT 10
#define IDM_COPY 11
#define IDM_PASTE 12
#define IDM_DELETE 13
#define IDM_HELP 20
#define IDM_SOURCE 21
#define IDM_ABOUT 22

// The About box's dialog template.
#define IDD_ABOUT 100

// The input line takes at most the 298 bytes a command line carries, so what is typed, echoed
// and sent are the same; the line buffer holds them, the line end and a NUL, with a byte to
// spare, and its query length 299 gives the text and the NUL.
#define CCH_ENTRYLIMIT 298
#define CCH_LINEBUFFER 301
#define CCH_LINEQUERY 299

// The longest form one byte of a path takes once quoted for Tcl ("\u001f"), and the room a
// quoted word of cch bytes needs (an empty word is written as "").
#define CCH_QUOTEDBYTE 6
#define CCH_QUOTEDWORD(cch) (CCH_QUOTEDBYTE * (cch) + 2)
// A path quoted as QuoteTclPath writes it: a "./" in front may come first.
#define CCH_QUOTEDPATH(cch) (2 + CCH_QUOTEDWORD(cch))

// ---- state, visible to the tests

extern HAB hab;
extern HMQ hmq;
extern HWND hwndFrame;
extern CHAR szAppName[12];
extern LONG cxSizeBorder, cySizeBorder, cyTitleBar, cyMenu;
extern PFNWP pfnwpFrame;
extern HWND hwndEntry;
extern HWND hwndMLE;

// ---- the console's functions

int iscArg(int argc, char* argv[]);
MRESULT EXPENTRY WndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL CreateControls(HWND hwndFrame);
void ResizeControls(HWND hwnd, USHORT cx, USHORT cy);
ULONG AskConfirmation(HWND hwndOwner);
void SourceFile(HWND hwndOwner, int fd);
// Sends the text (at most 298 bytes of it) as one command line: queued for the interpreter
// with an LF, echoed, and the view brought to its end. FALSE, with a beep, when the
// interpreter cannot take the line. The caller empties the input line of what went.
BOOL SendCommandLine(PCSZ pszText);
MRESULT EXPENTRY AboutProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Writes pchWord[0..cchWord) to pchOut as one Tcl word that reads back as exactly those
// bytes, on one line; pchOut holds CCH_QUOTEDWORD(cchWord) + 1 bytes. Returns the length
// written, the NUL not counted.
ULONG QuoteTclWord(const CHAR* pchWord, ULONG cchWord, CHAR* pchOut);
// Writes a path (NUL-terminated, at most CCHMAXPATH bytes of it) as the one Tcl word that
// names that file, as Source and a dropped file put it in a command: a leading "~" gets "./"
// in front, so it stays a plain name. pchOut holds CCH_QUOTEDPATH(strlen) + 1 bytes.
ULONG QuoteTclPath(PCSZ pszPath, CHAR* pchOut);
