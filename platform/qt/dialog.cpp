// SPDX-License-Identifier: MIT
// dialog.cpp: WinDlgBox from a dialog template: a dialog frame and its items as windows of
// our classes, placed in dialog units, run modally until WinDismissDlg.
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <qdrawutil.h>

#include "qtdriver.h"

namespace {

bool fCreatingDialog = false;

class DialogWidget : public QDialog, public PmWidget {
public:
    DialogWidget(HWND hwnd, QWidget* owner, Qt::WindowFlags wf, bool fBorder)
        : QDialog(owner, wf), PmWidget(hwnd), fBorder(fBorder) {}

    bool windowText(QByteArray* pUtf8) const override {
        *pUtf8 = windowTitle().toUtf8();
        return true;
    }
    bool setWindowText(const char* psz) override {
        setWindowTitle(QString::fromUtf8(psz));
        return true;
    }
    // Shown by QtDlgBox after WM_INITDLG, not at creation.
    void created() override {}

    bool fDismissed = false;
    ULONG result = DID_ERROR;

protected:
    // Escape and the window manager's close become DID_CANCEL for the dialog procedure,
    // whose default handling dismisses the box with it.
    void reject() override {
        if (hwnd) WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
    }
    void resizeEvent(QResizeEvent* e) override {
        QDialog::resizeEvent(e);
        QtReplaceChildren(this);
    }
    void keyPressEvent(QKeyEvent* e) override {
        QDialog::keyPressEvent(e);
        if (!e->isAccepted()) QtForwardKey(hwnd, e, false);
    }
    void paintEvent(QPaintEvent* e) override {
        QDialog::paintEvent(e);
        if (!fBorder) return;
        QPainter p(this);
        qDrawWinPanel(&p, rect(), palette(), false);
    }

private:
    bool fBorder;
};

DialogWidget* DialogOf(HWND hwnd) { return dynamic_cast<DialogWidget*>(QtWidgetOf(hwnd)); }

// The dialog's own items in template order whose style says so.
HWND FirstItem(HWND hwndDlg, const HWND* ahwnd, ULONG c, ULONG flWanted) {
    (void)hwndDlg;
    for (ULONG i = 0; i < c; ++i)
        if (ahwnd[i] && (WinQueryWindowULong(ahwnd[i], QWL_STYLE) & flWanted) == flWanted) return ahwnd[i];
    return NULLHANDLE;
}

}  // namespace

bool QtCreatingDialog() { return fCreatingDialog; }

QRect QtDialogUnitsToPixels(SHORT x, SHORT y, SHORT cx, SHORT cy) {
    QFontMetrics fm(QApplication::font());
    int cxChar = fm.averageCharWidth(), cyChar = fm.height();
    return QRect(x * cxChar / 4, y * cyChar / 8, cx * cxChar / 4, cy * cyChar / 8);
}

QWidget* QtCreateDialogWidget(HWND hwnd, const CREATESTRUCT* pcs, QWidget* ownerWidget) {
    // A dialog border without a title bar: a frameless window that draws its own border.
    bool fTitle = false;
    if (auto* pfcd = static_cast<const FRAMECDATA*>(pcs->pCtlData)) fTitle = pfcd->flCreateFlags & FCF_TITLEBAR;
    Qt::WindowFlags wf = Qt::Dialog;
    if (!fTitle) wf |= Qt::FramelessWindowHint;
    auto* w = new DialogWidget(hwnd, ownerWidget, wf, !fTitle && (pcs->flStyle & (FS_DLGBORDER | FS_BORDER)));
    w->setWindowTitle(QString::fromUtf8(pcs->pszText ? pcs->pszText : ""));
    QScreen* s = QGuiApplication::primaryScreen();
    QRect r = QtRectFromPm(pcs->x, pcs->y, pcs->cx, pcs->cy, s ? s->geometry().height() : 0);
    if (s) r.translate(s->geometry().topLeft());
    ++w->applying;
    w->setGeometry(r);
    --w->applying;
    return w;
}

