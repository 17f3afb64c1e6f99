// SPDX-License-Identifier: MIT
// driver.cpp: the Qt driver's table: start-up, the window thread's wait and wake, places,
// window text, focus and metrics.
#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <chrono>

#include "qtdriver.h"

namespace {

// ---- the wake: an eventfd the window thread's dispatcher watches

int efdWake = -1;
// TRUE from a wake until the window thread reads the eventfd: wakes in between need no
// system call, so a flood of sends to a busy window thread costs one write per pass.
std::atomic<bool> fWakePending{false};
// Counts notifications seen, so waitForWork can return after any wake.
unsigned cWakesSeen = 0;
int cWaitDepth = 0;
QSocketNotifier* pNotifier = nullptr;
bool fApp = false;
bool fClassesRegistered = false;

// A flood of sends keeps the window thread serving them back to back, but never longer than
// this at once, so Qt's input and painting still get a turn every few milliseconds.
constexpr auto kServeAtMost = std::chrono::milliseconds(2);

void DrainWake() {
    uint64_t v;
    while (read(efdWake, &v, sizeof v) > 0) {
    }
    // Cleared after the read: a wake that comes later writes again, so none is lost.
    fWakePending.store(false);
    ++cWakesSeen;
}

// Runs on the window thread inside any Qt loop (ours, a message box's, a dialog's, the
// file dialog's): the messages sent to this thread are carried out right here, without
// another round of the event loop.
void OnWakeNotified() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point end = Clock::now() + kServeAtMost;
    // No watch for the next send: waiting for it in a loop on the clock cost more CPU than the
    // wake-up it saved. Another round only when a send came while this one was served.
    do {
        DrainWake();
        PmProcessSent();
        // Posted work, a quit or the reply to our own send: that is for the waiting loop.
        if (PmHasWork()) return;
    } while (fWakePending.load() && Clock::now() < end);
}

bool SetUpWake() {
    if (efdWake >= 0) return true;
    efdWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (efdWake < 0) return false;
    pNotifier = new QSocketNotifier(efdWake, QSocketNotifier::Read, qApp);
    QObject::connect(pNotifier, &QSocketNotifier::activated, pNotifier, [] { OnWakeNotified(); });
    return true;
}

void RegisterClasses() {
    WinRegisterClass(NULLHANDLE, WC_FRAME, QtFrameProc, 0, 0);
    WinRegisterClass(NULLHANDLE, WC_ENTRYFIELD, QtEntryFieldProc, 0, 0);
    WinRegisterClass(NULLHANDLE, WC_MLE, QtMleProc, 0, 0);
    WinRegisterClass(NULLHANDLE, WC_STATIC, QtStaticProc, 0, 0);
    WinRegisterClass(NULLHANDLE, WC_BUTTON, QtButtonProc, 0, 0);
    WinRegisterClass(NULLHANDLE, WC_MENU, QtMenuProc, 0, 0);
    QtRegisterMessageBoxClasses();
}

BOOL Initialize(BOOL fFirst) {
    if (!fFirst) return TRUE;  // later threads get a queue and nothing of Qt's
    // A test's own application is used as it is; otherwise the driver makes it.
    if (!QCoreApplication::instance() && !QtStartApplication()) return FALSE;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return FALSE;
    if (!QtOnWindowThread()) return FALSE;
    qApp->setQuitOnLastWindowClosed(false);
    QtInstallAccessibility();
    QtInstallBlinkRest();
    QtSetUpKeyRepeat();
    if (!SetUpWake()) return FALSE;
    QtWatchWaysOut();
    fApp = true;
    RegisterClasses();
    fClassesRegistered = true;
    return TRUE;
}

