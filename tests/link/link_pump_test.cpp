// SPDX-License-Identifier: MIT
// link_pump_test.cpp: the output pump: what the interpreter writes reaches the view whole, in
// order, in chunks of at most 999 bytes, never cutting a character, and a read error is reported.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "linkfixture.h"

namespace {

std::string Interleaved(int c) {
    std::string str;
    for (int k = 0; k < c; k++) str += "out " + std::to_string(k) + "\nerr " + std::to_string(k) + "\n";
    return str;
}

std::string Hex(const std::string& str) {
    static const char achDigits[] = "0123456789abcdef";
    std::string strHex;
    for (unsigned char c : str) {
        strHex.push_back(achDigits[c >> 4]);
        strHex.push_back(achDigits[c & 15]);
    }
    return strHex;
}

std::string Unhex(const std::string& strHex) {
    std::string str;
    std::string strDigits;
    for (char c : strHex)
        if (isxdigit((unsigned char)c)) strDigits.push_back(c);
    for (size_t i = 0; i + 1 < strDigits.size(); i += 2)
        str.push_back((char)std::stoi(strDigits.substr(i, 2), nullptr, 16));
    return str;
}

enum Interp { kFake, kReal };

struct OutputCase {
    const char* pszName;
    Interp interp;
    std::string strCommand;
    std::string strExpected;
    ULONG cInsertsAtLeast;
};

void PrintTo(const OutputCase& c, std::ostream* pos) { *pos << c.pszName; }

class OutputTest : public LinkTest, public ::testing::WithParamInterface<OutputCase> {};

// Long output arrives in several appends and reads unbroken; standard output and standard
// error interleave in the order they were written.
TEST_P(OutputTest, ArrivesWholeAndInOrder) {
    const OutputCase& c = GetParam();
    if (c.interp == kFake)
        UseFake();
    else
        UseReal();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Send(c.strCommand));
    ASSERT_TRUE(WaitView([&](ViewRecord& v) { return v.text.size() >= c.strExpected.size(); }))
        << "the view holds " << Text().size() << " of " << c.strExpected.size() << " bytes";
    std::lock_guard<std::mutex> lock(view.mtx);
    EXPECT_EQ(view.text, c.strExpected);
    EXPECT_GE(view.cInserts, c.cInsertsAtLeast);
    EXPECT_LE(view.cbLargestInsert, 999u);
}

INSTANTIATE_TEST_SUITE_P(
    Pump, OutputTest,
    ::testing::Values(OutputCase{"FakeFlood", kFake, "flood 100000", FakeFlood(100000), 101},
                      OutputCase{"RealLongLine", kReal, "puts [string repeat abcdefghij 500]",
                                 [] {
                                     std::string s;
                                     for (int i = 0; i < 500; i++) s += "abcdefghij";
                                     return s + "\n";
                                 }(),
                                 6},
                      OutputCase{"FakeStdoutStderr", kFake, "mix 300", Interleaved(300), 1},
                      OutputCase{"RealStdoutStderr", kReal,
                                 "for {set k 0} {$k < 300} {incr k} {puts stdout \"out $k\"; puts stderr \"err $k\"}",
                                 Interleaved(300), 1}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.pszName); });

// What the console itself writes to its standard output and error shows in the view, in order.
TEST_F(LinkTest, ConsoleOwnOutputShows) {
    UseFake();
    ASSERT_TRUE(Start(-1, [] {
        (void)!write(1, "own stdout\n", 11);
        (void)!write(2, "own stderr\n", 11);
        printf("printf %d\n", 42);
        fflush(stdout);
    }));
    ASSERT_TRUE(WaitText("printf 42\n")) << Text();
    EXPECT_EQ(Text(), "own stdout\nown stderr\nprintf 42\n");
}

// The real tclsh floods 47 MB: everything arrives, in order.
TEST_F(LinkTest, RealFloodArrivesComplete) {
    UseReal();
    view.fKeepInserts = false;
    std::string strExpected;
    strExpected.reserve(47u << 20);
    for (int i = 0; i < 1000000; i++)
        strExpected += "line " + std::to_string(i) + ": the quick brown fox jumps over it\n";
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Send("for {set i 0} {$i < 1000000} {incr i} {puts \"line $i: the quick brown fox jumps over it\"}"));
    ASSERT_TRUE(WaitView([&](ViewRecord& v) { return v.text.size() >= strExpected.size(); }, std::chrono::seconds(120)))
        << "the view holds " << Text().size() << " of " << strExpected.size() << " bytes";
    std::lock_guard<std::mutex> lock(view.mtx);
    ASSERT_EQ(view.text.size(), strExpected.size());
    size_t ibDiff = std::mismatch(view.text.begin(), view.text.end(), strExpected.begin()).first - view.text.begin();
    EXPECT_EQ(ibDiff, strExpected.size()) << "first difference at byte " << ibDiff;
    EXPECT_LE(view.cbLargestInsert, 999u);
}

