// SPDX-License-Identifier: MIT
// windows_test.cpp: window records: creation and refusal, destruction order and stale
// handles, relations, place, text in UTF-8, window data, and the frame defaults.
#include <cstring>

#include "recorder.h"

using namespace pmtest;

namespace {

constexpr ULONG U1 = WM_USER + 1;

class Windows : public PmFixture {};

TEST_F(Windows, CreateSendsWmCreateWithControlDataAndCreateStruct) {
    static CREATESTRUCT seen;
    static MPARAM seenCtl;
    const Behaviour* b = keep([](HWND, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
        if (msg == WM_CREATE) {
            seenCtl = mp1;
            seen = *static_cast<CREATESTRUCT*>(mp2);
        }
        return nullptr;
    });
    HWND owner = createRecorder();
    int pres = 0;
    HWND w = WinCreateWindow(HWND_OBJECT, kRecorderClass, "Title", WS_CLIPCHILDREN, 1, 2, 3, 4, owner, HWND_TOP, 7,
                             const_cast<Behaviour*>(b), &pres);
    ASSERT_NE(w, NULLHANDLE);
    EXPECT_EQ(seenCtl, (MPARAM)b);
    EXPECT_EQ(seen.pCtlData, (PVOID)b);
    EXPECT_EQ(seen.pPresParams, &pres);
    EXPECT_EQ(seen.id, 7u);
    EXPECT_EQ(seen.hwndOwner, owner);
    EXPECT_EQ(seen.hwndParent, (HWND)HWND_OBJECT);
    EXPECT_EQ(seen.hwndInsertBehind, (HWND)HWND_TOP);
    EXPECT_EQ(std::make_tuple(seen.x, seen.y, seen.cx, seen.cy), std::make_tuple(1L, 2L, 3L, 4L));
    EXPECT_EQ(seen.flStyle, WS_CLIPCHILDREN);
    EXPECT_STREQ(seen.pszText, "Title");
    EXPECT_STREQ(seen.pszClass, kRecorderClass);
    EXPECT_STREQ(PmQueryClassName(w), kRecorderClass);
    EXPECT_TRUE(PmIsOwnThread(w));
    EXPECT_EQ(WinQueryWindow(w, QW_OWNER), owner);
    EXPECT_EQ(WinQueryWindowULong(w, QWS_ID), 7u);
}

TEST_F(Windows, RefusedCreationGivesNoWindowAndTakesItsChildrenAlong) {
    static HWND child;
    const Behaviour* refuse = keep([](HWND hwnd, ULONG msg, MPARAM, MPARAM) -> MRESULT {
        if (msg != WM_CREATE) return nullptr;
        child = createRecorder(hwnd, 5);
        return MRFROMLONG(TRUE);
    });
    recording().clear();
    EXPECT_EQ(createRecorder(HWND_OBJECT, 0, refuse), NULLHANDLE);
    ASSERT_NE(child, NULLHANDLE);
    EXPECT_FALSE(WinIsWindow(NULLHANDLE, child));
    std::vector<Rec> got = recording().take();
    ASSERT_EQ(got.size(), 3u);
    HWND refused = got[0].hwnd;
    static const Exp seq[] = {{0, WM_CREATE, kSent}, {1, WM_CREATE, kSent}, {1, WM_DESTROY, kSent}};
    EXPECT_SEQUENCE(got, seq, (std::vector<HWND>{refused, child}), {});
    EXPECT_FALSE(WinIsWindow(NULLHANDLE, refused));
}

TEST_F(Windows, CreationFailsWithoutClassParentOrQueue) {
    EXPECT_EQ(WinCreateWindow(HWND_OBJECT, "no.such.class", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, 0, 0), NULLHANDLE);
    EXPECT_EQ(WinCreateWindow(0x12345678, kRecorderClass, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, 0, 0), NULLHANDLE);
    EXPECT_EQ(WinCreateWindow(HWND_OBJECT, nullptr, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, 0, 0), NULLHANDLE);
    HWND fromQueueless = 1;
    std::thread([&] { fromQueueless = createRecorder(); }).join();
    EXPECT_EQ(fromQueueless, NULLHANDLE);
    // Without a driver there is no frame class, so no standard window either.
    ULONG fl = FCF_STANDARD;
    HWND client = 1;
    EXPECT_EQ(WinCreateStdWindow(HWND_DESKTOP, 0, &fl, nullptr, "x", 0, 0, 1, &client), NULLHANDLE);
    EXPECT_EQ(client, NULLHANDLE);
}

TEST_F(Windows, DestroySendsWmDestroyToTheParentBeforeItsChildren) {
    HWND p = createRecorder(HWND_OBJECT);
    HWND c1 = createRecorder(p, 1);
    HWND g = createRecorder(c1, 3);
    HWND c2 = createRecorder(p, 2);  // on top of c1
    HWND other = createRecorder(HWND_OBJECT);
    recording().clear();
    EXPECT_TRUE(WinDestroyWindow(p));
    static const Exp seq[] = {
        {0, WM_DESTROY, kSent}, {3, WM_DESTROY, kSent}, {1, WM_DESTROY, kSent}, {2, WM_DESTROY, kSent}};
    EXPECT_SEQUENCE(recording().take(), seq, (std::vector<HWND>{p, c1, g, c2}), {});
    for (HWND h : {p, c1, g, c2}) EXPECT_FALSE(WinIsWindow(NULLHANDLE, h));
    EXPECT_TRUE(WinIsWindow(NULLHANDLE, other));
    EXPECT_FALSE(WinDestroyWindow(p));
    EXPECT_FALSE(WinDestroyWindow(HWND_DESKTOP));
}

TEST_F(Windows, WindowOfAnotherThreadCannotBeDestroyedFromHere) {
    HWND w = NULLHANDLE;
    PmThread r([&] { w = createRecorder(); });
    EXPECT_FALSE(WinDestroyWindow(w));
    EXPECT_TRUE(WinIsWindow(NULLHANDLE, w));
}

TEST_F(Windows, StaleHandlesStayInvalidWhenTheirSlotsAreReused) {
    std::vector<HWND> gone;
    for (int i = 0; i < 300; ++i) {
        HWND w = createRecorder();
        ASSERT_NE(w, NULLHANDLE);
        for (HWND old : gone) ASSERT_NE(w, old);
        gone.push_back(w);
        WinDestroyWindow(w);
    }
    for (HWND old : gone) {
        EXPECT_FALSE(WinIsWindow(NULLHANDLE, old));
        EXPECT_EQ(WinSendMsg(old, U1, MPVOID, MPVOID), nullptr);
        EXPECT_FALSE(WinPostMsg(old, U1, MPVOID, MPVOID));
        EXPECT_EQ(WinQueryWindowTextLength(old), 0);
    }
}

TEST_F(Windows, RelationsFollowParentOwnerAndZOrder) {
    HWND owner = createRecorder();
    HWND p = createRecorder(HWND_OBJECT);
    HWND a = createRecorder(p, 10, nullptr, owner);
    HWND b = createRecorder(p, 20);  // created on top
    EXPECT_EQ(WinQueryWindow(a, QW_PARENT), p);
    EXPECT_EQ(WinQueryWindow(p, QW_PARENT), (HWND)HWND_OBJECT);
    EXPECT_EQ(WinQueryWindow(a, QW_OWNER), owner);
    EXPECT_EQ(WinQueryWindow(b, QW_OWNER), NULLHANDLE);
    EXPECT_EQ(WinQueryWindow(p, QW_TOP), b);
    EXPECT_EQ(WinQueryWindow(p, QW_BOTTOM), a);
    EXPECT_EQ(WinQueryWindow(b, QW_NEXT), a);
    EXPECT_EQ(WinQueryWindow(a, QW_PREV), b);
    EXPECT_EQ(WinQueryWindow(a, QW_NEXT), NULLHANDLE);
    EXPECT_EQ(WinWindowFromID(p, 20), b);
    EXPECT_EQ(WinWindowFromID(p, 30), NULLHANDLE);
    WinSetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER);
    EXPECT_EQ(WinQueryWindow(p, QW_TOP), a);
    WinDestroyWindow(a);
    EXPECT_EQ(WinQueryWindow(p, QW_TOP), b);
    EXPECT_EQ(WinQueryWindow(p, QW_BOTTOM), b);
}

