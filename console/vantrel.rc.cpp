// SPDX-License-Identifier: MIT
// vantrel.rc.cpp: the console's resources: menu, accelerator table, icon and About dialog.
#include "os2.h"
#include "vantrel.h"

#include "vantrel.xpm"

#define COUNTOF(a) (sizeof(a) / sizeof((a)[0]))

// ---------------------------------------------------------------- menu

#define MENUITEM(text, id) \
    { MIS_TEXT, 0, id, text, nullptr, 0 }
#define MENUSEPARATOR \
    { MIS_SEPARATOR, MIA_DISABLED, 0, nullptr, nullptr, 0 }
#define SUBMENU(text, items) \
    { MIS_TEXT | MIS_SUBMENU, 0, 0, text, items, COUNTOF(items) }

static const MENUITEMDEF aFileMenu[] = {
    MENUITEM("~Source...", IDM_SOURCE),  MENUSEPARATOR, MENUITEM("~About Vantrelix...", IDM_ABOUT), MENUSEPARATOR,
    MENUITEM("E~xit\tAlt+F4", IDM_EXIT),
};

static const MENUITEMDEF aEditMenu[] = {
    MENUITEM("Cu~t\tShift+Del", IDM_CUT),
    MENUITEM("~Copy\tCtrl+Ins", IDM_COPY),
    MENUITEM("~Paste\tShift+Ins", IDM_PASTE),
    MENUITEM("De~lete\tDel", IDM_DELETE),
};

static const MENUITEMDEF aActionBar[] = {
    SUBMENU("~File", aFileMenu),
    SUBMENU("~Edit", aEditMenu),
};

static const MENUDEF menuMain = {aActionBar, COUNTOF(aActionBar)};

// ---------------------------------------------------------------- accelerator table

// F1 reaches Help from here only; no menu item carries it.
static const ACCEL aAccelMain[] = {
    {AF_VIRTUALKEY | AF_SHIFT, VK_DELETE, IDM_CUT},
    {AF_VIRTUALKEY | AF_CONTROL, VK_INSERT, IDM_COPY},
    {AF_VIRTUALKEY | AF_SHIFT, VK_INSERT, IDM_PASTE},
    {AF_VIRTUALKEY, VK_DELETE, IDM_DELETE},
    {AF_VIRTUALKEY, VK_F1, IDM_HELP},
    {AF_VIRTUALKEY | AF_ALT, VK_F4, IDM_EXIT},
};

static const ACCELTABLE acceltableMain = {COUNTOF(aAccelMain), 437, aAccelMain};

// ---------------------------------------------------------------- icon

static const ICONDEF iconMain = {vantrel_xpm};

// ---------------------------------------------------------------- About dialog

#define CTEXT(text, x, y, cx, cy, style, font) \
    { WC_STATIC, text, SS_TEXT | DT_CENTER | (style) | WS_GROUP | WS_VISIBLE, x, y, cx, cy, -1, font }
#define DEFPUSHBUTTON(text, id, x, y, cx, cy) \
    { WC_BUTTON, text, BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE, x, y, cx, cy, id, nullptr }
#define ICON(idIcon, x, y, cx, cy) \
    { WC_STATIC, "#" #idIcon, SS_ICON | WS_GROUP | WS_VISIBLE, x, y, cx, cy, -1, nullptr }

static const DLGITEMDEF aAboutItems[] = {
    CTEXT("Vantrel/2", 3, 116, 220, 8, 0, nullptr),
    CTEXT("for OS/2 ver 1.0", 2, 104, 220, 8, 0, nullptr),
    DEFPUSHBUTTON("OK", DID_OK, 76, 6, 74, 12),
    CTEXT("[ Tcl 7.4 for O/2 Presentasion Manager ]", 1, 91, 220, 8, DT_MNEMONIC, "12.Times"),
    ICON(1, 98, 61, 30, 20),
};

static const DLGTEMPLATEDEF dlgAbout = {
    "About",
    WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER,
    FCF_NOMOVEWITHOWNER,
    31,
    16,
    226,
    132,
    437,
    aAboutItems,
    COUNTOF(aAboutItems),
};

// ---------------------------------------------------------------- the module

static const RESOURCEDEF aResources[] = {
    {RT_MENU, ID_MAINWND, &menuMain},
    {RT_ACCELTABLE, ID_MAINWND, &acceltableMain},
    {RT_POINTER, ID_MAINWND, &iconMain},
    {RT_DIALOG, IDD_ABOUT, &dlgAbout},
};

const RESOURCEMODULE pmProgramModule = {aResources, COUNTOF(aResources)};
