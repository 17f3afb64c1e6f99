// SPDX-License-Identifier: MIT
// nodisplay_check.cpp: with no display to reach, nothing aborts: WinInitialize and
// WinCreateStdWindow fail, and a message box becomes a line on standard error.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "os2.h"

namespace {

int cFailed = 0;

void Check(bool f, const char* what) {
    if (!f) {
        fprintf(stdout, "FAILED: %s\n", what);
        ++cFailed;
    }
}

// What WinMessageBox writes to standard error, read back through a pipe.
void CheckBoxGoesToStandardError() {
    int fds[2];
    if (pipe(fds) != 0) return Check(false, "pipe");
    fflush(stderr);
    int saved = dup(2);
    dup2(fds[1], 2);
    ULONG r =
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Window creation error...", "Vantrel/2", 0, MB_OK | MB_ICONHAND);
    fflush(stderr);
    dup2(saved, 2);
    close(fds[1]);
    char sz[256] = "";
    ssize_t n = read(fds[0], sz, sizeof sz - 1);
    sz[n > 0 ? n : 0] = '\0';
    close(fds[0]);
    Check(strstr(sz, "Vantrel/2") && strstr(sz, "Window creation error..."), "box text on standard error");
    Check(r != MBID_OK && r != MBID_YES, "a box nobody saw is not an answer");
}

}  // namespace

int main() {
    HAB hab = WinInitialize(0);
    Check(hab == NULLHANDLE, "WinInitialize fails without a display");
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    (void)hmq;
    ULONG fl = FCF_TITLEBAR;
    HWND hwnd = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, nullptr, "Vantrel/2", 0, NULLHANDLE, 1, nullptr);
    Check(hwnd == NULLHANDLE, "no frame without a display");
    CheckBoxGoesToStandardError();
    if (cFailed == 0) printf("all checks passed\n");
    return cFailed ? 1 : 0;
}
