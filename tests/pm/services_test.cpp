// SPDX-License-Identifier: MIT
// services_test.cpp: what the core does with the null driver: message boxes on standard
// error, no file dialog, no dialogs, no clipboard text, metrics 0, its own focus; what the core
// hands a driver's modal UI.
#include <cstring>

#include "recorder.h"

using namespace pmtest;

namespace {

class Services : public PmFixture {};

// The null driver with hooks of a test's own, for as long as it lives.
struct NullDriverWith {
    PmDriver driver = pmNullDriver;
    void Use() { PmUseDriver(&driver); }
    ~NullDriverWith() { PmUseDriver(&pmNullDriver); }
};

struct BoxCall {
    HWND parent, owner;
    std::string text, caption;
    ULONG id, style;
};
BoxCall lastBox;

ULONG answerYes(HWND parent, HWND owner, PCSZ text, PCSZ caption, ULONG id, ULONG style) {
    lastBox = BoxCall{parent, owner, text, caption, id, style};
    return MBID_YES;
}

TEST_F(Services, MessageBoxGoesToTheDriverOrToStandardError) {
    EXPECT_STREQ(PmCurrentDriver()->name, "null");
    {
        NullDriverWith answering;
        answering.driver.messageBox = answerYes;
        answering.Use();
        EXPECT_EQ(WinMessageBox(HWND_DESKTOP, 7, "Really?", "Caption", 3, MB_YESNO | MB_ICONQUESTION), (ULONG)MBID_YES);
    }
    EXPECT_EQ(lastBox.id, 3u);
    EXPECT_EQ(lastBox.owner, 7u);
    EXPECT_EQ(lastBox.text, "Really?");
    EXPECT_EQ(lastBox.caption, "Caption");
    EXPECT_EQ(lastBox.style, (ULONG)(MB_YESNO | MB_ICONQUESTION));

    ::testing::internal::CaptureStderr();
    ULONG r =
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Window creation error...", "Vantrel/2", 0, MB_OK | MB_ICONHAND);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, (ULONG)MBID_ERROR);
    EXPECT_NE(err.find("Vantrel/2"), std::string::npos) << err;
    EXPECT_NE(err.find("Window creation error..."), std::string::npos) << err;
}

HWND pickFile(HWND, HWND, PFILEDLG pfild) {
    std::strcpy(pfild->szFullFile, "/tmp/x y.tcl");
    pfild->lReturn = DID_OK;
    return HWND_DESKTOP;
}

TEST_F(Services, FileDialogRunsInTheDriverAndFailsWithoutOne) {
    FILEDLG fd{};
    fd.cbSize = sizeof fd;
    std::strcpy(fd.szFullFile, "*.tcl");
    EXPECT_EQ(WinFileDlg(HWND_DESKTOP, HWND_DESKTOP, &fd), NULLHANDLE) << "the null driver has no dialog";
    EXPECT_EQ(fd.lReturn, 0);
    NullDriverWith picking;
    picking.driver.fileDlg = pickFile;
    picking.Use();
    EXPECT_NE(WinFileDlg(HWND_DESKTOP, HWND_DESKTOP, &fd), NULLHANDLE);
    EXPECT_EQ(fd.lReturn, DID_OK);
    EXPECT_STREQ(fd.szFullFile, "/tmp/x y.tcl");
    fd.cbSize = 12;
    std::strcpy(fd.szFullFile, "*.tcl");
    EXPECT_EQ(WinFileDlg(HWND_DESKTOP, HWND_DESKTOP, &fd), NULLHANDLE) << "a wrong size is refused";
    EXPECT_STREQ(fd.szFullFile, "*.tcl") << "before the driver sees it";
    EXPECT_EQ(WinFileDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr), NULLHANDLE);
}

TEST_F(Services, WithoutDriverOrResourcesThereIsNothingToShow) {
    EXPECT_EQ(WinLoadResource(NULLHANDLE, RT_MENU, 1), nullptr) << "this program has no resource module";
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, NULLHANDLE, 100, nullptr), (ULONG)DID_ERROR);
    ULONG info = 0;
    EXPECT_FALSE(WinQueryClipbrdFmtInfo(hab_, CF_TEXT, &info));
    EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CYMENU), 0);
    EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), 0);
}