// Bytes as one write of the fake; what the view then holds, insert by insert. The pad of 'a's
// puts the interesting bytes at the end of the pump's first 999-byte read.
struct BytesCase {
    const char* pszName;
    int cPad;                              // 'a's written before the bytes, in the same write
    std::vector<std::string> astrWrites;   // hex, one `hex` command each; the pad goes before the first
    std::vector<std::string> astrInserts;  // hex; the pad goes before the first
};

void PrintTo(const BytesCase& c, std::ostream* pos) { *pos << c.pszName; }

class BytesTest : public LinkTest, public ::testing::WithParamInterface<BytesCase> {};

TEST_P(BytesTest, ViewHolds) {
    const BytesCase& c = GetParam();
    std::string strPad(c.cPad, 'a');
    std::vector<std::string> astrExpected;
    std::string strExpected;
    for (size_t i = 0; i < c.astrInserts.size(); i++) {
        astrExpected.push_back((i == 0 ? strPad : "") + Unhex(c.astrInserts[i]));
        strExpected += astrExpected.back();
    }
    UseFake();
    ASSERT_TRUE(Start());
    for (size_t i = 0; i < c.astrWrites.size(); i++)
        ASSERT_TRUE(Send("hex " + (i == 0 ? Hex(strPad) : "") + c.astrWrites[i]));
    ASSERT_TRUE(WaitView([&](ViewRecord& v) { return v.text.size() >= strExpected.size(); })) << Hex(Text());
    std::lock_guard<std::mutex> lock(view.mtx);
    EXPECT_EQ(Hex(view.text), Hex(strExpected));
    ASSERT_EQ(view.inserts.size(), astrExpected.size());
    for (size_t i = 0; i < astrExpected.size(); i++)
        EXPECT_EQ(Hex(view.inserts[i]), Hex(astrExpected[i])) << "insert " << i;
}

INSTANTIATE_TEST_SUITE_P(Pump, BytesTest,
                         ::testing::Values(
                             // A character cut by the 999-byte read goes in whole with the next chunk.
                             BytesCase{"TwoByteCutAfterLead", 998, {"c3a941"}, {"", "c3a941"}},
                             BytesCase{"ThreeByteCutAfterLead", 998, {"e282ac"}, {"", "e282ac"}},
                             BytesCase{"ThreeByteCutAfterSecond", 997, {"e282ac"}, {"", "e282ac"}},
                             BytesCase{"FourByteCutAfterLead", 998, {"f09f9880"}, {"", "f09f9880"}},
                             BytesCase{"FourByteCutAfterSecond", 997, {"f09f9880"}, {"", "f09f9880"}},
                             BytesCase{"FourByteCutAfterThird", 996, {"f09f9880"}, {"", "f09f9880"}},
                             BytesCase{"WholeAtTheEnd", 996, {"e282ac41"}, {"e282ac", "41"}},
                             // Bytes that can never complete a character are not held back.
                             BytesCase{"StrayContinuation", 998, {"8041"}, {"80", "41"}},
                             BytesCase{"ImpossibleByte", 998, {"ff41"}, {"ff", "41"}},
                             BytesCase{"OverlongLead", 998, {"c080"}, {"c0", "80"}},
                             BytesCase{"OverlongThreeByte", 997, {"e08041"}, {"e080", "41"}},
                             BytesCase{"Surrogate", 997, {"eda080"}, {"eda0", "80"}},
                             BytesCase{"AboveUnicode", 997, {"f4908080"}, {"f490", "8080"}},
                             BytesCase{"LeadThenAscii", 998, {"e241"}, {"", "e241"}},
                             BytesCase{"TruncatedThenNewLead", 996, {"e282e241"}, {"e282", "e241"}},
                             // NULs are dropped instead of cutting the chunk, also where they sit inside a character.
                             BytesCase{"NulsDropped", 0, {"610062000063000a"}, {"6162630a"}},
                             BytesCase{"NulBeforeCutCharacter", 997, {"00e282ac"}, {"", "e282ac"}},
                             BytesCase{"NulInsideCharacter", 0, {"e20082ac0a"}, {"e282ac0a"}},
                             BytesCase{"OnlyNulsAppendNothing", 0, {"000000", "41"}, {"41"}}),
                         [](const ::testing::TestParamInfo<BytesCase>& info) {
                             return std::string(info.param.pszName);
                         });

