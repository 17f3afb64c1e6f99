// SPDX-License-Identifier: MIT
// exec_test.cpp: starting programs and waiting for them, against real processes: descriptors,
// arguments, environment, signals, failures, and the codes DosWaitChild gives.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>

#include "cpenv.h"
#include "cptest.h"
#include "os2.h"

using namespace cptest;

namespace {

// Points the console's standard output (and error) at a pipe while children start,
// as the console does, so the test reads what they write.
class Capture {
public:
    Capture() {
        if (pipe2(fds_, O_CLOEXEC) != 0) return;
        saved1_ = fcntl(1, F_DUPFD_CLOEXEC, 10);
        saved2_ = fcntl(2, F_DUPFD_CLOEXEC, 10);
        fflush(stdout);
        dup2(fds_[1], 1);
        dup2(fds_[1], 2);
    }
    // Puts standard output back and reads everything until the children close the pipe.
    std::string Finish() {
        Restore();
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    ~Capture() {
        Restore();
        if (fds_[0] >= 0) close(fds_[0]);
    }

private:
    void Restore() {
        if (saved1_ < 0) return;
        dup2(saved1_, 1);
        dup2(saved2_, 2);
        close(saved1_);
        close(saved2_);
        close(fds_[1]);
        saved1_ = saved2_ = -1;
    }
    int fds_[2] = {-1, -1};
    int saved1_ = -1, saved2_ = -1;
};

// Waits for a child and gives its codes; fails the test if the wait does.
RESULTCODES WaitEnd(pid_t pid) {
    RESULTCODES res{~0UL, ~0UL};
    PID ended = 0;
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &res, &ended, static_cast<PID>(pid)), (APIRET)NO_ERROR);
    EXPECT_EQ(ended, static_cast<PID>(pid));
    return res;
}

// The child sees only 0, 1 and 2, in a process group of its own, under the argv[0] given,
// even with other descriptors open and a standard one marked close-on-exec.
TEST(Exec, ChildInheritsOnlyTheStandardDescriptors) {
    int extra[2];
    ASSERT_EQ(pipe(extra), 0);  // neither end close-on-exec
    int devnull = open("/dev/null", O_RDONLY);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int high = dup2(devnull, 200);
    ASSERT_EQ(fcntl(0, F_SETFD, FD_CLOEXEC), 0);

    std::string args = Block({"vantrel-sleeper", "1000"});
    char failed[99] = {};
    RESULTCODES res{};
    APIRET rc = DosExecPgm(failed, sizeof failed, EXEC_ASYNC, args.c_str(), nullptr, &res, "sleep");
    fcntl(0, F_SETFD, 0);
    ASSERT_EQ(rc, (APIRET)NO_ERROR);
    pid_t pid = static_cast<pid_t>(res.codeTerminate);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return ReadProc(pid).state == 'S'; }));  // in its sleep

    EXPECT_EQ(OpenFds(pid), (std::vector<int>{0, 1, 2}));
    Proc p = ReadProc(pid);
    EXPECT_EQ(p.pgid, pid);
    EXPECT_EQ(p.ppid, getpid());
    std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_EQ(cmdline, std::string("vantrel-sleeper\0001000\000", 21));

    EXPECT_EQ(DosKillProcess(DKP_PROCESS, static_cast<PID>(pid)), (APIRET)NO_ERROR);
    RESULTCODES end = WaitEnd(pid);
    EXPECT_EQ(end.codeTerminate, (ULONG)TC_KILLPROCESS);
    EXPECT_EQ(end.codeResult, (ULONG)SIGKILL);
    EXPECT_FALSE(StillThere(pid, p.start));  // reaped: no zombie

    for (int fd : {extra[0], extra[1], devnull, sv[0], sv[1], high}) close(fd);
}

TEST(Exec, ArgumentsArriveWordForWord) {
    Capture capture;
    pid_t pid = Start("sh", {"-c", "printf '<%s>' \"$0\" \"$@\"", "zero", "a b", "*", "$HOME", "x\ty"});
    std::string out = capture.Finish();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(out, "<zero><a b><*><$HOME><x\ty>");
    EXPECT_EQ(WaitEnd(pid).codeResult, 0UL);
}

struct EnvCase {
    const char* name;
    const char* block;  // nullptr: the caller's environment
    const char* expected;
};

