// SPDX-License-Identifier: MIT
// linkfixture.cpp: the window thread, the recording output view and the pipes of the link's tests.
#include "linkfixture.h"

#include "../waitfor.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#define WM_RUNTASK (WM_USER + 1)

namespace {

ViewRecord* pviewCurrent;

struct Task {
    std::function<void()> fn;
    std::promise<void> done;
};

// The view's stand-in: the messages of the appends, and tasks run for the test.
MRESULT EXPENTRY RecordingViewProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    ViewRecord& v = *pviewCurrent;
    switch (msg) {
    case MLM_QUERYTEXTLENGTH: {
        std::lock_guard<std::mutex> lock(v.mtx);
        long cb = (long)v.text.size();
        if (v.fLogMessages) v.log.push_back({msg, 0, 0, cb, PmInSendFromOtherThread() != FALSE});
        return MRFROMLONG(cb);
    }
    case MLM_SETSEL: {
        std::lock_guard<std::mutex> lock(v.mtx);
        long cb = (long)v.text.size();
        v.anchor = std::min(std::max(LONGFROMMP(mp1), 0L), cb);
        v.cursor = std::min(std::max(LONGFROMMP(mp2), 0L), cb);
        if (v.fLogMessages)
            v.log.push_back({msg, LONGFROMMP(mp1), LONGFROMMP(mp2), 0, PmInSendFromOtherThread() != FALSE});
        return MRFROMLONG(TRUE);
    }
    case MLM_QUERYSEL: {
        std::lock_guard<std::mutex> lock(v.mtx);
        USHORT usWhat = SHORT1FROMMP(mp1);
        long ibMin = std::min(v.anchor, v.cursor), ibMax = std::max(v.anchor, v.cursor);
        long ib = usWhat == MLFQS_ANCHORSEL   ? v.anchor
                  : usWhat == MLFQS_CURSORSEL ? v.cursor
                  : usWhat == MLFQS_MINSEL    ? ibMin
                  : usWhat == MLFQS_MAXSEL
                      ? ibMax
                      : (long)LONGFROMMR(MRFROM2SHORT(std::min(ibMin, 0xFFFFL), std::min(ibMax, 0xFFFFL)));
        if (v.fLogMessages) v.log.push_back({msg, (long)usWhat, 0, ib, PmInSendFromOtherThread() != FALSE});
        return MRFROMLONG(ib);
    }
    case MLM_INSERT: {
        const char* psz = (const char*)PVOIDFROMMP(mp1);
        size_t cb = strlen(psz);
        {
            std::lock_guard<std::mutex> lock(v.mtx);
            long ibFrom = std::min(v.anchor, v.cursor);
            long ibTo = std::max(v.anchor, v.cursor);
            v.text.replace((size_t)ibFrom, (size_t)(ibTo - ibFrom), psz, cb);
            v.anchor = v.cursor = ibFrom + (long)cb;
            if (v.cbLimit != 0 && v.text.size() > v.cbLimit) {
                long cbDrop = (long)(v.text.size() - v.cbLimit);
                v.text.erase(0, (size_t)cbDrop);
                v.anchor = std::max(v.anchor - cbDrop, 0L);
                v.cursor = std::max(v.cursor - cbDrop, 0L);
            }
            v.cInserts++;
            v.cbLargestInsert = std::max<ULONG>(v.cbLargestInsert, (ULONG)cb);
            if (v.fKeepInserts) v.inserts.emplace_back(psz, cb);
            if (v.fLogMessages) v.log.push_back({msg, (long)cb, 0, 0, PmInSendFromOtherThread() != FALSE});
        }
        v.cv.notify_all();
        return MRFROMLONG((long)cb);
    }
    case MLM_APPEND: {
        // As the output view appends: at the end, the selection kept, a bare cursor at the
        // end following it.
        std::string str = (const char*)PVOIDFROMMP(mp1);
        ULONG fl = (ULONG)LONGFROMMP(mp2);
        BOOL fOpen;
        {
            std::lock_guard<std::mutex> lock(v.mtx);
            auto fnOpen = [&] { return !v.text.empty() && v.text.back() != '\n' && v.text.back() != '\r'; };
            if ((fl & MLAPP_OWNLINE) && fnOpen()) str.insert(0, "\n");
            bool fFollow = v.anchor == (long)v.text.size() && v.cursor == (long)v.text.size();
            v.text += str;
            if (fFollow) v.anchor = v.cursor = (long)v.text.size();
            if (v.cbLimit != 0 && v.text.size() > v.cbLimit) {
                long cbDrop = (long)(v.text.size() - v.cbLimit);
                v.text.erase(0, (size_t)cbDrop);
                v.anchor = std::max(v.anchor - cbDrop, 0L);
                v.cursor = std::max(v.cursor - cbDrop, 0L);
            }
            fOpen = fnOpen();
            v.cInserts++;
            v.cbLargestInsert = std::max<ULONG>(v.cbLargestInsert, (ULONG)str.size());
            if (v.fKeepInserts) v.inserts.push_back(str);
            if (v.fLogMessages)
                v.log.push_back({msg, (long)str.size(), (long)fl, (long)fOpen, PmInSendFromOtherThread() != FALSE});
        }
        v.cv.notify_all();
        return MRFROMLONG(fOpen);
    }
    case WM_RUNTASK: {
        std::unique_ptr<std::shared_ptr<Task>> ptask((std::shared_ptr<Task>*)PVOIDFROMMP(mp1));
        (*ptask)->fn();
        (*ptask)->done.set_value();
        return (MRESULT)0;
    }
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace

void LinkTest::WindowThread() {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "LinkTestView", RecordingViewProc, 0, 0);
    HWND hwnd =
        WinCreateWindow(HWND_OBJECT, "LinkTestView", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(view.mtx);
        hwndView = hwnd;
        fWindowReady = true;
    }
    view.cv.notify_all();
    if (hwnd == NULLHANDLE) return;
    QMSG qmsg;
    while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &qmsg);
    WinDestroyWindow(hwnd);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
}

