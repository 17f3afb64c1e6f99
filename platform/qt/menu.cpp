// SPDX-License-Identifier: MIT
// menu.cpp: WC_MENU: the action bar (a QMenuBar) and each pull-down (a QMenu), with items
// that post WM_COMMAND to the frame and WM_INITMENU sent before a pull-down shows.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include "qtdriver.h"

namespace {

// The frame a menu belongs to: the first WC_FRAME up the parent chain.
HWND FrameOf(HWND hwnd) {
    for (HWND h = hwnd; h && h != HWND_DESKTOP; h = WinQueryWindow(h, QW_PARENT)) {
        PCSZ cls = PmQueryClassName(h);
        if (cls && qstrcmp(cls, WC_FRAME) == 0) return h;
    }
    return NULLHANDLE;
}

class MenuBarWidget : public QMenuBar, public PmWidget {
public:
    MenuBarWidget(HWND hwnd, QWidget* parent) : QMenuBar(parent), PmWidget(hwnd) {}
};

class PullDownWidget : public QMenu, public PmWidget {
public:
    PullDownWidget(HWND hwnd, const QString& title, QWidget* parent) : QMenu(title, parent), PmWidget(hwnd) {}

protected:
    // Escape from a pull-down of the action bar gives the keyboard back to the control that
    // had it. Qt would leave the bar holding the keyboard, so that the next letters typed
    // open menus by their mnemonics; one more Escape to the bar ends that too.
    void keyPressEvent(QKeyEvent* e) override {
        QPointer<QMenuBar> bar = qobject_cast<QMenuBar*>(parentWidget());
        bool fEscape = e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier;
        QMenu::keyPressEvent(e);
        if (!fEscape || !bar || isVisible() || QApplication::focusWidget() != bar) return;
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(bar, &esc);
    }
};

// An item of ours: the text shown ("E&xit\tAlt+F4") and, apart, the plain label and the
// accelerator hint for a screen reader.
class ItemAction : public QAction {
public:
    ItemAction(const QString& text, QWidget* menu) : QAction(text, menu), menu(menu) {
        const qsizetype tab = text.indexOf(u'\t');
        label = StripMnemonic(tab < 0 ? text : text.left(tab));
        if (tab >= 0) hint = text.mid(tab + 1).trimmed();
    }
    static QString StripMnemonic(QString s) {
        s.replace(QLatin1String("&&"), QLatin1String("\x01"));
        s.remove(u'&');
        s.replace(u'\x01', u'&');
        return s;
    }
    QWidget* menu;
    QString label, hint;
};

// A key in the form assistive technology reads key bindings in ("<Control>Insert").
QString BindingName(const QKeySequence& seq) {
    if (seq.isEmpty()) return QString();
    const QKeyCombination kc = seq[0];
    QString s;
    if (kc.keyboardModifiers() & Qt::ShiftModifier) s += QLatin1String("<Shift>");
    if (kc.keyboardModifiers() & Qt::ControlModifier) s += QLatin1String("<Control>");
    if (kc.keyboardModifiers() & Qt::AltModifier) s += QLatin1String("<Alt>");
    const Qt::Key key = kc.key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        s += QChar(u'a' + (key - Qt::Key_A));
    else if (key == Qt::Key_Delete)
        s += QLatin1String("Delete");
    else if (key == Qt::Key_Insert)
        s += QLatin1String("Insert");
    else
        s += QKeySequence(key).toString(QKeySequence::PortableText);
    return s;
}

// The item as Qt's own menu item reads it, but named by its label alone, with the
// accelerator as a key binding: "<mnemonic>;<path from the menu bar>;<accelerator>".
class ItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit ItemAccessible(ItemAction* a) : action(a), menu(a->menu) {}

