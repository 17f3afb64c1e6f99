// SPDX-License-Identifier: MIT
// thInterp.h: the interpreter link: the two pipes, the interpreter process, the output pump
// and the command writer that carries command lines to the interpreter.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "os2.h"

// The record handed to the pump thread; filled before the pump starts, only read after.
typedef struct _INTERPLINK {
    HEV hevReady;     // the pump posts it once its message queue exists
    HWND hwndOutput;  // the output view
    int fdOutput;     // read end of the output pipe
} INTERPLINK;

extern int fdsCmd[2];  // command pipe: [0] becomes standard input, [1] takes command lines
extern int fdsOut[2];  // output pipe: [1] becomes standard output and error, [0] feeds the pump
extern INTERPLINK InterpLink;
extern PID pidInterp;
extern TID tidPump;

// The pipe set-up the start-up runs just before CreateInterp: the console's own standard
// handles become the two pipes, which the interpreter then inherits. Results are ignored.
// The console's own output and error get an open file description of their own on the output
// pipe, made non-blocking: the pump that drains the pipe may be waiting for the window thread,
// so a write of the console's own must never wait for room there. What it writes while the
// pipe is full is dropped; the interpreter is given a blocking description of its own.
inline void SetUpPipes(void) {
    (void)!pipe(fdsCmd);
    dup2(fdsCmd[0], 0);
    (void)!pipe(fdsOut);
    char szOwn[32];
    snprintf(szOwn, sizeof szOwn, "/proc/self/fd/%d", fdsOut[1]);
    int fdOwn = open(szOwn, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    dup2(fdOwn >= 0 ? fdOwn : fdsOut[1], 1);
    dup2(fdOwn >= 0 ? fdOwn : fdsOut[1], 2);
}

// Starts the interpreter and the pump; TRUE when both run.
BOOL CreateInterp(HWND hwndOutput, int fdOutput);
// Kills the interpreter's process tree, the pump and the command writer; any number of times.
void DestroyInterp(void);
// The output pump thread; arg is &InterpLink.
void ThreadWriteOutErr(void* arg);
// Queues one command line (its bytes, LF included) for the interpreter on fd, the write end
// of the command pipe. Never blocks the caller; lines arrive whole and in order while the
// interpreter lives. FALSE when the line was refused, and so will never be written: the ring
// has no room for it (the interpreter is not reading), or the interpreter has ended. Once the
// end is noticed, and everything it wrote before is shown, the output view gets one line
// saying how it ended.
BOOL WriteInterpCommand(int fd, const char* pchLine, ULONG cbLine);
// How far the writer has come: a count that moves on with every line it has written (and
// wraps). Unchanged over a while, with lines waiting, the interpreter is not reading.
ULONG QueryCommandsWritten(void);

// The lines the writer has yet to write wait in a ring of CB_RING bytes, each line's bytes
// behind a RINGREC; a line takes sizeof(RINGREC) + its length.
#define CB_RING (1UL << 20)

typedef struct _RINGREC {
    int fd;  // where the line goes
    ULONG cbLine;
} RINGREC;
