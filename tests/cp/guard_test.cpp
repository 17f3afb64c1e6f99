// SPDX-License-Identifier: MIT
// guard_test.cpp: the guard of a console killed outright ends what is left of the sessions the
// console started, and nothing else: not a process that took the number of a leader that ended.
//
// The binary plays both parts: run as "console" it starts the programs through DosExecPgm
// (with a guard of its own, as every program linked with cp has) and waits to be killed; the
// test, a child subreaper, starts it, gives an unrelated process an ended leader's pid, kills
// the console and waits for its guard to end.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include "cptest.h"
#include "os2.h"

using namespace cptest;

extern char** environ;

namespace {

// Starts a shell line through DosExecPgm; its pid, or 0. With fReap, once it has ended and cp
// has reaped it, so the number is free for the next process that asks.
pid_t Exec(const char* pszLine, bool fReap) {
    std::string strArgs = std::string("sh") + '\0' + "-c" + '\0' + pszLine + '\0' + '\0';
    RESULTCODES res{};
    if (DosExecPgm(nullptr, 0, EXEC_ASYNC, strArgs.c_str(), nullptr, &res, "/bin/sh") != NO_ERROR) return 0;
    PID pid = res.codeTerminate, pidEnded = 0;
    if (fReap && (DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &res, &pidEnded, pid) != NO_ERROR || pidEnded != pid)) return 0;
    return static_cast<pid_t>(pid);
}

// The console's part: a leader that ended with nothing left, one that ended leaving a job in its
// session, and a running shell with a job; their pids on standard output, then a wait for the end.
int RunConsole() {
    pid_t pidEnded = Exec("exit 0", true);
    pid_t pidLeftJob = Exec("sleep 1000 </dev/null >/dev/null 2>&1 & exit 0", true);
    // The job must be running before the leader's pid is handed over.
    pid_t pidRunning = Exec("sleep 1000 </dev/null >/dev/null 2>&1 & exec sleep 1000", false);
    if (pidEnded <= 0 || pidLeftJob <= 0 || pidRunning <= 0) return 1;
    printf("%d %d %d\n", pidEnded, pidLeftJob, pidRunning);
    fflush(stdout);
    char ch;
    while (read(0, &ch, 1) != 0) {
    }
    return 0;
}

// Every process in the session, with its start time.
std::vector<std::pair<pid_t, unsigned long long>> SessionMembers(pid_t sid) {
    std::vector<std::pair<pid_t, unsigned long long>> members;
    for (auto& [pid, p] : Processes())
        if (p.sid == sid && p.state != 'Z') members.emplace_back(pid, p.start);
    return members;
}

// A child of this process that leads a session of its own under the given pid, made by asking the
// kernel for the pid after the one before; 0 when other processes kept taking it first.
pid_t TakePid(pid_t pidWanted) {
    for (int iTry = 0; iTry < 200; ++iTry) {
        if (FILE* f = fopen("/proc/sys/kernel/ns_last_pid", "we")) {
            fprintf(f, "%d", pidWanted - 1);
            if (fclose(f) != 0) return 0;
        } else {
            return 0;
        }
        int afd[2];
        if (pipe(afd) != 0) return 0;
        pid_t pid = fork();
        if (pid == 0) {
            if (getpid() != pidWanted) _exit(0);
            setsid();
            (void)!write(afd[1], "s", 1);
            for (;;) pause();
        }
        close(afd[1]);
        char ch;
        bool fReady = pid == pidWanted && read(afd[0], &ch, 1) == 1;
        close(afd[0]);
        if (fReady) return pid;
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    return 0;
}

TEST(Guard, KillsWhatIsLeftOfItsSessionsAndNeverAReusedPid) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int afdIn[2], afdOut[2];
    ASSERT_EQ(pipe(afdIn), 0);
    ASSERT_EQ(pipe(afdOut), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, afdIn[0], 0);
    posix_spawn_file_actions_adddup2(&actions, afdOut[1], 1);
    char szSelf[] = "/proc/self/exe", szConsole[] = "console";
    char* apszArgv[] = {szSelf, szConsole, nullptr};
    pid_t pidConsole;
    ASSERT_EQ(posix_spawn(&pidConsole, szSelf, &actions, nullptr, apszArgv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(afdIn[0]);
    close(afdOut[1]);
    FILE* pfOut = fdopen(afdOut[0], "r");
    int pidEnded = 0, pidLeftJob = 0, pidRunning = 0;
    ASSERT_EQ(fscanf(pfOut, "%d %d %d", &pidEnded, &pidLeftJob, &pidRunning), 3) << "the console did not start";
    fclose(pfOut);

    // The guard left the console at its start and came to this subreaper.
    pid_t pidGuard = 0;
    for (pid_t pid : Descendants(getpid())) {
        Proc p = ReadProc(pid);
        if (p.ppid == getpid() && p.comm.size() > 6 && p.comm.compare(p.comm.size() - 6, 6, "-guard") == 0)
            pidGuard = pid;
    }
    ASSERT_GT(pidGuard, 0) << "no guard";

    auto vLeftJob = SessionMembers(pidLeftJob);
    ASSERT_EQ(vLeftJob.size(), 1u) << "the ended leader's job is not there";
    std::vector<std::pair<pid_t, unsigned long long>> vRunning;
    ASSERT_TRUE(WaitFor([&] {
        vRunning = SessionMembers(pidRunning);
        return vRunning.size() == 2 && ReadProc(pidRunning).comm == "sleep";
    })) << "the running shell's job did not start";

    pid_t pidStranger = TakePid(pidEnded);
    if (pidStranger == 0) {
        kill(pidConsole, SIGKILL);
        waitpid(pidConsole, nullptr, 0);
        GTEST_SKIP() << "pid " << pidEnded << " could not be taken through ns_last_pid";
    }
    unsigned long long startStranger = ReadProc(pidStranger).start;

    ASSERT_EQ(kill(pidConsole, SIGKILL), 0);
    ASSERT_EQ(waitpid(pidConsole, nullptr, 0), pidConsole);
    // The guard's end is the mark that it has done all it will.
    EXPECT_TRUE(WaitFor([&] { return waitpid(pidGuard, nullptr, WNOHANG) == pidGuard; })) << "the guard did not end";

    Proc stranger = ReadProc(pidStranger);
    EXPECT_TRUE(stranger.exists && stranger.start == startStranger && stranger.state != 'Z')
        << "the process that took an ended leader's pid was signalled";
    for (const auto& v : {vLeftJob, vRunning})
        for (auto [pid, start] : v) {
            Proc p = ReadProc(pid);
            EXPECT_FALSE(p.exists && p.start == start && p.state != 'Z')
                << "pid " << pid << " of the console's is left";
        }

    // Nothing of this test outlives it, whatever failed.
    kill(pidStranger, SIGKILL);
    for (const auto& v : {vLeftJob, vRunning})
        for (auto [pid, start] : v)
            if (StillThere(pid, start)) kill(pid, SIGKILL);
    close(afdIn[1]);
    EXPECT_TRUE(WaitFor([] {
        pid_t pid;
        while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        return pid < 0 && errno == ECHILD;
    }));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "console") == 0) return RunConsole();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