TEST_F(Windows, SetWindowPosUpdatesTheRecordAndReportsNewAndOld) {
    static std::vector<std::pair<SWP, SWP>> changes;
    changes.clear();
    const Behaviour* b = keep([](HWND, ULONG msg, MPARAM mp1, MPARAM) -> MRESULT {
        if (msg == WM_WINDOWPOSCHANGED) {
            auto pswp = static_cast<const SWP*>(mp1);
            changes.emplace_back(pswp[0], pswp[1]);
        }
        return nullptr;
    });
    HWND w = createRecorder(HWND_OBJECT, 0, b);
    struct Step {
        LONG x, y, cx, cy;
        ULONG fl;
        LONG ex, ey, ecx, ecy;  // the place afterwards
    };
    static const Step steps[] = {
        {5, 6, 70, 80, SWP_MOVE | SWP_SIZE, 5, 6, 70, 80},
        {9, 9, 65535, 3, SWP_SIZE, 5, 6, 65535, 3},  // sizes are stored as the caller gives them
        {-4, 7, 1, 1, SWP_MOVE, -4, 7, 65535, 3},
        {0, 0, -10, -20, SWP_SIZE | SWP_SHOW, -4, 7, -10, -20},
    };
    SWP prev{};
    for (const Step& s : steps) {
        changes.clear();
        ASSERT_TRUE(WinSetWindowPos(w, HWND_TOP, s.x, s.y, s.cx, s.cy, s.fl));
        ASSERT_EQ(changes.size(), 1u);
        const SWP& now = changes[0].first;
        const SWP& old = changes[0].second;
        EXPECT_EQ(std::make_tuple(now.x, now.y, now.cx, now.cy), std::make_tuple(s.ex, s.ey, s.ecx, s.ecy));
        EXPECT_EQ(std::make_tuple(old.x, old.y, old.cx, old.cy), std::make_tuple(prev.x, prev.y, prev.cx, prev.cy));
        EXPECT_EQ(now.fl, s.fl);
        EXPECT_EQ(now.hwnd, w);
        SWP q;
        ASSERT_TRUE(WinQueryWindowPos(w, &q));
        EXPECT_EQ(std::make_tuple(q.x, q.y, q.cx, q.cy), std::make_tuple(s.ex, s.ey, s.ecx, s.ecy));
        prev = q;
    }
    EXPECT_TRUE(WinIsWindowVisible(w));
    changes.clear();
    EXPECT_TRUE(WinSetWindowPos(w, NULLHANDLE, 0, 0, 0, 0, 0));
    EXPECT_TRUE(changes.empty()) << "nothing asked, nothing changed";
    EXPECT_FALSE(WinSetWindowPos(NULLHANDLE, NULLHANDLE, 0, 0, 0, 0, SWP_SIZE));
}

