// SPDX-License-Identifier: MIT
// resource.cpp: resources compiled into the program, looked up by type and id.
#include "pmint.h"

const void* WinLoadResource(HMODULE hmod, ULONG type, ULONG id) {
    // The program's own module is the only one there is; it is absent from programs
    // (tests among them) that link no resource script.
    if (hmod != NULLHANDLE || &pmProgramModule == nullptr) return nullptr;
    const RESOURCEMODULE& mod = pmProgramModule;
    for (ULONG i = 0; i < mod.cResources; ++i) {
        const RESOURCEDEF& r = mod.pResources[i];
        if (r.type == type && r.id == id) return r.pData;
    }
    return nullptr;
}