ULONG QtDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, const DLGTEMPLATEDEF* pTemplate, ULONG idDlg,
               PVOID pCreateParams) {
    // Dialogs are the window thread's; the program asks for none elsewhere.
    if (!QtHaveApplication() || !QtOnWindowThread() || !pTemplate) return DID_ERROR;

    // The template's place is relative to the parent, in dialog units.
    QRect px = QtDialogUnitsToPixels(pTemplate->x, pTemplate->y, pTemplate->cx, pTemplate->cy);
    LONG xParent = 0, yParent = 0;
    if (hwndParent && hwndParent != HWND_DESKTOP) {
        SWP swp{};
        if (WinQueryWindowPos(hwndParent, &swp)) xParent = swp.x, yParent = swp.y;
    }
    FRAMECDATA fcd{USHORT(sizeof(FRAMECDATA)), pTemplate->flFrame, NULLHANDLE, USHORT(idDlg)};
    fCreatingDialog = true;
    HWND hwndDlg =
        WinCreateWindow(HWND_DESKTOP, WC_FRAME, pTemplate->pszText, pTemplate->flStyle & ~WS_VISIBLE, xParent + px.x(),
                        yParent + px.y(), px.width(), px.height(), hwndOwner, HWND_TOP, idDlg, &fcd, nullptr);
    fCreatingDialog = false;
    DialogWidget* w = DialogOf(hwndDlg);
    if (!w) {
        if (hwndDlg) WinDestroyWindow(hwndDlg);
        return DID_ERROR;
    }

    QVarLengthArray<HWND, 16> ahwnd(qsizetype(pTemplate->cItems));
    for (ULONG i = 0; i < pTemplate->cItems; ++i) {
        const DLGITEMDEF& it = pTemplate->pItems[i];
        QRect r = QtDialogUnitsToPixels(it.x, it.y, it.cx, it.cy);
        ahwnd[i] = WinCreateWindow(hwndDlg, it.pszClass, it.pszText, it.flStyle, r.x(), r.y(), r.width(), r.height(),
                                   hwndDlg, HWND_TOP, USHORT(it.id), nullptr, const_cast<char*>(it.pszFont));
        if (!ahwnd[i]) {
            // A dialog with an item missing is no dialog.
            WinDestroyWindow(hwndDlg);
            return DID_ERROR;
        }
    }

    if (pfnDlgProc) WinSubclassWindow(hwndDlg, pfnDlgProc);
    // The first tab stop takes the focus, or the default button.
    HWND hwndFocus = FirstItem(hwndDlg, ahwnd.data(), pTemplate->cItems, WS_TABSTOP);
    if (!hwndFocus) hwndFocus = FirstItem(hwndDlg, ahwnd.data(), pTemplate->cItems, BS_DEFAULT);
    QPointer<DialogWidget> guard(w);
    MRESULT mr = WinSendMsg(hwndDlg, WM_INITDLG, MPFROMHWND(hwndFocus), pCreateParams);
    if (guard && !w->fDismissed) {
        w->setWindowModality(w->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
        // TRUE from WM_INITDLG: the dialog procedure placed the focus itself. Focus given
        // before the dialog shows is taken up when it becomes active.
        if (!mr && hwndFocus) WinSetFocus(HWND_DESKTOP, hwndFocus);
        // Qt's modal loop; messages sent from other threads are served by the wake notifier.
        QtExecModal(w);
    }
    ULONG result = guard ? w->result : DID_ERROR;
    WinDestroyWindow(hwndDlg);
    return result;
}

BOOL QtDismissDlg(HWND hwndDlg, ULONG usResult) {
    DialogWidget* w = DialogOf(hwndDlg);
    if (!w || !QtOnWindowThread()) return FALSE;
    w->result = usResult;
    w->fDismissed = true;
    w->done(int(usResult));
    return TRUE;
}
