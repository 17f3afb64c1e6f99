// SPDX-License-Identifier: MIT
// messages_check.cpp: Qt's messages, once the driver has made the application, go to the
// standard error the process was started with, not to descriptor 2, which the console turns
// into the interpreter's pipe (and so the view).
#include <fcntl.h>
#include <unistd.h>

#include <QtGlobal>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "cpstderr.h"
#include "os2.h"

namespace {

int cFailed = 0;

void Check(bool f, const char* what) {
    printf("%s: %s\n", f ? "ok" : "FAILED", what);
    if (!f) ++cFailed;
}

bool MakePipe(int fds[2]) { return pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0; }

std::string Drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    return s;
}

}  // namespace

int main() {
    int fdsSaved[2], fdsPipe[2];
    if (CpOriginalStdErr() < 0 || !MakePipe(fdsSaved) || !MakePipe(fdsPipe)) {
        printf("FAILED: set-up\n");
        return 1;
    }
    // The saved standard error becomes a pipe this check reads; descriptor 2 becomes the
    // stand-in for the interpreter's pipe, as the console's pipe set-up makes it.
    int fdOriginal = dup(CpOriginalStdErr());
    dup2(fdsSaved[1], CpOriginalStdErr());
    HAB hab = WinInitialize(0);
    Check(hab != NULLHANDLE, "WinInitialize on the offscreen platform");
    fflush(stderr);
    dup2(fdsPipe[1], 2);

    qWarning("forced warning on the window thread");
    std::thread([] { qWarning("forced warning on another thread"); }).join();
    qDebug("a debug message");

    std::string saved = Drain(fdsSaved[0]), piped = Drain(fdsPipe[0]);
    dup2(fdOriginal, 2);
    Check(saved.find("forced warning on the window thread\n") != std::string::npos,
          "the window thread's warning on the saved standard error");
    Check(saved.find("forced warning on another thread\n") != std::string::npos, "another thread's warning there too");
    Check(saved.find("a debug message\n") != std::string::npos, "and a debug message");
    Check(piped.empty(), "nothing on descriptor 2");
    if (!piped.empty()) printf("descriptor 2 had: %s\n", piped.c_str());
    return cFailed ? 1 : 0;
}
