// SPDX-License-Identifier: MIT
// frame.cpp: WC_FRAME: a top-level widget with the title, the menu bar, the accelerator
// table as shortcuts and the icon, reporting the user's moves and sizes to the core.
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <QWidget>

#include "qtdriver.h"

namespace {

class FrameWidget : public QWidget, public PmWidget {
public:
    FrameWidget(HWND hwnd, QWidget* parent, Qt::WindowFlags wf, ULONG flCreate)
        : QWidget(parent, wf), PmWidget(hwnd), flCreate(flCreate) {
        setAttribute(Qt::WA_KeyCompression, false);
    }

    bool windowText(QByteArray* pUtf8) const override {
        *pUtf8 = windowTitle().toUtf8();
        return true;
    }
    bool setWindowText(const char* psz) override {
        setWindowTitle(QString::fromUtf8(psz));
        return true;
    }
    void created() override;
    // A top-level frame is a window to a screen reader (a plain QWidget reads as a filler);
    // its name is the title.
    QAccessibleInterface* accessible() override {
        return isWindow() ? new QAccessibleWidget(this, QAccessible::Window) : nullptr;
    }

    ULONG flCreate;

protected:
    // The window manager's close button asks the program; the program destroys the frame.
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        if (hwnd) WinPostMsg(hwnd, WM_CLOSE, MPVOID, MPVOID);
    }
    void resizeEvent(QResizeEvent*) override {
        QtReplaceChildren(this);
        Notify(0);
    }
    void moveEvent(QMoveEvent*) override { Notify(0); }
    void changeEvent(QEvent* e) override {
        QWidget::changeEvent(e);
        if (e->type() != QEvent::WindowStateChange) return;
        auto* sc = static_cast<QWindowStateChangeEvent*>(e);
        Qt::WindowStates now = windowState();
        ULONG fl = 0;
        if ((now & Qt::WindowMinimized) && !(sc->oldState() & Qt::WindowMinimized))
            fl = SWP_MINIMIZE;
        else if ((now & Qt::WindowMaximized) && !(sc->oldState() & Qt::WindowMaximized))
            fl = SWP_MAXIMIZE;
        else if (!(now & (Qt::WindowMinimized | Qt::WindowMaximized)))
            fl = SWP_RESTORE;
        Notify(fl);
    }
    void keyPressEvent(QKeyEvent* e) override { QtForwardKey(hwnd, e, false); }
    void keyReleaseEvent(QKeyEvent* e) override { QtForwardKey(hwnd, e, false); }

private:
    // A change the user or the window manager made reaches the core, which follows with
    // WM_WINDOWPOSCHANGED. The driver's own changes were reported by WinSetWindowPos.
    void Notify(ULONG flState) {
        if (!hwnd || applying || !isWindow()) return;
        SWP swpOld{};
        WinQueryWindowPos(hwnd, &swpOld);
        SWP swp{};
        QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        QRect r = geometry();
        if (s) r.translate(-s->geometry().topLeft());
        QtRectToPm(r, s ? s->geometry().height() : 0, &swp);
        swp.hwnd = hwnd;
        swp.hwndInsertBehind = HWND_TOP;
        if (swp.cx != swpOld.cx || swp.cy != swpOld.cy) swp.fl |= SWP_SIZE;
        if (swp.x != swpOld.x || swp.y != swpOld.y) swp.fl |= SWP_MOVE;
        swp.fl |= flState;
        if (!swp.fl) return;
        PmNotifyWindowPos(hwnd, &swp);
    }
};

// The shell's choice for a new frame: 60% of the screen, each new frame a step further
// down and right.
void FrameWidget::created() {
    if (flCreate & FCF_SHELLPOSITION) {
        static int cFrames = 0;
        QScreen* s = QGuiApplication::primaryScreen();
        if (s) {
            QRect avail = s->availableGeometry().translated(-s->geometry().topLeft());
            int step = 32 * (cFrames++ % 8);
            QRect r(avail.x() + avail.width() / 8 + step, avail.y() + avail.height() / 8 + step, avail.width() * 6 / 10,
                    avail.height() * 6 / 10);
            SWP swp{};
            QtRectToPm(r, s->geometry().height(), &swp);
            WinSetWindowPos(hwnd, NULLHANDLE, swp.x, swp.y, swp.cx, swp.cy, SWP_SIZE | SWP_MOVE);
        }
    }
    PmWidget::created();
}

Qt::WindowFlags FrameFlags(ULONG fl) {
    if (!(fl & FCF_TITLEBAR)) return Qt::Window | Qt::FramelessWindowHint;
    Qt::WindowFlags wf = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (fl & FCF_SYSMENU) wf |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (fl & FCF_MINBUTTON) wf |= Qt::WindowMinimizeButtonHint;
    if (fl & FCF_MAXBUTTON) wf |= Qt::WindowMaximizeButtonHint;
    return wf;
}

