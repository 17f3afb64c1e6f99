// SPDX-License-Identifier: MIT
// quote_fuzz.cpp: fuzz target for the Source command's quoting: any file name, quoted as one
// Tcl word, reads back through Tcl's own parser as exactly that name, on one line.
//
// Built two ways: with libFuzzer (clang's -fsanitize=fuzzer) to search, and with quote_replay.cpp
// to replay the corpus in every build. The oracle is an embedded Tcl interpreter, which reads
// the command line as tclsh reads it from the command pipe: decoded with the channel's encoding
// (iso8859-1 in the C locale, utf-8 otherwise), parsed, and the path encoded back for the file
// system.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tcl.h>

#include <string>
#include <vector>

#include "vantrel.h"

namespace {

Tcl_Interp* interp;

[[noreturn]] void Fail(const char* pszWhat, const std::string& strName, const std::string& strWord) {
    fprintf(stderr, "quote_fuzz: %s\n  name:", pszWhat);
    for (unsigned char c : strName) fprintf(stderr, " %02x", c);
    fprintf(stderr, "\n  word: %s\n", strWord.c_str());
    abort();
}

// Bytes as the encoding turns them into Tcl's text and back; empty optional when they do not
// survive the trip (then no quoting could carry them on that channel either).
bool RoundTrips(Tcl_Encoding enc, const std::string& str) {
    Tcl_DString dsUtf, dsBack;
    Tcl_ExternalToUtfDString(enc, str.data(), (int)str.size(), &dsUtf);
    Tcl_UtfToExternalDString(enc, Tcl_DStringValue(&dsUtf), Tcl_DStringLength(&dsUtf), &dsBack);
    bool f = std::string(Tcl_DStringValue(&dsBack), Tcl_DStringLength(&dsBack)) == str;
    Tcl_DStringFree(&dsUtf);
    Tcl_DStringFree(&dsBack);
    return f;
}

// Reads "list WORD" as tclsh would read the command line "source WORD": one command of two
// words, the second made of text and backslash escapes only (no substitution can run), whose
// value, encoded back, is the name.
void CheckAsRead(Tcl_Encoding enc, const std::string& strName, const std::string& strWord) {
    std::string strLine = "list " + strWord;
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(enc, strLine.data(), (int)strLine.size(), &ds);
    const char* pszScript = Tcl_DStringValue(&ds);
    int cbScript = Tcl_DStringLength(&ds);

    Tcl_Parse parse;
    if (Tcl_ParseCommand(interp, pszScript, cbScript, 0, &parse) != TCL_OK) Fail("does not parse", strName, strWord);
    bool fOneCommand = parse.commandStart + parse.commandSize == pszScript + cbScript;
    int cWords = parse.numWords;
    bool fLiteral = true;
    // Token 0 is the word "list"; the second word's own tokens follow its TCL_TOKEN_*WORD token.
    if (parse.numTokens >= 2) {
        Tcl_Token* ptok = &parse.tokenPtr[1 + parse.tokenPtr[0].numComponents];
        if (ptok->type != TCL_TOKEN_WORD && ptok->type != TCL_TOKEN_SIMPLE_WORD) fLiteral = false;
        for (int i = 1; i <= ptok->numComponents; i++)
            if (ptok[i].type != TCL_TOKEN_TEXT && ptok[i].type != TCL_TOKEN_BS) fLiteral = false;
    }
    Tcl_FreeParse(&parse);
    if (!fOneCommand) Fail("more than one command", strName, strWord);
    if (cWords != 2) Fail("not exactly one word", strName, strWord);
    if (!fLiteral) Fail("the word substitutes or expands", strName, strWord);

    if (Tcl_EvalEx(interp, pszScript, cbScript, TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT) != TCL_OK)
        Fail("does not evaluate", strName, strWord);
    Tcl_DStringFree(&ds);
    Tcl_Obj** apobj;
    int cobj;
    if (Tcl_ListObjGetElements(interp, Tcl_GetObjResult(interp), &cobj, &apobj) != TCL_OK || cobj != 1)
        Fail("reads back as no single value", strName, strWord);
    int cbValue;
    const char* pszValue = Tcl_GetStringFromObj(apobj[0], &cbValue);
    Tcl_DString dsBack;
    Tcl_UtfToExternalDString(enc, pszValue, cbValue, &dsBack);
    bool fSame = std::string(Tcl_DStringValue(&dsBack), Tcl_DStringLength(&dsBack)) == strName;
    Tcl_DStringFree(&dsBack);
    if (!fSame) Fail("reads back as another name", strName, strWord);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pb, size_t cb) {
    if (interp == nullptr) {
        Tcl_FindExecutable(nullptr);
        interp = Tcl_CreateInterp();
        Tcl_MakeSafe(interp);  // belt and braces: nothing but the checks above runs anyway
    }
    // A path as the file dialog gives it: NUL-terminated, so no NUL inside, and bounded.
    std::string strName((const char*)pb, strnlen((const char*)pb, cb));
    if (strName.size() > CCHMAXPATH - 1) strName.resize(CCHMAXPATH - 1);

    std::vector<CHAR> achWord(CCH_QUOTEDWORD(strName.size()) + 1, '\x7e');
    ULONG cchWord = QuoteTclWord(strName.data(), (ULONG)strName.size(), achWord.data());
    std::string strWord(achWord.data(), strnlen(achWord.data(), achWord.size()));
    if (cchWord != strWord.size() || cchWord > CCH_QUOTEDWORD(strName.size()))
        Fail("length or room wrong", strName, strWord);
    if (strWord.find_first_of("\r\n") != std::string::npos) Fail("a line break in the command line", strName, strWord);

    static Tcl_Encoding encLatin1 = Tcl_GetEncoding(nullptr, "iso8859-1");
    static Tcl_Encoding encUtf8 = Tcl_GetEncoding(nullptr, "utf-8");
    if (encLatin1 == nullptr || encUtf8 == nullptr) Fail("no encodings", strName, strWord);
    CheckAsRead(encLatin1, strName, strWord);  // every byte is a character: always round trips
    if (RoundTrips(encUtf8, strName)) CheckAsRead(encUtf8, strName, strWord);
    return 0;
}
