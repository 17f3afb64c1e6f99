// cpstderr.cpp: keeps the standard error the process was started with.
#include "cpstderr.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Taken while the process is loaded: before main, so before any descriptor is redirected.
// Above 2, so the duplicate never becomes one of the standard descriptors itself.
const int fdSaved = fcntl(2, F_DUPFD_CLOEXEC, 3);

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