void PrintTo(const EnvCase& c, std::ostream* os) { *os << c.name; }

class ExecEnv : public ::testing::TestWithParam<EnvCase> {};

TEST_P(ExecEnv, EnvironmentArrives) {
    setenv("VANTREL_CP_PROBE", "inherited value", 1);
    setenv("HOME", "/home/probe", 1);
    Capture capture;
    pid_t pid = Start("sh", {"-c", "printf '%s|%s|%s' \"$VANTREL_CP_PROBE\" \"${OTHER-unset}\" \"${HOME-unset}\""},
                      GetParam().block);
    std::string out = capture.Finish();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(out, GetParam().expected);
    WaitEnd(pid);
    unsetenv("VANTREL_CP_PROBE");
}

const EnvCase kEnvCases[] = {
    {"Inherited", nullptr, "inherited value|unset|/home/probe"},
    {"Given", "VANTREL_CP_PROBE=given\0OTHER=x y\0\0", "given|x y|unset"},
    {"Empty", "\0", "|unset|unset"},
};

INSTANTIATE_TEST_SUITE_P(Cp, ExecEnv, ::testing::ValuesIn(kEnvCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the console sets for itself alone (a bus address, a TMPDIR) stays its own: a program
// started with the console's environment gets the user's value back, or none where the user had
// none; the user's value is the one from before the first change.
TEST(Exec, OwnVariablesStayTheConsoles) {
    setenv("VANTREL_CP_USERS", "user's", 1);
    unsetenv("VANTREL_CP_NONE");
    CpSetOwnEnvironment("VANTREL_CP_USERS", "console's");
    CpSetOwnEnvironment("VANTREL_CP_NONE", "console's");
    CpSetOwnEnvironment("VANTREL_CP_USERS", "console's again");
    EXPECT_STREQ(getenv("VANTREL_CP_USERS"), "console's again");
    EXPECT_STREQ(getenv("VANTREL_CP_NONE"), "console's");
    Capture capture;
    pid_t pid = Start("sh", {"-c", "printf '%s|%s' \"${VANTREL_CP_USERS-unset}\" \"${VANTREL_CP_NONE-unset}\""});
    std::string out = capture.Finish();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(out, "user's|unset");
    WaitEnd(pid);
}

// A signal set from /proc/<pid>/status, e.g. "SigIgn".
unsigned long long SignalMask(const std::string& status, const std::string& field) {
    size_t at = status.find(field + ":\t");
    if (at == std::string::npos) return ~0ULL;
    return strtoull(status.c_str() + at + field.size() + 2, nullptr, 16);
}

// The console may block and ignore signals; its child starts with neither.
TEST(Exec, ChildStartsWithDefaultSignals) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    struct sigaction ign {
    }, oldInt{};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ign, &oldInt);

    Capture capture;
    pid_t pid = Start("cat", {"/proc/self/status"});
    std::string out = capture.Finish();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
    ASSERT_GT(pid, 0);
    WaitEnd(pid);

    EXPECT_EQ(SignalMask(out, "SigBlk"), 0ULL) << out;
    // glibc's spawn leaves its own two reserved signals (32 and 33, below SIGRTMIN)
    // ignored; no program can use them, and a glibc program sets them up itself.
    unsigned long long reserved = 0;
    for (int sig = 32; sig < SIGRTMIN; ++sig) reserved |= 1ULL << (sig - 1);
    EXPECT_EQ(SignalMask(out, "SigIgn") & ~reserved, 0ULL) << out;
}

struct FailCase {
    const char* name;
    std::string program;  // "@" stands for the test's temporary directory
    APIRET expected;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class ExecFails : public ::testing::TestWithParam<FailCase> {};

// A program that cannot be started fails at once, names itself, and leaves nothing behind.
TEST_P(ExecFails, AtOnceWithNothingLeft) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("adir").c_str(), 0755), 0);
    {
        std::ofstream(dir.File("plain")) << "echo not executable\n";
        std::ofstream(dir.File("garbage")) << std::string("\x7f\x01\x02\x03garbage", 11);
    }
    chmod(dir.File("garbage").c_str(), 0755);

    std::string program = GetParam().program;
    if (program[0] == '@') program = dir.path() + program.substr(1);
    std::string args = Block({program});
    char failed[99];
    memset(failed, 'x', sizeof failed);
    RESULTCODES res{};
    auto t0 = Clock::now();
    APIRET rc = DosExecPgm(failed, sizeof failed, EXEC_ASYNC, args.c_str(), nullptr, &res, program.c_str());
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(rc, GetParam().expected);
    EXPECT_EQ(std::string(failed), program.substr(0, sizeof failed - 1));
    EXPECT_TRUE(Descendants(getpid()).empty());
}

