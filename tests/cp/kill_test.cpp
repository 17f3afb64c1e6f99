// SPDX-License-Identifier: MIT
// kill_test.cpp: killing a process tree with real shells: background children, new sessions,
// orphans, a root that ended first, a tree that forks while it is killed, pids not ours, and
// every started tree at once on a way out, leaving no ended thread unjoined.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "cptest.h"
#include "os2.h"
#include "pmending.h"

using namespace cptest;

extern char** environ;

namespace {

struct Member {
    pid_t pid;
    unsigned long long start;
};

// Starts a tree from a shell script with D set to a fresh directory, and waits until
// `count` members have written their pids and are sleeping. In the script, "$D/sleeper"
// is a member: it writes its pid to $D/pids, then sleeps.
class Tree {
public:
    Tree(const std::string& script, size_t count) {
        {
            std::ofstream f(dir_.File("sleeper"));
            f << "#!/bin/sh\necho $$ >> \"$D/pids\"\nexec sleep 1000\n";
        }
        chmod(dir_.File("sleeper").c_str(), 0755);
        setenv("D", dir_.path().c_str(), 1);
        // The members ignore hang-ups, as jobs started with nohup do: what these tests want to
        // see is the tree kill reaching them, not any other way a job may end.
        root_ = StartShell("trap '' HUP\n" + script);
        unsetenv("D");
        if (root_ <= 0) return;
        ready_ = WaitFor([&] {
            std::vector<pid_t> pids = ReadPids(dir_.File("pids"));
            if (pids.size() < count) return false;
            for (pid_t pid : pids)
                if (ReadProc(pid).comm != "sleep" || ReadProc(pid).state != 'S') return false;
            return true;
        });
        for (pid_t pid : ReadPids(dir_.File("pids"))) members_.push_back(Member{pid, ReadProc(pid).start});
    }
    // A failed test must not leave sleepers holding the test runner's output open.
    ~Tree() {
        if (root_ > 0) DosKillProcess(DKP_PROCESSTREE, static_cast<PID>(root_));
        for (const Member& m : members_)
            if (StillThere(m.pid, m.start)) kill(m.pid, SIGKILL);
    }
    pid_t root() const { return root_; }
    bool ready() const { return ready_; }
    const std::vector<Member>& members() const { return members_; }
    // Members still there, zombies included.
    std::vector<pid_t> Left() const {
        std::vector<pid_t> left;
        for (const Member& m : members_)
            if (StillThere(m.pid, m.start)) left.push_back(m.pid);
        return left;
    }

private:
    TempDir dir_;
    pid_t root_ = 0;
    bool ready_ = false;
    std::vector<Member> members_;
};

// The script's members: a background child, a grandchild in a session of its own, an
// orphan (its parent exits at once), and an orphan in a session of its own.
std::string MixedTree(const char* rootEnd) {
    return std::string("\"$D/sleeper\" &\n") +           // background child
           "sh -c 'setsid \"$D/sleeper\" & wait' &\n" +  // setsid grandchild
           "sh -c '\"$D/sleeper\" & exit 0'\n" +         // orphan
           "sh -c 'setsid \"$D/sleeper\" & exit 0'\n" +  // orphan, own session
           rootEnd;
}

TEST(KillTree, EndsEveryDescendantAndLeavesNoZombie) {
    // A child of the console's own, in its group: not part of any tree.
    pid_t helper = 0;
    char* helperArgv[] = {const_cast<char*>("sleep"), const_cast<char*>("1000"), nullptr};
    ASSERT_EQ(posix_spawnp(&helper, "sleep", nullptr, nullptr, helperArgv, environ), 0);
    ASSERT_TRUE(WaitFor([&] { return ReadProc(helper).state == 'S'; }));

    Tree tree(MixedTree("wait\n"), 4);
    ASSERT_GT(tree.root(), 0);
    ASSERT_TRUE(tree.ready());
    // The setsid ones really are in sessions of their own, and two members are orphans.
    int ownSession = 0, adopted = 0;
    for (const Member& m : tree.members()) {
        ownSession += ReadProc(m.pid).sid == m.pid;
        adopted += ReadProc(m.pid).ppid == getpid();
    }
    EXPECT_EQ(ownSession, 2);
    EXPECT_EQ(adopted, 2);

    EXPECT_EQ(DosKillProcess(DKP_PROCESSTREE, static_cast<PID>(tree.root())), (APIRET)NO_ERROR);
    EXPECT_EQ(tree.Left(), std::vector<pid_t>{});
    std::vector<pid_t> rest = Descendants(getpid());
    EXPECT_EQ(rest, std::vector<pid_t>{helper});  // only the helper, alive and not a zombie
    EXPECT_EQ(ReadProc(helper).state, 'S');

    // The root was reaped by the kill; its end is still there to collect.
    RESULTCODES res{};
    EXPECT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_NOWAIT, &res, nullptr, static_cast<PID>(tree.root())), (APIRET)NO_ERROR);
    EXPECT_EQ(res.codeTerminate, (ULONG)TC_KILLPROCESS);
    // A second kill finds nothing and does nothing.
    EXPECT_EQ(DosKillProcess(DKP_PROCESSTREE, static_cast<PID>(tree.root())), (APIRET)NO_ERROR);
    EXPECT_EQ(DosKillProcess(DKP_PROCESS, static_cast<PID>(tree.root())), (APIRET)ERROR_INVALID_PROCID);
    EXPECT_EQ(ReadProc(helper).state, 'S');

    kill(helper, SIGKILL);
    waitpid(helper, nullptr, 0);
}

