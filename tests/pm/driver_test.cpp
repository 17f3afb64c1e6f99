// SPDX-License-Identifier: MIT
// driver_test.cpp: the core's calls into a driver (life hooks, place, text, modal UI, a wait the
// driver owns), standard windows from a frame class, and the program's resource module.
#include <condition_variable>
#include <cstring>
#include <future>

#include "recorder.h"

using namespace pmtest;

// The program's own module, as a resource script would define it.
static const MENUITEMDEF kFileItems[] = {{MIS_TEXT, 0, 21, "~Source...", nullptr, 0}};
static const MENUITEMDEF kBar[] = {{MIS_SUBMENU | MIS_TEXT, 0, 0, "~File", kFileItems, 1}};
static const MENUDEF kMenu = {kBar, 1};
static const DLGITEMDEF kDlgItems[] = {{WC_BUTTON, "OK", BS_PUSHBUTTON | BS_DEFAULT, 10, 10, 40, 14, DID_OK, nullptr}};
static const DLGTEMPLATEDEF kDlg = {"About", FS_DLGBORDER, 0, 0, 0, 200, 100, 437, kDlgItems, 1};
static const RESOURCEDEF kResources[] = {{RT_MENU, 1, &kMenu}, {RT_DIALOG, 100, &kDlg}};
extern const RESOURCEMODULE pmProgramModule = {kResources, 2};

namespace {

constexpr ULONG U1 = WM_USER + 1, U2 = WM_USER + 2;
// Driver hooks appear in the recording beside the messages, under these numbers.
constexpr ULONG kHookCreated = 0xF001, kHookDestroyed = 0xF002, kHookSetPos = 0xF003;

void recordHook(HWND hwnd, ULONG what, MPARAM mp1 = nullptr) {
    recording().add(Rec{hwnd, what, mp1, nullptr, false, std::this_thread::get_id()});
}

// ---- the fake driver

struct Fake {
    std::mutex mu;
    std::vector<BOOL> initFirst;  // fFirst of every initialize call, in order
    int terminates = 0;
    std::atomic<int> wakes{0}, waits{0};
    std::condition_variable wakeCv;
    std::string setText;
    HWND focus = NULLHANDLE;
    BOOL clipboardText = FALSE;
    ULONG boxes = 0;
    const DLGTEMPLATEDEF* dlgTemplate = nullptr;
    ULONG dlgResult = 0;
    bool dlgDismissed = false;
};
Fake fake;
thread_local bool refuseInit = false;
thread_local bool driverWaits = false;
int textWidget;  // driver data that marks a window whose text the driver keeps

constexpr PCSZ kDlgClass = "test.dialog";

FRAMECDATA lastFrameData;

MRESULT EXPENTRY FakeFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    recording().add(Rec{hwnd, msg, mp1, mp2, PmInSendMsg() != FALSE, std::this_thread::get_id()});
    if (msg == WM_CREATE) {
        lastFrameData = *static_cast<FRAMECDATA*>(mp1);
        // A frame whose resources are missing refuses itself.
        return MRFROMLONG(lastFrameData.idResources == 99);
    }
    return PmDefFrameProc(hwnd, msg, mp1, mp2);
}

