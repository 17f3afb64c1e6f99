// SPDX-License-Identifier: MIT
// keys.cpp: Qt key events as WM_CHAR: flags, character, virtual key and scan code.
#include <QKeyEvent>
#include <QWidget>

#include "qtdriver.h"

namespace {

struct VirtualKey {
    int key;  // Qt::Key
    USHORT vk;
};

// Keys that are virtual keys; Qt's keypad Enter is Key_Enter, the main one Key_Return.
const VirtualKey aVirtualKeys[] = {
    {Qt::Key_Backspace, VK_BACKSPACE},
    {Qt::Key_Tab, VK_TAB},
    {Qt::Key_Backtab, VK_BACKTAB},
    {Qt::Key_Return, VK_NEWLINE},
    {Qt::Key_Enter, VK_ENTER},
    {Qt::Key_Shift, VK_SHIFT},
    {Qt::Key_Control, VK_CTRL},
    {Qt::Key_Alt, VK_ALT},
    {Qt::Key_AltGr, VK_ALTGRAF},
    {Qt::Key_Pause, VK_PAUSE},
    {Qt::Key_CapsLock, VK_CAPSLOCK},
    {Qt::Key_Escape, VK_ESC},
    {Qt::Key_Space, VK_SPACE},
    {Qt::Key_PageUp, VK_PAGEUP},
    {Qt::Key_PageDown, VK_PAGEDOWN},
    {Qt::Key_End, VK_END},
    {Qt::Key_Home, VK_HOME},
    {Qt::Key_Left, VK_LEFT},
    {Qt::Key_Up, VK_UP},
    {Qt::Key_Right, VK_RIGHT},
    {Qt::Key_Down, VK_DOWN},
    {Qt::Key_Print, VK_PRINTSCRN},
    {Qt::Key_Insert, VK_INSERT},
    {Qt::Key_Delete, VK_DELETE},
    {Qt::Key_ScrollLock, VK_SCRLLOCK},
    {Qt::Key_NumLock, VK_NUMLOCK},
    {Qt::Key_SysReq, VK_SYSRQ},
    {Qt::Key_F1, VK_F1},
    {Qt::Key_F2, VK_F2},
    {Qt::Key_F3, VK_F3},
    {Qt::Key_F4, VK_F4},
    {Qt::Key_F5, VK_F5},
    {Qt::Key_F6, VK_F6},
    {Qt::Key_F7, VK_F7},
    {Qt::Key_F8, VK_F8},
    {Qt::Key_F9, VK_F9},
    {Qt::Key_F10, VK_F10},
    {Qt::Key_F11, VK_F11},
    {Qt::Key_F12, VK_F12},
};

const QKeyEvent* pKeyForwarded = nullptr;

// The control characters that come with a virtual key count as characters, as before:
// Enter 0x0D, Tab 0x09, Backspace 0x08, Esc 0x1B. Delete's 0x7F does not.
bool IsCharacter(char16_t c) { return c >= 0x20 ? c != 0x7F : (c == '\r' || c == '\t' || c == '\b' || c == 0x1B); }

}  // namespace

USHORT QtVirtualKeyOf(int key, bool keypad) {
    // The keypad's Return is still the keypad's Enter.
    if (keypad && key == Qt::Key_Return) return VK_ENTER;
    for (const VirtualKey& v : aVirtualKeys)
        if (v.key == key) return v.vk;
    return 0;
}

int QtKeyOfVirtualKey(USHORT vk) {
    for (const VirtualKey& v : aVirtualKeys)
        if (v.vk == vk) return v.key;
    return 0;
}

bool QtKeyToCharMsg(QEvent::Type type, int key, Qt::KeyboardModifiers mods, const QString& text, bool autoRepeat,
                    quint32 nativeScanCode, MPARAM* pmp1, MPARAM* pmp2) {
    bool fUp = type == QEvent::KeyRelease;
    // X11 repeats a held key as release/press pairs; only the last release is a key-up.
    if (fUp && autoRepeat) return false;

    USHORT fs = 0;
    if (fUp)
        fs |= KC_KEYUP;
    else if (autoRepeat)
        fs |= KC_PREVDOWN;
    if (mods & Qt::ShiftModifier) fs |= KC_SHIFT;
    if (mods & Qt::ControlModifier) fs |= KC_CTRL;
    if (mods & Qt::AltModifier) fs |= KC_ALT;

    USHORT vk = QtVirtualKeyOf(key, mods & Qt::KeypadModifier);
    if (vk) fs |= KC_VIRTUALKEY;

    USHORT ch = 0;
    if (!text.isEmpty() && IsCharacter(text.at(0).unicode())) {
        ch = text.at(0).unicode();
    } else if ((mods & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
        // Ctrl+letter: Qt gives the control code, the character is the letter.
        ch = USHORT((mods & Qt::ShiftModifier ? 'A' : 'a') + (key - Qt::Key_A));
    }
    if (ch) fs |= KC_CHAR;

    UCHAR scan = UCHAR(nativeScanCode & 0xFF);
    if (scan) fs |= KC_SCANCODE;

    *pmp1 = MPFROMSH2CH(fs, 1, scan);
    *pmp2 = MPFROM2SHORT(ch, vk);
    return true;
}

namespace {
// Where the server cannot repeat a held key as presses alone (x11keys.cpp), the last key-up
// handed on: X11 repeats a held key as a release and a press at the same time. Qt tells them
// apart only when the press is already in its queue as it reads the release; on a busy machine
// it may not be yet, and a held Enter would send a line per repeat. A press at the very time of
// the last release of its key is such a repeat.
quint32 nScanLastUp = 0;
quint64 timeLastUp = 0;

bool IsRepeatOfLastRelease(const QKeyEvent* e) {
    if (e->type() == QEvent::KeyRelease) {
        if (!e->isAutoRepeat()) nScanLastUp = e->nativeScanCode(), timeLastUp = e->timestamp();
        return false;
    }
    return e->type() == QEvent::KeyPress && !e->isAutoRepeat() && timeLastUp != 0 && e->nativeScanCode() != 0 &&
           e->nativeScanCode() == nScanLastUp && e->timestamp() == timeLastUp;
}
}  // namespace

void QtForwardKey(HWND hwnd, QKeyEvent* e, bool fToOwner) {
    e->accept();
    if (!hwnd) return;
    MPARAM mp1, mp2;
    bool fRepeat = e->isAutoRepeat() || (QtKeyRepeatDetectable() ? QtIsHeldKeyRepeat(e) : IsRepeatOfLastRelease(e));
    if (!QtKeyToCharMsg(e->type(), e->key(), e->modifiers(), e->text(), fRepeat, e->nativeScanCode(), &mp1, &mp2))
        return;
    HWND hwndOwner = fToOwner ? WinQueryWindow(hwnd, QW_OWNER) : NULLHANDLE;
    const QKeyEvent* pOuter = pKeyForwarded;
    pKeyForwarded = e;
    WinSendMsg(hwndOwner ? hwndOwner : hwnd, WM_CHAR, mp1, mp2);
    pKeyForwarded = pOuter;
}

const QKeyEvent* QtKeyBeingForwarded() { return pKeyForwarded; }
