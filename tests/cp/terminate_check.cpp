// SPDX-License-Identifier: MIT
// terminate_check.cpp: a fatal C++ error (here an uncaught std::bad_alloc) ends the program with
// a message on the standard error it was started with, even once descriptor 2 is a pipe that is
// full and that nobody reads, and status 255: never a hang, never an abort and its core file.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <thread>

#include "../childrun.h"
#include "cpstderr.h"

int main(int argc, char* argv[]) {
    if (argc == 2 && strcmp(argv[1], "throw") == 0) {
        (void)CpOriginalStdErr();
        // Descriptor 2 becomes a pipe of its own, filled to the brim and never read.
        int afd[2];
        if (pipe(afd) != 0) return 3;
        fcntl(afd[1], F_SETFL, O_NONBLOCK);
        char ach[4096] = {};
        while (write(afd[1], ach, sizeof ach) > 0) {
        }
        fcntl(afd[1], F_SETFL, 0);
        dup2(afd[1], 2);
        throw std::bad_alloc();
    }
    char szSelf[] = "/proc/self/exe";
    char* apszArgv[] = {szSelf, const_cast<char*>("throw"), nullptr};
    ChildRun run = RunCapturingStdErr(apszArgv);
    if (!run.fStarted) return 1;
    bool fEnded = run.fEnded;
    int iStatus = run.iStatus;
    const std::string& strErr = run.strErr;
    int cFailed = 0;
    if (!fEnded) printf("FAILED: still running after 10 s\n"), ++cFailed;
    if (fEnded && !(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 255))
        printf("FAILED: ended with wait status %d, not status 255\n", iStatus), ++cFailed;
    if (strErr.find(": out of memory; the programs it started were ended\n") == std::string::npos)
        printf("FAILED: the original standard error got: %s\n", strErr.c_str()), ++cFailed;
    if (cFailed == 0) printf("terminate: ok\n");
    return cFailed == 0 ? 0 : 1;
}