BOOL fakeInitialize(BOOL fFirst) {
    {
        std::lock_guard<std::mutex> l(fake.mu);
        fake.initFirst.push_back(fFirst);
    }
    if (refuseInit) return FALSE;
    WinRegisterClass(NULLHANDLE, WC_FRAME, FakeFrameProc, 0, 0);
    WinRegisterClass(NULLHANDLE, kDlgClass, WinDefDlgProc, 0, 0);
    return TRUE;
}
void fakeTerminate(BOOL) {
    std::lock_guard<std::mutex> l(fake.mu);
    ++fake.terminates;
}
BOOL fakeOwnsWait() { return driverWaits ? TRUE : FALSE; }
void fakeWaitForWork() {
    ++fake.waits;
    std::unique_lock<std::mutex> l(fake.mu);
    fake.wakeCv.wait(l, [] { return PmHasWork() != FALSE; });
}
void fakeWake() {
    ++fake.wakes;
    std::lock_guard<std::mutex> l(fake.mu);
    fake.wakeCv.notify_all();
}
void fakeCreated(HWND hwnd) { recordHook(hwnd, kHookCreated); }
void fakeDestroyed(HWND hwnd) { recordHook(hwnd, kHookDestroyed); }
void fakeSetWindowPos(HWND hwnd, const SWP* pswp, ULONG fl) {
    recordHook(hwnd, kHookSetPos, MPFROMLONG(pswp->cx));
    (void)fl;
}
LONG fakeQueryText(HWND hwnd, LONG cch, PCHAR buf) {
    if (PmQueryDriverData(hwnd) != &textWidget) return -1;
    std::snprintf(buf, cch, "%s", "from widget");
    return (LONG)std::strlen(buf);
}
LONG fakeQueryTextLength(HWND hwnd) { return PmQueryDriverData(hwnd) == &textWidget ? 11 : -1; }
BOOL fakeSetText(HWND hwnd, PCSZ text) {
    if (PmQueryDriverData(hwnd) != &textWidget) return FALSE;
    fake.setText = text;
    return TRUE;
}
HWND fakeQueryFocus() { return fake.focus; }
BOOL fakeSetFocus(HWND hwnd) {
    fake.focus = hwnd;
    return TRUE;
}
LONG fakeSysValue(LONG i) { return i == SV_CYMENU ? 20 : 0; }
ULONG fakeMessageBox(HWND, HWND, PCSZ, PCSZ, ULONG, ULONG) {
    ++fake.boxes;
    return MBID_OK;
}
// A modal dialog without widgets: the procedure gets WM_INITDLG, then what the test posts, until
// something dismisses it.
ULONG fakeDlgBox(HWND, HWND hwndOwner, PFNWP pfnDlgProc, const DLGTEMPLATEDEF* tpl, ULONG idDlg, PVOID params) {
    fake.dlgTemplate = tpl;
    fake.dlgDismissed = false;
    HWND dlg = WinCreateWindow(HWND_DESKTOP, kDlgClass, tpl->pszText, 0, 0, 0, 0, 0, hwndOwner, HWND_TOP, idDlg,
                               nullptr, nullptr);
    WinSubclassWindow(dlg, pfnDlgProc);
    WinSendMsg(dlg, WM_INITDLG, MPFROMHWND(hwndOwner), params);
    QMSG qmsg;
    while (!fake.dlgDismissed && WinGetMsg(NULLHANDLE, &qmsg, NULLHANDLE, 0, 0)) {
        if (qmsg.hwnd == NULLHANDLE) qmsg.hwnd = dlg;  // what the test posted for the dialog
        WinDispatchMsg(NULLHANDLE, &qmsg);
    }
    WinDestroyWindow(dlg);
    return fake.dlgResult;
}
BOOL fakeDismissDlg(HWND, ULONG result) {
    fake.dlgResult = result;
    fake.dlgDismissed = true;
    return TRUE;
}
HWND fakeFileDlg(HWND, HWND, PFILEDLG pfild) {
    pfild->lReturn = DID_CANCEL;
    return HWND_DESKTOP;
}
BOOL fakeClipboardHasText() { return fake.clipboardText; }

const PmDriver fakeDriver = {
    .name = "fake",
    .initialize = fakeInitialize,
    .terminate = fakeTerminate,
    .queueCreated = nullptr,
    .ownsWait = fakeOwnsWait,
    .waitForWork = fakeWaitForWork,
    .wake = fakeWake,
    .created = fakeCreated,
    .destroyed = fakeDestroyed,
    .setWindowPos = fakeSetWindowPos,
    .queryText = fakeQueryText,
    .queryTextLength = fakeQueryTextLength,
    .setText = fakeSetText,
    .queryFocus = fakeQueryFocus,
    .setFocus = fakeSetFocus,
    .querySysValue = fakeSysValue,
    .messageBox = fakeMessageBox,
    .dlgBox = fakeDlgBox,
    .dismissDlg = fakeDismissDlg,
    .fileDlg = fakeFileDlg,
    .clipboardHasText = fakeClipboardHasText,
    .alarm = nullptr,
};

// Selected before main, as a real driver selects itself.
const bool selected = (PmUseDriver(&fakeDriver), true);

class Driver : public PmFixture {};