const FailCase kFailCases[] = {
    {"BareNameNotOnPath", "vantrel-no-such-program", ERROR_FILE_NOT_FOUND},
    {"MissingPath", "@/missing", ERROR_FILE_NOT_FOUND},
    {"ThroughAFile", "@/plain/sub", ERROR_PATH_NOT_FOUND},
    {"Directory", "@/adir", ERROR_ACCESS_DENIED},
    {"NotExecutable", "@/plain", ERROR_ACCESS_DENIED},
    {"NotAProgram", "@/garbage", ERROR_BAD_FORMAT},
    {"LongerThanTheNameBuffer", "@/" + std::string(150, 'n'), ERROR_FILE_NOT_FOUND},
};

INSTANTIATE_TEST_SUITE_P(Cp, ExecFails, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With PATH empty or unset, a bare name is looked up in the system's default path, never in the
// current directory, even when the current directory holds a program of that name.
TEST(Exec, EmptyOrUnsetPathIsTheDefaultPathNotTheCurrentDirectory) {
    TempDir dir;
    for (const char* pszName : {"tclsh", "vantrel-cwd-only"}) {
        std::ofstream(dir.File(pszName)) << "#!/bin/sh\ntouch \"$0.ran\"\n";
        chmod(dir.File(pszName).c_str(), 0755);
    }
    char szCwd[4096];
    ASSERT_NE(getcwd(szCwd, sizeof szCwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const char* pszOldPath = getenv("PATH");
    std::string strOldPath = pszOldPath ? pszOldPath : "";
    for (bool fUnset : {true, false}) {
        SCOPED_TRACE(fUnset ? "PATH unset" : "PATH empty");
        if (fUnset)
            unsetenv("PATH");
        else
            setenv("PATH", "", 1);
        char failed[99] = {};
        RESULTCODES res{};
        std::string args = Block({"vantrel-cwd-only"});
        EXPECT_EQ(DosExecPgm(failed, sizeof failed, EXEC_SYNC, args.c_str(), nullptr, &res, "vantrel-cwd-only"),
                  (APIRET)ERROR_FILE_NOT_FOUND);
        EXPECT_STREQ(failed, "vantrel-cwd-only");
        // The shell's own name is found where the system keeps it, and runs.
        args = Block({"sh", "-c", "exit 7"});
        ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, args.c_str(), nullptr, &res, "sh"), (APIRET)NO_ERROR);
        EXPECT_EQ(res.codeResult, 7UL);
        // tclsh: the one the system has, when it has one; the script here never.
        args = Block({"tclsh"});
        APIRET rc = DosExecPgm(nullptr, 0, EXEC_ASYNC, args.c_str(), nullptr, &res, "tclsh");
        if (rc == NO_ERROR) {
            pid_t pid = static_cast<pid_t>(res.codeTerminate);
            char szExe[4096] = {};
            (void)!readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), szExe, sizeof szExe - 1);
            EXPECT_NE(std::string(szExe).rfind(dir.path(), 0), 0u) << szExe;
            EXPECT_EQ(DosKillProcess(DKP_PROCESSTREE, static_cast<PID>(pid)), (APIRET)NO_ERROR);
            DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &res, nullptr, static_cast<PID>(pid));
        } else {
            EXPECT_EQ(rc, (APIRET)ERROR_FILE_NOT_FOUND);
        }
    }
    setenv("PATH", strOldPath.c_str(), 1);
    ASSERT_EQ(chdir(szCwd), 0);
    EXPECT_FALSE(std::ifstream(dir.File("tclsh.ran")).good());
    EXPECT_FALSE(std::ifstream(dir.File("vantrel-cwd-only.ran")).good());
}

