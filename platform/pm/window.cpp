// SPDX-License-Identifier: MIT
// window.cpp: the handle table: classes, window records, creation and destruction, relations
// and the driver's per-window pointer. A window's place is in windowpos.cpp, its text and
// data in windowdata.cpp, the focus in focus.cpp.
#include <algorithm>

#include "pmint.h"
#include "window_p.h"

namespace pm {

// Never freed: other threads may still use windows while static destructors run.
Table& table() {
    static Table* t = new Table;
    return *t;
}

Window* findLocked(Table& t, HWND hwnd) {
    if (hwnd > 0xFFFFFFFFUL) return nullptr;
    ULONG slot = hwnd & kSlotMask;
    ULONG gen = hwnd >> kSlotBits;
    if (slot >= t.slots.size()) return nullptr;
    Slot& s = t.slots[slot];
    return (s.w && s.gen == gen) ? s.w.get() : nullptr;
}

// The child list of a window, or of the desktop or object window.
std::vector<HWND>* childrenLocked(Table& t, HWND hwnd) {
    if (hwnd == HWND_DESKTOP) return &t.desktopChildren;
    if (hwnd == HWND_OBJECT) return &t.objectChildren;
    Window* w = findLocked(t, hwnd);
    return w ? &w->children : nullptr;
}

void insertLocked(std::vector<HWND>& list, HWND hwnd, HWND hwndInsertBehind) {
    if (hwndInsertBehind == HWND_BOTTOM) {
        list.push_back(hwnd);
        return;
    }
    auto it = std::find(list.begin(), list.end(), hwndInsertBehind);
    if (hwndInsertBehind != HWND_TOP && hwndInsertBehind != NULLHANDLE && it != list.end())
        list.insert(it + 1, hwnd);
    else
        list.insert(list.begin(), hwnd);
}

namespace {

void unlinkLocked(Table& t, Window* w, HWND hwnd) {
    if (std::vector<HWND>* sib = childrenLocked(t, w->parent)) {
        auto it = std::find(sib->begin(), sib->end(), hwnd);
        if (it != sib->end()) sib->erase(it);
    }
}

// Frees a window's record; its handle is stale from now on.
void freeLocked(Table& t, HWND hwnd) {
    Window* w = findLocked(t, hwnd);
    if (!w) return;
    unlinkLocked(t, w, hwnd);
    if (t.focus == hwnd) t.focus = NULLHANDLE;
    ULONG slot = hwnd & kSlotMask;
    Slot& s = t.slots[slot];
    s.w.reset();
    s.gen = (s.gen + 1) & kSlotMask;
    if (s.gen == 0) s.gen = 1;
    t.freeSlots.push_back(slot);
}

}  // namespace

SWP swpOf(const Window& w, HWND hwnd) {
    SWP s{};
    s.hwnd = hwnd;
    s.x = w.x;
    s.y = w.y;
    s.cx = w.cx;
    s.cy = w.cy;
    s.fl = (w.style & WS_VISIBLE) ? SWP_SHOW : SWP_HIDE;
    if (w.style & WS_MINIMIZED) s.fl |= SWP_MINIMIZE;
    if (w.style & WS_MAXIMIZED) s.fl |= SWP_MAXIMIZE;
    return s;
}

// Applies the visibility and minimised/maximised state flags of fl to a style.
ULONG applyStateFlags(ULONG style, ULONG fl) {
    if (fl & SWP_SHOW) style |= WS_VISIBLE;
    if (fl & SWP_HIDE) style &= ~WS_VISIBLE;
    if (fl & SWP_MINIMIZE) style = (style | WS_MINIMIZED) & ~WS_MAXIMIZED;
    if (fl & SWP_MAXIMIZE) style = (style | WS_MAXIMIZED) & ~WS_MINIMIZED;
    if (fl & SWP_RESTORE) style &= ~(WS_MINIMIZED | WS_MAXIMIZED);
    return style;
}

namespace {

// Marks hwnd as being destroyed; false if it is invalid or already on its way out.
bool markDestroying(HWND hwnd) {
    Table& t = table();
    Lock l(t.mu);
    Window* w = findLocked(t, hwnd);
    if (!w || w->destroying) return false;
    w->destroying = true;
    return true;
}

// The first child of hwnd not already being destroyed, or NULLHANDLE.
HWND nextChildToDestroy(HWND hwnd) {
    Table& t = table();
    Lock l(t.mu);
    Window* w = findLocked(t, hwnd);
    if (!w) return NULLHANDLE;
    for (HWND c : w->children) {
        Window* cw = findLocked(t, c);
        if (cw && !cw->destroying) return c;
    }
    return NULLHANDLE;
}

void destroyChildren(HWND hwnd);

// Frees hwnd's record and releases senders still waiting for it.
void freeWindow(HWND hwnd) {
    std::shared_ptr<Queue> q;
    {
        Table& t = table();
        Lock l(t.mu);
        if (Window* w = findLocked(t, hwnd)) q = w->queue;
        freeLocked(t, hwnd);
    }
    if (q) releaseSendsTo(*q, hwnd);
}

// WM_DESTROY to the window first, then its children are destroyed, then the driver lets go
// of its widget, then the record is freed. hwnd is already marked as being destroyed.
void destroyTree(HWND hwnd) {
    sendMsg(hwnd, WM_DESTROY, nullptr, nullptr);
    destroyChildren(hwnd);
    driver().destroyed(hwnd);
    freeWindow(hwnd);
}

void destroyChildren(HWND hwnd) {
    // Re-read the list each time: a WM_DESTROY handler may create or destroy siblings.
    for (HWND c; (c = nextChildToDestroy(hwnd)) != NULLHANDLE;) {
        if (markDestroying(c)) destroyTree(c);
    }
}

}  // namespace

bool lookupWindow(HWND hwnd, WindowRef& ref) {
    Table& t = table();
    Lock l(t.mu);
    Window* w = findLocked(t, hwnd);
    if (!w) return false;
    ref.pfn = w->pfn;
    ref.queue = w->queue;
    return true;
}

bool isDescendant(HWND hwnd, HWND hwndAncestor) {
    Table& t = table();
    Lock l(t.mu);
    for (HWND h = hwnd;;) {
        if (h == hwndAncestor) return true;
        Window* w = findLocked(t, h);
        if (!w) return false;
        h = w->parent;
    }
}

void destroyWindowsOf(const Queue* q) {
    // The queue's windows whose parent is not also one of its windows: destroying them
    // takes the rest along.
    std::vector<HWND> roots;
    {
        Table& t = table();
        Lock l(t.mu);
        for (size_t i = 0; i < t.slots.size(); ++i) {
            Window* w = t.slots[i].w.get();
            if (!w || w->queue.get() != q || w->destroying) continue;
            Window* p = findLocked(t, w->parent);
            if (!p || p->queue.get() != q) roots.push_back((t.slots[i].gen << kSlotBits) | i);
        }
    }
    for (HWND h : roots)
        if (markDestroying(h)) destroyTree(h);
}

}  // namespace pm

