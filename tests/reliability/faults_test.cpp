// SPDX-License-Identifier: MIT
// faults_test.cpp: the link under faults: an interpreter killed in a flood, one that exits and
// leaves children behind, and both pipes full at once; nothing is lost, nothing blocks, nothing stays.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "linkfixture.h"

namespace {

// The capacity of the pipe behind fd.
int PipeSize(int fd) { return fcntl(fd, F_GETPIPE_SZ); }

// TRUE when the pipe takes no more: every buffer slot in use.
bool PipeFull(int fdWrite) {
    struct pollfd pfd = {fdWrite, POLLOUT, 0};
    return poll(&pfd, 1, 0) == 0;
}

int BytesWaiting(int fd) {
    int cb = -1;
    return ioctl(fd, FIONREAD, &cb) == 0 ? cb : -1;
}

// The process's state letter from /proc, or 0 when it is gone.
char ProcessState(pid_t pid) {
    // Read with the C library: a process that ends between the open and the read is an
    // error there (ESRCH), which C++ streams would throw.
    std::string str;
    if (FILE* pf = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re")) {
        char ach[1024];
        size_t cb = fread(ach, 1, sizeof ach, pf);
        str.assign(ach, cb);
        fclose(pf);
    }
    size_t ib = str.rfind(')');
    return ib == std::string::npos || ib + 2 >= str.size() ? 0 : str[ib + 2];
}

class FaultTest : public LinkTest {
public:
    // Runs fnInside on the window thread, then holds it there until Release, so the pump's
    // sends wait and the output pipe fills up behind them. Returns once the thread is held;
    // a window thread that never gets there (fnInside blocked) fails the test.
    void HoldWindow(std::function<void()> fnInside = nullptr) {
        std::unique_lock<std::mutex> lock(mtxHold);
        fHeld = fReleased = false;
        thrHold = std::thread([this, fnInside] {
            OnWindow(
                [this, fnInside] {
                    if (fnInside) fnInside();
                    std::unique_lock<std::mutex> lock(mtxHold);
                    fHeld = true;
                    cvHold.notify_all();
                    cvHold.wait(lock, [this] { return fReleased; });
                },
                std::chrono::seconds(120));
        });
        if (!cvHold.wait_for(lock, std::chrono::seconds(60), [this] { return fHeld; })) {
            ADD_FAILURE() << "the window thread did not come through";
            std::abort();  // it holds our state: no way to go on
        }
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mtxHold);
            fReleased = true;
        }
        cvHold.notify_all();
        thrHold.join();
    }
    void TearDown() override {
        if (thrHold.joinable()) Release();
        LinkTest::TearDown();
    }

    std::mutex mtxHold;
    std::condition_variable cvHold;
    bool fHeld = false, fReleased = false;
    std::thread thrHold;
};

