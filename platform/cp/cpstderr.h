// SPDX-License-Identifier: MIT
// cpstderr.h: the standard error the process was started with. The console turns its own
// descriptors 1 and 2 into the interpreter's output pipe; what the platform itself has to say
// (toolkit messages, fatal errors) goes here instead, where the user who started it can read it.
// Internal to platform/.
#pragma once

#include <stddef.h>

// A close-on-exec duplicate of descriptor 2 taken before main runs, or -1 when there was none.
int CpOriginalStdErr(void);
// Writes all of pch[0..cb) to it, retrying on EINTR; nothing when there is none.
void CpWriteOriginalStdErr(const char* pch, size_t cb);

// What the program ends with when it cannot go on (memory or a thread that cannot be had).
#define CP_STATUS_FATAL 255
// Ends the program when it cannot go on: every started program's tree is killed, "NAME: WHAT;
// the programs it started were ended" goes here, and the status is CP_STATUS_FATAL, with no
// abort and no core file. The first thread to come ends it; any thread.
[[noreturn]] void CpEndFatally(const char* pszWhat);