    bool isValid() const override { return action && menu; }
    QObject* object() const override { return action; }
    QWindow* window() const override { return menu ? menu->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(menu.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::MenuItem; }
    void setText(QAccessible::Text, const QString&) override {}
    QString text(QAccessible::Text t) const override {
        if (!action) return QString();
        if (t == QAccessible::Name) return action->label;
        if (t == QAccessible::Accelerator) return action->hint;
        return QString();
    }
    QRect rect() const override {
        auto* m = qobject_cast<QMenu*>(menu.data());
        if (!m || !action) return QRect();
        return m->actionGeometry(action).translated(m->mapToGlobal(QPoint(0, 0)));
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        auto* m = qobject_cast<QMenu*>(menu.data());
        if (!m || !action) return s;
        if (!m->isVisible() || !action->isVisible()) s.invisible = true;
        if (m->activeAction() == action) s.focused = true;
        if (!action->isEnabled()) s.disabled = true;
        if (action->isChecked()) s.checked = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (action && action->isEnabled() && name == pressAction()) action->trigger();
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        if (!action || name != pressAction()) return {};
        const QKeySequence mnemonic = QKeySequence::mnemonic(action->text());
        QString sMnemonic = mnemonic.isEmpty() ? QString() : BindingName(QKeySequence(mnemonic[0].key()));
        // The path: the pull-down's own mnemonic with Alt, then the item's.
        QString sPath;
        if (auto* m = qobject_cast<QMenu*>(menu.data()); m && !sMnemonic.isEmpty()) {
            const QKeySequence menuMnemonic = QKeySequence::mnemonic(m->title());
            if (!menuMnemonic.isEmpty())
                sPath = QLatin1String("<Alt>") + BindingName(QKeySequence(menuMnemonic[0].key())) + u':' + sMnemonic;
        }
        const QString sAccel = BindingName(QKeySequence::fromString(action->hint, QKeySequence::PortableText));
        return {sMnemonic + u';' + sPath + u';' + sAccel};
    }

private:
    QPointer<ItemAction> action;
    QPointer<QWidget> menu;
};

QList<QAction*> ActionsOf(QWidget* w) { return w ? w->actions() : QList<QAction*>(); }

// The item with the id, in this menu or (fSubmenus) any menu below it.
QAction* FindItem(QWidget* menu, USHORT id, bool fSubmenus) {
    for (QAction* a : ActionsOf(menu)) {
        if (!a->isSeparator() && a->data().isValid() && a->data().toUInt() == id) return a;
        if (fSubmenus && a->menu())
            if (QAction* found = FindItem(a->menu(), id, true)) return found;
    }
    return nullptr;
}

void AddItems(HWND hwnd, QWidget* menu, const MENUITEMDEF* pItems, ULONG cItems) {
    HWND hwndFrame = FrameOf(hwnd);
    for (ULONG i = 0; i < cItems; ++i) {
        const MENUITEMDEF& item = pItems[i];
        if (item.afStyle & MIS_SEPARATOR) {
            if (auto* m = qobject_cast<QMenu*>(menu))
                m->addSeparator();
            else
                static_cast<QMenuBar*>(menu)->addSeparator();
            continue;
        }
        if (item.afStyle & MIS_SUBMENU) {
            // Each pull-down is a window of its own, so MM_SETITEMATTR can be sent to it.
            QtMenuCData cd{item.pSubmenu, item.cSubmenu};
            HWND hwndSub =
                WinCreateWindow(hwnd, WC_MENU, item.pszText, 0, 0, 0, 0, 0, hwnd, HWND_TOP, item.id, &cd, nullptr);
            auto* sub = qobject_cast<QMenu*>(QtWidgetOf(hwndSub));
            if (!sub) continue;
            QAction* a = sub->menuAction();
            a->setData(uint(item.id));
            a->setEnabled(!(item.afAttribute & MIA_DISABLED));
            if (auto* m = qobject_cast<QMenu*>(menu))
                m->addMenu(sub);
            else
                static_cast<QMenuBar*>(menu)->addMenu(sub);
            continue;
        }
        // "\t" starts the accelerator hint; QMenu shows it at the right, bound to nothing.
        auto* a = new ItemAction(QtMnemonicText(item.pszText), menu);
        a->setData(uint(item.id));
        a->setEnabled(!(item.afAttribute & MIA_DISABLED));
        if (item.afAttribute & MIA_CHECKED) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        USHORT id = item.id;
        QObject::connect(a, &QAction::triggered, menu, [hwndFrame, id] {
            if (hwndFrame) WinPostMsg(hwndFrame, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
        });
        menu->addAction(a);
    }
}

MRESULT MenuCreate(HWND hwnd, const QtMenuCData* pcd, const CREATESTRUCT* pcs) {
    if (!QtOnWindowThread() || !pcs) return MRFROMLONG(TRUE);
    QWidget* parent = QtWidgetOf(pcs->hwndParent);
    if (!parent) return MRFROMLONG(TRUE);
    QWidget* w;
    // The action bar is the frame's child; a pull-down hangs from another menu.
    if (qobject_cast<QMenuBar*>(parent) || qobject_cast<QMenu*>(parent)) {
        auto* m = new PullDownWidget(hwnd, QtMnemonicText(pcs->pszText), parent);
        USHORT id = USHORT(pcs->id);
        QObject::connect(m, &QMenu::aboutToShow, m, [m, id] {
            HWND hwndFrame = FrameOf(m->hwnd);
            if (m->hwnd && hwndFrame) WinSendMsg(hwndFrame, WM_INITMENU, MPFROMSHORT(id), MPFROMHWND(m->hwnd));
        });
        w = m;
    } else {
        auto* bar = new MenuBarWidget(hwnd, parent);
        bar->setNativeMenuBar(false);
        w = bar;
    }
    PmSetDriverData(hwnd, w);
    if (pcd) AddItems(hwnd, w, pcd->pItems, pcd->cItems);
    return MRFROMLONG(FALSE);
}

}  // namespace

QAccessibleInterface* QtMenuItemAccessible(QObject* object) {
    auto* a = dynamic_cast<ItemAction*>(object);
    return a ? new ItemAccessible(a) : nullptr;
}

int QtMenuBarHeight() {
    static int cy = 0;
    if (cy == 0 && QtOnWindowThread()) {
        QMenuBar bar;
        bar.setNativeMenuBar(false);
        bar.addMenu(QStringLiteral("&File"));
        cy = bar.sizeHint().height();
    }
    return cy;
}

MRESULT EXPENTRY QtMenuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CREATE:
        return MenuCreate(hwnd, static_cast<const QtMenuCData*>(PVOIDFROMMP(mp1)),
                          static_cast<const CREATESTRUCT*>(PVOIDFROMMP(mp2)));
    case MM_SETITEMATTR: {
        QAction* a = FindItem(QtWidgetOf(hwnd), SHORT1FROMMP(mp1), SHORT2FROMMP(mp1));
        if (!a) return MRFROMLONG(FALSE);
        USHORT mask = SHORT1FROMMP(mp2), value = SHORT2FROMMP(mp2);
        if (mask & MIA_DISABLED) a->setEnabled(!(value & MIA_DISABLED));
        if (mask & MIA_CHECKED) {
            a->setCheckable(true);
            a->setChecked(value & MIA_CHECKED);
        }
        return MRFROMLONG(TRUE);
    }
    case MM_QUERYITEMATTR: {
        QAction* a = FindItem(QtWidgetOf(hwnd), SHORT1FROMMP(mp1), SHORT2FROMMP(mp1));
        if (!a) return MRFROMLONG(0);
        USHORT attr = 0;
        if (!a->isEnabled()) attr |= MIA_DISABLED;
        if (a->isChecked()) attr |= MIA_CHECKED;
        return MRFROMLONG(attr & SHORT1FROMMP(mp2));
    }
    case MM_QUERYITEMCOUNT:
        return MRFROMLONG(ActionsOf(QtWidgetOf(hwnd)).size());
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