TEST_F(Windows, VisibilityAndStateFollowTheFlags) {
    HWND p = createRecorder();
    HWND c = createRecorder(p);
    WinShowWindow(c, TRUE);
    EXPECT_FALSE(WinIsWindowVisible(c)) << "a hidden parent hides its children";
    WinShowWindow(p, TRUE);
    EXPECT_TRUE(WinIsWindowVisible(c));
    EXPECT_TRUE(WinQueryWindowULong(p, QWL_STYLE) & WS_VISIBLE);
    SWP swp;
    WinSetWindowPos(p, NULLHANDLE, 0, 0, 0, 0, SWP_MINIMIZE);
    WinQueryWindowPos(p, &swp);
    EXPECT_TRUE(swp.fl & SWP_MINIMIZE);
    WinSetWindowPos(p, NULLHANDLE, 0, 0, 0, 0, SWP_MAXIMIZE);
    WinQueryWindowPos(p, &swp);
    EXPECT_EQ(swp.fl & (SWP_MINIMIZE | SWP_MAXIMIZE), (ULONG)SWP_MAXIMIZE);
    WinSetWindowPos(p, NULLHANDLE, 0, 0, 0, 0, SWP_RESTORE);
    WinQueryWindowPos(p, &swp);
    EXPECT_EQ(swp.fl & (SWP_MINIMIZE | SWP_MAXIMIZE), 0u);
    WinShowWindow(p, FALSE);
    EXPECT_FALSE(WinIsWindowVisible(c));
}

// ---- text: UTF-8, lengths in bytes, never half a character

struct TextCase {
    const char* text;
    LONG cchBuffer;
    const char* expected;
};

class WindowText : public PmFixture, public ::testing::WithParamInterface<TextCase> {};

TEST_P(WindowText, CopiesWholeCharactersOnly) {
    const TextCase& c = GetParam();
    HWND w = createRecorder();
    ASSERT_TRUE(WinSetWindowText(w, c.text));
    EXPECT_EQ(WinQueryWindowTextLength(w), (LONG)std::strlen(c.text));
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    LONG n = WinQueryWindowText(w, c.cchBuffer, buf);
    EXPECT_EQ(n, (LONG)std::strlen(c.expected));
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(buf[c.cchBuffer], '#') << "wrote past the buffer";
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowText,
                         ::testing::Values(TextCase{"abc", 10, "abc"}, TextCase{"abc", 4, "abc"},
                                           TextCase{"abc", 3, "ab"}, TextCase{"abc", 1, ""}, TextCase{"", 5, ""},
                                           TextCase{"h\xC3\xA9llo", 3, "h"},  // é would be cut
                                           TextCase{"h\xC3\xA9llo", 4, "h\xC3\xA9"},
                                           TextCase{"\xE6\x97\xA5\xE6\x9C\xAC", 3, ""},  // 日本
                                           TextCase{"\xE6\x97\xA5\xE6\x9C\xAC", 6, "\xE6\x97\xA5"},
                                           TextCase{"\xE6\x97\xA5\xE6\x9C\xAC", 7, "\xE6\x97\xA5\xE6\x9C\xAC"},
                                           TextCase{"\xF0\x9F\x98\x80x", 4, ""},  // 😀x
                                           TextCase{"\xF0\x9F\x98\x80x", 5, "\xF0\x9F\x98\x80"}));

