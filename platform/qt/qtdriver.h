// SPDX-License-Identifier: MIT
// qtdriver.h: the Qt driver's own interface: the driver table, the widget behind a window,
// the class procedures and the pure helpers (coordinates, keys, text) its tests reach.
#pragma once

#include <QByteArray>
#include <QEvent>
#include <QRect>
#include <QString>

#include "pmdriver.h"

class QWidget;
class QKeyEvent;
class QFont;
class QObject;
class QAccessibleInterface;

// The Qt driver; linking platform_qt selects it.
extern const PmDriver pmQtDriver;

// ---- the widget behind a window

// Every widget the driver makes for a window carries the window's handle, so events on
// the widget reach the window manager and the handle survives the record's lookups.
class PmWidget {
public:
    explicit PmWidget(HWND hwnd) : hwnd(hwnd) {}
    virtual ~PmWidget();
    PmWidget(const PmWidget&) = delete;
    PmWidget& operator=(const PmWidget&) = delete;

    // The window text, where the widget keeps it (entry field, frame title, static, button).
    virtual bool windowText(QByteArray* pUtf8) const {
        (void)pUtf8;
        return false;
    }
    virtual bool setWindowText(const char* pszUtf8) {
        (void)pszUtf8;
        return false;
    }

    // The widget's rectangle for the window's place r (Qt coordinates): a control may draw
    // a little outside its window, as a static text whose font is taller than the line.
    virtual QRect placed(const QRect& r) const { return r; }

    // After the class procedure accepted WM_CREATE: shows the widget when WS_VISIBLE.
    virtual void created();

    // A new accessible interface for the widget, where Qt's own would give a screen reader
    // the wrong role or no name; nullptr keeps Qt's.
    virtual QAccessibleInterface* accessible() { return nullptr; }

    HWND hwnd;
    // Set while the driver itself moves or sizes the widget, so the change is not
    // reported back to the core as the user's.
    int applying = 0;
};

// The widget of a window of ours, or nullptr.
QWidget* QtWidgetOf(HWND hwnd);
// The window of the nearest widget of ours at or above w, or NULLHANDLE.
HWND QtHwndOf(const QWidget* w);
// TRUE on the thread that runs the QApplication (the window thread).
bool QtOnWindowThread();
// TRUE once initialize made or found a QApplication.
bool QtHaveApplication();
// Makes the QApplication on the display Qt would choose, with Qt's messages going to the
// standard error the process was started with; false when no display answers.
bool QtStartApplication();

// ---- ways out (waysout.cpp)

// The exit status when the display connection is lost under the running program.
#define QT_STATUS_DISPLAYLOST 254
// From now on SIGTERM, SIGINT, SIGHUP, SIGQUIT and a lost display kill every started program's
// tree and end the program (128 + the signal; QT_STATUS_DISPLAYLOST). Window thread, once Qt runs.
void QtWatchWaysOut();
// A message Qt wrote (the message handler passes each on): a thread Qt could not make ends the
// program as a fatal error; a broken display connection as the lost display.
void QtMessageSeen(const QString& strMessage);

// ---- coordinates: PM's origin is the parent's bottom left, y upwards

// A window's PM place inside a parent parentHeight pixels high, as a Qt rectangle.
// Negative sizes (a parent too small for fixed margins) become zero.
QRect QtRectFromPm(LONG x, LONG y, LONG cx, LONG cy, int parentHeight);
// What a control's WM_CREATE needs first: the parent's widget, or nullptr when the control
// cannot be made here (not on the window thread, no CREATESTRUCT, a parent without a
// widget), and WM_CREATE then refuses. QtControlRect is the control's place in that parent.
QWidget* QtControlParent(const CREATESTRUCT* pcs);
QRect QtControlRect(const CREATESTRUCT* pcs, const QWidget* parent);
// The reverse: fills x, y, cx, cy of *pswp.
void QtRectToPm(const QRect& r, int parentHeight, SWP* pswp);
// Places every child window of ours inside w again from its PM record (after w's
// height changed, PM children keep their distance from the bottom edge).
void QtReplaceChildren(QWidget* w);

// ---- keys

// Translates one key event into WM_CHAR's two parameters. Returns FALSE for the events
// that make no WM_CHAR: X11's auto-repeat releases (the repeated presses carry
// KC_PREVDOWN, the last release is the one key-up).
bool QtKeyToCharMsg(QEvent::Type type, int key, Qt::KeyboardModifiers mods, const QString& text, bool autoRepeat,
                    quint32 nativeScanCode, MPARAM* pmp1, MPARAM* pmp2);
// The VK_* of a Qt key (keypad: the key came from the keypad), or 0.
USHORT QtVirtualKeyOf(int key, bool keypad);
// The Qt key of a VK_*, or 0.
int QtKeyOfVirtualKey(USHORT vk);
// Hands a key the widget did not take (or any release) as WM_CHAR to hwnd's owner
// (fToOwner) or to hwnd itself. Accepts the event so Qt does not also propagate it to
// the parent widget.
// x11keys.cpp: asks the X server to repeat a held key as presses alone (XKB's detectable
// auto-repeat on Qt's connection) and follows which keys are down; FALSE where there is no X11
// or no XKB. QtIsHeldKeyRepeat then tells a press of a key held down from a new one.
bool QtSetUpKeyRepeat();
bool QtKeyRepeatDetectable();
bool QtIsHeldKeyRepeat(const QKeyEvent* e);
void QtForwardKey(HWND hwnd, QKeyEvent* e, bool fToOwner = true);
// The key event QtForwardKey is handing on right now, or nullptr: a window the owner sends
// that WM_CHAR to can take the key whole (its text may be more than WM_CHAR's one UTF-16 unit).
const QKeyEvent* QtKeyBeingForwarded();