using namespace pm;

// ---------------------------------------------------------------- classes

BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData) {
    (void)hab;
    if (!pszClassName || !*pszClassName || !pfnWndProc) return FALSE;
    Table& t = table();
    Lock l(t.mu);
    // Registering a name again replaces it for windows created from now on.
    t.classes[pszClassName] = ClassRec{pfnWndProc, flStyle, cbWindowData};
    return TRUE;
}

BOOL WinQueryClassInfo(HAB hab, PCSZ pszClassName, CLASSINFO* pci) {
    (void)hab;
    if (!pszClassName) return FALSE;
    Table& t = table();
    Lock l(t.mu);
    auto it = t.classes.find(pszClassName);
    if (it == t.classes.end()) return FALSE;
    if (pci) {
        pci->flClassStyle = it->second.style;
        pci->pfnWindowProc = it->second.pfn;
        pci->cbWindowData = it->second.cbWindowData;
    }
    return TRUE;
}

// ---------------------------------------------------------------- creation and destruction

HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y, LONG cx, LONG cy,
                     HWND hwndOwner, HWND hwndInsertBehind, ULONG id, PVOID pCtlData, PVOID pPresParams) {
    // A window belongs to its creator's queue; a thread without one cannot own windows.
    std::shared_ptr<Queue> q = currentQueue();
    if (!q || !pszClass) return NULLHANDLE;
    HWND hwnd;
    PCSZ pszClassName;
    {
        Table& t = table();
        Lock l(t.mu);
        auto cls = t.classes.find(pszClass);
        if (cls == t.classes.end()) return NULLHANDLE;
        std::vector<HWND>* siblings = childrenLocked(t, hwndParent);
        if (!siblings) return NULLHANDLE;
        ULONG slot;
        if (!t.freeSlots.empty()) {
            slot = t.freeSlots.front();
            t.freeSlots.pop_front();
        } else {
            if (t.slots.size() > kSlotMask) return NULLHANDLE;
            slot = t.slots.size();
            t.slots.emplace_back();
        }
        auto w = std::make_unique<Window>();
        w->cls = cls->first;
        w->pfn = cls->second.pfn;
        w->owner = (findLocked(t, hwndOwner) || hwndOwner == HWND_DESKTOP) ? hwndOwner : NULLHANDLE;
        w->parent = hwndParent;
        w->id = id;
        w->style = flStyle;
        w->text = pszName ? pszName : "";
        w->x = x;
        w->y = y;
        w->cx = cx;
        w->cy = cy;
        w->queue = q;
        w->data.assign(cls->second.cbWindowData, 0);
        pszClassName = cls->first.c_str();
        Slot& s = t.slots[slot];
        s.w = std::move(w);
        hwnd = (s.gen << kSlotBits) | slot;
        insertLocked(*siblings, hwnd, hwndInsertBehind);
    }
    CREATESTRUCT cs{};
    cs.pPresParams = pPresParams;
    cs.pCtlData = pCtlData;
    cs.id = id;
    cs.hwndInsertBehind = hwndInsertBehind;
    cs.hwndOwner = hwndOwner;
    cs.cy = cy;
    cs.cx = cx;
    cs.y = y;
    cs.x = x;
    cs.flStyle = flStyle;
    cs.pszText = pszName;
    cs.pszClass = pszClassName;
    cs.hwndParent = hwndParent;
    if (sendMsg(hwnd, WM_CREATE, pCtlData, &cs)) {
        // Refused: children it made go the ordinary way; the window itself is freed without
        // WM_DESTROY or the driver's destroyed(), since it never came to life.
        if (markDestroying(hwnd)) {
            destroyChildren(hwnd);
            freeWindow(hwnd);
        }
        return NULLHANDLE;
    }
    if (!WinIsWindow(NULLHANDLE, hwnd)) return NULLHANDLE;  // destroyed itself meanwhile
    driver().created(hwnd);
    return hwnd;
}