void AddAccelerators(FrameWidget* w, const ACCELTABLE* pTable) {
    for (USHORT i = 0; i < pTable->cAccel; ++i) {
        const ACCEL& a = pTable->aaccel[i];
        int key = 0;
        if (a.fs & AF_VIRTUALKEY)
            key = QtKeyOfVirtualKey(a.key);
        else if (a.fs & AF_CHAR)
            key = QChar(a.key).toUpper().unicode();
        if (!key) continue;
        Qt::KeyboardModifiers mods;
        if (a.fs & AF_SHIFT) mods |= Qt::ShiftModifier;
        if (a.fs & AF_CONTROL) mods |= Qt::ControlModifier;
        if (a.fs & AF_ALT) mods |= Qt::AltModifier;
        // A window shortcut: a focused control that takes the key itself (Delete in the
        // entry field) wins through Qt's ShortcutOverride.
        auto* sc = new QShortcut(QKeySequence(QKeyCombination(mods, Qt::Key(key))), w);
        sc->setContext(Qt::WindowShortcut);
        USHORT cmd = a.cmd;
        auto post = [w, cmd] {
            if (w->hwnd) WinPostMsg(w->hwnd, WM_COMMAND, MPFROMSHORT(cmd), MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
        };
        QObject::connect(sc, &QShortcut::activated, w, post);
        QObject::connect(sc, &QShortcut::activatedAmbiguously, w, post);
    }
}

MRESULT FrameCreate(HWND hwnd, const FRAMECDATA* pfcd, const CREATESTRUCT* pcs) {
    if (!QtOnWindowThread() || !pcs) return MRFROMLONG(TRUE);
    QWidget* owner = QtWidgetOf(pcs->hwndOwner);
    QWidget* parent = QtWidgetOf(pcs->hwndParent);

    if (QtCreatingDialog()) {
        QWidget* w = QtCreateDialogWidget(hwnd, pcs, owner ? owner->window() : nullptr);
        if (!w) return MRFROMLONG(TRUE);
        PmSetDriverData(hwnd, w);
        return MRFROMLONG(FALSE);
    }

    ULONG fl = pfcd ? pfcd->flCreateFlags : 0;
    HMODULE hmod = pfcd ? pfcd->hmodResources : NULLHANDLE;
    ULONG id = pfcd ? pfcd->idResources : 0;
    // Every resource the flags name must be there, or there is no frame.
    const MENUDEF* pMenu = nullptr;
    const ACCELTABLE* pAccel = nullptr;
    const ICONDEF* pIcon = nullptr;
    if (fl & FCF_MENU) {
        pMenu = static_cast<const MENUDEF*>(WinLoadResource(hmod, RT_MENU, id));
        if (!pMenu) return MRFROMLONG(TRUE);
    }
    if (fl & FCF_ACCELTABLE) {
        pAccel = static_cast<const ACCELTABLE*>(WinLoadResource(hmod, RT_ACCELTABLE, id));
        if (!pAccel) return MRFROMLONG(TRUE);
    }
    if (fl & FCF_ICON) {
        pIcon = static_cast<const ICONDEF*>(WinLoadResource(hmod, RT_POINTER, id));
        if (!pIcon || !pIcon->xpm) return MRFROMLONG(TRUE);
    }

    auto* w = new FrameWidget(hwnd, parent, parent ? Qt::Widget : FrameFlags(fl), fl);
    w->setWindowTitle(QString::fromUtf8(pcs->pszText ? pcs->pszText : ""));
    if (pIcon) {
        QPixmap pm(pIcon->xpm);
        if (!pm.isNull()) w->setWindowIcon(QIcon(pm));
    }
    if (pAccel) AddAccelerators(w, pAccel);
    if (!parent) QtAddFrameTools(w);
    PmSetDriverData(hwnd, w);
    if (pcs->cx > 0 || pcs->cy > 0) {
        SWP swp{};
        swp.x = pcs->x, swp.y = pcs->y, swp.cx = pcs->cx, swp.cy = pcs->cy;
        ++w->applying;
        QScreen* s = QGuiApplication::primaryScreen();
        int h = parent ? parent->height() : (s ? s->geometry().height() : 0);
        w->setGeometry(QtRectFromPm(swp.x, swp.y, swp.cx, swp.cy, h));
        --w->applying;
    }
    if (pMenu) {
        QtMenuCData cd{pMenu->pItems, pMenu->cItems};
        HWND hwndMenu =
            WinCreateWindow(hwnd, WC_MENU, "", WS_VISIBLE, 0, 0, 0, 0, hwnd, HWND_TOP, FID_MENU, &cd, nullptr);
        if (!hwndMenu) {
            delete w;
            return MRFROMLONG(TRUE);
        }
    }
    return MRFROMLONG(FALSE);
}

// The menu bar runs along the top edge, SV_CYMENU high.
void PlaceMenuBar(HWND hwnd, const SWP* pswp) {
    HWND hwndMenu = WinWindowFromID(hwnd, FID_MENU);
    if (!hwndMenu || !pswp || (pswp->cx <= 0 && pswp->cy <= 0)) return;
    LONG cyMenu = QtMenuBarHeight();
    WinSetWindowPos(hwndMenu, HWND_TOP, 0, pswp->cy - cyMenu, pswp->cx, cyMenu, SWP_SIZE | SWP_MOVE);
}

}  // namespace

MRESULT EXPENTRY QtFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CREATE:
        return FrameCreate(hwnd, static_cast<const FRAMECDATA*>(PVOIDFROMMP(mp1)),
                           static_cast<const CREATESTRUCT*>(PVOIDFROMMP(mp2)));
    case WM_WINDOWPOSCHANGED:
        PlaceMenuBar(hwnd, static_cast<const SWP*>(PVOIDFROMMP(mp1)));
        break;
    }
    return PmDefFrameProc(hwnd, msg, mp1, mp2);
}
