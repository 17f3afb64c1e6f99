// SPDX-License-Identifier: MIT
// fatalmsg_check.cpp: Qt's messages that mean the program cannot go on end it, though Qt itself
// would go on: a thread Qt could not make is a fatal error (status 255 and a line saying so on the
// standard error the program was started with, never an abort), a broken display connection the
// lost display (status 254 and a line saying so). A fatal message of Qt's own ends it the same
// way as a thread, not with Qt's abort. Any other message changes nothing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtGlobal>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "../childrun.h"
#include "os2.h"

namespace {

int cFailed = 0;

void Check(bool f, const std::string& what) {
    if (!f) {
        fprintf(stdout, "FAILED: %s\n", what.c_str());
        ++cFailed;
    }
}

struct Case {
    bool fFatal;  // said with qFatal, not qWarning
    const char* pszMessage;
    int iSignal;          // the child ends by this signal, or
    int iStatus;          // with this status
    const char* pszSaid;  // on its standard error
};

const Case kCases[] = {
    {false, "QThread::start: Thread creation error (Resource temporarily unavailable)", 0, 255,
     "Thread creation error (Resource temporarily unavailable)\nexe: cannot go on without the thread; "
     "the programs it started were ended\n"},
    {false, "The X11 connection broke (error 1). Did the X11 server die?", 0, 254,
     "connection to the display was lost"},
    {false, "The Wayland connection broke. Did the Wayland compositor die?", 0, 254,
     "connection to the display was lost"},
    {false, "QFont::fromString: Invalid description 'x'", 0, 0, "Invalid description"},
    {true, "Out of memory", 0, 255,
     "Out of memory\nexe: cannot go on after that; the programs it started were ended\n"},
};

void RunCase(const char* pszSelf, const Case& c) {
    char* apszArgv[] = {const_cast<char*>(pszSelf), const_cast<char*>(c.fFatal ? "fatal" : "say"),
                        const_cast<char*>(c.pszMessage), nullptr};
    ChildRun run = RunCapturingStdErr(apszArgv);
    if (!run.fStarted) return Check(false, "spawn");
    bool fEnded = run.fEnded;
    int iStatus = run.iStatus;
    const std::string& strErr = run.strErr;
    std::string strCase = std::string(c.pszMessage) + ": ";
    Check(fEnded, strCase + "did not end");
    if (c.iSignal != 0) {
        Check(WIFSIGNALED(iStatus) && WTERMSIG(iStatus) == c.iSignal, strCase + "status " + std::to_string(iStatus));
    } else {
        Check(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == c.iStatus, strCase + "status " + std::to_string(iStatus));
    }
    Check(strErr.find(c.pszSaid) != std::string::npos, strCase + "said: " + strErr);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && (strcmp(argv[1], "say") == 0 || strcmp(argv[1], "fatal") == 0)) {
        if (WinInitialize(0) == NULLHANDLE) return 3;
        // As the program's start-up makes it: descriptor 2 is no longer where messages go.
        int fdNull = open("/dev/null", O_WRONLY);
        dup2(fdNull, 2);
        if (argv[1][0] == 'f') qFatal("%s", argv[2]);
        qWarning("%s", argv[2]);
        return 0;
    }
    for (const Case& c : kCases) RunCase("/proc/self/exe", c);
    if (cFailed == 0) printf("fatal messages: ok\n");
    return cFailed == 0 ? 0 : 1;
}