TEST_F(Driver, OnlyTheFirstThreadIsInitialisedAsTheWindowThread) {
    ASSERT_TRUE(selected);
    EXPECT_STREQ(PmCurrentDriver()->name, "fake");
    std::thread([] {
        HAB hab = WinInitialize(0);
        EXPECT_NE(hab, NULLHANDLE);
        WinTerminate(hab);
        refuseInit = true;
        EXPECT_EQ(WinInitialize(0), NULLHANDLE) << "a driver that cannot start refuses the anchor block";
    }).join();
    std::lock_guard<std::mutex> l(fake.mu);
    int firsts = 0;
    for (BOOL f : fake.initFirst) firsts += f ? 1 : 0;
    EXPECT_EQ(firsts, 1);
    EXPECT_FALSE(fake.initFirst.back());
    EXPECT_GE(fake.terminates, 1);
}

TEST_F(Driver, LifeHooksFollowCreationAndDestruction) {
    HWND p = createRecorder();
    HWND c = createRecorder(p);
    WinDestroyWindow(p);
    static const Exp seq[] = {
        {0, WM_CREATE, kSent},  {0, kHookCreated, 0},   {1, WM_CREATE, kSent},  {1, kHookCreated, 0},
        {0, WM_DESTROY, kSent}, {1, WM_DESTROY, kSent}, {1, kHookDestroyed, 0}, {0, kHookDestroyed, 0},
    };
    EXPECT_SEQUENCE(recording().take(), seq, (std::vector<HWND>{p, c}), {});

    static const Behaviour refuse = [](HWND, ULONG msg, MPARAM, MPARAM) -> MRESULT {
        return MRFROMLONG(msg == WM_CREATE);
    };
    EXPECT_EQ(createRecorder(HWND_OBJECT, 0, &refuse), NULLHANDLE);
    std::vector<Rec> got = recording().take();
    ASSERT_EQ(got.size(), 1u) << "a refused window gets neither hook";
    EXPECT_EQ(got[0].msg, (ULONG)WM_CREATE);
}

TEST_F(Driver, PlaceGoesToTheDriverBeforeTheWindowHearsOfIt) {
    HWND w = createRecorder();
    recording().clear();
    WinSetWindowPos(w, HWND_TOP, 1, 2, 30, 40, SWP_SIZE | SWP_MOVE);
    SWP user{};
    user.fl = SWP_SIZE | SWP_MOVE | SWP_MINIMIZE;
    user.x = 5;
    user.y = 6;
    user.cx = 50;
    user.cy = 60;
    PmNotifyWindowPos(w, &user);  // the user moved and minimised it: no driver call this time
    std::vector<Rec> got = recording().take();
    static const Exp seq[] = {
        {0, kHookSetPos, kParams, 0, 30, 0}, {0, WM_WINDOWPOSCHANGED, kSent}, {0, WM_WINDOWPOSCHANGED, kSent}};
    EXPECT_SEQUENCE(got, seq, {w}, {});
    SWP swp;
    WinQueryWindowPos(w, &swp);
    EXPECT_EQ(std::make_tuple(swp.x, swp.y, swp.cx, swp.cy), std::make_tuple(5L, 6L, 50L, 60L));
    EXPECT_TRUE(swp.fl & SWP_MINIMIZE);
}

TEST_F(Driver, NotifiedPlaceCarriesNewAndOld) {
    static SWP seen[2];
    const Behaviour* b = keep([](HWND, ULONG msg, MPARAM mp1, MPARAM) -> MRESULT {
        if (msg == WM_WINDOWPOSCHANGED) std::memcpy(seen, mp1, sizeof seen);
        return nullptr;
    });
    HWND w = createRecorder(HWND_OBJECT, 0, b);
    WinSetWindowPos(w, HWND_TOP, 1, 2, 30, 40, SWP_SIZE | SWP_MOVE);
    SWP user{};
    user.fl = SWP_SIZE;
    user.x = 1;
    user.y = 2;
    user.cx = 300;
    user.cy = 400;
    PmNotifyWindowPos(w, &user);
    EXPECT_EQ(seen[0].hwnd, w);
    EXPECT_EQ(std::make_tuple(seen[0].cx, seen[0].cy), std::make_tuple(300L, 400L));
    EXPECT_EQ(std::make_tuple(seen[1].cx, seen[1].cy), std::make_tuple(30L, 40L));
}