// Whole characters only: a strict check of one insert.
bool IsWholeUtf8(const std::string& str) {
    size_t i = 0;
    while (i < str.size()) {
        unsigned char b = (unsigned char)str[i];
        size_t cb = b < 0x80                 ? 1
                    : b >= 0xC2 && b <= 0xDF ? 2
                    : b >= 0xE0 && b <= 0xEF ? 3
                    : b >= 0xF0 && b <= 0xF4 ? 4
                                             : 0;
        if (cb == 0 || i + cb > str.size()) return false;
        for (size_t k = 1; k < cb; k++)
            if (((unsigned char)str[i + k] & 0xC0) != 0x80) return false;
        i += cb;
    }
    return true;
}

class RecordedTextTest : public LinkTest, public ::testing::WithParamInterface<int> {};

// Recorded text in many scripts, written in pieces of every size: the view holds it exactly,
// and no insert ever ends in the middle of a character.
TEST_P(RecordedTextTest, NoInsertCutsACharacter) {
    std::string strPath = std::string(LINK_FIXTURES_DIR) + "/utf8_mixed.txt";
    std::string strExpected = ReadFile(strPath);
    ASSERT_GT(strExpected.size(), 999u);
    ASSERT_TRUE(IsWholeUtf8(strExpected));
    UseFake();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Send("cat " + strPath + " " + std::to_string(GetParam())));
    ASSERT_TRUE(WaitView([&](ViewRecord& v) { return v.text.size() >= strExpected.size(); })) << Text().size();
    std::lock_guard<std::mutex> lock(view.mtx);
    EXPECT_TRUE(view.text == strExpected);
    for (size_t i = 0; i < view.inserts.size(); i++)
        EXPECT_TRUE(IsWholeUtf8(view.inserts[i])) << "insert " << i << ": " << Hex(view.inserts[i]);
    EXPECT_LE(view.cbLargestInsert, 999u);
}

INSTANTIATE_TEST_SUITE_P(Pump, RecordedTextTest, ::testing::Values(1, 2, 3, 5, 997, 1000, 4096),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "WritesOf" + std::to_string(info.param);
                         });

// The read error box, answered by the test.
struct BoxSeen {
    std::mutex mtx;
    std::condition_variable cv;
    int c = 0;
    HWND hwndParent = 0, hwndOwner = 0;
    std::string strText, strCaption;
    ULONG idWindow = 99, flStyle = 0;
} boxSeen;

ULONG AnswerBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow, ULONG flStyle) {
    {
        std::lock_guard<std::mutex> lock(boxSeen.mtx);
        boxSeen.c++;
        boxSeen.hwndParent = hwndParent;
        boxSeen.hwndOwner = hwndOwner;
        boxSeen.strText = pszText ? pszText : "";
        boxSeen.strCaption = pszCaption ? pszCaption : "";
        boxSeen.idWindow = idWindow;
        boxSeen.flStyle = flStyle;
    }
    boxSeen.cv.notify_all();
    return MBID_OK;
}

