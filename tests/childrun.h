// SPDX-License-Identifier: MIT
// childrun.h: runs a program with its standard error in a file of its own, for the checks of
// what a program says on its way out (where the end may be an abort or a hang).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "waitfor.h"

extern char** environ;

struct ChildRun {
    bool fStarted = false;
    bool fEnded = false;  // within 10 s; a child still running then is killed
    int iStatus = 0;      // its wait status, once ended
    std::string strErr;   // all it wrote to its standard error
};

// Starts apszArgv[0] (a path) with apszArgv, descriptor 2 a fresh temporary file.
inline ChildRun RunCapturingStdErr(char* const apszArgv[]) {
    ChildRun run;
    char szErr[] = "/tmp/childrun.XXXXXX";
    int fdErr = mkstemp(szErr);
    if (fdErr < 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fdErr, 2);
    pid_t pid = -1;
    run.fStarted = posix_spawn(&pid, apszArgv[0], &actions, nullptr, apszArgv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fdErr);
    if (run.fStarted) {
        run.fEnded = PollUntil([&] { return waitpid(pid, &run.iStatus, WNOHANG) == pid; }, std::chrono::seconds(10));
        if (!run.fEnded) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::ifstream f(szErr);
    run.strErr.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    unlink(szErr);
    return run;
}