// ---- text

// "~" marks the mnemonic: "~File" -> "&File"; a literal "&" is doubled.
QString QtMnemonicText(const char* psz);
// The longest prefix of bytes that is at most cbMax bytes and ends on a character boundary.
qsizetype QtUtf8Fit(const char* pch, qsizetype cb, qsizetype cbMax);
// The bytes of s in UTF-8, counted without converting it (an unpaired surrogate counts 3).
qsizetype QtUtf8Length(QStringView s);
// The index in s of byte offset cb of its UTF-8 form, moved back off the inside of a character.
qsizetype QtIndexOfUtf8Offset(QStringView s, qsizetype cb);
// Copies utf8 into a window-text buffer of cchBufferMax bytes (NUL included), cut at a
// character boundary; returns the bytes copied, NUL excluded.
LONG QtCopyText(const QByteArray& utf8, LONG cchBufferMax, PCHAR pchBuffer);
// The system fixed-pitch font (transcript::systemFixedFont), shrunk until a line fits cyPixels.
QFont QtFixedFontForHeight(int cyPixels);
// A presentation font such as "12.Times": 12 points of family Times.
bool QtParsePresFont(const char* psz, QFont* pfont);

// ---- the cursor at rest

// Text cursors stop blinking after a spell without input (10 s) and blink again at the next
// key or click; the limit can be set for tests.
void QtInstallBlinkRest();
void QtSetBlinkRestAfter(int ms);

// ---- accessibility

// Installs the driver's accessible interfaces with Qt (once; before the first widget).
void QtInstallAccessibility();
// WM_SETACCNAME: the name a screen reader gives the window's widget.
MRESULT QtSetAccessibleName(HWND hwnd, MPARAM mp1);
// WM_SETACCDESC: the description a screen reader says of it.
MRESULT QtSetAccessibleDescription(HWND hwnd, MPARAM mp1);
// A menu item's interface: its plain label as the name, its accelerator as a key binding
// (menu.cpp); nullptr for an action that is not one of our menu items.
QAccessibleInterface* QtMenuItemAccessible(QObject* action);

// ---- window classes (their procedures)

MRESULT EXPENTRY QtFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY QtEntryFieldProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// TRUE while the entry field is still sending the lines of a paste, a slice at a time.
bool QtEntryPasting(HWND hwnd);
MRESULT EXPENTRY QtMleProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY QtMenuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY QtStaticProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY QtButtonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Control data of a WC_MENU window: the items it shows.
struct QtMenuCData {
    const MENUITEMDEF* pItems;
    ULONG cItems;
};

// The menu bar's height (SV_CYMENU).
int QtMenuBarHeight();

// ---- a frame's tools beyond its accelerator table (frametools.cpp)

// Gives a top-level frame its find bar (Ctrl+F) over its output view, zoom of its output view's
// and input line's fixed-pitch font (Ctrl+plus, Ctrl+minus, Ctrl+0, Ctrl+wheel), and drops of
// local files, sent to its window as WM_DROPFILES; a drop of anything else is refused.
void QtAddFrameTools(QWidget* frame);
// The rectangle a control's widget takes for its window's place r inside such a frame: the
// input line grows upwards with its zoomed font, and the output view gives up that and the
// find bar's height at its bottom edge. Elsewhere r itself.
QRect QtPlacedInFrame(const QWidget* w, const QRect& r);
// The frame's zoom step (0: the fonts the controls started with), and setting it (clamped).
int QtFrameZoom(const QWidget* frame);
void QtSetFrameZoom(QWidget* frame, int zoom);
// The find bar's field once it was opened, else nullptr.
class QLineEdit;
QLineEdit* QtFindField(QWidget* frame);

// ---- modal UI (each in its own file)

// Runs a modal widget's loop; afterwards the window that was active is active again, even
// with no window manager to give the keyboard back.
int QtExecModal(class QDialog* d);

ULONG QtMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG flStyle);
// The classes of the windows through which other threads' boxes are asked for and answered.
void QtRegisterMessageBoxClasses(void);
// On the window thread once its queue exists: the window other threads send their boxes to.
void QtMakeMessageBoxWindow(void);
ULONG QtDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, const DLGTEMPLATEDEF* pTemplate, ULONG idDlg,
               PVOID pCreateParams);
BOOL QtDismissDlg(HWND hwndDlg, ULONG usResult);
HWND QtFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild);
BOOL QtClipboardHasText(void);
BOOL QtAlarm(ULONG rgfType);

// The dialog frame's widget; frame.cpp builds a frame created by QtDlgBox with it.
QWidget* QtCreateDialogWidget(HWND hwnd, const CREATESTRUCT* pcs, QWidget* ownerWidget);
// TRUE while QtDlgBox creates its frame window.
bool QtCreatingDialog();
// Dialog units of the system font: x units are a quarter of the average character width,
// y units an eighth of the character height.
QRect QtDialogUnitsToPixels(SHORT x, SHORT y, SHORT cx, SHORT cy);
