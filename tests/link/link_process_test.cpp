// SPDX-License-Identifier: MIT
// link_process_test.cpp: the interpreter's life and the command writer: start, failure to start,
// an end of its own, a busy interpreter, a full ring, and a stop that leaves nothing behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "linkfixture.h"

namespace {

enum Interp { kFake, kReal };

class ProcessTest : public LinkTest {
public:
    void UseInterp(Interp interp) {
        if (interp == kFake)
            UseFake();
        else
            UseReal();
    }
    // A zero-length line: TRUE while the writer takes lines, and it writes nothing.
    BOOL Probe() {
        BOOL f = FALSE;
        EXPECT_TRUE(OnWindow([&] { f = WriteInterpCommand(fdsCmd[1], "", 0); }));
        return f;
    }
    // The last word of each line of the view that starts with pszPrefix, as a pid.
    std::vector<pid_t> PidsAfter(const char* pszPrefix) {
        std::vector<pid_t> apid;
        std::istringstream ss(Text());
        std::string strLine;
        while (std::getline(ss, strLine)) {
            if (strLine.rfind(pszPrefix, 0) != 0) continue;
            apid.push_back((pid_t)std::stol(strLine.substr(strLine.rfind(' ') + 1)));
        }
        return apid;
    }
};

// No tclsh on PATH: FALSE, and nothing is left running, nor taking lines.
TEST_F(ProcessTest, NoInterpreterOnPath) {
    UseNone();
    PVOID pfnwpView = WinQueryWindowPtr(hwndView, QWP_PFNWP);
    ASSERT_NE(pfnwpView, nullptr);
    int cThreads = CountThreads();
    EXPECT_FALSE(Start());
    EXPECT_EQ(CountThreads(), cThreads);
    EXPECT_TRUE(ChildrenOfSelf().empty());
    EXPECT_FALSE(Probe());
    // The view keeps its own procedure.
    EXPECT_EQ(WinQueryWindowPtr(hwndView, QWP_PFNWP), pfnwpView);
    std::string str = "x\n";
    BOOL f = TRUE;
    ASSERT_TRUE(OnWindow([&] { f = WriteInterpCommand(fdsCmd[1], str.data(), (ULONG)str.size()); }));
    EXPECT_FALSE(f);
    OnWindow([] { DestroyInterp(); });
}

struct TreeCase {
    const char* pszName;
    Interp interp;
    std::vector<std::string> astrCommands;  // each prints a line "... PID"
};

void PrintTo(const TreeCase& c, std::ostream* pos) { *pos << c.pszName; }

class TreeTest : public ProcessTest, public ::testing::WithParamInterface<TreeCase> {};

// Closing kills the interpreter and all it started, in the background, in a session of its
// own or orphaned; no zombie stays, no thread of the link stays, a second close does nothing.
TEST_P(TreeTest, DestroyLeavesNothing) {
    const TreeCase& c = GetParam();
    UseInterp(c.interp);
    ASSERT_TRUE(OnWindow([] { DestroyInterp(); }));  // before any CreateInterp: nothing to do
    PVOID pfnwpView = WinQueryWindowPtr(hwndView, QWP_PFNWP);
    int cThreads = CountThreads();
    ASSERT_TRUE(Start());
    for (const std::string& str : c.astrCommands) ASSERT_TRUE(Send(str));
    ASSERT_TRUE(WaitView([&](ViewRecord& v) {
        return (size_t)std::count(v.text.begin(), v.text.end(), '\n') >= c.astrCommands.size();
    })) << Text();
    std::vector<pid_t> apid = PidsAfter("");
    ASSERT_EQ(apid.size(), c.astrCommands.size()) << Text();
    for (pid_t pid : apid) ASSERT_FALSE(ProcessGone(pid)) << pid;
    EXPECT_EQ(CountThreads(), cThreads + 3);  // the pump, the command writer and the watch on the interpreter

    ASSERT_TRUE(OnWindow([] { DestroyInterp(); }));
    for (pid_t pid : apid) EXPECT_TRUE(ProcessGone(pid)) << "left running or a zombie: " << pid;
    EXPECT_TRUE(ChildrenOfSelf().empty());
    EXPECT_EQ(CountThreads(), cThreads);
    EXPECT_FALSE(Probe());
    EXPECT_EQ(WinQueryWindowPtr(hwndView, QWP_PFNWP), pfnwpView);  // the view has its own procedure back
    ASSERT_TRUE(OnWindow([] { DestroyInterp(); }));
    EXPECT_EQ(CountThreads(), cThreads);
}

INSTANTIATE_TEST_SUITE_P(
    Link, TreeTest,
    ::testing::Values(TreeCase{"Fake", kFake, {"pid", "spawn bg", "spawn setsid", "spawn orphan"}},
                      TreeCase{"Real",
                               kReal,
                               {"puts \"pid [pid]\"", "puts \"bg [exec sleep 120 &]\"",
                                "puts \"setsid [exec setsid sleep 120 &]\"",
                                "puts \"orphan [exec sh -c {sleep 120 > /dev/null 2>&1 & echo $!}]\""}}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.pszName); });

