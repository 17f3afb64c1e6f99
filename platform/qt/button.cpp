// SPDX-License-Identifier: MIT
// button.cpp: WC_BUTTON: a push button that sends WM_COMMAND with its id to its owner;
// BS_DEFAULT makes it the dialog's default button.
#include <QPushButton>

#include "qtdriver.h"

namespace {

class ButtonWidget : public QPushButton, public PmWidget {
public:
    ButtonWidget(HWND hwnd, QWidget* parent) : QPushButton(parent), PmWidget(hwnd) {}

    bool windowText(QByteArray* pUtf8) const override {
        *pUtf8 = pmText;
        return true;
    }
    bool setWindowText(const char* psz) override {
        pmText = psz;
        setText(QtMnemonicText(psz));
        return true;
    }

private:
    QByteArray pmText;
};

MRESULT ButtonCreate(HWND hwnd, const CREATESTRUCT* pcs) {
    QWidget* parent = QtControlParent(pcs);
    if (!parent) return MRFROMLONG(TRUE);
    auto* w = new ButtonWidget(hwnd, parent);
    QFont font;
    if (QtParsePresFont(static_cast<const char*>(pcs->pPresParams), &font)) w->setFont(font);
    w->setWindowText(pcs->pszText ? pcs->pszText : "");
    w->setAutoDefault(false);
    if (pcs->flStyle & BS_DEFAULT) w->setDefault(true);
    w->setFocusPolicy(pcs->flStyle & WS_TABSTOP ? Qt::StrongFocus : Qt::ClickFocus);
    w->setGeometry(QtControlRect(pcs, parent));
    USHORT id = USHORT(pcs->id);
    QObject::connect(w, &QPushButton::clicked, w, [w, id] {
        if (!w->hwnd) return;
        HWND hwndOwner = WinQueryWindow(w->hwnd, QW_OWNER);
        WinSendMsg(hwndOwner ? hwndOwner : WinQueryWindow(w->hwnd, QW_PARENT), WM_COMMAND, MPFROMSHORT(id),
                   MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    });
    PmSetDriverData(hwnd, w);
    return MRFROMLONG(FALSE);
}

}  // namespace

MRESULT EXPENTRY QtButtonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_CREATE) return ButtonCreate(hwnd, static_cast<const CREATESTRUCT*>(PVOIDFROMMP(mp2)));
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
