// SPDX-License-Identifier: MIT
// death_test.cpp: the console ended from outside (signals, SIGKILL, its display gone): what of
// the interpreter's tree ends with it, what is left and how it ends, run against the built
// program on Qt's offscreen platform or a private Xvfb; and limits too low to run (descriptors,
// memory, threads).
//
// The test is a child subreaper, so what the console leaves behind comes back to it to be
// seen, reaped and cleaned up, whatever this machine's init does with orphans.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../waitfor.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Proc {
    pid_t pid, ppid, sid;
    char state;
    std::string comm;
};

// /proc/PID/stat, read with the C library: a process that ends between the open and the read
// is an error there (ESRCH), which C++ streams would throw.
std::string ReadStat(const char* pszPid) {
    std::string str;
    if (FILE* pf = fopen((std::string("/proc/") + pszPid + "/stat").c_str(), "re")) {
        char ach[1024];
        size_t cb = fread(ach, 1, sizeof ach, pf);
        str.assign(ach, cb);
        fclose(pf);
    }
    return str;
}

std::map<pid_t, Proc> Scan() {
    std::map<pid_t, Proc> procs;
    DIR* pdir = opendir("/proc");
    if (!pdir) return procs;
    while (dirent* pde = readdir(pdir)) {
        char* pszEnd;
        long pid = strtol(pde->d_name, &pszEnd, 10);
        if (*pszEnd || pid <= 0) continue;
        std::string str = ReadStat(pde->d_name);
        size_t ibOpen = str.find('('), ibClose = str.rfind(')');
        if (ibOpen == std::string::npos || ibClose == std::string::npos) continue;
        Proc p{(pid_t)pid, 0, 0, '?', str.substr(ibOpen + 1, ibClose - ibOpen - 1)};
        int ppid, pgrp, sid;
        if (sscanf(str.c_str() + ibClose + 1, " %c %d %d %d", &p.state, &ppid, &pgrp, &sid) != 4) continue;
        p.ppid = ppid;
        p.sid = sid;
        procs[p.pid] = p;
    }
    closedir(pdir);
    return procs;
}

// Every live (not zombie) descendant of pidRoot, by name.
std::map<std::string, pid_t> Descendants(pid_t pidRoot) {
    std::map<pid_t, Proc> procs = Scan();
    std::map<std::string, pid_t> found;
    std::set<pid_t> tree{pidRoot};
    for (bool fGrew = true; fGrew;) {
        fGrew = false;
        for (auto& [pid, p] : procs)
            if (tree.count(p.ppid) && tree.insert(pid).second) fGrew = true;
    }
    for (pid_t pid : tree)
        if (pid != pidRoot && procs.count(pid) && procs[pid].state != 'Z') found[procs[pid].comm] = pid;
    return found;
}

bool Alive(pid_t pid) {
    std::map<pid_t, Proc> procs = Scan();
    return procs.count(pid) && procs[pid].state != 'Z';
}