// Killing the pump while it is in the middle of a flood, in a read or in a send.
TEST_F(ProcessTest, DestroyDuringFlood) {
    UseFake();
    int cThreads = CountThreads();
    ASSERT_TRUE(Start());
    PID pid = pidInterp;
    ASSERT_TRUE(Send("flood 1000000000"));
    ASSERT_TRUE(WaitView([](ViewRecord& v) { return v.text.size() > 100000; }));
    ASSERT_TRUE(OnWindow([] { DestroyInterp(); }));
    EXPECT_TRUE(ProcessGone((pid_t)pid));
    EXPECT_EQ(CountThreads(), cThreads);
    size_t cb = Text().size();
    ASSERT_TRUE(OnWindow([] {}));  // the window thread goes on, and nothing more arrives
    EXPECT_EQ(Text().size(), cb);
}

struct ExitCase {
    const char* pszName;
    Interp interp;
    const char* pszExit;
};

void PrintTo(const ExitCase& c, std::ostream* pos) { *pos << c.pszName; }

class ExitTest : public ProcessTest, public ::testing::WithParamInterface<ExitCase> {};

// The interpreter ends by itself: it is reaped, and the lines sent afterwards neither block the
// window thread nor collect anywhere, far more of them than the pipe holds.
TEST_P(ExitTest, LinesAfterTheEndAreDiscarded) {
    UseInterp(GetParam().interp);
    ASSERT_TRUE(Start());
    pid_t pid = (pid_t)pidInterp;
    ASSERT_TRUE(Send(GetParam().pszExit));
    ASSERT_TRUE(WaitUntil([&] { return ProcessGone(pid) && !Probe(); })) << "the end was not noticed";
    std::string strLine = std::string(98, 'x') + "\n";
    int cTaken = -1;
    ASSERT_TRUE(OnWindow([&] {
        cTaken = 0;
        for (int i = 0; i < 20000; i++)
            cTaken += WriteInterpCommand(fdsCmd[1], strLine.data(), (ULONG)strLine.size()) ? 1 : 0;
    })) << "the window thread blocked";
    EXPECT_EQ(cTaken, 0);
    int cbPiled = -1;
    ASSERT_EQ(ioctl(fdsCmd[0], FIONREAD, &cbPiled), 0);
    EXPECT_EQ(cbPiled, 0);
}

INSTANTIATE_TEST_SUITE_P(Link, ExitTest,
                         ::testing::Values(ExitCase{"Fake", kFake, "exit 3"}, ExitCase{"Real", kReal, "exit"}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                             return std::string(info.param.pszName);
                         });

struct EndCase {
    const char* pszName;
    Interp interp;
    std::vector<std::string> aLines;  // sent in turn; empty: the test kills the interpreter
    std::string strShown;             // the whole text of the view in the end
};

void PrintTo(const EndCase& c, std::ostream* pos) { *pos << c.pszName; }

class EndTest : public ProcessTest, public ::testing::WithParamInterface<EndCase> {};

// The interpreter's end shows as one line, after everything it wrote and on a line of its own,
// also while something it started still holds the output pipe open (so no end of file comes).
TEST_P(EndTest, OneLineAfterAllItWrote) {
    const EndCase& c = GetParam();
    UseInterp(c.interp);
    ASSERT_TRUE(Start());
    pid_t pid = (pid_t)pidInterp;
    for (const std::string& strLine : c.aLines) ASSERT_TRUE(Send(strLine));
    if (c.aLines.empty()) {
        ASSERT_EQ(kill(pid, SIGKILL), 0);
    }
    ASSERT_TRUE(WaitText("tclsh ended")) << Text();
    ASSERT_TRUE(WaitUntil([&] { return ProcessGone(pid); }));
    // Anything more would have come by now: the interpreter is gone and its pipe empty.
    ASSERT_TRUE(WaitUntil([&] {
        int cb = -1;
        return ioctl(fdsOut[0], FIONREAD, &cb) == 0 && cb == 0;
    }));
    ASSERT_TRUE(OnWindow([] {}));
    std::string strText = Text();
    std::string strSpawned = "spawned bg ";
    if (strText.rfind(strSpawned, 0) == 0) strText.erase(strSpawned.size(), strText.find('\n') - strSpawned.size());
    EXPECT_TRUE(strText == c.strShown) << strText.substr(strText.size() > 300 ? strText.size() - 300 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Link, EndTest,
    ::testing::Values(
        EndCase{"FakeExit3", kFake, {"say last words", "exit 3"}, "last words\ntclsh ended (exit status 3)\n"},
        EndCase{"FakeWithinALine", kFake, {"hex 61 62", "exit 0"}, "ab\ntclsh ended (exit status 0)\n"},
        EndCase{"FakeAfterAFlood",
                kFake,
                {"flood 300000", "exit 5"},
                FakeFlood(300000) + "\ntclsh ended (exit status 5)\n"},
        EndCase{"FakeChildKeepsThePipe", kFake, {"spawn bg", "exit 4"}, "spawned bg \ntclsh ended (exit status 4)\n"},
        EndCase{"FakeKilled", kFake, {}, "tclsh ended (killed by signal 9)\n"},
        EndCase{"RealExit3", kReal, {"puts -nonewline x; flush stdout; exit 3"}, "x\ntclsh ended (exit status 3)\n"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.pszName); });

// Closing ends the interpreter too, but that end is the console's own: nothing is said.
TEST_F(ProcessTest, DestroyShowsNoEnd) {
    UseFake();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Send("say up"));
    ASSERT_TRUE(WaitText("up\n"));
    ASSERT_TRUE(OnWindow([] { DestroyInterp(); }));
    ASSERT_TRUE(OnWindow([] {}));
    EXPECT_EQ(Text(), "up\n");
}

