// SPDX-License-Identifier: MIT
// window_p.h: the handle table's records, shared by the files that make up windows: the
// table, its lookups (the table's lock held) and what a record says of its window.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pmint.h"

namespace pm {

struct ClassRec {
    PFNWP pfn = nullptr;
    ULONG style = 0;
    ULONG cbWindowData = 0;
};

struct Window {
    std::string cls;
    PFNWP pfn = nullptr;
    HWND owner = NULLHANDLE;
    HWND parent = NULLHANDLE;
    ULONG id = 0;
    ULONG style = 0;
    std::string text;
    LONG x = 0, y = 0, cx = 0, cy = 0;
    std::shared_ptr<Queue> queue;
    std::vector<BYTE> data;
    void* driverData = nullptr;
    std::vector<HWND> children;  // top of the z-order first
    bool destroying = false;
};

// A handle is (generation << 16) | slot; a slot's generation moves on when it is freed, so
// a stale handle never names the window that took its slot later.
constexpr ULONG kSlotBits = 16;
constexpr ULONG kSlotMask = (1UL << kSlotBits) - 1;

struct Slot {
    ULONG gen = 1;
    std::unique_ptr<Window> w;
};

struct Table {
    Mutex mu;
    std::vector<Slot> slots;
    std::deque<ULONG> freeSlots;  // oldest freed first, so slots are reused as late as possible
    std::vector<HWND> desktopChildren;
    std::vector<HWND> objectChildren;
    std::map<std::string, ClassRec> classes;
    HWND focus = NULLHANDLE;  // used only when the driver keeps no focus of its own
};

// The one table; never freed: other threads may still use windows while static destructors run.
Table& table();
// The record of hwnd, or nullptr for an invalid or stale handle.
Window* findLocked(Table& t, HWND hwnd);
// The child list of a window, or of the desktop or object window.
std::vector<HWND>* childrenLocked(Table& t, HWND hwnd);
// Puts hwnd into a child list behind hwndInsertBehind (HWND_TOP, HWND_BOTTOM or a sibling).
void insertLocked(std::vector<HWND>& list, HWND hwnd, HWND hwndInsertBehind);
// The window's place and state as an SWP.
SWP swpOf(const Window& w, HWND hwnd);
// Applies the visibility and minimised/maximised state flags of fl to a style.
ULONG applyStateFlags(ULONG style, ULONG fl);

// Reads a ULONG or pointer at a byte offset of the window data; false when out of range.
template <typename T>
bool dataAt(Window* w, LONG index, T** pp) {
    if (index < 0 || (size_t)index + sizeof(T) > w->data.size()) return false;
    *pp = reinterpret_cast<T*>(w->data.data() + index);
    return true;
}

}  // namespace pm