// A non-blocking standard pipe of the caller's arrives blocking in the child, on the same pipe.
TEST(Exec, NonBlockingStandardPipeArrivesBlocking) {
    int afd[2];
    ASSERT_EQ(pipe(afd), 0);
    int fdOld = dup(1);
    int fdOwn = open(("/proc/self/fd/" + std::to_string(afd[1])).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fdOwn, 0);
    dup2(fdOwn, 1);
    // The child reports the flags of its standard output, through that very pipe.
    std::string args = Block({"sh", "-c", "grep ^flags: /proc/self/fdinfo/1"});
    RESULTCODES res{};
    APIRET rc = DosExecPgm(nullptr, 0, EXEC_SYNC, args.c_str(), nullptr, &res, "sh");
    dup2(fdOld, 1);
    close(fdOld);
    close(fdOwn);
    close(afd[1]);
    ASSERT_EQ(rc, (APIRET)NO_ERROR);
    char ach[256] = {};
    ssize_t cb = read(afd[0], ach, sizeof ach - 1);
    close(afd[0]);
    ASSERT_GT(cb, 0);
    unsigned long flags = strtoul(ach + strlen("flags:"), nullptr, 8);
    EXPECT_EQ(flags & O_NONBLOCK, 0UL) << ach;
    EXPECT_EQ(flags & O_ACCMODE, (unsigned long)O_WRONLY) << ach;
}

TEST(Exec, BadParameters) {
    RESULTCODES res{};
    std::string args = Block({"true"});
    EXPECT_EQ(DosExecPgm(nullptr, 0, EXEC_ASYNC, args.c_str(), nullptr, &res, nullptr),
              (APIRET)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosExecPgm(nullptr, 0, EXEC_ASYNC, args.c_str(), nullptr, &res, ""), (APIRET)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosExecPgm(nullptr, 0, 77, args.c_str(), nullptr, &res, "true"), (APIRET)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosExecPgm(nullptr, 0, EXEC_ASYNC, args.c_str(), nullptr, nullptr, "true"),
              (APIRET)ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(Descendants(getpid()).empty());
}

struct EndCase {
    const char* name;
    const char* line;
    ULONG codeTerminate;
    ULONG codeResult;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class WaitCodes : public ::testing::TestWithParam<EndCase> {};

// How a child ended, once; after that it is no child to wait for or to kill.
TEST_P(WaitCodes, ReportedOnceThenForgotten) {
    pid_t pid = StartShell(GetParam().line);
    ASSERT_GT(pid, 0);
    RESULTCODES res = WaitEnd(pid);
    EXPECT_EQ(res.codeTerminate, GetParam().codeTerminate);
    EXPECT_EQ(res.codeResult, GetParam().codeResult);
    EXPECT_FALSE(ReadProc(pid).exists && ReadProc(pid).ppid == getpid());  // no zombie

    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_NOWAIT, &res, nullptr, static_cast<PID>(pid)),
              (APIRET)ERROR_WAIT_NO_CHILDREN);
    EXPECT_EQ(DosKillProcess(DKP_PROCESS, static_cast<PID>(pid)), (APIRET)ERROR_INVALID_PROCID);
}

const EndCase kEndCases[] = {
    {"Exit0", "exit 0", TC_EXIT, 0},
    {"Exit7", "exit 7", TC_EXIT, 7},
    {"Segv", "ulimit -c 0; kill -SEGV $$", TC_TRAP, SIGSEGV},
    {"Term", "kill -TERM $$", TC_KILLPROCESS, SIGTERM},
    {"Usr1", "kill -USR1 $$", TC_EXCEPTION, SIGUSR1},
};

INSTANTIATE_TEST_SUITE_P(Cp, WaitCodes, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Exec, SynchronousStartGivesTheExitCode) {
    std::string args = Block({"sh", "-c", "exit 3"});
    RESULTCODES res{};
    ASSERT_EQ(DosExecPgm(nullptr, 0, EXEC_SYNC, args.c_str(), nullptr, &res, "sh"), (APIRET)NO_ERROR);
    EXPECT_EQ(res.codeTerminate, (ULONG)TC_EXIT);
    EXPECT_EQ(res.codeResult, 3UL);
    EXPECT_TRUE(Descendants(getpid()).empty());
}