// The root ended and was reaped first: its orphans are still found and killed.
TEST(KillTree, AfterTheRootEndedStillKillsTheRest) {
    Tree tree(MixedTree("exit 5\n"), 4);
    ASSERT_GT(tree.root(), 0);
    ASSERT_TRUE(tree.ready());
    RESULTCODES res{};
    ASSERT_EQ(DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &res, nullptr, static_cast<PID>(tree.root())), (APIRET)NO_ERROR);
    EXPECT_EQ(res.codeTerminate, (ULONG)TC_EXIT);
    EXPECT_EQ(res.codeResult, 5UL);
    // Everything left is now the console's adopted child (or below one).
    EXPECT_EQ(tree.Left().size(), 4u);
    EXPECT_EQ(DosWaitChild(DCWA_PROCESSTREE, DCWW_NOWAIT, &res, nullptr, 0), (APIRET)ERROR_WAIT_NO_CHILDREN);

    EXPECT_EQ(DosKillProcess(DKP_PROCESSTREE, static_cast<PID>(tree.root())), (APIRET)NO_ERROR);
    EXPECT_EQ(tree.Left(), std::vector<pid_t>{});
    EXPECT_EQ(Descendants(getpid()), std::vector<pid_t>{});
}

// A way out from outside (a signal, the display lost) reaches cp through the window
// manager's ending hook, which cp registered while the program loaded: every started tree goes.
TEST(KillTree, TheEndingHookKillsEveryStartedTree) {
    Tree first(MixedTree("wait\n"), 4);
    Tree second("\"$D/sleeper\" &\nwait\n", 1);
    ASSERT_TRUE(first.ready());
    ASSERT_TRUE(second.ready());
    PmEndingFromOutside();
    EXPECT_EQ(first.Left(), std::vector<pid_t>{});
    EXPECT_EQ(second.Left(), std::vector<pid_t>{});
    EXPECT_EQ(Descendants(getpid()), std::vector<pid_t>{});
}

void RecordAndReturn(void* p) { static_cast<std::atomic<pid_t>*>(p)->store(static_cast<pid_t>(syscall(SYS_gettid))); }