void LinkTest::SetUp() {
    char szTmp[] = "/tmp/linktest.XXXXXX";
    ASSERT_NE(mkdtemp(szTmp), nullptr);
    strTmp = szTmp;
    const char* pszPath = getenv("PATH");
    strOldPath = pszPath ? pszPath : "/usr/bin:/bin";
    pviewCurrent = &view;
    thrWindow = std::thread(&LinkTest::WindowThread, this);
    std::unique_lock<std::mutex> lock(view.mtx);
    view.cv.wait(lock, [&] { return fWindowReady; });
    ASSERT_NE(hwndView, NULLHANDLE) << "the recording view could not be created";
}

void LinkTest::TearDown() {
    if (hwndView != NULLHANDLE) {
        OnWindow([] { DestroyInterp(); });
        WinPostMsg(hwndView, WM_QUIT, MPVOID, MPVOID);
    }
    if (thrWindow.joinable()) thrWindow.join();
    if (fPipes) {
        close(fdsCmd[0]);
        close(fdsCmd[1]);
        close(fdsOut[0]);
        close(fdsOut[1]);
    }
    setenv("PATH", strOldPath.c_str(), 1);
    unsetenv("FAKE_LOG");
    std::error_code ec;
    std::filesystem::remove_all(strTmp, ec);
}

void LinkTest::UseFake() {
    setenv("PATH", (std::string(FAKE_TCLSH_DIR) + ":" + strOldPath).c_str(), 1);
    setenv("FAKE_LOG", LogPath().c_str(), 1);
}

void LinkTest::UseReal() {
    // The fake's directory is never on the test's own PATH; /usr/bin holds Debian's tclsh.
    setenv("PATH", ("/usr/bin:" + strOldPath).c_str(), 1);
}

