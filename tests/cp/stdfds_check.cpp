// SPDX-License-Identifier: MIT
// stdfds_check.cpp: a program started with descriptors 0, 1 and 2 closed finds each of them open
// on /dev/null when main runs, and SIGPIPE ignored; a program it starts gets all three and
// SIGPIPE's default action back.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "os2.h"

extern char** environ;

namespace {

// The started program's own look: its three descriptors, and SIGPIPE not among what it ignores
// (bit 12 of the mask /proc shows).
const char kChildScript[] =
    "[ -e /proc/self/fd/0 ] && [ -e /proc/self/fd/1 ] && [ -e /proc/self/fd/2 ] || exit 2\n"
    "ign=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\n"
    "[ $(( 0x$ign & 0x1000 )) -eq 0 ] || exit 3\n";

int Check(int fdReport) {
    std::string strFailed;
    struct stat stNull;
    if (stat("/dev/null", &stNull) != 0) strFailed += "no /dev/null to compare with\n";
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != stNull.st_rdev)
            strFailed += "descriptor " + std::to_string(fd) + " is not /dev/null\n";
    }
    struct sigaction sa;
    if (sigaction(SIGPIPE, nullptr, &sa) != 0 || sa.sa_handler != SIG_IGN) strFailed += "SIGPIPE is not ignored\n";

    std::string strArgs = std::string("sh") + '\0' + "-c" + '\0' + kChildScript + '\0' + '\0';
    RESULTCODES res{};
    APIRET rc = DosExecPgm(nullptr, 0, EXEC_SYNC, strArgs.c_str(), nullptr, &res, "/bin/sh");
    if (rc != NO_ERROR)
        strFailed += "DosExecPgm: " + std::to_string(rc) + "\n";
    else if (res.codeTerminate != TC_EXIT || res.codeResult != 0)
        strFailed += "the started program's look failed with " + std::to_string(res.codeResult) +
                     " (2: a descriptor missing, 3: SIGPIPE ignored)\n";
    (void)!write(fdReport, strFailed.data(), strFailed.size());
    return strFailed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && strcmp(argv[1], "check") == 0) return Check(atoi(argv[2]));

    // Itself again, with the three closed and a pipe for its report above them.
    int afd[2];
    if (pipe(afd) != 0) return 1;
    std::string strFd = std::to_string(afd[1]);
    char szSelf[] = "/proc/self/exe", szCheck[] = "check";
    char* apszArgv[] = {szSelf, szCheck, strFd.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(&actions, fd);
    posix_spawn_file_actions_addclose(&actions, afd[0]);
    pid_t pid;
    int rc = posix_spawn(&pid, szSelf, &actions, nullptr, apszArgv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(afd[1]);
    if (rc != 0) return printf("FAILED: cannot start itself: %s\n", strerror(rc)), 1;
    std::string strReport;
    char ach[512];
    for (ssize_t cb; (cb = read(afd[0], ach, sizeof ach)) > 0;) strReport.append(ach, size_t(cb));
    int iStatus = 0;
    waitpid(pid, &iStatus, 0);
    if (WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0 && strReport.empty()) {
        printf("stdfds: ok\n");
        return 0;
    }
    printf("FAILED (status %d):\n%s", iStatus, strReport.c_str());
    return 1;
}
