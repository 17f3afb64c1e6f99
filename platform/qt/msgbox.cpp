// SPDX-License-Identifier: MIT
// msgbox.cpp: WinMessageBox as a QMessageBox: modal on the window thread; asked from
// another thread, shown by the window thread while the asking thread waits for the answer in
// its own message loop.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <atomic>
#include <map>

#include "qtdriver.h"

namespace {

struct Buttons {
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
};

Buttons ButtonsOf(ULONG fl) {
    switch (fl & 0x000F) {
    case MB_OKCANCEL:
        return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok};
    case MB_RETRYCANCEL:
        return {QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry};
    case MB_ABORTRETRYIGNORE:
        return {QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Abort};
    case MB_YESNO:
        return {QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes};
    case MB_YESNOCANCEL:
        return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes};
    case MB_CANCEL:
        return {QMessageBox::Cancel, QMessageBox::Cancel};
    case MB_ENTER:
    case MB_OK:
    default:
        return {QMessageBox::Ok, QMessageBox::Ok};
    }
}

QMessageBox::Icon IconOf(ULONG fl) {
    switch (fl & 0x00F0) {
    case MB_ICONHAND:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
        return QMessageBox::Warning;
    case MB_ICONASTERISK:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

ULONG ResultOf(ULONG fl, QMessageBox::StandardButton b) {
    switch (b) {
    case QMessageBox::Ok:
        return (fl & 0x000F) == MB_ENTER ? MBID_ENTER : MBID_OK;
    case QMessageBox::Cancel:
        return MBID_CANCEL;
    case QMessageBox::Abort:
        return MBID_ABORT;
    case QMessageBox::Retry:
        return MBID_RETRY;
    case QMessageBox::Ignore:
        return MBID_IGNORE;
    case QMessageBox::Yes:
        return MBID_YES;
    case QMessageBox::No:
        return MBID_NO;
    default:
        return MBID_ERROR;
    }
}

QMessageBox* MakeBox(HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG fl) {
    Buttons b = ButtonsOf(fl);
    QWidget* owner = QtWidgetOf(hwndOwner);
    auto* box =
        new QMessageBox(IconOf(fl), QString::fromUtf8(pszCaption ? pszCaption : ""),
                        QString::fromUtf8(pszText ? pszText : ""), b.buttons, owner ? owner->window() : nullptr);
    // Error texts and file names are not markup.
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(b.defaultButton);
    if ((fl & 0x000F) == MB_ENTER) box->button(QMessageBox::Ok)->setText(QStringLiteral("&Enter"));
    return box;
}

ULONG ResultOfBox(ULONG fl, QMessageBox* box) {
    QAbstractButton* clicked = box->clickedButton();
    if (!clicked) return (fl & 0x000F) == MB_OK ? MBID_OK : MBID_CANCEL;
    return ResultOf(fl, box->standardButton(clicked));
}

// Without a display the box is the null driver's, a line on standard error; no button was
// pressed, so the answer is MBID_ERROR.
ULONG ToStandardError(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG fl) {
    return pmNullDriver.messageBox(hwndParent, hwndOwner, pszText, pszCaption, idWindow, fl);
}

// ---- a box asked for by another thread
//
// The asking thread hands the box to the window thread with a sent message to the window
// thread's box window, which shows it without waiting for it; the answer comes back as a
// message posted to a window the asker made for it, while the asker runs its own message
// loop, as PM's box loop runs on the thread that asked: what other threads send it meanwhile
// is served. Closing the box is a posted message too, should the asker end before the answer.

#define WC_QTBOXES ((PCSZ) "#qtboxes")          // the window thread's, one
#define WC_QTBOXANSWER ((PCSZ) "#qtboxanswer")  // an asking thread's, one per box
// To the box window: QM_SHOWBOX sent, mp1 the BoxAsked; QM_CLOSEBOX posted, mp1 the asker's
// answer window.
#define QM_SHOWBOX (WM_USER + 1)
#define QM_CLOSEBOX (WM_USER + 2)
// To an answer window, posted: mp1 the MBID_* answer.
#define QM_BOXANSWER (WM_USER + 1)

struct BoxAsked {
    HWND hwndOwner;
    PCSZ pszText;
    PCSZ pszCaption;
    ULONG fl;
    HWND hwndAnswer;
};

// What an answer window keeps (its window data): the answer, once it came.
struct Answer {
    bool fCame = false;
    ULONG result = MBID_ERROR;
};

std::atomic<HWND> hwndBoxes{NULLHANDLE};
// The boxes up for other threads, by their answer windows; the window thread's alone.
std::map<HWND, QPointer<QMessageBox>> boxesAsked;

void ShowAsked(const BoxAsked& ask) {
    QMessageBox* box = MakeBox(ask.hwndOwner, ask.pszText, ask.pszCaption, ask.fl);
    // A box of the desktop leaves the console's window usable; a box of a window holds that window only.
    box->setWindowModality(box->parentWidget() ? Qt::WindowModal : Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    HWND hwndAnswer = ask.hwndAnswer;
    ULONG fl = ask.fl;
    QObject::connect(box, &QMessageBox::finished, box, [hwndAnswer, fl, box] {
        boxesAsked.erase(hwndAnswer);
        WinPostMsg(hwndAnswer, QM_BOXANSWER, MPFROMLONG(ResultOfBox(fl, box)), MPVOID);
    });
    boxesAsked[hwndAnswer] = box;
    box->show();
}

void CloseAsked(HWND hwndAnswer) {
    auto it = boxesAsked.find(hwndAnswer);
    if (it == boxesAsked.end()) return;  // answered meanwhile
    if (QMessageBox* box = it->second) {
        QObject::disconnect(box, &QMessageBox::finished, nullptr, nullptr);
        box->hide();
        box->deleteLater();
    }
    boxesAsked.erase(it);
}

MRESULT EXPENTRY BoxesProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case QM_SHOWBOX:
        ShowAsked(*static_cast<const BoxAsked*>(PVOIDFROMMP(mp1)));
        return MRFROMLONG(TRUE);
    case QM_CLOSEBOX:
        CloseAsked(HWNDFROMMP(mp1));
        return nullptr;
    case WM_DESTROY:
        // The window thread's queue goes: no box of another thread can be answered any more.
        hwndBoxes.store(NULLHANDLE);
        while (!boxesAsked.empty()) {
            HWND hwndAnswer = boxesAsked.begin()->first;
            CloseAsked(hwndAnswer);
            WinPostMsg(hwndAnswer, QM_BOXANSWER, MPFROMLONG(MBID_ERROR), MPVOID);
        }
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY AnswerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == QM_BOXANSWER) {
        if (auto* pAnswer = static_cast<Answer*>(WinQueryWindowPtr(hwnd, 0))) {
            pAnswer->result = ULONG(LONGFROMMP(mp1));
            pAnswer->fCame = true;
        }
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// On the asking thread, however its wait ends (an answer, a quit, the thread cancelled while it
// waits): a box still up is closed by the window thread, and the answer window goes.
class AskGuard {
public:
    explicit AskGuard(HWND hwnd) : hwndAnswer_(hwnd) {}
    ~AskGuard() {
        HWND hwndBoxesNow = hwndBoxes.load();
        if (!answer.fCame && hwndBoxesNow != NULLHANDLE)
            WinPostMsg(hwndBoxesNow, QM_CLOSEBOX, MPFROMHWND(hwndAnswer_), MPVOID);
        WinDestroyWindow(hwndAnswer_);
    }
    AskGuard(const AskGuard&) = delete;
    AskGuard& operator=(const AskGuard&) = delete;
    Answer answer;

private:
    HWND hwndAnswer_;
};

ULONG AskWindowThread(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG fl) {
    // A thread without a message queue can wait for no answer, and before the window thread has
    // its queue nothing can show the box: standard error, as without a display.
    HWND hwndAnswer =
        WinCreateWindow(HWND_OBJECT, WC_QTBOXANSWER, "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 0, nullptr, nullptr);
    if (hwndAnswer == NULLHANDLE || hwndBoxes.load() == NULLHANDLE) {
        WinDestroyWindow(hwndAnswer);
        return ToStandardError(hwndParent, hwndOwner, pszText, pszCaption, idWindow, fl);
    }
    AskGuard guard(hwndAnswer);
    WinSetWindowPtr(hwndAnswer, 0, &guard.answer);
    BoxAsked ask = {hwndOwner, pszText ? pszText : "", pszCaption ? pszCaption : "", fl, hwndAnswer};
    if (!WinSendMsg(hwndBoxes.load(), QM_SHOWBOX, MPFROMP(&ask), MPVOID)) {
        guard.answer.fCame = true;  // nothing to close
        return ToStandardError(hwndParent, hwndOwner, pszText, pszCaption, idWindow, fl);
    }
    QMSG qmsg;
    while (!guard.answer.fCame) {
        if (!WinGetMsg(NULLHANDLE, &qmsg, NULLHANDLE, 0, 0)) {
            // The thread's loop is to end: the box goes, and the quit stays for that loop.
            WinPostMsg(NULLHANDLE, WM_QUIT, qmsg.mp1, qmsg.mp2);
            return MBID_ERROR;
        }
        WinDispatchMsg(NULLHANDLE, &qmsg);
    }
    return guard.answer.result;
}

}  // namespace

ULONG QtMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG flStyle) {
    if (!QtHaveApplication()) return ToStandardError(hwndParent, hwndOwner, pszText, pszCaption, idWindow, flStyle);
    if (!QtOnWindowThread()) return AskWindowThread(hwndParent, hwndOwner, pszText, pszCaption, idWindow, flStyle);
    // Window thread: modal to its owner, or to the whole program for the desktop's box;
    // sent messages are still served while it is up (the wake notifier runs them).
    QPointer<QMessageBox> box = MakeBox(hwndOwner, pszText, pszCaption, flStyle);
    box->setWindowModality(box->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    QtExecModal(box);
    if (!box) return MBID_ERROR;  // its owner went while it was up
    ULONG result = ResultOfBox(flStyle, box);
    delete box;
    return result;
}

void QtRegisterMessageBoxClasses(void) {
    WinRegisterClass(NULLHANDLE, WC_QTBOXES, BoxesProc, 0, 0);
    WinRegisterClass(NULLHANDLE, WC_QTBOXANSWER, AnswerProc, 0, sizeof(Answer*));
}

void QtMakeMessageBoxWindow(void) {
    if (!QtHaveApplication() || !QtOnWindowThread() || hwndBoxes.load() != NULLHANDLE) return;
    hwndBoxes.store(
        WinCreateWindow(HWND_OBJECT, WC_QTBOXES, "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 0, nullptr, nullptr));
}