void ReapAny() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Ended children are reaped between looks, so a process that has ended reads as gone.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    return PollUntil(pred, timeout, [] {
        ReapAny();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
}

// How the console is made to end.
enum Way { kSigKill, kSigTerm, kSigInt, kSigHup, kSigQuit, kDisplayGone, kCompositorGone, kSigTermServerStopped };

struct DeathCase {
    const char* pszName;
    Way way;
    std::vector<std::string> astrKinds;  // fake `spawn` kinds, in this order (fg last: it blocks)
    std::set<std::string> setLeft;       // what outlives the console, by kind
};

void PrintTo(const DeathCase& c, std::ostream* pos) { *pos << c.pszName; }

const std::vector<std::string> kAllKinds{"bg", "setsid", "nohup", "orphan", "fg"};

int SignalOf(Way way) {
    switch (way) {
    case kSigKill:
        return SIGKILL;
    case kSigTerm:
    case kSigTermServerStopped:
        return SIGTERM;
    case kSigInt:
        return SIGINT;
    case kSigHup:
        return SIGHUP;
    case kSigQuit:
        return SIGQUIT;
    default:
        return 0;
    }
}

std::string ReadAll(const std::string& strPath) {
    std::ifstream f(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A private directory, the console and the servers it runs on, and what is left after it.
class ConsoleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
        char szTmp[] = "/tmp/deathtest.XXXXXX";
        ASSERT_NE(mkdtemp(szTmp), nullptr);
        strTmp = szTmp;
    }
    void TearDown() override {
        for (pid_t pid : apidStarted) kill(pid, SIGKILL);
        if (pidConsole > 0) kill(pidConsole, SIGKILL);
        if (pidXvfb > 0) StopXvfb();
        if (pidWeston > 0) kill(pidWeston, SIGKILL);
        WaitUntil(
            [&] {
                for (pid_t pid : apidStarted)
                    if (Alive(pid)) return false;
                return true;
            },
            std::chrono::seconds(10));
        ReapAny();
        std::error_code ec;
        std::filesystem::remove_all(strTmp, ec);
    }

    // A private X server; its display name, or "" when there is none to be had.
    std::string StartXvfb() {
        int afd[2];
        if (pipe(afd) != 0) return "";
        std::string strFd = std::to_string(afd[1]);
        char* apszArgv[] = {(char*)"Xvfb",     (char*)"-displayfd", strFd.data(), (char*)"-nolisten",  (char*)"tcp",
                            (char*)"-noreset", (char*)"-screen",    (char*)"0",   (char*)"800x600x24", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (strTmp + "/xvfb.log").c_str(), O_WRONLY | O_CREAT, 0644);
        int rc = posix_spawnp(&pidXvfb, "Xvfb", &actions, nullptr, apszArgv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(afd[1]);
        std::string strDisplay;
        char ch;
        while (rc == 0 && read(afd[0], &ch, 1) == 1 && ch != '\n') strDisplay += ch;
        close(afd[0]);
        if (rc != 0) pidXvfb = -1;
        strXvfbDisplay = strDisplay;
        return strDisplay.empty() ? "" : ":" + strDisplay;
    }

    static bool Answers(const std::string& strSocket) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (strSocket.size() >= sizeof addr.sun_path) return false;
        memcpy(addr.sun_path, strSocket.c_str(), strSocket.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool fAnswers = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return fAnswers;
    }

    // Stops the private X server as a session ends it: SIGTERM, then its end collected. It
    // takes its socket and lock file with it; a killed one would leave both behind. Another
    // test's server may take the display number at once: a socket of another inode, a lock
    // file naming another process, are that one's.
    void StopXvfb() {
        const std::string strSocket = "/tmp/.X11-unix/X" + strXvfbDisplay;
        const std::string strLock = "/tmp/.X" + strXvfbDisplay + "-lock";
        struct stat stBefore {};
        const bool fHadSocket = !strXvfbDisplay.empty() && stat(strSocket.c_str(), &stBefore) == 0;
        const pid_t pid = pidXvfb;
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        int iStatus = 0;
        ASSERT_TRUE(PollUntil([&] { return waitpid(pid, &iStatus, WNOHANG) == pid; }, std::chrono::seconds(20)))
            << "Xvfb did not end on SIGTERM";
        pidXvfb = -1;
        if (strXvfbDisplay.empty()) return;
        struct stat st {};
        EXPECT_TRUE(fHadSocket) << "it had no socket";
        // The file system may give the freed inode to the next server's socket at once, so a
        // socket of the same inode is ours only when nobody answers on it.
        EXPECT_FALSE(stat(strSocket.c_str(), &st) == 0 && st.st_ino == stBefore.st_ino && !Answers(strSocket))
            << "its socket is left";
        std::string strLockPid = ReadAll(strLock);
        EXPECT_NE(std::atoi(strLockPid.c_str()), int(pid)) << "its lock file is left";
    }

    // A private headless Wayland compositor, its sockets in the test's directory; the socket's
    // name, or "" when there is none to be had.
    std::string StartWeston() {
        std::string strRuntime = strTmp + "/runtime";
        if (mkdir(strRuntime.c_str(), 0700) != 0) return "";
        std::string strEnv = "XDG_RUNTIME_DIR=" + strRuntime;
        std::vector<char*> apszEnv;
        for (char** ppsz = environ; *ppsz; ppsz++)
            if (strncmp(*ppsz, "XDG_RUNTIME_DIR=", 16) != 0) apszEnv.push_back(*ppsz);
        apszEnv.push_back(strEnv.data());
        apszEnv.push_back(nullptr);
        char* apszArgv[] = {(char*)"weston", (char*)"--backend=headless-backend.so", (char*)"--socket=deathtest",
                            (char*)"--idle-time=0", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (strTmp + "/weston.log").c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int rc = posix_spawnp(&pidWeston, "weston", &actions, nullptr, apszArgv, apszEnv.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pidWeston = -1;
            return "";
        }
        struct stat st;
        if (!WaitUntil([&] { return stat((strRuntime + "/deathtest").c_str(), &st) == 0; }, std::chrono::seconds(20)))
            return "";
        strRuntimeDir = strRuntime;
        return "deathtest";
    }

    // Starts the program with the fake interpreter, which runs `spawn KIND` for each kind at
    // its start, on the display given or offscreen; through `sh -c` when strShell is given
    // (the program is "$0" there).
    void Launch(const std::vector<std::string>& astrKinds, const std::string& strDisplay,
                const std::string& strShell = "") {
        std::string strInit;
        // A kind with a "!" in front is a line of the fake's own, not a child.
        for (const std::string& strKind : astrKinds)
            strInit += strKind[0] == '!' ? strKind.substr(1) + "\n" : "spawn " + strKind + "\n";
        std::ofstream(strTmp + "/init") << strInit;

        std::vector<std::string> astrEnv;
        for (char** ppsz = environ; *ppsz; ppsz++) {
            std::string str = *ppsz;
            if (str.rfind("PATH=", 0) == 0 || str.rfind("QT_QPA_PLATFORM=", 0) == 0 || str.rfind("FAKE_", 0) == 0 ||
                str.rfind("DISPLAY=", 0) == 0 || str.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                (!strRuntimeDir.empty() && str.rfind("XDG_RUNTIME_DIR=", 0) == 0))
                continue;
            astrEnv.push_back(str);
        }
        const char* pszPath = getenv("PATH");
        astrEnv.push_back(std::string("PATH=") + FAKE_TCLSH_DIR + ":" + (pszPath ? pszPath : "/usr/bin:/bin"));
        if (strDisplay.empty()) {
            astrEnv.push_back("QT_QPA_PLATFORM=offscreen");
        } else if (strDisplay[0] != ':') {
            astrEnv.push_back("QT_QPA_PLATFORM=wayland");
            astrEnv.push_back("WAYLAND_DISPLAY=" + strDisplay);
            astrEnv.push_back("XDG_RUNTIME_DIR=" + strRuntimeDir);
        } else {
            astrEnv.push_back("QT_QPA_PLATFORM=xcb");
            astrEnv.push_back("DISPLAY=" + strDisplay);
        }
        astrEnv.push_back("FAKE_INIT=" + strTmp + "/init");
        std::vector<char*> apszEnv;
        for (std::string& str : astrEnv) apszEnv.push_back(str.data());
        apszEnv.push_back(nullptr);
        char szProg[] = VANTREL_PROGRAM;
        std::string strScript = strShell + "; exec \"$0\"";
        char* apszArgv[] = {szProg, nullptr};
        char* apszShell[] = {(char*)"sh", (char*)"-c", strScript.data(), szProg, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (strTmp + "/stderr").c_str(), O_WRONLY | O_CREAT, 0644);
        int rc = strShell.empty() ? posix_spawn(&pidConsole, szProg, &actions, nullptr, apszArgv, apszEnv.data())
                                  : posix_spawn(&pidConsole, "/bin/sh", &actions, nullptr, apszShell, apszEnv.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);
    }

    // Launches the program and waits until the interpreter and all its children run.
    void StartConsole(const std::vector<std::string>& astrKinds, const std::string& strDisplay,
                      const std::string& strShell = "") {
        Launch(astrKinds, strDisplay, strShell);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(WaitUntil(
            [&] {
                mapTree = Descendants(pidConsole);
                for (const std::string& strKind : astrKinds)
                    if (strKind[0] != '!' && !mapTree.count("fake-" + strKind)) return false;
                return mapTree.count("tclsh") > 0;
            },
            std::chrono::seconds(30)))
            << "the interpreter and its children did not all start";
        for (auto& [strName, pid] : mapTree) apidStarted.push_back(pid);
    }

    // The console's wait status once it has ended; -1 when it did not end within the time.
    int WaitConsole(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        int iStatus = 0;
        if (!PollUntil([&] { return waitpid(pidConsole, &iStatus, WNOHANG) == pidConsole; }, timeout)) return -1;
        pidConsole = -1;
        return iStatus;
    }

    // What of the tree is still running, by kind ("tclsh" for the interpreter).
    std::set<std::string> StillAlive() {
        std::set<std::string> setAlive;
        for (auto& [strName, pid] : mapTree)
            if (Alive(pid)) setAlive.insert(strName == "tclsh" ? strName : strName.substr(5));
        return setAlive;
    }

    std::string strTmp;
    pid_t pidConsole = -1;
    pid_t pidXvfb = -1;
    std::string strXvfbDisplay;  // its display number, once it has said it
    pid_t pidWeston = -1;
    std::string strRuntimeDir;  // the compositor's, when there is one
    std::map<std::string, pid_t> mapTree;
    std::vector<pid_t> apidStarted;
};

class DeathTest : public ConsoleFixture, public ::testing::WithParamInterface<DeathCase> {};

// The console is ended from outside, each way with its children of every kind. Killed outright
// (SIGKILL), it has no chance to clean up: the guard ends what is in the interpreter's session,
// hang-ups ignored or not, and what went into a session of its own is out of reach and is all
// that is left. Every other way runs the tree kill of a confirmed exit, which leaves nothing,
// then ends with its own status: 128 + the signal, or 254 with a word on standard error when
// the display is gone (the X server stopped, or the Wayland compositor killed).
TEST_P(DeathTest, EndedConsoleLeavesOnlyWhatIsOutOfReach) {
    const DeathCase& c = GetParam();
    std::string strDisplay;
    if (c.way == kDisplayGone || c.way == kSigTermServerStopped) {
        strDisplay = StartXvfb();
        ASSERT_FALSE(strDisplay.empty()) << "Xvfb did not start (scripts/setup.sh --tests installs xvfb)";
    } else if (c.way == kCompositorGone) {
        strDisplay = StartWeston();
        ASSERT_FALSE(strDisplay.empty()) << "weston did not start (scripts/setup.sh --tests installs weston)";
    }
    StartConsole(c.astrKinds, strDisplay);
    if (HasFatalFailure()) return;

    if (c.way == kSigTermServerStopped) {
        // A frozen X server: the window thread may wait on it, the clean-up must not.
        ASSERT_EQ(kill(pidXvfb, SIGSTOP), 0);
        ASSERT_EQ(kill(pidConsole, SIGTERM), 0);
    } else if (c.way == kDisplayGone) {
        StopXvfb();
        if (HasFatalFailure()) return;
    } else if (c.way == kCompositorGone) {
        ASSERT_EQ(kill(pidWeston, SIGKILL), 0);
    } else {
        ASSERT_EQ(kill(pidConsole, SignalOf(c.way)), 0);
    }
    auto tSignalled = std::chrono::steady_clock::now();
    int iStatus = WaitConsole();
    if (c.way == kSigTermServerStopped) {
        // Reported, not asserted: how long the end took with the server frozen.
        printf("ended %lld ms after SIGTERM with the X server stopped\n",
               static_cast<long long>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tSignalled)
                       .count()));
        kill(pidXvfb, SIGCONT);
    }
    ASSERT_NE(iStatus, -1) << "the console did not end";
    if (c.way == kSigKill) {
        EXPECT_TRUE(WIFSIGNALED(iStatus) && WTERMSIG(iStatus) == SIGKILL) << iStatus;
    } else {
        ASSERT_TRUE(WIFEXITED(iStatus)) << "ended by signal " << WTERMSIG(iStatus);
        EXPECT_EQ(WEXITSTATUS(iStatus), SignalOf(c.way) == 0 ? 254 : 128 + SignalOf(c.way));
    }
    if (SignalOf(c.way) == 0) {
        EXPECT_NE(ReadAll(strTmp + "/stderr").find("connection to the display was lost"), std::string::npos)
            << ReadAll(strTmp + "/stderr");
    }

    // The console's own clean-up is over once it has ended; the guard's takes a moment more.
    std::set<std::string> setExpectGone{"tclsh"};
    for (const std::string& strKind : c.astrKinds)
        if (strKind[0] != '!' && !c.setLeft.count(strKind)) setExpectGone.insert("fake-" + strKind);
    if (c.way == kSigKill) {
        EXPECT_TRUE(WaitUntil(
            [&] {
                for (const std::string& strName : setExpectGone)
                    if (Alive(mapTree[strName])) return false;
                return true;
            },
            std::chrono::seconds(10)));
    }
    EXPECT_EQ(StillAlive(), c.setLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, DeathTest,
    ::testing::Values(DeathCase{"KillIdle", kSigKill, {}, {}}, DeathCase{"KillBackgroundChild", kSigKill, {"bg"}, {}},
                      DeathCase{"KillOrphanedGrandchild", kSigKill, {"orphan"}, {}},
                      DeathCase{"KillOwnSession", kSigKill, {"setsid"}, {"setsid"}},
                      DeathCase{"KillIgnoringHangups", kSigKill, {"nohup"}, {}},
                      DeathCase{"KillForegroundChild", kSigKill, {"fg"}, {}},
                      DeathCase{"KillAll", kSigKill, kAllKinds, {"setsid"}}, DeathCase{"Term", kSigTerm, kAllKinds, {}},
                      DeathCase{"Int", kSigInt, kAllKinds, {}}, DeathCase{"Hup", kSigHup, kAllKinds, {}},
                      DeathCase{"Quit", kSigQuit, kAllKinds, {}}, DeathCase{"DisplayGone", kDisplayGone, kAllKinds, {}},
                      DeathCase{"CompositorGone", kCompositorGone, kAllKinds, {}},
                      // Output keeps coming, so the window thread has painting to do on the server.
                      DeathCase{"TermWithServerStopped",
                                kSigTermServerStopped,
                                {"bg", "setsid", "nohup", "orphan", "!flood 100000000000"},
                                {}}),
    [](const ::testing::TestParamInfo<DeathCase>& info) { return std::string(info.param.pszName); });

// Too few descriptors, even with the soft limit raised to the hard one: a plain message and 255
// at once, no crash and no hang. A low soft limit alone is raised, the program runs, and the
// interpreter gets the limit the program was started with.
using LimitTest = ConsoleFixture;

TEST_F(LimitTest, TooFewDescriptorsEndAtOnceWithAMessage) {
    for (const char* pszLimit : {"ulimit -n 20", "ulimit -n 12"}) {
        SCOPED_TRACE(pszLimit);
        Launch({}, "", pszLimit);
        int iStatus = WaitConsole(std::chrono::seconds(5));
        ASSERT_NE(iStatus, -1) << "still running after 5 s";
        ASSERT_TRUE(WIFEXITED(iStatus)) << "ended by signal " << WTERMSIG(iStatus);
        EXPECT_EQ(WEXITSTATUS(iStatus), 255);
        EXPECT_NE(ReadAll(strTmp + "/stderr").find("too few to run"), std::string::npos) << ReadAll(strTmp + "/stderr");
    }
}

TEST_F(LimitTest, LowSoftLimitIsRaisedAndTheInterpreterGetsItBack) {
    StartConsole({}, "", "ulimit -Sn 20");
    if (HasFatalFailure()) return;
    std::string strLimits = ReadAll("/proc/" + std::to_string(pidConsole) + "/limits");
    std::string strInterp = ReadAll("/proc/" + std::to_string(mapTree["tclsh"]) + "/limits");
    auto soft = [](const std::string& str) {
        size_t ib = str.find("Max open files");
        return ib == std::string::npos ? -1L : strtol(str.c_str() + ib + 14, nullptr, 10);
    };
    EXPECT_GT(soft(strLimits), 20L) << strLimits;
    EXPECT_EQ(soft(strInterp), 20L) << strInterp;
    ASSERT_EQ(kill(pidConsole, SIGTERM), 0);
    int iStatus = WaitConsole();
    ASSERT_TRUE(WIFEXITED(iStatus)) << iStatus;
    EXPECT_EQ(WEXITSTATUS(iStatus), 128 + SIGTERM);
}

// What a limit too low for a thread or for memory ends in, on a display: every started program
// ended, a message and status 255, and no core file in the working directory, a private one.
// A process limit only binds an ordinary user: the console runs as a uid of its own (nobody
// else's processes count against it, and what is left of it is easy to find).
struct LowLimit {
    const char* pszName;
    int iResource;
    rlim_t rlim;
};

void PrintTo(const LowLimit& l, std::ostream* pos) { *pos << l.pszName; }

class LowLimitTest : public ConsoleFixture, public ::testing::WithParamInterface<LowLimit> {
protected:
    // Every process of uid, live or not yet reaped.
    static std::vector<pid_t> ProcessesOf(uid_t uid) {
        std::vector<pid_t> apid;
        for (auto& [pid, p] : Scan()) {
            struct stat st;
            if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == uid) apid.push_back(pid);
        }
        return apid;
    }
};

TEST_P(LowLimitTest, EndsWithAMessageAnd255AndNoCore) {
    const LowLimit& l = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (l.iResource == RLIMIT_AS) GTEST_SKIP() << "a sanitizer's shadow memory alone needs more address space";
#endif
    if (l.iResource == RLIMIT_NPROC) {
        // The program runs as a uid of its own, which must be able to reach it: a checkout in a
        // private directory (mktemp -d is 0700) cannot be run that way.
        std::string strDir = VANTREL_PROGRAM;
        while (strDir.size() > 1) {
            strDir.erase(strDir.rfind('/') == 0 ? 1 : strDir.rfind('/'));
            struct stat st;
            if (stat(strDir.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH))
                GTEST_SKIP() << strDir << " is closed to other users, so the program cannot run as one";
        }
    }
    std::string strDisplay = StartXvfb();
    ASSERT_FALSE(strDisplay.empty()) << "Xvfb did not start (scripts/setup.sh --tests installs xvfb)";
    // Far from the system's own ids, and apart for each test process.
    const uid_t uid = 40000 + static_cast<uid_t>(getpid() % 20000);
    ASSERT_EQ(chmod(strTmp.c_str(), 0777), 0);
    ASSERT_TRUE(ProcessesOf(uid).empty());

    std::vector<std::string> astrEnv;
    for (char** ppsz = environ; *ppsz; ppsz++) {
        std::string str = *ppsz;
        if (str.rfind("PATH=", 0) == 0 || str.rfind("QT_QPA_PLATFORM=", 0) == 0 || str.rfind("DISPLAY=", 0) == 0 ||
            str.rfind("WAYLAND_DISPLAY=", 0) == 0 || str.rfind("HOME=", 0) == 0)
            continue;
        astrEnv.push_back(str);
    }
    const char* pszPath = getenv("PATH");
    astrEnv.push_back(std::string("PATH=") + FAKE_TCLSH_DIR + ":" + (pszPath ? pszPath : "/usr/bin:/bin"));
    astrEnv.push_back("QT_QPA_PLATFORM=xcb");
    astrEnv.push_back("DISPLAY=" + strDisplay);
    astrEnv.push_back("HOME=" + strTmp);
    std::vector<char*> apszEnv;
    for (std::string& str : astrEnv) apszEnv.push_back(str.data());
    apszEnv.push_back(nullptr);
    char szProg[] = VANTREL_PROGRAM;
    char* apszArgv[] = {szProg, nullptr};
    const std::string strErr = strTmp + "/stderr";
    const rlimit rl{l.rlim, l.rlim};

    // Between fork and exec only calls that are safe in the child of a threaded process.
    pidConsole = fork();
    ASSERT_NE(pidConsole, -1);
    if (pidConsole == 0) {
        int fdErr = open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int fdNull = open("/dev/null", O_RDWR);
        if (fdErr < 0 || fdNull < 0 || dup2(fdNull, 0) < 0 || dup2(fdNull, 1) < 0 || dup2(fdErr, 2) < 0) _exit(120);
        if (chdir(strTmp.c_str()) != 0) _exit(121);
        if (l.iResource == RLIMIT_NPROC && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
            _exit(122);
        if (setrlimit(l.iResource, &rl) != 0) _exit(123);
        execve(szProg, apszArgv, apszEnv.data());
        _exit(124);
    }
    int iStatus = WaitConsole();
    ASSERT_NE(iStatus, -1) << "the console did not end";
    const std::string strSaid = ReadAll(strErr);
    ASSERT_TRUE(WIFEXITED(iStatus)) << "ended by signal " << WTERMSIG(iStatus) << "; it said: " << strSaid;
    EXPECT_EQ(WEXITSTATUS(iStatus), 255) << strSaid;
    EXPECT_NE(strSaid.find(": cannot go on without the thread; the programs it started were ended\n"),
              std::string::npos)
        << strSaid;
    for (const auto& entry : std::filesystem::directory_iterator(strTmp))
        EXPECT_NE(entry.path().filename().string().rfind("core", 0), 0u) << entry.path();
    if (l.iResource == RLIMIT_NPROC) {
        EXPECT_TRUE(WaitUntil([&] { return ProcessesOf(uid).empty(); }, std::chrono::seconds(10)))
            << "a process of the console's is left";
    }
}

// The address space: Qt's threads cannot get their stacks. Processes: the console alone, and
// room for the guard and the shell but not for its threads.
INSTANTIATE_TEST_SUITE_P(Reliability, LowLimitTest,
                         ::testing::Values(LowLimit{"Memory90MB", RLIMIT_AS, 90000 * 1024},
                                           LowLimit{"Memory100MB", RLIMIT_AS, 100000 * 1024},
                                           LowLimit{"OneProcess", RLIMIT_NPROC, 1},
                                           LowLimit{"FourProcesses", RLIMIT_NPROC, 4}),
                         [](const ::testing::TestParamInfo<LowLimit>& info) {
                             return std::string(info.param.pszName);
                         });

}  // namespace
