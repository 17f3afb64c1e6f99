// SPDX-License-Identifier: MIT
// cpstderr.cpp: keeps the standard error the process was started with.
#include "cpstderr.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <exception>

namespace __gnu_cxx {
void __verbose_terminate_handler();  // the C++ runtime's own: names the exception, then aborts
}

namespace {

// Taken while the process is loaded: before main, so before any descriptor is redirected.
// Above 2, so the duplicate never becomes one of the standard descriptors itself.
const int fdSaved = fcntl(2, F_DUPFD_CLOEXEC, 3);

// A fatal C++ error (out of memory, a thread that cannot be made) ends the program with the
// runtime's own message, and that goes where the user can read it: descriptor 2 may be the
// interpreter's pipe by then, full, or drained by a thread that can no longer run.
[[noreturn]] void TerminateOnOriginalStdErr() {
    if (fdSaved >= 0) dup2(fdSaved, 2);
    __gnu_cxx::__verbose_terminate_handler();
    abort();
}

const std::terminate_handler pfnTerminateBefore = std::set_terminate(TerminateOnOriginalStdErr);

}  // namespace

int CpOriginalStdErr(void) { return fdSaved; }

void CpWriteOriginalStdErr(const char* pch, size_t cb) {
    if (fdSaved < 0) return;
    while (cb > 0) {
        ssize_t cbWritten = write(fdSaved, pch, cb);
        if (cbWritten < 0) {
            if (errno == EINTR) continue;
            return;
        }
        pch += cbWritten;
        cb -= (size_t)cbWritten;
    }
}
