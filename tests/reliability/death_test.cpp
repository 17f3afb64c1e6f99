// death_test.cpp: the console itself killed (SIGKILL): what of the interpreter's tree ends with
// it and what is left, run against the built program on Qt's offscreen platform.
//
// The test is a child subreaper, so what the console leaves behind comes back to it to be
// seen, reaped and cleaned up, whatever this machine's init does with orphans.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto tEnd = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > tEnd) return false;
        ReapAny();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct DeathCase {
    const char* pszName;
    std::vector<std::string> astrKinds;  // fake `spawn` kinds, in this order (fg last: it blocks)
    std::set<std::string> setLeft;       // what outlives the console, by kind
};

void PrintTo(const DeathCase& c, std::ostream* pos) { *pos << c.pszName; }

class DeathTest : public ::testing::TestWithParam<DeathCase> {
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
        WaitUntil([&] {
            for (pid_t pid : apidStarted)
                if (Alive(pid)) return false;
            return true;
        }, std::chrono::seconds(10));
        ReapAny();
        std::error_code ec;
        std::filesystem::remove_all(strTmp, ec);
    }

    std::string strTmp;
    pid_t pidConsole = -1;
    std::vector<pid_t> apidStarted;
};

// The console goes without a chance to clean up. The interpreter sees the end of its input
// (no descriptor of the command pipe leaked anywhere keeps it open) and ends; what it started
// ends with it as far as this platform allows; what went into a session of its own is out of
// reach without a helper process, and is all that is left.
TEST_P(DeathTest, KilledConsoleLeavesOnlyWhatLeftItsSession) {
    const DeathCase& c = GetParam();
    std::string strInit;
    for (const std::string& strKind : c.astrKinds) strInit += "spawn " + strKind + "\n";
    std::ofstream(strTmp + "/init") << strInit;

    std::vector<std::string> astrEnv;
    for (char** ppsz = environ; *ppsz; ppsz++) {
        std::string str = *ppsz;
        if (str.rfind("PATH=", 0) == 0 || str.rfind("QT_QPA_PLATFORM=", 0) == 0 || str.rfind("FAKE_", 0) == 0) continue;
        astrEnv.push_back(str);
    }
    const char* pszPath = getenv("PATH");
    astrEnv.push_back(std::string("PATH=") + FAKE_TCLSH_DIR + ":" + (pszPath ? pszPath : "/usr/bin:/bin"));
    astrEnv.push_back("QT_QPA_PLATFORM=offscreen");
    astrEnv.push_back("FAKE_INIT=" + strTmp + "/init");
    std::vector<char*> apszEnv;
    for (std::string& str : astrEnv) apszEnv.push_back(str.data());
    apszEnv.push_back(nullptr);
    char szProg[] = VANTREL_PROGRAM;
    char* apszArgv[] = {szProg, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&pidConsole, szProg, &actions, nullptr, apszArgv, apszEnv.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    std::map<std::string, pid_t> mapTree;
    ASSERT_TRUE(WaitUntil([&] {
        mapTree = Descendants(pidConsole);
        for (const std::string& strKind : c.astrKinds)
            if (!mapTree.count("fake-" + strKind)) return false;
        return mapTree.count("tclsh") > 0;
    }, std::chrono::seconds(30))) << "the interpreter and its children did not all start";
    for (auto& [strName, pid] : mapTree) apidStarted.push_back(pid);

    ASSERT_EQ(kill(pidConsole, SIGKILL), 0);
    ASSERT_EQ(waitpid(pidConsole, nullptr, 0), pidConsole);
    pidConsole = -1;

    // What must end does so within a generous while; what is left is then looked at once more.
    std::set<std::string> setExpectGone{"tclsh"};
    for (const std::string& strKind : c.astrKinds)
        if (!c.setLeft.count(strKind)) setExpectGone.insert("fake-" + strKind);
    bool fEnded = WaitUntil([&] {
        for (const std::string& strName : setExpectGone)
            if (Alive(mapTree[strName])) return false;
        return true;
    }, std::chrono::seconds(10));
    std::set<std::string> setAlive;
    for (auto& [strName, pid] : mapTree)
        if (Alive(pid)) setAlive.insert(strName == "tclsh" ? strName : strName.substr(5));
    std::set<std::string> setExpectAlive(c.setLeft.begin(), c.setLeft.end());
    EXPECT_TRUE(fEnded);
    EXPECT_EQ(setAlive, setExpectAlive);
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, DeathTest,
    ::testing::Values(DeathCase{"Idle", {}, {}},
                      DeathCase{"BackgroundChild", {"bg"}, {}},
                      DeathCase{"OrphanedGrandchild", {"orphan"}, {}},
                      DeathCase{"OwnSession", {"setsid"}, {"setsid"}},
                      DeathCase{"ForegroundChild", {"fg"}, {}},
                      DeathCase{"All", {"bg", "setsid", "orphan", "fg"}, {"setsid"}}),
    [](const ::testing::TestParamInfo<DeathCase>& info) { return std::string(info.param.pszName); });

}  // namespace
