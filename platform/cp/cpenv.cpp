// SPDX-License-Identifier: MIT
// cpenv.cpp: the console's own environment variables, and the user's environment a started
// program gets instead.
#include "cpenv.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cpproc.h"

extern char** environ;

namespace {

struct OwnVariable {
    std::string strName;
    bool fUserSet;
    std::string strUserValue;
};

// Never destroyed: a thread may still start a program while the process exits.
std::vector<OwnVariable>& gOwn = *new std::vector<OwnVariable>;

const OwnVariable* FindOwn(const char* pszEntry) {
    for (const OwnVariable& v : gOwn)
        if (strncmp(pszEntry, v.strName.c_str(), v.strName.size()) == 0 && pszEntry[v.strName.size()] == '=') return &v;
    return nullptr;
}

}  // namespace

void CpSetOwnEnvironment(const char* pszName, const char* pszValue) {
    bool fKnown = false;
    for (const OwnVariable& v : gOwn) fKnown |= v.strName == pszName;
    if (!fKnown) {
        const char* pszUser = getenv(pszName);
        gOwn.push_back(OwnVariable{pszName, pszUser != nullptr, pszUser ? pszUser : ""});
    }
    setenv(pszName, pszValue, 1);
}

char* const* UserEnvironment(std::vector<std::string>& astrKeep, std::vector<char*>& apsz) {
    if (gOwn.empty()) return environ;
    astrKeep.clear();
    for (char** ppsz = environ; *ppsz; ++ppsz)
        if (!FindOwn(*ppsz)) astrKeep.emplace_back(*ppsz);
    for (const OwnVariable& v : gOwn)
        if (v.fUserSet) astrKeep.push_back(v.strName + "=" + v.strUserValue);
    apsz.clear();
    for (std::string& str : astrKeep) apsz.push_back(str.data());
    apsz.push_back(nullptr);
    return apsz.data();
}