TEST_F(Driver, TextFromTheWidgetWinsAndTheCoreKeepsACopy) {
    HWND plain = createRecorder();
    HWND widget = createRecorder();
    PmSetDriverData(widget, &textWidget);
    char buf[32];
    WinSetWindowText(plain, "core");
    EXPECT_EQ(WinQueryWindowText(plain, sizeof buf, buf), 4);
    EXPECT_STREQ(buf, "core");
    WinSetWindowText(widget, "typed");
    EXPECT_EQ(fake.setText, "typed");
    EXPECT_EQ(WinQueryWindowText(widget, sizeof buf, buf), 11);
    EXPECT_STREQ(buf, "from widget");
    EXPECT_EQ(WinQueryWindowTextLength(widget), 11);
    PmSetDriverData(widget, nullptr);  // the widget is gone: the core's copy remains
    EXPECT_EQ(WinQueryWindowText(widget, sizeof buf, buf), 5);
    EXPECT_STREQ(buf, "typed");
}

TEST_F(Driver, FocusMetricsBoxesAndClipboardAreTheDriversToAnswer) {
    HWND w = createRecorder();
    WinSetFocus(HWND_DESKTOP, w);
    EXPECT_EQ(fake.focus, w);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), w);
    EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CYMENU), 20);
    EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR), 0);

    ULONG before = fake.boxes;
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, w, "t", "c", 0, MB_OK), (ULONG)MBID_OK);
    EXPECT_EQ(fake.boxes, before + 1);

    FILEDLG fd{};
    fd.cbSize = sizeof fd;
    EXPECT_NE(WinFileDlg(HWND_DESKTOP, w, &fd), NULLHANDLE);
    EXPECT_EQ(fd.lReturn, DID_CANCEL);

    ULONG info = 0;
    fake.clipboardText = FALSE;
    EXPECT_FALSE(WinQueryClipbrdFmtInfo(hab_, CF_TEXT, &info));
    fake.clipboardText = TRUE;
    EXPECT_TRUE(WinQueryClipbrdFmtInfo(hab_, CF_TEXT, &info));
    EXPECT_EQ(info, (ULONG)CFI_POINTER);
    EXPECT_FALSE(WinQueryClipbrdFmtInfo(hab_, CF_TEXT + 1, &info));
}

TEST_F(Driver, ResourcesComeFromTheProgramModule) {
    EXPECT_EQ(WinLoadResource(NULLHANDLE, RT_MENU, 1), &kMenu);
    EXPECT_EQ(WinLoadResource(NULLHANDLE, RT_DIALOG, 100), &kDlg);
    EXPECT_EQ(WinLoadResource(NULLHANDLE, RT_DIALOG, 1), nullptr);
    EXPECT_EQ(WinLoadResource(NULLHANDLE, RT_ACCELTABLE, 1), nullptr);
    EXPECT_EQ(WinLoadResource(5, RT_MENU, 1), nullptr) << "there is no other module";
}

TEST_F(Driver, StandardWindowIsAFrameWithItsDataAndAnOptionalClient) {
    recording().clear();
    ULONG fl = FCF_STANDARD;
    HWND client = 1;
    HWND frame =
        WinCreateStdWindow(HWND_DESKTOP, WS_CLIPCHILDREN, &fl, nullptr, "Vantrel/2", 0, NULLHANDLE, 1, &client);
    ASSERT_NE(frame, NULLHANDLE);
    EXPECT_EQ(client, NULLHANDLE);
    EXPECT_STREQ(PmQueryClassName(frame), WC_FRAME);
    EXPECT_EQ(WinQueryWindow(frame, QW_PARENT), (HWND)HWND_DESKTOP);
    char title[16];
    WinQueryWindowText(frame, sizeof title, title);
    EXPECT_STREQ(title, "Vantrel/2");
    std::vector<Rec> got = recording().take();
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got[0].msg, (ULONG)WM_CREATE);
    const FRAMECDATA& seen = lastFrameData;
    EXPECT_EQ(seen.flCreateFlags, (ULONG)FCF_STANDARD);
    EXPECT_EQ(seen.hmodResources, NULLHANDLE);
    EXPECT_EQ(seen.idResources, 1);
    EXPECT_EQ(seen.cb, sizeof(FRAMECDATA));

    registerRecorder();
    HWND withClient = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, kRecorderClass, "t", 0, NULLHANDLE, 1, &client);
    ASSERT_NE(withClient, NULLHANDLE);
    EXPECT_EQ(WinWindowFromID(withClient, FID_CLIENT), client);
    EXPECT_EQ(WinQueryWindow(client, QW_OWNER), withClient);
    // The frame leaves closing to its client, whose default ends the loop.
    WinPostMsg(withClient, WM_CLOSE, MPVOID, MPVOID);
    EXPECT_EQ(runUntilQuit(), 1);

    EXPECT_EQ(WinCreateStdWindow(HWND_DESKTOP, 0, &fl, nullptr, "t", 0, NULLHANDLE, 99, nullptr), NULLHANDLE)
        << "a frame that refuses gives no window";
    recording().clear();
    EXPECT_EQ(WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "no.such.client", "t", 0, NULLHANDLE, 1, &client), NULLHANDLE);
    EXPECT_EQ(client, NULLHANDLE);
    got = recording().take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().msg, kHookDestroyed) << "the frame goes again when its client cannot be made";
    EXPECT_FALSE(WinIsWindow(NULLHANDLE, got.back().hwnd));
}

