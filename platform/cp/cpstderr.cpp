// SPDX-License-Identifier: MIT
// cpstderr.cpp: keeps the standard error the process was started with.
#include "cpstderr.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <new>
#include <system_error>

#include "pmending.h"

namespace {

// Taken while the process is loaded: before main, so before any descriptor is redirected.
// Above 2, so the duplicate never becomes one of the standard descriptors itself.
const int fdSaved = fcntl(2, F_DUPFD_CLOEXEC, 3);

// The thread that is ending the program, once one is: 0 before.
std::atomic<pid_t> tidEnding{0};

// What a fatal C++ error was, in words: nothing here may need memory.
const char* WhatWentWrong() {
    std::exception_ptr pe = std::current_exception();
    if (!pe) return "a fatal error";
    try {
        std::rethrow_exception(pe);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::system_error& e) {
        // std::thread reports a thread it could not make so.
        return e.code() == std::errc::resource_unavailable_try_again ? "a thread could not be made" : e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "a fatal error";
}

// A fatal C++ error (out of memory, a thread that cannot be made) ends the program as a way
// out from outside does, with a message and a status of its own instead of an abort and its
// core file.
[[noreturn]] void TerminateCleanly() { CpEndFatally(WhatWentWrong()); }

const std::terminate_handler pfnTerminateBefore = std::set_terminate(TerminateCleanly);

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

[[noreturn]] void CpEndFatally(const char* pszWhat) {
    const pid_t tid = gettid();
    pid_t tidNone = 0;
    if (!tidEnding.compare_exchange_strong(tidNone, tid)) {
        // The clean-up itself failed the same way on this thread: end without it. Another
        // thread waits for the first to end the program.
        if (tidNone == tid) _exit(CP_STATUS_FATAL);
        for (;;) pause();
    }
    PmEndingFromOutside();
    char sz[256];
    int cch =
        snprintf(sz, sizeof sz, "%s: %s; the programs it started were ended\n", program_invocation_short_name, pszWhat);
    if (cch > 0)
        CpWriteOriginalStdErr(sz, static_cast<size_t>(cch) < sizeof sz ? static_cast<size_t>(cch) : sizeof sz - 1);
    _exit(CP_STATUS_FATAL);
}
