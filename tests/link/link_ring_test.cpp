// SPDX-License-Identifier: MIT
// link_ring_test.cpp: the command writer's ring at its exact edges. Lines go to a pipe that is
// full and that nobody reads, so the writer cannot take anything out: the ring then holds
// exactly what was queued, and what it takes or refuses depends on its free bytes alone.
// Afterwards the pipe is read, and every line taken must come out whole and in order.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include "linkfixture.h"

namespace {

// One line offered to the ring, and whether it must be taken.
struct Offer {
    ULONG cb;
    bool fTaken;
};

struct RingCase {
    const char* pszName;
    ULONG cbFree;  // the free bytes left by a first line, before the offers
    std::vector<Offer> aOffers;
};

void PrintTo(const RingCase& c, std::ostream* pos) { *pos << c.pszName; }

constexpr ULONG kcbRec = sizeof(RINGREC);

class RingTest : public LinkTest, public ::testing::WithParamInterface<RingCase> {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        UseFake();
        ASSERT_TRUE(Start());
        ASSERT_EQ(pipe2(afdStuck, O_CLOEXEC | O_NONBLOCK), 0);
        Stop();
    }
    void TearDown() override {
        LinkTest::TearDown();  // the writer goes before the pipe does
        if (afdStuck[0] >= 0) close(afdStuck[0]);
        if (afdStuck[1] >= 0) close(afdStuck[1]);
    }

    // Fills the pipe to the last byte, so the writer finds no room at all.
    void Stop() {
        static const char achFill[4096] = {};
        cbFill = 0;
        for (ULONG cb = sizeof achFill; cb > 0; cb /= 2) {
            ssize_t n;
            while ((n = write(afdStuck[1], achFill, cb)) > 0) cbFill += (size_t)n;
        }
    }

    // A line whose bytes say which line it is, so a record read from the wrong place shows.
    std::string Line(ULONG cb) {
        std::string str(cb, '\0');
        for (ULONG i = 0; i < cb; i++) str[i] = (char)('A' + (cLines * 7 + i) % 53);
        cLines++;
        return str;
    }

    BOOL Offer(ULONG cb) {
        std::string str = Line(cb);
        BOOL f = WriteInterpCommand(afdStuck[1], str.data(), cb);
        if (f) strTaken += str;
        return f;
    }

    // Reads the pipe until the fill and every line taken have come out; they must match.
    void Drain() {
        std::string strGot;
        size_t cbWant = cbFill + strTaken.size();
        char ach[65536];
        ASSERT_TRUE(WaitUntil([&] {
            ssize_t n;
            while ((n = read(afdStuck[0], ach, sizeof ach)) > 0) strGot.append(ach, (size_t)n);
            return strGot.size() >= cbWant;
        })) << strGot.size()
            << " of " << cbWant << " bytes came out";
        EXPECT_EQ(strGot.size(), cbWant);
        EXPECT_TRUE(strGot.compare(cbFill, std::string::npos, strTaken) == 0)
            << "a line came out broken or out of order";
        strTaken.clear();
    }

    // With the ring empty (the writer may still be finishing the last line, so a refusal just
    // means: not yet), queues one line that leaves cbFree bytes free.
    void Leave(ULONG cbFree) {
        ULONG cb = CB_RING - kcbRec - cbFree;
        std::string str = Line(cb);
        ASSERT_TRUE(WaitUntil([&] { return WriteInterpCommand(afdStuck[1], str.data(), cb) != FALSE; }));
        strTaken += str;
    }

    void RunCase(const RingCase& c) {
        Leave(c.cbFree);
        for (size_t i = 0; i < c.aOffers.size(); i++)
            EXPECT_EQ(Offer(c.aOffers[i].cb) != FALSE, c.aOffers[i].fTaken)
                << "offer " << i << " of " << c.aOffers[i].cb << " bytes";
        // Lines far too long are refused too, however their length would add up.
        std::string str = "x";
        for (ULONG cb : {ULONG_MAX, ULONG_MAX - kcbRec + 1, (ULONG)CB_RING})
            EXPECT_FALSE(WriteInterpCommand(afdStuck[1], str.data(), cb)) << cb;
    }

    int afdStuck[2] = {-1, -1};
    size_t cbFill = 0;
    std::string strTaken;
    int cLines = 0;
};

// Each case runs twice: from the ring's start, and with the first record cut by the ring's end.
TEST_P(RingTest, TakesWhatFitsAndNoMore) {
    RunCase(GetParam());
    Drain();
    // Ring empty again: move its start to 5 bytes before the end, then the same once more.
    Stop();
    Leave(kcbRec + 5);
    Drain();
    Stop();
    RunCase(GetParam());
    Drain();
    // And the ring still works for a plain line afterwards.
    Stop();
    EXPECT_TRUE(WaitUntil([&] { return Offer(100) != FALSE; }));
    Drain();
}

INSTANTIATE_TEST_SUITE_P(
    Link, RingTest,
    ::testing::Values(RingCase{"Free0", 0, {{0, false}, {1, false}}}, RingCase{"Free1", 1, {{0, false}, {1, false}}},
                      RingCase{"FreeRecordLess1", kcbRec - 1, {{0, false}, {kcbRec - 1, false}}},
                      RingCase{"FreeRecord", kcbRec, {{1, false}, {0, true}, {0, false}}},
                      RingCase{"FreeOneLine", kcbRec + 10, {{11, false}, {10, true}, {0, false}}},
                      RingCase{
                          "FreeTwoLines", 2 * kcbRec + 3, {{kcbRec + 4, false}, {1, true}, {2, true}, {0, false}}}),
    [](const ::testing::TestParamInfo<RingCase>& info) { return std::string(info.param.pszName); });

}  // namespace
