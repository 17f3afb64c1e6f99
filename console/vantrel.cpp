// SPDX-License-Identifier: MIT
// vantrel.cpp: the console window: start-up, frame procedure, command entry, menu commands.
#include <string.h>

#include "os2.h"
#include "thInterp.h"
#include "vantrel.h"

// ---------------------------------------------------------------- state

HAB hab;
HMQ hmq;
HWND hwndFrame;
CHAR szAppName[12] = "Vantrel/2";
// The input line's description for screen readers: the shell on a pipe prints no prompt and
// no results until asked to.
static const CHAR szInteractiveTip[] =
    "Typing set tcl_interactive 1 turns on the shell's % prompt and the results of commands";

// Frame metrics, read once at start-up for the layout.
LONG cxSizeBorder;
LONG cySizeBorder;
LONG cyTitleBar;
LONG cyMenu;

// The frame's procedure from before the subclassing; every message WndProc does not
// consume goes on to it.
PFNWP pfnwpFrame;

HWND hwndEntry;  // the input line
HWND hwndMLE;    // the output view, which the pump also writes to

// "source " + a quoted path + LF + NUL.
#define CCH_SOURCELINE (7 + CCH_QUOTEDPATH(CCHMAXPATH) + 1 + 1)

// ---------------------------------------------------------------- start-up

int iscArg(int argc, char* argv[]) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-c") == 0) return 1;
    }
    return 0;
}

int main(int argc, char* argv[]) {
    QMSG qmsg;
    ULONG flFrameFlags = FCF_STANDARD;
    int minimized = iscArg(argc, argv);

    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);

    cxSizeBorder = WinQuerySysValue(HWND_DESKTOP, SV_CXSIZEBORDER);
    cySizeBorder = WinQuerySysValue(HWND_DESKTOP, SV_CYSIZEBORDER);
    cyTitleBar = WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR);
    cyMenu = WinQuerySysValue(HWND_DESKTOP, SV_CYMENU);

    hwndFrame = WinCreateStdWindow(HWND_DESKTOP, WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_PARENTCLIP, &flFrameFlags,
                                   nullptr, szAppName, 0, NULLHANDLE, ID_MAINWND, nullptr);
    if (hwndFrame == NULLHANDLE) {
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Window creation error...", szAppName, 0, MB_OK | MB_ICONHAND);
        return -1;
    }

    // The old procedure travels with WM_USER, which also creates the controls.
    PFNWP pfnwp = WinSubclassWindow(hwndFrame, WndProc);
    WinSendMsg(hwndFrame, WM_USER, MPFROMP(reinterpret_cast<void*>(pfnwp)), MPVOID);

    WinSetWindowPos(hwndFrame, NULLHANDLE, 0, 0, 0, 0, minimized ? SWP_MINIMIZE : SWP_SHOW);

    SetUpPipes();
    if (!CreateInterp(hwndMLE, fdsOut[0])) {
        // The window stays up behind the box; the program ends without tearing it down.
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Interpreter creation error...", szAppName, 0, MB_OK | MB_ICONHAND);
        return -3;
    }

    while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &qmsg);

    WinDestroyWindow(hwndFrame);
    WinDestroyMsgQueue(hmq);
    return (int)WinTerminate(hab);
}

// ---------------------------------------------------------------- frame procedure and layout

BOOL CreateControls(HWND hwndFrame) {
    hwndEntry = WinCreateWindow(hwndFrame, WC_ENTRYFIELD, "", WS_VISIBLE | WS_PARENTCLIP | ES_AUTOSCROLL | ES_MARGIN, 0,
                                0, 10, 10, hwndFrame, HWND_TOP, 1, nullptr, nullptr);
    hwndMLE = WinCreateWindow(hwndFrame, WC_MLE, "",
                              WS_VISIBLE | WS_PARENTCLIP | MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL | MLS_READONLY, 0, 0,
                              10, 10, hwndFrame, HWND_TOP, 1, nullptr, nullptr);
    if (hwndEntry == NULLHANDLE || hwndMLE == NULLHANDLE) return FALSE;
    WinSendMsg(hwndEntry, EM_SETTEXTLIMIT, MPFROMSHORT(CCH_ENTRYLIMIT), MPVOID);
    // Neither control has a label a screen reader could read out: they are named here.
    WinSendMsg(hwndEntry, WM_SETACCNAME, MPFROMP("Command"), MPVOID);
    WinSendMsg(hwndMLE, WM_SETACCNAME, MPFROMP("Transcript"), MPVOID);
    WinSendMsg(hwndEntry, WM_SETACCDESC, MPFROMP(szInteractiveTip), MPVOID);
    return TRUE;
}