// The interpreter is killed in the middle of a flood, with its output pipe full and the pump in
// a send: every byte it wrote before arrives, in order; afterwards lines are refused at once,
// collect nowhere, and closing still ends everything.
TEST_F(FaultTest, KilledInFloodKeepsEveryByteWritten) {
    UseFake();
    view.fKeepInserts = false;
    int cThreads = CountThreads();
    ASSERT_TRUE(Start());
    pid_t pid = (pid_t)pidInterp;
    ASSERT_TRUE(Send("flood 1000000000"));
    ASSERT_TRUE(WaitView([](ViewRecord& v) { return v.text.size() > 200000; }));

    HoldWindow();
    // The pump now waits in a send; the interpreter fills the pipe, then waits in a write.
    ASSERT_TRUE(WaitUntil([&] {
        return BytesWaiting(fdsOut[0]) >= PipeSize(fdsOut[0]) - 4096 && ProcessState(pid) == 'S';
    })) << BytesWaiting(fdsOut[0]);
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    ASSERT_TRUE(WaitUntil([&] { return ProcessState(pid) == 'T'; }));
    size_t cbShown = Text().size();
    int cbInPipe = BytesWaiting(fdsOut[0]);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] { return ProcessState(pid) == 'Z' || ProcessState(pid) == 0; }));
    Release();

    // All that was in the pipe, and the one chunk the pump held in its send.
    ASSERT_TRUE(WaitUntil([&] { return BytesWaiting(fdsOut[0]) == 0 && Text().size() >= cbShown + cbInPipe; }))
        << Text().size() << " of at least " << cbShown + cbInPipe;
    // Then, after all of it, the line that says how the interpreter ended, on a line of its own.
    const std::string strEnded = "tclsh ended (killed by signal 9)\n";
    auto fnEndShown = [&] {
        std::string str = Text();
        return str.size() > strEnded.size() &&
               str.compare(str.size() - strEnded.size(), strEnded.size(), strEnded) == 0;
    };
    ASSERT_TRUE(WaitUntil(fnEndShown)) << Text().substr(Text().size() > 200 ? Text().size() - 200 : 0);
    ASSERT_TRUE(OnWindow([] {}));  // sends already made are all carried out
    std::string strText = Text();
    EXPECT_EQ(strText.find("tclsh ended"), strText.size() - strEnded.size()) << "more than one end line";
    strText.resize(strText.size() - strEnded.size());
    ASSERT_FALSE(strText.empty());
    ASSERT_EQ(strText.back(), '\n');
    if (FakeFlood(strText.size() - 1).back() != '\n') strText.pop_back();  // the break before the end line
    EXPECT_LE(strText.size(), cbShown + cbInPipe + 999);
    EXPECT_TRUE(strText == FakeFlood(strText.size())) << "the flood arrived broken or out of order";

    // The end is noticed; lines then go nowhere, however many, and the window thread never waits.
    ASSERT_TRUE(WaitUntil([&] { return ProcessGone(pid); })) << "not reaped";
    std::string strLine = "say " + std::string(200, 'y') + "\n";
    int cTaken = -1;
    ASSERT_TRUE(OnWindow(
        [&] {
            cTaken = 0;
            for (int i = 0; i < 20000; i++)
                cTaken += WriteInterpCommand(fdsCmd[1], strLine.data(), (ULONG)strLine.size()) ? 1 : 0;
        },
        std::chrono::seconds(10)))
        << "the window thread blocked";
    EXPECT_EQ(cTaken, 0);
    EXPECT_EQ(BytesWaiting(fdsCmd[0]), 0);
    ASSERT_TRUE(OnWindow([] { DestroyInterp(); }, std::chrono::seconds(10)));
    EXPECT_EQ(CountThreads(), cThreads);
    EXPECT_TRUE(ChildrenOfSelf().empty());
}

struct LeftCase {
    const char* pszName;
    bool fReal;
    std::vector<std::string> astrStarted;  // each command prints a line ending in a pid it started
    std::string strExit;
};

void PrintTo(const LeftCase& c, std::ostream* pos) { *pos << c.pszName; }

class LeftBehindTest : public FaultTest, public ::testing::WithParamInterface<LeftCase> {};

bool Running(pid_t pid) {
    char ch = ProcessState(pid);
    return ch != 0 && ch != 'Z';
}