void LinkTest::UseNone() {
    std::string strEmpty = TmpPath("empty");
    mkdir(strEmpty.c_str(), 0755);
    setenv("PATH", strEmpty.c_str(), 1);
}

BOOL LinkTest::Start(int fdOutput, std::function<void()> fnWhileRedirected) {
    int fdIn = dup(0), fdOut = dup(1), fdErr = dup(2);
    fflush(stdout);
    fflush(stderr);
    SetUpPipes();
    fPipes = true;
    BOOL fStarted = FALSE;
    int fd = fdOutput >= 0 ? fdOutput : fdsOut[0];
    bool fDone = OnWindow([&] { fStarted = CreateInterp(hwndView, fd); });
    if (fDone && fStarted && fnWhileRedirected) fnWhileRedirected();
    dup2(fdIn, 0);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    close(fdIn);
    close(fdOut);
    close(fdErr);
    EXPECT_TRUE(fDone) << "CreateInterp did not return";
    return fStarted;
}

bool LinkTest::OnWindow(std::function<void()> fn, std::chrono::milliseconds timeout) {
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    std::future<void> done = task->done.get_future();
    auto* pheld = new std::shared_ptr<Task>(task);
    if (!WinPostMsg(hwndView, WM_RUNTASK, MPFROMP(pheld), MPVOID)) {
        delete pheld;
        return false;
    }
    return done.wait_for(timeout) == std::future_status::ready;
}

BOOL LinkTest::Send(const std::string& strLine) {
    std::string str = strLine + "\n";
    BOOL fQueued = FALSE;
    EXPECT_TRUE(OnWindow([&] { fQueued = WriteInterpCommand(fdsCmd[1], str.data(), (ULONG)str.size()); }));
    return fQueued;
}

bool LinkTest::WaitView(std::function<bool(ViewRecord&)> pred, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(view.mtx);
    return view.cv.wait_for(lock, timeout, [&] { return pred(view); });
}

bool LinkTest::WaitText(const std::string& strNeedle, std::chrono::milliseconds timeout) {
    return WaitView([&](ViewRecord& v) { return v.text.find(strNeedle) != std::string::npos; }, timeout);
}

std::string LinkTest::Text() {
    std::lock_guard<std::mutex> lock(view.mtx);
    return view.text;
}

bool LinkTest::WaitUntil(std::function<bool()> pred, std::chrono::milliseconds timeout) {
    return PollUntil(pred, timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
}

std::string LinkTest::ReadFile(const std::string& strPath) {
    std::ifstream f(strPath, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int LinkTest::CountThreads() {
    int c = 0;
    if (DIR* pdir = opendir("/proc/self/task")) {
        while (struct dirent* pde = readdir(pdir))
            if (pde->d_name[0] != '.') c++;
        closedir(pdir);
    }
    return c;
}

bool LinkTest::ProcessGone(pid_t pid) { return kill(pid, 0) < 0 && errno == ESRCH; }

std::vector<pid_t> LinkTest::ChildrenOfSelf() {
    std::vector<pid_t> apid;
    if (DIR* pdir = opendir("/proc/self/task")) {
        while (struct dirent* pde = readdir(pdir)) {
            if (pde->d_name[0] == '.') continue;
            std::ifstream f(std::string("/proc/self/task/") + pde->d_name + "/children");
            pid_t pid;
            while (f >> pid) apid.push_back(pid);
        }
        closedir(pdir);
    }
    return apid;
}

std::string FakeFlood(size_t cb) {
    std::string str;
    str.reserve(cb + 64);
    for (unsigned long line = 0; str.size() < cb; line++) {
        char rec[64];
        snprintf(rec, sizeof rec, "%08lu ", line % 100000000UL);
        for (int i = 0; i < 54; i++) rec[9 + i] = (char)('a' + (line + i) % 26);
        rec[63] = '\n';
        str.append(rec, 64);
    }
    str.resize(cb);
    return str;
}