void ResizeControls(HWND hwnd, USHORT cx, USHORT cy) {
    (void)hwnd;
    if (cx == 0 && cy == 0) return;
    // Signed on purpose: a frame smaller than the margins gives zero or negative sizes.
    LONG cxFrame = cx;
    LONG cyFrame = cy;
    WinSetWindowPos(hwndEntry, HWND_TOP, cxSizeBorder, cySizeBorder, cxFrame - 2 * cxSizeBorder, 15,
                    SWP_SIZE | SWP_MOVE);
    WinSetWindowPos(hwndMLE, HWND_TOP, cxSizeBorder + 3, cySizeBorder + 20, cxFrame - 2 * cxSizeBorder - 6,
                    cyFrame - 2 * cySizeBorder - cyTitleBar - cyMenu - 24, SWP_SIZE | SWP_MOVE);
}

ULONG AskConfirmation(HWND hwndOwner) {
    return WinMessageBox(HWND_DESKTOP, hwndOwner, "Really want to close Vantrelix ?", szAppName, 0,
                         MB_YESNO | MB_ICONQUESTION);
}

// Echoes a line the user typed (NUL-terminated) at the end of the output view, after all it
// shows; the selection goes to the end with it.
static void EchoToView(HWND hwndView, PCSZ pszText) {
    LONG cch = LONGFROMMR(WinSendMsg(hwndView, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
    WinSendMsg(hwndView, MLM_SETSEL, MPFROMLONG(cch), MPFROMLONG(cch));
    WinSendMsg(hwndView, MLM_INSERT, MPFROMP(pszText), MPFROMLONG(MLIT_TYPED));
}

// TRUE when one of the two controls has the keyboard focus.
static BOOL IsControl(HWND hwnd) { return hwnd != NULLHANDLE && (hwnd == hwndEntry || hwnd == hwndMLE); }

// Enter sends on its release, but only the release of a press that went down in one of the
// two controls, and what it sends is the line as it stood at that press. A press that went
// to a box, a dialog or a menu (and closed it) leaves its release nothing to send, and a key
// typed while Enter is held stays for the next command.
static BOOL fEnterDown;                   // an Enter pressed in a control waits for its release
static CHAR szEnterLine[CCH_LINEBUFFER];  // the input line as it stood at that press
static ULONG cchEnterLine;

// A box, a dialog or a menu takes the keyboard now: the release of an Enter held meanwhile
// goes there, so the next one that reaches us belongs to another press.
static void ForgetEnter(void) { fEnterDown = FALSE; }

// Follows Enter's presses and releases; TRUE for the release that sends szEnterLine.
static BOOL EnterReleased(MPARAM mp1, MPARAM mp2) {
    USHORT fsFlags = SHORT1FROMMP(mp1);
    USHORT usVKey = SHORT2FROMMP(mp2);
    if (!(fsFlags & KC_VIRTUALKEY)) return FALSE;
    if (usVKey != VK_ENTER && usVKey != VK_NEWLINE) return FALSE;
    if (!(fsFlags & KC_KEYUP)) {
        // A held key repeats its press; the first one alone counts.
        if (fsFlags & KC_PREVDOWN) return FALSE;
        fEnterDown = IsControl(WinQueryFocus(HWND_DESKTOP));
        if (fEnterDown) {
            szEnterLine[0] = '\0';
            WinQueryWindowText(hwndEntry, CCH_LINEQUERY, szEnterLine);
            cchEnterLine = (ULONG)strnlen(szEnterLine, CCH_LINEQUERY - 1);
        }
        return FALSE;
    }
    if (!fEnterDown) return FALSE;
    fEnterDown = FALSE;
    return TRUE;
}

// After a line went: the input line keeps only what was typed into it since Enter went down,
// which is what lies between the part it still shares with the sent line at the start and the
// part it shares at the end, neither of them cutting a character.
static void KeepTypedSincePress(void) {
    CHAR szNow[CCH_LINEBUFFER];
    szNow[0] = '\0';
    WinQueryWindowText(hwndEntry, CCH_LINEQUERY, szNow);
    ULONG cchNow = (ULONG)strnlen(szNow, CCH_LINEQUERY - 1);
    ULONG cchShorter = cchNow < cchEnterLine ? cchNow : cchEnterLine;
    ULONG cchHead = 0;
    while (cchHead < cchShorter && szNow[cchHead] == szEnterLine[cchHead]) cchHead++;
    cchHead = Utf8CharStart(szNow, cchNow, cchHead);
    ULONG cchTail = 0;
    while (cchTail < cchShorter - cchHead && szNow[cchNow - 1 - cchTail] == szEnterLine[cchEnterLine - 1 - cchTail])
        cchTail++;
    cchTail = cchNow - Utf8NextCharStart(szNow, cchNow, cchNow - cchTail);
    szNow[cchNow - cchTail] = '\0';
    WinSetWindowText(hwndEntry, szNow + cchHead);
}

// The view shows the end again, from column 0, and follows what comes next.
static void ShowViewEnd(HWND hwndView) {
    LONG cch = LONGFROMMR(WinSendMsg(hwndView, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
    WinSendMsg(hwndView, MLM_SETFIRSTCHAR, MPFROMLONG(cch), MPVOID);
}

// Released Enter (either one) whose press went down in one of the controls sends the line
// as it stood at the press; the input line then keeps what was typed since. A refused line
// stays where it is.
static void SubmitOnEnter(MPARAM mp1, MPARAM mp2) {
    if (!EnterReleased(mp1, mp2)) return;
    if (SendCommandLine(szEnterLine)) KeepTypedSincePress();
}

// Queues a line for the interpreter and echoes it; FALSE, with nothing echoed, when the
// writer refused it.
static BOOL QueueAndEcho(PCSZ pszText) {
    CHAR szLine[CCH_LINEBUFFER];
    size_t cch = strnlen(pszText, CCH_LINEQUERY - 1);
    memcpy(szLine, pszText, cch);
    szLine[cch++] = '\n';
    szLine[cch] = '\0';
    if (!WriteInterpCommand(fdsCmd[1], szLine, (ULONG)cch)) return FALSE;
    // Queued first, echoed next: the echo still precedes the answer, which the pump can only
    // append once this thread is done here.
    EchoToView(hwndMLE, szLine);
    ShowViewEnd(hwndMLE);
    return TRUE;
}

BOOL SendCommandLine(PCSZ pszText) {
    // Refused, the line is neither echoed nor emptied away: it waits in the input line for
    // another Enter, and the beep says it did not go.
    if (!QueueAndEcho(pszText)) {
        WinAlarm(HWND_DESKTOP, WA_ERROR);
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------- paste

// A paste that holds line ends comes from the input line one step at a time (EN_PASTE), and
// goes to the interpreter as Enter would send it, line by line: joining the lines would make
// one different command of them ("file delete a" and "b" become "file delete a b"). First
// every line is measured: one that would not fit in the input line refuses the whole paste,
// so no command runs cut short. Then the first line, joined with the text typed around the
// selection, and each whole line after it go through SendCommandLine; what follows the last
// line end stays in the input line. Lines go as fast as the interpreter takes them: while
// the writer has no room the paste waits, a slice at a time, as long as the writer moves on
// between slices. A line it refuses for good (the interpreter reads nothing, or has ended)
// stops the paste there and waits in the input line, with SendCommandLine's beep. NULs are
// dropped.

// Where the line of the paste that starts at ib ends: at its CR or LF, or the end of the text.
static ULONG PasteLineEnd(const PASTEINFO* ppi, ULONG ib) {
    while (ib < ppi->cbText && ppi->pchText[ib] != '\n' && ppi->pchText[ib] != '\r') ib++;
    return ib;
}

// Where the next line starts after the line that ends at ibEnd (CR LF is one line end); past
// the end of the text when that line was the last.
static ULONG PasteNextLine(const PASTEINFO* ppi, ULONG ibEnd) {
    if (ibEnd >= ppi->cbText) return ppi->cbText + 1;
    if (ppi->pchText[ibEnd] == '\r' && ibEnd + 1 < ppi->cbText && ppi->pchText[ibEnd + 1] == '\n') return ibEnd + 2;
    return ibEnd + 1;
}

// The length of the paste's bytes [ib, ibEnd) without their NULs.
static ULONG PasteLineLength(const PASTEINFO* ppi, ULONG ib, ULONG ibEnd) {
    ULONG cch = 0;
    for (; ib < ibEnd; ib++)
        if (ppi->pchText[ib] != '\0') cch++;
    return cch;
}

// Copies the paste's bytes [ib, ibEnd) without their NULs to pchOut; gives their length.
static ULONG CopyPasteLine(const PASTEINFO* ppi, ULONG ib, ULONG ibEnd, CHAR* pchOut) {
    ULONG cch = 0;
    for (; ib < ibEnd; ib++)
        if (ppi->pchText[ib] != '\0') pchOut[cch++] = ppi->pchText[ib];
    return cch;
}

// The input line's text and the selection in it, in bytes; gives the text's length.
static ULONG QueryEntry(CHAR* szText, ULONG* pibFirst, ULONG* pibLast) {
    szText[0] = '\0';
    WinQueryWindowText(hwndEntry, CCH_LINEQUERY, szText);
    ULONG cch = (ULONG)strnlen(szText, CCH_LINEQUERY - 1);
    MRESULT mrSel = WinSendMsg(hwndEntry, EM_QUERYSEL, MPVOID, MPVOID);
    *pibFirst = SHORT1FROMMR(mrSel) < cch ? SHORT1FROMMR(mrSel) : cch;
    *pibLast = SHORT2FROMMR(mrSel) < cch ? SHORT2FROMMR(mrSel) : cch;
    if (*pibLast < *pibFirst) *pibLast = *pibFirst;
    return cch;
}

// Measures the next line of the paste; PASTE_END (with a beep) when it would not fit. The
// first line shares the input line with the text kept beside the selection.
static ULONG CheckPasteLine(PASTEINFO* ppi) {
    ULONG ib = ppi->ibChecked;
    ULONG ibEnd = PasteLineEnd(ppi, ib);
    ULONG cchRoom = CCH_ENTRYLIMIT;
    if (ib == 0) {
        // The paste takes the input line: an Enter held down meanwhile belongs to no line.
        ForgetEnter();
        CHAR szNow[CCH_LINEBUFFER];
        ULONG ibFirst, ibLast;
        ULONG cchNow = QueryEntry(szNow, &ibFirst, &ibLast);
        cchRoom -= cchNow - (ibLast - ibFirst);
    }
    if (PasteLineLength(ppi, ib, ibEnd) > cchRoom) {
        WinAlarm(HWND_DESKTOP, WA_ERROR);
        return PASTE_END;
    }
    ppi->ibChecked = PasteNextLine(ppi, ibEnd);
    return PASTE_NEXT;
}

// Slices of a paste (a millisecond or more apart) in which the writer, full, wrote no line:
// then the interpreter is taken to read nothing, and the line is refused. A busy machine may
// hold the interpreter back for a moment without that.
#define CSLICE_NOPROGRESS 50

// The writer had no room for a pasted line: PASTE_LATER while it moves on, PASTE_END once
// CSLICE_NOPROGRESS slices went by without a line written.
static ULONG WaitForWriter(PASTEINFO* ppi) {
    ULONG ulWritten = QueryCommandsWritten();
    if (ppi->iWaitSlice != 0 && ulWritten == ppi->ulWaitMark)
        return ppi->cSlices - ppi->iWaitSlice >= CSLICE_NOPROGRESS ? PASTE_END : PASTE_LATER;
    // The first wait, or the writer moved on: the count starts again.
    ppi->iWaitSlice = ppi->cSlices;
    ppi->ulWaitMark = ulWritten;
    return PASTE_LATER;
}

// Sends the next line of the paste, or leaves the last one in the input line.
static ULONG SendPasteLine(PASTEINFO* ppi) {
    CHAR szLine[CCH_LINEBUFFER];
    ULONG ib = ppi->ibNext;
    ULONG ibEnd = PasteLineEnd(ppi, ib);
    ULONG cch = 0;
    if (ib == 0) {
        // The first line goes in at the selection, between the text typed before and after it.
        CHAR szNow[CCH_LINEBUFFER];
        ULONG ibFirst, ibLast;
        ULONG cchNow = QueryEntry(szNow, &ibFirst, &ibLast);
        if (ibFirst + PasteLineLength(ppi, ib, ibEnd) + (cchNow - ibLast) > CCH_ENTRYLIMIT) {
            // The input line changed since it was measured (an Edit command meanwhile).
            WinAlarm(HWND_DESKTOP, WA_ERROR);
            return PASTE_END;
        }
        memcpy(szLine, szNow, ibFirst);
        cch = ibFirst;
        cch += CopyPasteLine(ppi, ib, ibEnd, szLine + cch);
        memcpy(szLine + cch, szNow + ibLast, cchNow - ibLast);
        cch += cchNow - ibLast;
    } else {
        cch = CopyPasteLine(ppi, ib, ibEnd, szLine);
    }
    szLine[cch] = '\0';
    if (ibEnd >= ppi->cbText) {
        // No line end after it: it stays to be edited.
        WinSetWindowText(hwndEntry, szLine);
        return PASTE_END;
    }
    if (!QueueAndEcho(szLine)) {
        ULONG ulAnswer = WaitForWriter(ppi);
        if (ulAnswer != PASTE_END) return ulAnswer;
        WinSetWindowText(hwndEntry, szLine);
        WinAlarm(HWND_DESKTOP, WA_ERROR);
        return PASTE_END;
    }
    ppi->iWaitSlice = 0;
    ppi->ibNext = PasteNextLine(ppi, ibEnd);
    if (ib == 0) WinSetWindowText(hwndEntry, "");
    return PASTE_NEXT;
}

// One step of a paste, answered with a PASTE_* value.
static ULONG PasteStep(PASTEINFO* ppi) {
    if (ppi->ibChecked <= ppi->cbText) return CheckPasteLine(ppi);
    return SendPasteLine(ppi);
}

// A key the output view does not take for itself that types or deletes (a printable
// character, Backspace, Delete) is meant for the input line: the focus goes there and the key
// acts there. The view keeps its selection; its own keys (moving, selecting, copying) never
// come here.
static void TypeIntoInputLine(MPARAM mp1, MPARAM mp2) {
    USHORT fsFlags = SHORT1FROMMP(mp1);
    USHORT usChar = SHORT1FROMMP(mp2);
    USHORT usVKey = SHORT2FROMMP(mp2);
    if (fsFlags & (KC_KEYUP | KC_CTRL | KC_ALT)) return;
    if (WinQueryFocus(HWND_DESKTOP) != hwndMLE) return;
    BOOL fPrintable = (fsFlags & KC_CHAR) && usChar >= 0x20 && usChar != 0x7F;
    BOOL fDeleting = (fsFlags & KC_VIRTUALKEY) && (usVKey == VK_BACKSPACE || usVKey == VK_DELETE);
    if (!fPrintable && !fDeleting) return;
    WinSetFocus(HWND_DESKTOP, hwndEntry);
    WinSendMsg(hwndEntry, WM_CHAR, mp1, mp2);
}

// Sends one of the clipboard commands to whichever control has the focus.
static void EditFocused(ULONG msgEntry, ULONG msgMLE) {
    HWND hwndFocus = WinQueryFocus(HWND_DESKTOP);
    if (hwndFocus == NULLHANDLE) return;
    if (hwndFocus == hwndEntry) {
        WinSendMsg(hwndEntry, msgEntry, MPVOID, MPVOID);
    } else if (hwndFocus == hwndMLE) {
        WinSendMsg(hwndMLE, msgMLE, MPVOID, MPVOID);
    }
}

// Files dropped on the window: their paths go into the input line where its cursor is (after
// a selection, which stays), each quoted as Source quotes it, one word each with a blank
// between them and the text around; nothing is sent. A drop the line has no room for goes
// nowhere, with a beep: a path cut short would name another file.
static void InsertDroppedFiles(ULONG cFiles, const PCSZ* apszPaths) {
    static CHAR szQuoted[CCH_QUOTEDPATH(CCHMAXPATH) + 1];
    static CHAR szWords[CCH_LINEBUFFER];
    CHAR szLine[CCH_LINEBUFFER];
    ULONG cchWords = 0;
    for (ULONG i = 0; i < cFiles; i++) {
        ULONG cch = QuoteTclPath(apszPaths[i], szQuoted);
        if (cchWords + (i > 0) + cch > CCH_ENTRYLIMIT) {
            WinAlarm(HWND_DESKTOP, WA_ERROR);
            return;
        }
        if (i > 0) szWords[cchWords++] = ' ';
        memcpy(szWords + cchWords, szQuoted, cch);
        cchWords += cch;
    }
    if (cchWords == 0) return;

    szLine[0] = '\0';
    WinQueryWindowText(hwndEntry, CCH_LINEQUERY, szLine);
    ULONG cchLine = (ULONG)strnlen(szLine, CCH_LINEQUERY - 1);
    MRESULT mrSel = WinSendMsg(hwndEntry, EM_QUERYSEL, MPVOID, MPVOID);
    ULONG ichAt = SHORT2FROMMR(mrSel);
    if (ichAt > cchLine) ichAt = cchLine;
    BOOL fBlankBefore = ichAt > 0 && szLine[ichAt - 1] != ' ';
    BOOL fBlankAfter = ichAt < cchLine && szLine[ichAt] != ' ';
    if (cchLine + fBlankBefore + cchWords + fBlankAfter > CCH_ENTRYLIMIT) {
        WinAlarm(HWND_DESKTOP, WA_ERROR);
        return;
    }
    CHAR szNew[CCH_LINEBUFFER];
    ULONG cch = 0;
    memcpy(szNew, szLine, ichAt);
    cch += ichAt;
    if (fBlankBefore) szNew[cch++] = ' ';
    memcpy(szNew + cch, szWords, cchWords);
    cch += cchWords;
    ULONG ichCursor = cch;
    if (fBlankAfter) szNew[cch++] = ' ';
    memcpy(szNew + cch, szLine + ichAt, cchLine - ichAt);
    cch += cchLine - ichAt;
    szNew[cch] = '\0';
    WinSetWindowText(hwndEntry, szNew);
    WinSendMsg(hwndEntry, EM_SETSEL, MPFROM2SHORT(ichCursor, ichCursor), MPVOID);
    WinSetFocus(HWND_DESKTOP, hwndEntry);
}

static void DoCommand(HWND hwnd, USHORT usCmd) {
    ForgetEnter();
    switch (usCmd) {
    case IDM_EXIT:
        WinSendMsg(hwnd, WM_CLOSE, MPVOID, MPVOID);
        break;
    case IDM_CUT:
        EditFocused(EM_CUT, MLM_CUT);
        break;
    case IDM_COPY:
        EditFocused(EM_COPY, MLM_COPY);
        break;
    case IDM_PASTE:
        EditFocused(EM_PASTE, MLM_PASTE);
        break;
    case IDM_DELETE:
        EditFocused(EM_CLEAR, MLM_CLEAR);
        break;
    case IDM_HELP:
        WinMessageBox(HWND_DESKTOP, hwndFrame, "Help not yet implemented!", szAppName, 0, MB_OK | MB_ICONEXCLAMATION);
        break;
    case IDM_SOURCE:
        SourceFile(hwndFrame, fdsCmd[1]);
        break;
    case IDM_ABOUT:
        WinDlgBox(HWND_DESKTOP, hwndFrame, AboutProc, NULLHANDLE, IDD_ABOUT, nullptr);
        break;
    default:
        break;
    }
}

static void EnableItem(HWND hwndMenu, USHORT id, BOOL fEnable) {
    WinSendMsg(hwndMenu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE),
               MPFROM2SHORT(MIA_DISABLED, fEnable ? 0 : MIA_DISABLED));
}

// The Edit items follow the clipboard and the input line's selection, whichever control
// has the focus. Copy also follows a selection in the transcript while it has the focus: Copy
// then copies it, as Ctrl+Insert there does.
static void InitMenu(HWND hwndMenu) {
    ULONG fsFmtInfo = 0;
    EnableItem(hwndMenu, IDM_PASTE, WinQueryClipbrdFmtInfo(hab, CF_TEXT, &fsFmtInfo));

    MRESULT mrSel = WinSendMsg(hwndEntry, EM_QUERYSEL, MPVOID, MPVOID);
    BOOL fSelection = SHORT1FROMMR(mrSel) != SHORT2FROMMR(mrSel);
    BOOL fTranscript = FALSE;
    if (WinQueryFocus(HWND_DESKTOP) == hwndMLE) {
        LONG lMin = LONGFROMMR(WinSendMsg(hwndMLE, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MINSEL), MPVOID));
        LONG lMax = LONGFROMMR(WinSendMsg(hwndMLE, MLM_QUERYSEL, MPFROMSHORT(MLFQS_MAXSEL), MPVOID));
        fTranscript = lMin != lMax;
    }
    EnableItem(hwndMenu, IDM_CUT, fSelection);
    EnableItem(hwndMenu, IDM_COPY, fSelection || fTranscript);
    EnableItem(hwndMenu, IDM_DELETE, fSelection);
}

MRESULT EXPENTRY WndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_USER:
        pfnwpFrame = reinterpret_cast<PFNWP>(PVOIDFROMMP(mp1));
        CreateControls(hwnd);
        return 0;
    case WM_WINDOWPOSCHANGED: {
        const SWP* pswp = static_cast<const SWP*>(PVOIDFROMMP(mp1));
        ResizeControls(hwnd, (USHORT)pswp->cx, (USHORT)pswp->cy);
        break;
    }
    case WM_CHAR:
        TypeIntoInputLine(mp1, mp2);
        SubmitOnEnter(mp1, mp2);
        break;
    case WM_COMMAND:
        DoCommand(hwnd, SHORT1FROMMP(mp1));
        return 0;
    case WM_DROPFILES:
        InsertDroppedFiles(LONGFROMMP(mp1), static_cast<const PCSZ*>(PVOIDFROMMP(mp2)));
        return MRFROMLONG(TRUE);
    case WM_CONTROL:
        // Only the input line sends EN_PASTE.
        if (SHORT2FROMMP(mp1) == EN_PASTE) return MRFROMLONG(PasteStep(static_cast<PASTEINFO*>(PVOIDFROMMP(mp2))));
        break;
    case WM_INITMENU:
        if (HWNDFROMMP(mp2) == NULLHANDLE) break;
        ForgetEnter();
        InitMenu(HWNDFROMMP(mp2));
        return 0;
    case WM_CLOSE:
        ForgetEnter();
        if (AskConfirmation(hwnd) != MBID_YES) return 0;
        DestroyInterp();
        break;
    case WM_DESTROY:
        DestroyInterp();
        break;
    default:
        break;
    }
    // Nothing can arrive before WM_USER in the normal start; keep a stray one harmless.
    if (pfnwpFrame == nullptr) return WinDefWindowProc(hwnd, msg, mp1, mp2);
    return pfnwpFrame(hwnd, msg, mp1, mp2);
}

// ---------------------------------------------------------------- menu commands

ULONG QuoteTclWord(const CHAR* pchWord, ULONG cchWord, CHAR* pchOut) {
    static const char szHex[] = "0123456789abcdef";
    ULONG cchOut = 0;
    if (cchWord == 0) {
        // An empty word still has to be one word.
        pchOut[cchOut++] = '"';
        pchOut[cchOut++] = '"';
    }
    for (ULONG i = 0; i < cchWord; i++) {
        UCHAR ch = (UCHAR)pchWord[i];
        switch (ch) {
        case '\n':
            pchOut[cchOut++] = '\\';
            pchOut[cchOut++] = 'n';
            continue;
        case '\r':
            pchOut[cchOut++] = '\\';
            pchOut[cchOut++] = 'r';
            continue;
        case '\t':
            pchOut[cchOut++] = '\\';
            pchOut[cchOut++] = 't';
            continue;
        case ' ':
        case '[':
        case ']':
        case '{':
        case '}':
        case '$':
        case '"':
        case ';':
        case '\\':
            pchOut[cchOut++] = '\\';
            pchOut[cchOut++] = (CHAR)ch;
            continue;
        case '#':
            // Only special at the start of a command; harmless to escape anywhere.
            pchOut[cchOut++] = '\\';
            pchOut[cchOut++] = '#';
            continue;
        default:
            break;
        }
        if (ch < 0x20 || ch == 0x7F) {
            // Four hex digits exactly: \u takes at most four, so a following digit stays put.
            pchOut[cchOut++] = '\\';
            pchOut[cchOut++] = 'u';
            pchOut[cchOut++] = '0';
            pchOut[cchOut++] = '0';
            pchOut[cchOut++] = szHex[ch >> 4];
            pchOut[cchOut++] = szHex[ch & 0xF];
            continue;
        }
        // Printable ASCII and the bytes of non-ASCII UTF-8 characters go as they are.
        pchOut[cchOut++] = (CHAR)ch;
    }
    pchOut[cchOut] = '\0';
    return cchOut;
}

ULONG QuoteTclPath(PCSZ pszPath, CHAR* pchOut) {
    ULONG cchPath = (ULONG)strnlen(pszPath, CCHMAXPATH);
    ULONG cch = 0;
    if (pszPath[0] == '~') {
        // Tcl would take a leading "~" as a home directory; "./" keeps it a plain name.
        pchOut[cch++] = '.';
        pchOut[cch++] = '/';
    }
    return cch + QuoteTclWord(pszPath, cchPath, pchOut + cch);
}

void SourceFile(HWND hwndOwner, int fd) {
    static CHAR szTitle[] = "Source file";
    static CHAR szOKButton[] = "~Source";
    static CHAR szCommand[CCH_SOURCELINE];
    FILEDLG filedlg;

    memset(&filedlg, 0, sizeof(filedlg));
    filedlg.cbSize = sizeof(FILEDLG);
    filedlg.fl = FDS_OPEN_DIALOG;
    filedlg.pszTitle = szTitle;
    filedlg.pszOKButton = szOKButton;
    strcpy(filedlg.szFullFile, "*.tcl");
    // The dialog opens where the shell is, so a relative name means what it would in the
    // shell; when that cannot be read, it opens in the console's own directory.
    CHAR szDir[CCHMAXPATH];
    if (pidInterp != 0 && DosQueryProcessDir(pidInterp, szDir, sizeof szDir) == NO_ERROR) {
        ULONG cchDir = (ULONG)strlen(szDir);
        const char* pszSep = szDir[cchDir - 1] == '/' ? "" : "/";
        if (cchDir + 6 < sizeof filedlg.szFullFile)
            snprintf(filedlg.szFullFile, sizeof filedlg.szFullFile, "%s%s*.tcl", szDir, pszSep);
    }

    if (WinFileDlg(HWND_DESKTOP, hwndOwner, &filedlg) == NULLHANDLE) return;
    if (filedlg.lReturn != DID_OK) return;

    // A backslash is part of a file name here, not a directory separator, so it stays and
    // is quoted like any other special character.
    ULONG cch = 0;
    memcpy(szCommand, "source ", 7);
    cch += 7;
    cch += QuoteTclPath(filedlg.szFullFile, szCommand + cch);
    szCommand[cch++] = '\n';
    szCommand[cch] = '\0';

    // Not echoed: only what the interpreter answers shows in the view. Refused, the beep
    // says the script was not run; picking it again will do.
    if (!WriteInterpCommand(fd, szCommand, cch)) WinAlarm(HWND_DESKTOP, WA_ERROR);
}

MRESULT EXPENTRY AboutProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return WinDefDlgProc(hwnd, msg, mp1, mp2); }