// The interpreter exits by itself while what it started still runs. With no terminal to hang
// up, everything it started lives on, in its session or not, until the close, which kills it
// and leaves no zombie.
TEST_P(LeftBehindTest, CloseKillsWhatOutlivedTheInterpreter) {
    const LeftCase& c = GetParam();
    if (c.fReal)
        UseReal();
    else
        UseFake();
    ASSERT_TRUE(Start());
    pid_t pidRoot = (pid_t)pidInterp;
    for (const std::string& strCommand : c.astrStarted) ASSERT_TRUE(Send(strCommand));
    ASSERT_TRUE(WaitView([&](ViewRecord& v) {
        return (size_t)std::count(v.text.begin(), v.text.end(), '\n') >= c.astrStarted.size();
    })) << Text();
    std::vector<pid_t> apid;
    std::istringstream ss(Text());
    std::string strLine;
    while (std::getline(ss, strLine)) apid.push_back((pid_t)std::stol(strLine.substr(strLine.rfind(' ') + 1)));
    ASSERT_EQ(apid.size(), c.astrStarted.size()) << Text();
    for (pid_t pid : apid) ASSERT_TRUE(Running(pid)) << pid;

    ASSERT_TRUE(Send(c.strExit));
    ASSERT_TRUE(WaitUntil([&] { return ProcessGone(pidRoot); })) << "the interpreter did not end";
    for (size_t i = 0; i < apid.size(); i++) EXPECT_TRUE(Running(apid[i])) << "ended: " << c.astrStarted[i];

    ASSERT_TRUE(OnWindow([] { DestroyInterp(); }, std::chrono::seconds(20)));
    for (pid_t pid : apid) EXPECT_TRUE(ProcessGone(pid)) << "left running or a zombie: " << pid;
    EXPECT_TRUE(ChildrenOfSelf().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LeftBehindTest,
    ::testing::Values(LeftCase{"Fake", false, {"spawn bg", "spawn setsid", "spawn orphan"}, "exit 3"},
                      LeftCase{"Real",
                               true,
                               {"puts \"bg [exec sleep 120 &]\"", "puts \"setsid [exec setsid sleep 120 &]\"",
                                "puts \"nohup [exec nohup sleep 120 &]\"",
                                "puts \"orphan [exec sh -c {sleep 120 > /dev/null 2>&1 & echo $!}]\""},
                               "exit 3"}),
    [](const ::testing::TestParamInfo<LeftCase>& info) { return std::string(info.param.pszName); });

struct FullCase {
    const char* pszName;
    bool fReal;
    std::string strFlood;  // writes cbFlood bytes, reading nothing meanwhile
    size_t cbFlood;
    std::string strPrefix;  // a line "<prefix>N" makes the interpreter print "line-N"
};

void PrintTo(const FullCase& c, std::ostream* pos) { *pos << c.pszName; }

class BothFullTest : public FaultTest, public ::testing::WithParamInterface<FullCase> {};

// Both pipes full at once: the interpreter writes 10 MB and reads nothing meanwhile, the window
// thread is busy so the output pipe fills, and the user sends a burst of lines bigger than the
// command pipe. No one waits for ever, and every line arrives, in order, after the flood.
TEST_P(BothFullTest, NoDeadlockAndEveryLineInOrder) {
    const FullCase& c = GetParam();
    if (c.fReal)
        UseReal();
    else
        UseFake();
    view.fKeepInserts = false;
    ASSERT_TRUE(Start());
    BOOL fFloodTaken = FALSE;
    HoldWindow([&] {
        std::string str = c.strFlood + "\n";
        fFloodTaken = WriteInterpCommand(fdsCmd[1], str.data(), (ULONG)str.size());
    });
    ASSERT_TRUE(fFloodTaken);
    ASSERT_TRUE(WaitUntil([&] { return BytesWaiting(fdsOut[0]) >= PipeSize(fdsOut[0]) - 4096; }))
        << BytesWaiting(fdsOut[0]);
    Release();
    // The burst, from the window thread; it returns at once while the pipes stay full.
    std::string strExpected;
    const int cLines = 12000;
    bool fAllTaken = true;
    HoldWindow([&] {
        for (int i = 0; i < cLines; i++) {
            std::string str = c.strPrefix + std::to_string(i) + "\n";
            fAllTaken &= WriteInterpCommand(fdsCmd[1], str.data(), (ULONG)str.size()) != FALSE;
            strExpected += "line-" + std::to_string(i) + "\n";
        }
    });
    EXPECT_TRUE(fAllTaken);
    EXPECT_TRUE(WaitUntil([&] { return PipeFull(fdsCmd[1]); }))
        << "the command pipe did not fill: " << BytesWaiting(fdsCmd[0]);
    // The pump took some output while the window was free a moment ago; the interpreter fills
    // the pipe again, however soon it gets to run.
    EXPECT_TRUE(WaitUntil([&] { return BytesWaiting(fdsOut[0]) >= PipeSize(fdsOut[0]) - 4096; }))
        << BytesWaiting(fdsOut[0]);
    Release();

    size_t cbAll = c.cbFlood + strExpected.size();
    ASSERT_TRUE(WaitView([&](ViewRecord& v) { return v.text.size() >= cbAll; }, std::chrono::seconds(120)))
        << Text().size() << " of " << cbAll;
    std::string strText = Text();
    EXPECT_EQ(strText.size(), cbAll);
    EXPECT_TRUE(strText.compare(c.cbFlood, std::string::npos, strExpected) == 0) << "lines lost or out of order";
    if (!c.fReal) {
        EXPECT_TRUE(strText.compare(0, c.cbFlood, FakeFlood(c.cbFlood)) == 0) << "the flood is broken";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, BothFullTest,
                         ::testing::Values(FullCase{"Fake", false, "flood 10000000", 10000000, "say line-"},
                                           FullCase{"Real", true,
                                                    "puts -nonewline [string repeat 0123456789 1000000]; flush stdout; "
                                                    "proc l n {puts line-$n}",
                                                    10000000, "l "}),
                         [](const ::testing::TestParamInfo<FullCase>& info) {
                             return std::string(info.param.pszName);
                         });

}  // namespace