TEST_F(Services, FocusIsKeptByTheCoreWhenTheDriverKeepsNone) {
    HWND a = createRecorder(), b = createRecorder();
    EXPECT_TRUE(WinSetFocus(HWND_DESKTOP, a));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), a);
    EXPECT_TRUE(WinSetFocus(HWND_DESKTOP, b));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), b);
    WinDestroyWindow(b);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), NULLHANDLE);
    EXPECT_FALSE(WinSetFocus(HWND_DESKTOP, b));
}

// A driver that sets a few slots gets the null driver's entries for all the others, so the
// core calls every slot as it is: each call below reaches a slot the driver left empty.
TEST_F(Services, ADriverLeavingSlotsEmptyGetsTheNullDriversEntries) {
    PmDriver sparse{};
    sparse.name = "sparse";
    sparse.messageBox = answerYes;
    sparse.ownsWait = [] { return BOOL(TRUE); };  // without a waitForWork: owns no wait
    PmUseDriver(&sparse);
    const PmDriver* d = PmCurrentDriver();
    EXPECT_STREQ(d->name, "sparse");
    EXPECT_EQ(d->messageBox, &answerYes);
    EXPECT_FALSE(d->ownsWait());

    HWND hwnd = createRecorder();  // created, then destroyed below
    EXPECT_TRUE(WinSetWindowPos(hwnd, HWND_TOP, 1, 2, 30, 40, SWP_MOVE | SWP_SIZE));
    EXPECT_TRUE(WinSetWindowText(hwnd, "kept by the core"));
    char sz[32];
    EXPECT_EQ(WinQueryWindowText(hwnd, sizeof sz, sz), 16);
    EXPECT_EQ(WinQueryWindowTextLength(hwnd), 16);
    EXPECT_TRUE(WinSetFocus(HWND_DESKTOP, hwnd));
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), hwnd);
    EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_CYMENU), 0);
    EXPECT_FALSE(WinQueryClipbrdFmtInfo(hab_, CF_TEXT, nullptr));
    EXPECT_FALSE(WinAlarm(HWND_DESKTOP, WA_ERROR));
    EXPECT_FALSE(WinDismissDlg(hwnd, DID_OK));
    FILEDLG fd{};
    fd.cbSize = sizeof fd;
    EXPECT_EQ(WinFileDlg(HWND_DESKTOP, HWND_DESKTOP, &fd), NULLHANDLE);
    EXPECT_EQ(fd.lReturn, 0);
    EXPECT_EQ(fd.lSRC, (LONG)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "?", "", 0, MB_YESNO), (ULONG)MBID_YES);
    EXPECT_TRUE(WinDestroyWindow(hwnd));
    // Another thread's anchor block and queue go through the null initialize and queueCreated.
    std::thread([&] {
        HAB hab = WinInitialize(0);
        EXPECT_NE(hab, NULLHANDLE);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        EXPECT_NE(hmq, NULLHANDLE);
        EXPECT_TRUE(WinDestroyMsgQueue(hmq));
        EXPECT_TRUE(WinTerminate(hab));
    }).join();
    PmUseDriver(nullptr);
    EXPECT_STREQ(PmCurrentDriver()->name, "null");
}

TEST_F(Services, AnchorBlocksAndQueuesBelongToTheirThread) {
    EXPECT_EQ(WinInitialize(0), hab_) << "a second call on a thread gives the same anchor block";
    EXPECT_EQ(WinCreateMsgQueue(hab_, 0), hmq_) << "one queue per thread";
    EXPECT_EQ(WinCreateMsgQueue(hab_ + 1000, 0), NULLHANDLE) << "a foreign anchor block gets none";
    std::thread([&] {
        EXPECT_FALSE(WinDestroyMsgQueue(hmq_)) << "another thread's queue";
        EXPECT_FALSE(WinTerminate(hab_));
        HAB hab = WinInitialize(0);
        EXPECT_NE(hab, hab_);
        QMSG q;
        EXPECT_FALSE(WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) << "no queue: nothing to wait for";
        EXPECT_EQ(WinTerminate(hab), TRUE);
    }).join();
    EXPECT_FALSE(WinPostQueueMsg(0xDEAD, WM_USER, MPVOID, MPVOID));
}

}  // namespace
