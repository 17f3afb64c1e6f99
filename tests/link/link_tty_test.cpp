// SPDX-License-Identifier: MIT
// link_tty_test.cpp: the real tclsh, and the programs it runs, against /dev/tty. Whatever they
// write there, read from it or make of its mode, they are told at once that there is no
// terminal, and the shell answers the next line.
#include <string>
#include <vector>

#include "linkfixture.h"

namespace {

struct TtyCase {
    const char* pszName;
    std::vector<std::string> astrLines;  // each line is sent, then `puts after-N`
};

void PrintTo(const TtyCase& c, std::ostream* pos) { *pos << c.pszName; }

class TtyTest : public LinkTest, public ::testing::WithParamInterface<TtyCase> {};

TEST_P(TtyTest, FailsAtOnceAndTheShellAnswers) {
    UseReal();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Send("puts ready"));
    ASSERT_TRUE(WaitText("ready\n")) << Text();
    size_t ibFrom = Text().size();
    const std::vector<std::string>& astr = GetParam().astrLines;
    for (size_t i = 0; i < astr.size(); i++) {
        std::string strAfter = "after-" + std::to_string(i) + "\n";
        ASSERT_TRUE(Send(astr[i]));
        ASSERT_TRUE(Send("puts " + strAfter.substr(0, strAfter.size() - 1)));
        ASSERT_TRUE(WaitText(strAfter, std::chrono::seconds(2))) << astr[i] << "\n" << Text();
        // What the line said, its error included, came before the answer: it names the terminal.
        std::string strText = Text();
        std::string strSaid = strText.substr(ibFrom, strText.find(strAfter, ibFrom) - ibFrom);
        EXPECT_NE(strSaid.find("/dev/tty"), std::string::npos) << astr[i] << " said: " << strSaid;
        ibFrom = strText.find(strAfter, ibFrom) + strAfter.size();
    }
    EXPECT_TRUE(OnWindow([] { DestroyInterp(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Link, TtyTest,
    ::testing::Values(
        TtyCase{"Write100KB", {"set f [open /dev/tty w]; puts $f [string repeat x 100000]; close $f; puts done"}},
        TtyCase{"ShellWritesTwice", {"exec sh -c {echo hi > /dev/tty}", "exec sh -c {echo hi > /dev/tty}"}},
        TtyCase{"ReadOneKey", {"exec bash -c {read -n1 x < /dev/tty}"}},
        TtyCase{"ReadAfterStty", {"exec stty sane < /dev/tty", "set f [open /dev/tty r]; gets $f; close $f"}}),
    [](const ::testing::TestParamInfo<TtyCase>& info) { return std::string(info.param.pszName); });

}  // namespace