TEST_F(Driver, DialogGetsItsTemplateAndEndsWithTheButtonsId) {
    static PVOID initParams;
    PFNWP dlgProc = [](HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) -> MRESULT {
        if (msg == WM_INITDLG) initParams = mp2;
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    };
    int params;
    WinPostMsg(NULLHANDLE, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(1, 0));  // the push button
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, dlgProc, NULLHANDLE, 100, &params), (ULONG)DID_OK);
    EXPECT_EQ(fake.dlgTemplate, &kDlg);
    EXPECT_EQ(initParams, &params);

    WinPostMsg(NULLHANDLE, WM_CLOSE, MPVOID, MPVOID);
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, dlgProc, NULLHANDLE, 100, nullptr), (ULONG)DID_CANCEL);
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, dlgProc, NULLHANDLE, 101, nullptr), (ULONG)DID_ERROR)
        << "no such template";
}

TEST_F(Driver, AThreadWhoseWaitTheDriverOwnsIsWokenForSendsPostsAndReplies) {
    // D waits in the driver's loop. main sends to D; D's handler sends to E (an ordinary
    // thread), waiting for that reply in the driver's loop too, and E's handler sends back to D.
    static HWND wd, we;
    static int waitsAtSend;
    Behaviour onE = [](HWND, ULONG msg, MPARAM, MPARAM) -> MRESULT {
        if (msg != U2) return nullptr;
        // D has nothing to do until this handler sends back: it is seen waiting in the driver's
        // loop first, so what follows wakes it there, however the threads are scheduled.
        EXPECT_TRUE(waitFor([] { return fake.waits > waitsAtSend; }));
        return MRFROMLONG(LONGFROMMR(WinSendMsg(wd, U2 + 1, MPVOID, MPVOID)) + 10);
    };
    Behaviour onD = [](HWND, ULONG msg, MPARAM, MPARAM) -> MRESULT {
        if (msg == U1) {
            waitsAtSend = fake.waits;
            return MRFROMLONG(LONGFROMMR(WinSendMsg(we, U2, MPVOID, MPVOID)) + 100);
        }
        if (msg == U2 + 1) return MRFROMLONG(1);
        return nullptr;
    };
    PmThread e([&] { we = createRecorder(HWND_OBJECT, 0, &onE); });
    int wakesBefore = fake.wakes, waitsBefore = fake.waits;
    // The core asks ownsWait once, when it makes the thread's queue.
    PmThread d([&] { wd = createRecorder(HWND_OBJECT, 0, &onD); }, [] { driverWaits = true; });
    EXPECT_EQ(LONGFROMMR(WinSendMsg(wd, U1, MPVOID, MPVOID)), 111);
    EXPECT_GT(fake.wakes, wakesBefore);
    EXPECT_GT(fake.waits, waitsBefore);
    WinPostMsg(wd, U2 + 2, MPVOID, MPVOID);
    EXPECT_TRUE(waitFor([&] {
        for (const Rec& r : recording().of(wd))
            if (r.msg == U2 + 2) return true;
        return false;
    })) << "a post wakes the driver's wait";
    d.quit();  // WinPostQueueMsg(WM_QUIT) must wake it too
}

}  // namespace
