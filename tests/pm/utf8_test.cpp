// SPDX-License-Identifier: MIT
// utf8_test.cpp: the platform's one rule for where UTF-8 characters begin and end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os2.h"

namespace {

// Each byte string cut into its characters as the rule sees them: every byte in exactly one.
struct SplitCase {
    const char* pszName;
    std::string bytes;
    std::vector<ULONG> acb;  // the characters' lengths, in order
    std::vector<ULONG> acp;  // and their code points
    ULONG cbWhole;           // Utf8WholeLength of all of it
};

void PrintTo(const SplitCase& c, std::ostream* pos) { *pos << c.pszName; }

class Utf8Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Utf8Split, EveryByteInOneCharacter) {
    const SplitCase& c = GetParam();
    const char* pch = c.bytes.data();
    const ULONG cb = c.bytes.size();
    std::vector<ULONG> acb, acp;
    for (ULONG ib = 0; ib < cb;) {
        ULONG cp = 0;
        const ULONG cbChar = Utf8Decode(pch + ib, cb - ib, &cp);
        acb.push_back(cbChar);
        acp.push_back(cp);
        // Inside a character, both ways lead to its ends.
        for (ULONG k = 0; k < cbChar; k++) {
            EXPECT_EQ(Utf8CharStart(pch, cb, ib + k), ib) << "byte " << ib + k;
            EXPECT_EQ(Utf8NextCharStart(pch, cb, ib + k), k == 0 ? ib : ib + cbChar) << "byte " << ib + k;
        }
        ib += cbChar;
    }
    EXPECT_EQ(acb, c.acb);
    EXPECT_EQ(acp, c.acp);
    EXPECT_EQ(Utf8CharStart(pch, cb, cb), cb);
    EXPECT_EQ(Utf8NextCharStart(pch, cb, cb), cb);
    EXPECT_EQ(Utf8WholeLength(pch, cb), c.cbWhole);
}

constexpr ULONG R = UTF8_REPLACEMENT;

INSTANTIATE_TEST_SUITE_P(
    Utf8, Utf8Split,
    testing::Values(
        SplitCase{"Ascii", "ab", {1, 1}, {'a', 'b'}, 2},
        SplitCase{
            "EachLength", "\x41\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {1, 2, 3, 4}, {0x41, 0xE9, 0x20AC, 0x1F600}, 10},
        SplitCase{"CutTwoByte", "a\xC3", {1, 1}, {'a', R}, 1},
        SplitCase{"CutFourByteAfterThree", "\xF0\x9F\x98", {1, 1, 1}, {R, R, R}, 0},
        SplitCase{"StrayContinuation",
                  "\x80\x80"
                  "a",
                  {1, 1, 1},
                  {R, R, 'a'},
                  3},
        SplitCase{"FourContinuationsAtTheEnd", "\xE2\x80\x80\x80", {3, 1}, {0x2000, R}, 4},
        SplitCase{"OverlongTwoByte", "\xC0\xAF", {1, 1}, {R, R}, 2},
        SplitCase{"OverlongThreeByte", "\xE0\x80\xAF", {1, 1, 1}, {R, R, R}, 3},
        SplitCase{"Surrogate", "\xED\xA0\x80", {1, 1, 1}, {R, R, R}, 3},
        SplitCase{"LastCodePoint", "\xF4\x8F\xBF\xBF", {4}, {0x10FFFF}, 4},
        SplitCase{"AboveLastCodePoint", "\xF4\x90\x80\x80", {1, 1, 1, 1}, {R, R, R, R}, 4},
        SplitCase{"NoLeadAbove0xF4", "\xF5\x80", {1, 1}, {R, R}, 2},
        SplitCase{"LeadCutByAnAsciiByte",
                  "\xE2\x82"
                  "a",
                  {1, 1, 1},
                  {R, R, 'a'},
                  3},
        // A cut that the second byte already rules out can never become a character.
        SplitCase{"CutAfterAnImpossibleSecondByte", "\xE0\x80", {1, 1}, {R, R}, 2}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.pszName); });

// The cut flag tells a start that more bytes may complete from bytes that never will.
TEST(Utf8, DecodeSaysWhenTheEndCutsACharacter) {
    struct {
        const char* pch;
        ULONG cb;
        BOOL fCut;
    } const aCases[] = {{"\xC3", 1, TRUE},      {"\xF0\x9F\x98", 3, TRUE}, {"\xE0\x80", 2, FALSE},
                        {"\xC3\xA9", 2, FALSE}, {"\x80", 1, FALSE},        {"\xF4\x90", 2, FALSE}};
    for (const auto& c : aCases) {
        ULONG cp;
        BOOL fCut = FALSE;
        Utf8Decode(c.pch, c.cb, &cp, &fCut);
        EXPECT_EQ(fCut, c.fCut) << testing::PrintToString(std::string(c.pch, c.cb));
    }
}

}  // namespace