BOOL WinDestroyWindow(HWND hwnd) {
    WindowRef ref;
    if (!lookupWindow(hwnd, ref)) return FALSE;
    // Only the owner thread destroys a window: its procedure and its widget live there.
    if (ref.queue != currentQueue()) return FALSE;
    if (!markDestroying(hwnd)) return FALSE;
    destroyTree(hwnd);
    return TRUE;
}

PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp) {
    Table& t = table();
    Lock l(t.mu);
    Window* w = findLocked(t, hwnd);
    if (!w) return nullptr;
    PFNWP old = w->pfn;
    if (pfnwp) w->pfn = pfnwp;
    return old;
}

BOOL WinIsWindow(HAB hab, HWND hwnd) {
    (void)hab;
    if (hwnd == HWND_DESKTOP || hwnd == HWND_OBJECT) return TRUE;
    Table& t = table();
    Lock l(t.mu);
    return findLocked(t, hwnd) ? TRUE : FALSE;
}

// ---------------------------------------------------------------- relations

HWND WinQueryWindow(HWND hwnd, LONG cmd) {
    Table& t = table();
    Lock l(t.mu);
    if (cmd == QW_TOP || cmd == QW_BOTTOM) {
        std::vector<HWND>* kids = childrenLocked(t, hwnd);
        if (!kids || kids->empty()) return NULLHANDLE;
        return cmd == QW_TOP ? kids->front() : kids->back();
    }
    Window* w = findLocked(t, hwnd);
    if (!w) return NULLHANDLE;
    switch (cmd) {
    case QW_PARENT:
        return w->parent;
    case QW_OWNER:
        return w->owner;
    case QW_NEXT:
    case QW_PREV: {
        std::vector<HWND>* sib = childrenLocked(t, w->parent);
        if (!sib) return NULLHANDLE;
        auto it = std::find(sib->begin(), sib->end(), hwnd);
        if (it == sib->end()) return NULLHANDLE;
        if (cmd == QW_NEXT) return it + 1 == sib->end() ? NULLHANDLE : *(it + 1);
        return it == sib->begin() ? NULLHANDLE : *(it - 1);
    }
    default:
        return NULLHANDLE;
    }
}

HWND WinWindowFromID(HWND hwndParent, ULONG id) {
    Table& t = table();
    Lock l(t.mu);
    std::vector<HWND>* kids = childrenLocked(t, hwndParent);
    if (!kids) return NULLHANDLE;
    for (HWND c : *kids) {
        Window* w = findLocked(t, c);
        if (w && w->id == id) return c;
    }
    return NULLHANDLE;
}

// ---------------------------------------------------------------- services for drivers

void PmSetDriverData(HWND hwnd, void* p) {
    Table& t = table();
    Lock l(t.mu);
    if (Window* w = findLocked(t, hwnd)) w->driverData = p;
}

void* PmQueryDriverData(HWND hwnd) {
    Table& t = table();
    Lock l(t.mu);
    Window* w = findLocked(t, hwnd);
    return w ? w->driverData : nullptr;
}

PCSZ PmQueryClassName(HWND hwnd) {
    Table& t = table();
    Lock l(t.mu);
    Window* w = findLocked(t, hwnd);
    return w ? w->cls.c_str() : nullptr;
}