void Terminate(BOOL fFirst) {
    if (!fFirst || !fApp) return;
    // Widgets of destroyed windows go now: nothing of theirs is on the stack any more.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void QueueCreated() { QtMakeMessageBoxWindow(); }

BOOL OwnsWait() { return fApp && QtOnWindowThread(); }

// Blocks in Qt's loop at least once: a wake that came after the last drain has left the
// eventfd readable, so nothing is missed, and a posted message a filtered WinGetMsg does not
// want (PmHasWork counts it) does not turn the wait into a busy loop.
void WaitForWork() {
    QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance();
    unsigned cSeen = cWakesSeen;
    ++cWaitDepth;
    do {
        d->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // The outermost wait has nothing of a widget's on the stack: a destroyed window's
        // widget can go (deleteLater outside any Qt loop would otherwise wait forever).
        if (cWaitDepth == 1) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (cWakesSeen == cSeen && !PmHasWork());
    --cWaitDepth;
}

void Wake() {
    if (efdWake < 0) return;
    if (!fWakePending.exchange(true)) {
        uint64_t one = 1;
        ssize_t r;
        do r = write(efdWake, &one, sizeof one);
        while (r < 0 && errno == EINTR);
    }
}

void Created(HWND hwnd) {
    if (auto* pw = dynamic_cast<PmWidget*>(QtWidgetOf(hwnd))) pw->created();
}

void Destroyed(HWND hwnd) {
    QWidget* w = QtWidgetOf(hwnd);
    PmSetDriverData(hwnd, nullptr);
    if (!w) return;
    if (auto* pw = dynamic_cast<PmWidget*>(w)) pw->hwnd = NULLHANDLE;
    w->hide();
    // Later: the widget may be the one whose event led here.
    w->deleteLater();
}

int ParentHeight(QWidget* w) {
    if (w->parentWidget() && !w->isWindow()) return w->parentWidget()->height();
    QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 0;
}

void SetWindowPos(HWND hwnd, const SWP* pswp, ULONG fl) {
    QWidget* w = QtWidgetOf(hwnd);
    if (!w || !QtOnWindowThread() || !pswp) return;
    auto* pw = dynamic_cast<PmWidget*>(w);
    if (pw) ++pw->applying;
    if (fl & (SWP_SIZE | SWP_MOVE)) {
        QRect r = QtRectFromPm(pswp->x, pswp->y, pswp->cx, pswp->cy, ParentHeight(w));
        if (!(fl & SWP_SIZE)) r.setSize(w->size());
        if (!(fl & SWP_MOVE)) r.moveTopLeft(w->pos());
        if (w->isWindow()) {
            QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
            if (s) r.translate(s->geometry().topLeft());
        } else if (pw && (fl & SWP_SIZE) && (fl & SWP_MOVE)) {
            r = pw->placed(r);
        }
        w->setGeometry(r);
    }
    if (fl & SWP_ZORDER) {
        if (pswp->hwndInsertBehind == HWND_TOP)
            w->raise();
        else if (pswp->hwndInsertBehind == HWND_BOTTOM)
            w->lower();
        else if (QWidget* other = QtWidgetOf(pswp->hwndInsertBehind))
            w->stackUnder(other);
    }
    if (fl & SWP_HIDE) {
        w->hide();
    } else if (w->isWindow()) {
        if (fl & SWP_MINIMIZE)
            w->showMinimized();
        else if (fl & SWP_MAXIMIZE)
            w->showMaximized();
        else if (fl & SWP_RESTORE)
            w->showNormal();
        else if ((fl & SWP_SHOW) && !w->isVisible())
            w->show();
        // A program's first window takes the keyboard, even with no window manager to hand it
        // over (a bare X server leaves the focus wherever the pointer is).
        bool fFirst = (fl & (SWP_SHOW | SWP_RESTORE | SWP_MAXIMIZE)) && w->isVisible() && !w->isMinimized() &&
                      !QApplication::activeWindow() && !QApplication::activeModalWidget();
        if ((fl & SWP_ACTIVATE) || fFirst) {
            w->raise();
            w->activateWindow();
        }
    } else if (fl & SWP_SHOW) {
        w->show();
    }
    if (pw) --pw->applying;
}

PmWidget* WidgetOnThisThread(HWND hwnd) {
    if (!QtOnWindowThread()) return nullptr;  // widgets are the window thread's alone
    return dynamic_cast<PmWidget*>(QtWidgetOf(hwnd));
}

LONG QueryText(HWND hwnd, LONG cchBufferMax, PCHAR pchBuffer) {
    PmWidget* pw = WidgetOnThisThread(hwnd);
    QByteArray text;
    if (!pw || !pw->windowText(&text)) return -1;
    return QtCopyText(text, cchBufferMax, pchBuffer);
}

LONG QueryTextLength(HWND hwnd) {
    PmWidget* pw = WidgetOnThisThread(hwnd);
    QByteArray text;
    if (!pw || !pw->windowText(&text)) return -1;
    return LONG(text.size());
}

BOOL SetText(HWND hwnd, PCSZ pszText) {
    PmWidget* pw = WidgetOnThisThread(hwnd);
    return pw && pw->setWindowText(pszText ? pszText : "");
}

HWND QueryFocus() {
    if (!fApp || !QtOnWindowThread()) return NULLHANDLE;
    return QtHwndOf(QApplication::focusWidget());
}

BOOL SetFocus(HWND hwnd) {
    if (!fApp || !QtOnWindowThread()) return FALSE;
    if (hwnd == NULLHANDLE || hwnd == HWND_DESKTOP) {
        if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
        return TRUE;
    }
    QWidget* w = QtWidgetOf(hwnd);
    if (!w) return FALSE;
    if (w->window()->isVisible() && !w->window()->isActiveWindow()) w->window()->activateWindow();
    w->setFocus(Qt::OtherFocusReason);
    return TRUE;
}

LONG QuerySysValue(LONG iSysValue) {
    switch (iSysValue) {
    case SV_CXSIZEBORDER:
    case SV_CYSIZEBORDER:
    case SV_CYTITLEBAR:
        return 0;  // the window manager draws these outside our window
    case SV_CYMENU:
        return fApp ? QtMenuBarHeight() : 0;
    case SV_CXSCREEN:
    case SV_CYSCREEN: {
        if (!fApp) return 0;
        QScreen* s = QGuiApplication::primaryScreen();
        if (!s) return 0;
        return iSysValue == SV_CXSCREEN ? s->geometry().width() : s->geometry().height();
    }
    }
    return 0;
}

}  // namespace

void PmWidget::created() {
    QWidget* w = dynamic_cast<QWidget*>(this);
    if (w && (WinQueryWindowULong(hwnd, QWL_STYLE) & WS_VISIBLE)) w->show();
}

PmWidget::~PmWidget() {
    if (hwnd) PmSetDriverData(hwnd, nullptr);
}

QWidget* QtWidgetOf(HWND hwnd) {
    if (hwnd == NULLHANDLE || hwnd == HWND_DESKTOP || hwnd == HWND_OBJECT) return nullptr;
    return static_cast<QWidget*>(PmQueryDriverData(hwnd));
}

HWND QtHwndOf(const QWidget* w) {
    for (; w; w = w->parentWidget()) {
        if (auto* pw = dynamic_cast<const PmWidget*>(w)) {
            if (pw->hwnd) return pw->hwnd;
        }
    }
    return NULLHANDLE;
}

bool QtOnWindowThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool QtHaveApplication() { return fApp; }

int QtExecModal(QDialog* d) {
    QPointer<QWidget> previous = QApplication::activeWindow();
    int r = d->exec();
    // Until the display reports the change, the box just hidden may still count as the active
    // window; with no window manager nothing else would give the keyboard back.
    QWidget* active = QApplication::activeWindow();
    if (previous && previous->isVisible() && (!active || (active != previous && !active->isVisible())))
        previous->activateWindow();
    return r;
}

QRect QtRectFromPm(LONG x, LONG y, LONG cx, LONG cy, int parentHeight) {
    if (cx < 0) cx = 0;
    if (cy < 0) cy = 0;
    return QRect(int(x), int(parentHeight - y - cy), int(cx), int(cy));
}

QWidget* QtControlParent(const CREATESTRUCT* pcs) {
    if (!QtOnWindowThread() || !pcs) return nullptr;
    return QtWidgetOf(pcs->hwndParent);
}

QRect QtControlRect(const CREATESTRUCT* pcs, const QWidget* parent) {
    return QtRectFromPm(pcs->x, pcs->y, pcs->cx, pcs->cy, parent->height());
}

void QtRectToPm(const QRect& r, int parentHeight, SWP* pswp) {
    pswp->x = r.x();
    pswp->y = parentHeight - (r.y() + r.height());
    pswp->cx = r.width();
    pswp->cy = r.height();
}

void QtReplaceChildren(QWidget* w) {
    for (QObject* o : w->children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (!child || child->isWindow()) continue;
        auto* pw = dynamic_cast<PmWidget*>(child);
        if (!pw || !pw->hwnd) continue;
        SWP swp{};
        if (!WinQueryWindowPos(pw->hwnd, &swp)) continue;
        ++pw->applying;
        child->setGeometry(pw->placed(QtRectFromPm(swp.x, swp.y, swp.cx, swp.cy, w->height())));
        --pw->applying;
    }
}

const PmDriver pmQtDriver = {
    .name = "qt",
    .initialize = Initialize,
    .terminate = Terminate,
    .queueCreated = QueueCreated,
    .ownsWait = OwnsWait,
    .waitForWork = WaitForWork,
    .wake = Wake,
    .created = Created,
    .destroyed = Destroyed,
    .setWindowPos = SetWindowPos,
    .queryText = QueryText,
    .queryTextLength = QueryTextLength,
    .setText = SetText,
    .queryFocus = QueryFocus,
    .setFocus = SetFocus,
    .querySysValue = QuerySysValue,
    .messageBox = QtMessageBox,
    .dlgBox = QtDlgBox,
    .dismissDlg = QtDismissDlg,
    .fileDlg = QtFileDlg,
    .clipboardHasText = QtClipboardHasText,
    .alarm = QtAlarm,
};
