// SPDX-License-Identifier: MIT
// linkfixture.h: what the link's tests share: a window thread with a recording output view,
// the pipes set up as the console sets them up, and a choice of the real or the fake tclsh.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os2.h"
#include "pmdriver.h"
#include "thInterp.h"

// One message that reached the recording view.
struct ViewMsg {
    ULONG msg;
    long mp1;      // MLM_SETSEL: the anchor; MLM_QUERYSEL: what was asked; MLM_INSERT, MLM_APPEND: the length
    long mp2;      // MLM_SETSEL: the cursor; MLM_APPEND: the flags
    long result;   // MLM_QUERYTEXTLENGTH, MLM_QUERYSEL, MLM_APPEND: the answer
    bool fAcross;  // sent by another thread
};

// The output view's stand-in: keeps the text, the inserts and (when asked) the messages.
struct ViewRecord {
    std::mutex mtx;
    std::condition_variable cv;
    std::string text;
    long anchor = 0;
    long cursor = 0;
    size_t cbLimit = 0;                // when not 0, inserts beyond it drop the oldest bytes, as scrollback does
    std::vector<std::string> inserts;  // each insert's text, when fKeepInserts
    ULONG cInserts = 0;
    ULONG cbLargestInsert = 0;
    bool fKeepInserts = true;
    bool fLogMessages = false;
    std::vector<ViewMsg> log;
};

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The interpreter CreateInterp will find on PATH.
    void UseFake();  // the tests' fake tclsh, logging to LogPath()
    void UseReal();  // Debian's tclsh
    void UseNone();  // no tclsh at all
    std::string LogPath() const { return strTmp + "/fake.log"; }
    std::string TmpPath(const char* pszName) const { return strTmp + "/" + pszName; }

    // SetUpPipes, then CreateInterp on the window thread with the output pipe (or fdOutput),
    // then fnWhileRedirected (standard output and error are the output pipe meanwhile), then
    // the test's own standard handles back; the interpreter keeps the pipes.
    BOOL Start(int fdOutput = -1, std::function<void()> fnWhileRedirected = nullptr);
    // Runs fn on the window thread; false when it did not finish within the timeout.
    bool OnWindow(std::function<void()> fn, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Queues a line (LF added) from the window thread; the command writer's answer.
    BOOL Send(const std::string& strLine);

    // Waits until pred(view) holds, the view's lock held while it runs.
    bool WaitView(std::function<bool(ViewRecord&)> pred, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool WaitText(const std::string& strNeedle, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::string Text();
    // Waits until pred() holds, looking again every few milliseconds.
    static bool WaitUntil(std::function<bool()> pred, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    static std::string ReadFile(const std::string& strPath);
    static int CountThreads();
    static bool ProcessGone(pid_t pid);  // neither running nor a zombie
    static std::vector<pid_t> ChildrenOfSelf();

    HWND hwndView = NULLHANDLE;
    ViewRecord view;
    std::string strTmp;

private:
    void WindowThread();
    std::thread thrWindow;
    std::string strOldPath;
    bool fPipes = false;
    bool fWindowReady = false;
};

// What the fake's `flood N` writes: numbered 64-byte lines, cut to cb bytes.
std::string FakeFlood(size_t cb);