TEST_F(Windows, TextStartsAsCreatedAndBadArgumentsCopyNothing) {
    HWND w = WinCreateWindow(HWND_OBJECT, kRecorderClass, "caf\xC3\xA9", 0, 0, 0, 0, 0, 0, HWND_TOP, 0, 0, 0);
    EXPECT_EQ(WinQueryWindowTextLength(w), 5);
    char buf[8] = "zzzzzzz";
    EXPECT_EQ(WinQueryWindowText(w, 0, buf), 0);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(WinQueryWindowText(w, 8, nullptr), 0);
    EXPECT_TRUE(WinSetWindowText(w, nullptr));
    EXPECT_EQ(WinQueryWindowTextLength(w), 0);
    EXPECT_FALSE(WinSetWindowText(NULLHANDLE, "x"));
}

// ---- window data

TEST_F(Windows, WindowDataHoldsWordsWithinTheClassSize) {
    static const PCSZ kCls = "test.data";
    ASSERT_TRUE(WinRegisterClass(hab_, kCls, WinDefWindowProc, 0, 2 * sizeof(ULONG)));
    CLASSINFO ci;
    ASSERT_TRUE(WinQueryClassInfo(hab_, kCls, &ci));
    EXPECT_EQ(ci.cbWindowData, 2 * sizeof(ULONG));
    EXPECT_EQ(ci.pfnWindowProc, &WinDefWindowProc);
    HWND w = WinCreateWindow(HWND_OBJECT, kCls, "", WS_GROUP, 0, 0, 0, 0, 0, HWND_TOP, 3, 0, 0);
    ASSERT_NE(w, NULLHANDLE);
    EXPECT_EQ(WinQueryWindowULong(w, 0), 0u) << "window data starts zeroed";
    EXPECT_TRUE(WinSetWindowULong(w, 0, 11));
    EXPECT_TRUE(WinSetWindowULong(w, sizeof(ULONG), 22));
    EXPECT_FALSE(WinSetWindowULong(w, sizeof(ULONG) + 1, 33)) << "would run past the window data";
    EXPECT_FALSE(WinSetWindowULong(w, 2 * sizeof(ULONG), 33));
    EXPECT_EQ(WinQueryWindowULong(w, 0), 11u);
    EXPECT_EQ(WinQueryWindowULong(w, sizeof(ULONG)), 22u);
    int x;
    EXPECT_TRUE(WinSetWindowPtr(w, sizeof(ULONG), &x));
    EXPECT_EQ(WinQueryWindowPtr(w, sizeof(ULONG)), &x);
    EXPECT_EQ(WinQueryWindowPtr(w, 100), nullptr);
    EXPECT_EQ(WinQueryWindowULong(w, QWL_STYLE), (ULONG)WS_GROUP);
    WinSetWindowULong(w, QWL_STYLE, WS_TABSTOP);
    EXPECT_EQ(WinQueryWindowULong(w, QWL_STYLE), (ULONG)WS_TABSTOP);
    EXPECT_EQ(WinQueryWindowULong(w, QWS_ID), 3u);
    int d;
    PmSetDriverData(w, &d);
    EXPECT_EQ(PmQueryDriverData(w), &d);
    EXPECT_FALSE(WinRegisterClass(hab_, "", WinDefWindowProc, 0, 0));
    EXPECT_FALSE(WinRegisterClass(hab_, "test.noproc", nullptr, 0, 0));
}

// ---- the frame defaults

TEST_F(Windows, FrameWithoutClientQuitsOnCloseAndOneWithAClientLeavesItToTheClient) {
    HWND frame = createRecorder();
    recording().clear();
    PmDefFrameProc(frame, WM_CLOSE, MPVOID, MPVOID);
    EXPECT_EQ(runUntilQuit(), 0);

    HWND framed = createRecorder();
    HWND client = createRecorder(framed, FID_CLIENT);
    recording().clear();
    PmDefFrameProc(framed, WM_COMMAND, MPFROMSHORT(21), MPVOID);
    PmDefFrameProc(framed, WM_CLOSE, MPVOID, MPVOID);  // the client's default posts the quit
    EXPECT_EQ(runUntilQuit(), 0);
    static const Exp seq[] = {{0, WM_COMMAND, kSent | kParams, 0, 21, 0}, {0, WM_CLOSE, kSent}};
    EXPECT_SEQUENCE(recording().take(), seq, {client}, {});
    EXPECT_EQ(PmDefFrameProc(frame, WM_PAINT, MPVOID, MPVOID), nullptr);
}

}  // namespace