// A failed read shows one "Error!" box with the error's text; the pump then ends, and the
// console goes on taking lines for the interpreter.
TEST_F(LinkTest, ReadErrorShowsOneBoxAndLinesStillGo) {
    UseFake();
    // The null driver, with the test answering its boxes, for the length of the test (the
    // table outlives it: another thread may still be reading it as the test ends).
    static const PmDriver driverAnswering = [] {
        PmDriver d = pmNullDriver;
        d.messageBox = AnswerBox;
        return d;
    }();
    struct Answering {
        Answering() { PmUseDriver(&driverAnswering); }
        ~Answering() { PmUseDriver(&pmNullDriver); }
    } answering;
    int fdDir = open(strTmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // read() fails: EISDIR
    ASSERT_GE(fdDir, 0);
    int cThreadsBefore = CountThreads();
    ASSERT_TRUE(Start(fdDir));
    {
        std::unique_lock<std::mutex> lock(boxSeen.mtx);
        ASSERT_TRUE(boxSeen.cv.wait_for(lock, std::chrono::seconds(20), [] { return boxSeen.c > 0; }));
    }
    // The pump is gone once the box is answered; the command writer and the watch on the
    // interpreter stay.
    EXPECT_TRUE(WaitUntil([&] { return CountThreads() == cThreadsBefore + 2; })) << CountThreads();
    {
        std::lock_guard<std::mutex> lock(boxSeen.mtx);
        EXPECT_EQ(boxSeen.c, 1);
        EXPECT_EQ(boxSeen.hwndParent, HWND_DESKTOP);
        EXPECT_EQ(boxSeen.hwndOwner, HWND_DESKTOP);
        EXPECT_EQ(boxSeen.strText, strerror(EISDIR));
        EXPECT_EQ(boxSeen.strCaption, "Error!");
        EXPECT_EQ(boxSeen.idWindow, 0u);
        EXPECT_EQ(boxSeen.flStyle, (ULONG)(MB_OK | MB_ICONHAND));
    }
    EXPECT_TRUE(Send("say still here"));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(LogPath()) == "say still here\n"; })) << ReadFile(LogPath());
    close(fdDir);
}

// Each chunk is one send from the pump to the view, whole and at the end, even while the window
// thread makes echoes of its own between the pump's chunks: nothing else comes across.
TEST_F(LinkTest, OneSendPerChunk) {
    UseFake();
    const size_t cbFlood = 8u << 20;
    view.fKeepInserts = false;
    view.fLogMessages = true;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Send("flood " + std::to_string(cbFlood)));
    int cEchoes = 0;
    std::string strEchoes;
    for (;;) {
        bool fFloodIn;
        {
            std::lock_guard<std::mutex> lock(view.mtx);
            fFloodIn = view.text.size() >= cbFlood + strEchoes.size();
        }
        if (fFloodIn) break;
        std::string strEcho = "<echo " + std::to_string(cEchoes++) + ">\n";
        strEchoes += strEcho;
        ASSERT_TRUE(OnWindow([&] {
            LONG cb = LONGFROMMR(WinSendMsg(hwndView, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
            WinSendMsg(hwndView, MLM_SETSEL, MPFROMLONG(cb), MPFROMLONG(cb));
            WinSendMsg(hwndView, MLM_INSERT, MPFROMP(strEcho.c_str()), MPVOID);
        }));
    }
    ASSERT_TRUE(OnWindow([] {}));  // the last chunk's send has been answered
    std::lock_guard<std::mutex> lock(view.mtx);
    // Every message from another thread is one chunk, appended as it is: the chunks add up to
    // the flood, none larger than a read. The echoes' own messages did not come across.
    size_t cChunks = 0, cbChunks = 0, cEchoMsgs = 0;
    for (const ViewMsg& m : view.log) {
        if (!m.fAcross) {
            EXPECT_NE(m.msg, (ULONG)MLM_APPEND);
            cEchoMsgs++;
            continue;
        }
        ASSERT_EQ(m.msg, (ULONG)MLM_APPEND) << "a chunk took more than one send";
        EXPECT_EQ(m.mp2, 0);
        EXPECT_LE(m.mp1, 999);
        cChunks++;
        cbChunks += (size_t)m.mp1;
    }
    EXPECT_EQ(cbChunks, cbFlood);
    EXPECT_GE(cChunks, cbFlood / 999);
    EXPECT_EQ(cEchoMsgs, 3u * cEchoes);
    // Without the echoes the flood reads unbroken, and each echo is whole and in its order.
    std::string strFlood;
    std::string strSeen;
    size_t ib = 0;
    while (ib < view.text.size()) {
        size_t ibEcho = view.text.find("<echo ", ib);
        if (ibEcho == std::string::npos) ibEcho = view.text.size();
        strFlood.append(view.text, ib, ibEcho - ib);
        if (ibEcho == view.text.size()) break;
        size_t ibEnd = view.text.find(">\n", ibEcho);
        ASSERT_NE(ibEnd, std::string::npos);
        strSeen.append(view.text, ibEcho, ibEnd + 2 - ibEcho);
        ib = ibEnd + 2;
    }
    EXPECT_TRUE(strFlood == FakeFlood(cbFlood)) << "the flood is broken";
    EXPECT_EQ(strSeen, strEchoes);
    EXPECT_GT(cEchoes, 1);
}

}  // namespace