// The program ends with _exit right after the hook: a thread that had ended by itself is
// joined on the way, so none is left finished and unjoined. Only the thread sanitizer can
// see one left (it reports a thread leak and fails the exit status).
TEST(KillTree, TheEndingHookLeavesNoEndedThreadUnjoined) {
#if !defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "only the thread sanitizer sees a finished thread left unjoined";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<pid_t> tid{0};
            if (_beginthread(RecordAndReturn, nullptr, 0, &tid) <= 0) _exit(2);
            struct stat st;
            if (!WaitFor([&] {
                    return tid != 0 && stat(("/proc/self/task/" + std::to_string(tid.load())).c_str(), &st) != 0;
                }))
                _exit(3);
            PmEndingFromOutside();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// DCWA_PROCESSTREE waits for the root and for everything it left behind.
TEST(KillTree, WaitForTheWholeTree) {
    Tree tree("\"$D/sleeper\" &\nexit 0\n", 1);
    ASSERT_GT(tree.root(), 0);
    ASSERT_TRUE(tree.ready());
    RESULTCODES res{};
    EXPECT_TRUE(WaitFor([&] { return !ReadProc(tree.root()).exists || ReadProc(tree.root()).state == 'Z'; }));
    EXPECT_EQ(DosWaitChild(DCWA_PROCESSTREE, DCWW_NOWAIT, &res, nullptr, static_cast<PID>(tree.root())),
              (APIRET)ERROR_CHILD_NOT_COMPLETE);
    ASSERT_EQ(tree.members().size(), 1u);
    kill(tree.members()[0].pid, SIGTERM);
    PID ended = 0;
    EXPECT_EQ(DosWaitChild(DCWA_PROCESSTREE, DCWW_WAIT, &res, &ended, static_cast<PID>(tree.root())), (APIRET)NO_ERROR);
    EXPECT_EQ(ended, static_cast<PID>(tree.root()));
    EXPECT_EQ(res.codeTerminate, (ULONG)TC_EXIT);
    EXPECT_EQ(Descendants(getpid()), std::vector<pid_t>{});  // the orphan was reaped too
}

// A tree that keeps forking short-lived subshells (each leaving an orphan) while it is
// killed: the stop catches every one, so nothing is left running.
TEST(KillTree, ATreeThatForksWhileItIsKilled) {
    Tree tree("i=0; while [ $i -lt 400 ]; do (\"$D/sleeper\" &); i=$((i+1)); done; wait\n", 20);
    ASSERT_GT(tree.root(), 0);
    ASSERT_TRUE(tree.ready());
    EXPECT_EQ(DosKillProcess(DKP_PROCESSTREE, static_cast<PID>(tree.root())), (APIRET)NO_ERROR);
    EXPECT_EQ(Descendants(getpid()), std::vector<pid_t>{});
}

// Only what DosExecPgm started can be killed: nothing else is signalled.
TEST(KillTree, PidsNotOursAreRefused) {
    pid_t stranger = 0;
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("1000"), nullptr};
    ASSERT_EQ(posix_spawnp(&stranger, "sleep", nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(WaitFor([&] { return ReadProc(stranger).state == 'S'; }));
    const PID cases[] = {0, (PID)-1, (PID)getpid(), (PID)getppid(), 1, (PID)stranger, 0x7FFFFFFF, 0x80000000UL};
    for (PID pid : cases) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(DosKillProcess(DKP_PROCESSTREE, pid), (APIRET)ERROR_INVALID_PROCID);
        EXPECT_EQ(DosKillProcess(DKP_PROCESS, pid), (APIRET)ERROR_INVALID_PROCID);
    }
    EXPECT_EQ(ReadProc(stranger).state, 'S');  // untouched
    EXPECT_EQ(DosKillProcess(9, (PID)stranger), (APIRET)ERROR_INVALID_PARAMETER);
    kill(stranger, SIGKILL);
    waitpid(stranger, nullptr, 0);
}

// Killing only the root leaves its children alone.
TEST(KillTree, SingleProcessKillSparesTheChildren) {
    Tree tree("\"$D/sleeper\" &\nwait\n", 1);
    ASSERT_GT(tree.root(), 0);
    ASSERT_TRUE(tree.ready());
    EXPECT_EQ(DosKillProcess(DKP_PROCESS, static_cast<PID>(tree.root())), (APIRET)NO_ERROR);
    EXPECT_FALSE(ReadProc(tree.root()).exists && ReadProc(tree.root()).ppid == getpid());  // reaped
    EXPECT_EQ(tree.Left().size(), 1u);
    EXPECT_EQ(DosKillProcess(DKP_PROCESSTREE, static_cast<PID>(tree.root())), (APIRET)NO_ERROR);
    EXPECT_EQ(Descendants(getpid()), std::vector<pid_t>{});
}

}  // namespace