// The real tclsh, held in an open of a FIFO until the test opens the other end.
class GateTest : public ProcessTest {
public:
    void CloseGate() {
        strFifo = TmpPath("gate");
        ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
        UseReal();
        ASSERT_TRUE(Start());
        ASSERT_TRUE(Send("gets [open " + strFifo + " r]"));
    }
    void OpenGate() {
        int fd = open(strFifo.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "\n", 1), 1);
        close(fd);
    }
    std::string strFifo;
};

// A busy interpreter while lines keep coming, more than the pipe holds: the window thread does
// not wait, and every line arrives in order once the interpreter reads again.
TEST_F(GateTest, BusyInterpreterGetsEveryLineInOrder) {
    CloseGate();
    std::string strExpected;
    bool fAllTaken = true;
    ASSERT_TRUE(OnWindow(
        [&] {
            for (int i = 0; i < 5000; i++) {
                std::string str = "puts line-" + std::to_string(i) + "\n";
                fAllTaken &= WriteInterpCommand(fdsCmd[1], str.data(), (ULONG)str.size()) != FALSE;
                strExpected += "line-" + std::to_string(i) + "\n";
            }
        },
        std::chrono::seconds(5)))
        << "the window thread blocked on the command pipe";
    EXPECT_TRUE(fAllTaken);
    EXPECT_TRUE(Text().empty());  // still held at the gate
    OpenGate();
    ASSERT_TRUE(WaitView([&](ViewRecord& v) { return v.text.size() >= strExpected.size(); })) << Text().size();
    EXPECT_TRUE(Text() == strExpected);
}

// Lines of every length, some far longer than the pipe's atomic size, until the ring is full:
// the full ring refuses a line, and every line taken arrives whole and in order. How much the
// writer moved into the pipe meanwhile only adds room, so the ring's worth is a lower bound on
// what was taken together with the refused line, however far the writer got.
TEST_F(GateTest, FullRingRefusesAndKeepsWhatItTook) {
    CloseGate();
    view.fKeepInserts = false;
    static const int acb[] = {20, 300, 5000, 12000, 70000};
    // Far more than the ring, the pipe and the interpreter's own buffer can hold together.
    const size_t cbOfferedAtMost = 16u << 20;
    std::string strExpected;
    size_t cbOffered = 0, cbTaken = 0, cbRefused = 0;
    int cTaken = 0;
    ASSERT_TRUE(OnWindow([&] {
        for (int i = 0; cbOffered < cbOfferedAtMost; i++) {
            std::string strWord = "w" + std::to_string(i) + "-";
            while (strWord.size() < (size_t)acb[i % 5]) strWord.push_back((char)('a' + strWord.size() % 26));
            std::string str = "puts " + strWord + "\n";
            cbOffered += str.size();
            if (!WriteInterpCommand(fdsCmd[1], str.data(), (ULONG)str.size())) {
                cbRefused = str.size();
                break;
            }
            strExpected += strWord + "\n";
            cbTaken += str.size();
            cTaken++;
        }
    })) << "the window thread blocked on the command pipe";
    ASSERT_NE(cbRefused, 0u) << "the ring never refused; it took " << cbTaken << " bytes";
    // A line is refused only when it does not fit: what was taken and the refused line, each
    // behind its record, exceed the ring.
    EXPECT_GT(cbTaken + cbRefused + (cTaken + 1) * sizeof(RINGREC), CB_RING) << cTaken << " lines taken";
    OpenGate();
    ASSERT_TRUE(WaitView([&](ViewRecord& v) { return v.text.size() >= strExpected.size(); }, std::chrono::seconds(60)))
        << Text().size() << " of " << strExpected.size();
    std::string strText = Text();
    EXPECT_EQ(strText.size(), strExpected.size());
    EXPECT_TRUE(strText == strExpected) << cTaken << " lines taken";
    EXPECT_TRUE(Send("puts after"));  // room again once the interpreter reads
    EXPECT_TRUE(WaitText("after\n"));
}

}  // namespace
