// SPDX-License-Identifier: MIT
// mle.cpp: WC_MLE: the output view, a TranscriptView whose messages (lengths and offsets in
// bytes of UTF-8) map onto the widget; keys it does not take go to its owner as WM_CHAR.
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

#include <cstring>

#include "qtdriver.h"
#include "transcript.h"

namespace {

class MleWidget : public TranscriptView, public PmWidget {
public:
    MleWidget(HWND hwnd, QWidget* parent, ULONG flStyle) : TranscriptView(parent), PmWidget(hwnd) {
        setReadOnly(flStyle & MLS_READONLY);
        setFrameShape(flStyle & MLS_BORDER ? QFrame::StyledPanel : QFrame::NoFrame);
        setVerticalScrollBarPolicy(flStyle & MLS_VSCROLL ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(flStyle & MLS_HSCROLL ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    }

    QRect placed(const QRect& r) const override { return QtPlacedInFrame(this, r); }

protected:
    // Delete is a typing key, not the view's Delete command (a read-only view has nothing to
    // delete): it comes as a key, which the view hands on to its owner with the rest it does
    // not take, so the owner can act on it, in the order it was typed.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ShortcutOverride && isReadOnly()) {
            auto* k = static_cast<QKeyEvent*>(e);
            if (k->key() == Qt::Key_Delete && (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                e->accept();
                return true;
            }
        }
        return TranscriptView::event(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        TranscriptView::keyPressEvent(e);
        if (!e->isAccepted()) QtForwardKey(hwnd, e);
    }
    void keyReleaseEvent(QKeyEvent* e) override { QtForwardKey(hwnd, e); }
};

MleWidget* MleOf(HWND hwnd) { return dynamic_cast<MleWidget*>(QtWidgetOf(hwnd)); }

// Output goes in at the end and leaves the user's selection alone, so selecting text to copy
// (a drag included) goes on working during a flood; a bare cursor at the end follows the end.
void AppendOutput(MleWidget* w, const char* pch, qint64 n) {
    const qint64 cb = w->length();
    if (w->anchor() == cb && w->cursorPosition() == cb)
        w->insert(pch, n);
    else
        w->append(pch, n);
}

MRESULT MleCreate(HWND hwnd, const CREATESTRUCT* pcs) {
    QWidget* parent = QtControlParent(pcs);
    if (!parent) return MRFROMLONG(TRUE);
    auto* w = new MleWidget(hwnd, parent, pcs->flStyle);
    if (pcs->pszText && *pcs->pszText) w->append(pcs->pszText, qint64(strlen(pcs->pszText)));
    w->setGeometry(QtControlRect(pcs, parent));
    PmSetDriverData(hwnd, w);
    return MRFROMLONG(FALSE);
}

}  // namespace

MRESULT EXPENTRY QtMleProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_CREATE) return MleCreate(hwnd, static_cast<const CREATESTRUCT*>(PVOIDFROMMP(mp2)));
    MleWidget* w = MleOf(hwnd);
    if (!w) return WinDefWindowProc(hwnd, msg, mp1, mp2);
    switch (msg) {
    case WM_SETACCNAME:
        return QtSetAccessibleName(hwnd, mp1);
    case MLM_QUERYTEXTLENGTH:
        return MRFROMLONG(w->length());
    case MLM_SETSEL:
        w->setSelection(LONGFROMMP(mp1), LONGFROMMP(mp2));
        return MRFROMLONG(TRUE);
    case MLM_QUERYSEL: {
        qint64 a = w->anchor(), c = w->cursorPosition();
        switch (SHORT1FROMMP(mp1)) {
        case MLFQS_MINSEL:
            return MRFROMLONG(qMin(a, c));
        case MLFQS_MAXSEL:
            return MRFROMLONG(qMax(a, c));
        case MLFQS_ANCHORSEL:
            return MRFROMLONG(a);
        case MLFQS_CURSORSEL:
            return MRFROMLONG(c);
        default:  // MLFQS_MINMAXSEL: two 16-bit offsets, saturated
            return MRFROM2SHORT(qMin<qint64>(qMin(a, c), 0xFFFF), qMin<qint64>(qMax(a, c), 0xFFFF));
        }
    }
    case MLM_INSERT: {
        const char* psz = static_cast<const char*>(PVOIDFROMMP(mp1));
        if (!psz) return MRFROMLONG(0);
        qint64 n = qint64(strlen(psz));
        // The owner says which text the user typed: a screen reader hears it as typed, not as output.
        if (LONGFROMMP(mp2) & MLIT_TYPED)
            w->insertTyped(psz, n);
        else
            w->insert(psz, n);
        return MRFROMLONG(n);
    }
    case MLM_APPEND: {
        const char* psz = static_cast<const char*>(PVOIDFROMMP(mp1));
        if (psz) {
            if ((LONGFROMMP(mp2) & MLAPP_OWNLINE) && w->endsInsideLine()) AppendOutput(w, "\n", 1);
            AppendOutput(w, psz, qint64(strlen(psz)));
        }
        return MRFROMLONG(w->endsInsideLine());
    }
    case MLM_COPY:
        w->copy();
        return MRFROMLONG(TRUE);
    case MLM_CUT:
        // Read-only: the view gives nothing away and takes nothing away.
        if (w->isReadOnly() || w->anchor() == w->cursorPosition()) return MRFROMLONG(0);
        w->copy();
        w->insert("", 0);
        return MRFROMLONG(TRUE);
    case MLM_CLEAR:
        if (w->isReadOnly() || w->anchor() == w->cursorPosition()) return MRFROMLONG(0);
        w->insert("", 0);
        return MRFROMLONG(TRUE);
    case MLM_PASTE: {
        if (w->isReadOnly()) return MRFROMLONG(0);
        QByteArray utf8 = QGuiApplication::clipboard()->text().toUtf8();
        w->insert(utf8.constData(), utf8.size());
        return MRFROMLONG(TRUE);
    }
    case MLM_SETFIRSTCHAR:
        w->setFirstVisible(LONGFROMMP(mp1));
        return MRFROMLONG(TRUE);
    case MLM_SETTEXTLIMIT:
        w->setTextLimit(LONGFROMMP(mp1));
        return MRFROMLONG(TRUE);
    case MLM_QUERYTEXTLIMIT:
        return MRFROMLONG(w->textLimit());
    case MLM_SETREADONLY: {
        bool fWas = w->isReadOnly();
        w->setReadOnly(SHORT1FROMMP(mp1));
        return MRFROMLONG(fWas);
    }
    case MLM_QUERYREADONLY:
        return MRFROMLONG(w->isReadOnly());
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