TEST(Exec, NoWaitWhileRunningAndAnyChild) {
    pid_t pid = Start("sleep", {"1000"});
    ASSERT_GT(pid, 0);
    RESULTCODES res{};
    PID ended = 0;
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_NOWAIT, &res, &ended, static_cast<PID>(pid)),
              (APIRET)ERROR_CHILD_NOT_COMPLETE);
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_NOWAIT, &res, &ended, 0), (APIRET)ERROR_CHILD_NOT_COMPLETE);
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_NOWAIT, &res, &ended, static_cast<PID>(getppid())),
              (APIRET)ERROR_INVALID_PROCID);
    EXPECT_EQ(DosWaitChild(7, DCWW_NOWAIT, &res, &ended, 0), (APIRET)ERROR_INVALID_PARAMETER);

    EXPECT_EQ(DosKillProcess(DKP_PROCESS, static_cast<PID>(pid)), (APIRET)NO_ERROR);
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &res, &ended, 0), (APIRET)NO_ERROR);
    EXPECT_EQ(ended, static_cast<PID>(pid));
    EXPECT_EQ(res.codeTerminate, (ULONG)TC_KILLPROCESS);
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_NOWAIT, &res, &ended, 0), (APIRET)ERROR_WAIT_NO_CHILDREN);
}

struct Waiter {
    pid_t pid;
    std::atomic<bool> inWait{false};
    std::atomic<bool> returned{false};
};

void WaitForChild(void* p) {
    auto* w = static_cast<Waiter*>(p);
    RESULTCODES res;
    w->inWait = true;
    DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &res, nullptr, static_cast<PID>(w->pid));
    w->returned = true;
}

// A thread blocked in DosWaitChild is ended by DosKillThread and takes nothing with it:
// the child can still be waited for, and no descriptor stays open.
TEST(Exec, BlockedWaitEndsWithTheThread) {
    pid_t pid = Start("sleep", {"1000"});
    ASSERT_GT(pid, 0);
    size_t fdsBefore = OpenFds(getpid()).size();
    Waiter w{pid};
    int tid = _beginthread(WaitForChild, nullptr, 0, &w);
    ASSERT_GT(tid, 0);
    ASSERT_TRUE(WaitFor([&] { return w.inWait && OpenFds(getpid()).size() > fdsBefore; }));
    EXPECT_EQ(DosKillThread(tid), (APIRET)NO_ERROR);
    EXPECT_FALSE(w.returned);
    EXPECT_EQ(OpenFds(getpid()).size(), fdsBefore);

    EXPECT_EQ(DosKillProcess(DKP_PROCESS, static_cast<PID>(pid)), (APIRET)NO_ERROR);
    EXPECT_EQ(WaitEnd(pid).codeTerminate, (ULONG)TC_KILLPROCESS);
}

// The directory a running child is in, as the kernel keeps it: the name while it leads
// there, nothing once it is removed or the child is gone, and never another process's.
TEST(Exec, ProcessDirIsTheChildsOwnWhileItRuns) {
    char tmpl[] = "/tmp/cp-dir.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    char* real = realpath(tmpl, nullptr);
    ASSERT_NE(real, nullptr);
    const std::string top = real, dir = top + "/a dir";
    free(real);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    pid_t pid = StartShell("cd '" + dir + "' && : >'" + top + "/in' && exec sleep 1000");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return access((top + "/in").c_str(), F_OK) == 0; }));

    char sz[CCHMAXPATH];
    ASSERT_EQ(DosQueryProcessDir(static_cast<PID>(pid), sz, sizeof sz), (APIRET)NO_ERROR);
    EXPECT_EQ(std::string(sz), dir);
    EXPECT_EQ(DosQueryProcessDir(static_cast<PID>(pid), sz, static_cast<ULONG>(dir.size())),
              (APIRET)ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(DosQueryProcessDir(static_cast<PID>(getpid()), sz, sizeof sz), (APIRET)ERROR_INVALID_PROCID);

    ASSERT_EQ(rmdir(dir.c_str()), 0);
    EXPECT_EQ(DosQueryProcessDir(static_cast<PID>(pid), sz, sizeof sz), (APIRET)ERROR_PATH_NOT_FOUND);

    EXPECT_EQ(DosKillProcess(DKP_PROCESS, static_cast<PID>(pid)), (APIRET)NO_ERROR);
    WaitEnd(pid);
    EXPECT_EQ(DosQueryProcessDir(static_cast<PID>(pid), sz, sizeof sz), (APIRET)ERROR_INVALID_PROCID);
    unlink((top + "/in").c_str());
    rmdir(top.c_str());
}

}  // namespace
