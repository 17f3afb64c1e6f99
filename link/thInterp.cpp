// SPDX-License-Identifier: MIT
// thInterp.cpp: the interpreter link: starts and stops the interpreter, pumps its output into
// the output view, and carries command lines to it without ever blocking the window thread.

#include "thInterp.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <sys/uio.h>

int fdsCmd[2];
int fdsOut[2];
INTERPLINK InterpLink;
PID pidInterp;
TID tidPump;

// ---------------------------------------------------------------- cutting the output into chunks

// Removes the NUL bytes from pch[0..cb) and gives the length left. The view takes
// NUL-terminated text, so a NUL would cut the rest of the chunk away.
static ULONG DropNuls(char* pch, ULONG cb) {
    char* pchNul = (char*)memchr(pch, '\0', cb);
    if (pchNul == nullptr) return cb;
    ULONG ibTo = (ULONG)(pchNul - pch);
    for (ULONG ib = ibTo + 1; ib < cb; ib++)
        if (pch[ib] != '\0') pch[ibTo++] = pch[ib];
    return ibTo;
}

// ---------------------------------------------------------------- the interpreter's end

// A watching thread hears of the end from the platform (DosWaitChild, which reaps the
// interpreter); the pump shows it, once it has read everything the interpreter wrote. The
// interpreter's writes are all in the pipe before it ends, so the first read that empties the
// pipe after the pump learnt of the end has them all. End of file cannot tell: the console's
// own standard output and error keep the pipe open.
static pthread_mutex_t mtxEnd = PTHREAD_MUTEX_INITIALIZER;
static int fdsEnded[2] = {-1, -1};  // self-pipe: a byte once the interpreter has ended
static CHAR szEnded[64];            // the line to show then, under mtxEnd
static BOOL fQuietEnd;              // under mtxEnd: DestroyInterp ends it, nothing is to be said

// The interpreter has ended as rescEnded says (fKnown FALSE: it was reaped elsewhere).
static void TellEnded(BOOL fKnown, const RESULTCODES* prescEnded) {
    pthread_mutex_lock(&mtxEnd);
    BOOL fTell = !fQuietEnd;
    if (!fKnown)
        snprintf(szEnded, sizeof szEnded, "tclsh ended\n");
    else if (prescEnded->codeTerminate == TC_EXIT)
        snprintf(szEnded, sizeof szEnded, "tclsh ended (exit status %lu)\n", prescEnded->codeResult);
    else
        snprintf(szEnded, sizeof szEnded, "tclsh ended (killed by signal %lu)\n", prescEnded->codeResult);
    pthread_mutex_unlock(&mtxEnd);
    if (fTell) (void)!write(fdsEnded[1], "e", 1);
}

// ---------------------------------------------------------------- the output pump

// Sends pch[0..cb) to the view as one append, the pump's one send per chunk; pch[cb] must be
// writable (it takes the NUL). One message is one step on the window thread, so no echo can
// land inside a chunk, and the view keeps whatever the user selected meanwhile.
static void SendChunk(INTERPLINK* pil, char* pch, ULONG cb) {
    if (cb == 0) return;
    pch[cb] = '\0';
    WinSendMsg(pil->hwndOutput, MLM_APPEND, MPFROMP(pch), MPFROMLONG(0));
}

static void SendEnded(INTERPLINK* pil) {
    CHAR sz[sizeof szEnded];
    pthread_mutex_lock(&mtxEnd);
    memcpy(sz, szEnded, sizeof sz);
    BOOL fTell = !fQuietEnd;
    pthread_mutex_unlock(&mtxEnd);
    // A line of its own, even after output that stopped inside a line.
    if (fTell) WinSendMsg(pil->hwndOutput, MLM_APPEND, MPFROMP(sz), MPFROMLONG(MLAPP_OWNLINE));
}

// After a read that emptied the pipe, the pump lets the interpreter write on a moment before it
// reads again. Waiting in read on an empty pipe would make every write of a flooding interpreter
// (one per line) wake this thread, which costs the interpreter more than printing the line;
// meanwhile the output gathers into full chunks, so the view also gets fewer, larger appends.
// The pause is far below a frame of the view, and the 1 MiB pipe holds some 40 ms of a flood.
#define NS_PAUSEAFTERDRAIN 200000L

static void PauseAfterDrain(void) {
    struct timespec ts = {0, NS_PAUSEAFTERDRAIN};
    nanosleep(&ts, nullptr);  // a cancellation point, as the read is
}

void ThreadWriteOutErr(void* arg) {
    INTERPLINK* pil = (INTERPLINK*)arg;
    char achBuf[1000];
    ULONG cbCarry = 0;  // the start of a character cut off by the last read, at achBuf[0]
    int iErr = 0;
    BOOL fEndKnown = FALSE;  // the interpreter had ended before the next read
    BOOL fEndShown = FALSE;
    BOOL fEof = FALSE;  // nobody can write to the pipe any more

    HAB habPump = WinInitialize(0);
    WinCreateMsgQueue(habPump, 0);
    // The read end is the pump's alone. Not blocking, the pump waits in poll instead, where it
    // also hears of the interpreter's end while nothing comes.
    int fl = fcntl(pil->fdOutput, F_GETFL);
    if (fl >= 0 && !(fl & O_NONBLOCK)) fcntl(pil->fdOutput, F_SETFL, fl | O_NONBLOCK);
    DosPostEventSem(pil->hevReady);

    for (;;) {
        // Together with what is carried, one read never brings more than 999 bytes.
        ULONG cbAsk = 999 - cbCarry;
        ssize_t cbRead = fEof ? 0 : read(pil->fdOutput, achBuf + cbCarry, cbAsk);
        if (cbRead < 0) {
            iErr = errno;
            if (iErr == EINTR) continue;  // a signal is no failure of the pipe
            if (iErr != EAGAIN) break;
        }
        if (cbRead > 0) {
            ULONG cbText = DropNuls(achBuf, cbCarry + (ULONG)cbRead);
            // A character cut off at the end waits for the rest, which the next read may bring.
            ULONG cbWhole = Utf8WholeLength(achBuf, cbText);
            char achTail[4];
            cbCarry = cbText - cbWhole;
            memcpy(achTail, achBuf + cbWhole, cbCarry);
            SendChunk(pil, achBuf, cbWhole);
            memcpy(achBuf, achTail, cbCarry);
            if ((ULONG)cbRead == cbAsk) continue;  // a full read: there is likely more
        }

        // This read emptied the pipe.
        if (cbRead == 0) fEof = TRUE;
        if (fEof || (fEndKnown && !fEndShown)) {
            // Nothing can complete a carried character any more.
            SendChunk(pil, achBuf, cbCarry);
            cbCarry = 0;
        }
        if (fEndKnown && !fEndShown) {
            SendEnded(pil);
            fEndShown = TRUE;
        }
        if (cbRead > 0) {
            PauseAfterDrain();
            continue;
        }
        // Nothing there (or nobody left to write): wait for output, or to hear of the end.
        struct pollfd apfd[2] = {{fEof ? -1 : pil->fdOutput, POLLIN, 0}, {fEndKnown ? -1 : fdsEnded[0], POLLIN, 0}};
        if (poll(apfd, 2, -1) > 0 && (apfd[1].revents & POLLIN)) {
            char ch;
            (void)!read(fdsEnded[0], &ch, 1);
            fEndKnown = TRUE;
        }
    }

    SendChunk(pil, achBuf, cbCarry);  // what was held back is not lost with the pipe
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, strerror(iErr), "Error!", 0, MB_OK | MB_ICONHAND);
}

// ---------------------------------------------------------------- the command writer

// Lines wait in a fixed ring until the writer thread has written them. The ring holds one
// record per line: a RINGREC, then the line's bytes, both wrapping at the ring's end. 1 MiB
// holds thousands of typed lines, far more than anyone types while the interpreter is busy;
// when it is truly full (the interpreter alive but not reading) WriteInterpCommand refuses the
// line with FALSE rather than block the window thread or drop a line without a word.
static char achRing[CB_RING];
static ULONG ibHead;  // free-running offsets; the ring holds ibTail - ibHead bytes
static ULONG ibTail;
static pthread_mutex_t mtxRing = PTHREAD_MUTEX_INITIALIZER;
static BOOL fTakeLines;              // FALSE before CreateInterp, after DestroyInterp and once the interpreter ended
static HEV hevLine;                  // posted for a line queued into an empty ring
static BOOL fStopWriter;             // under mtxRing: the writer is to end
static int fdsStop[2] = {-1, -1};    // self-pipe: a byte wakes the writer out of its wait for room
static int fdWriteNonBlocking = -1;  // the descriptor the writer last made non-blocking
static TID tidWriter;
static TID tidWatcher;

// The bytes no queued line takes. The ring never holds more than CB_RING, so the difference
// cannot wrap; callers hold mtxRing.
static ULONG RingFree(void) { return CB_RING - (ibTail - ibHead); }

// TRUE when a line of cbLine bytes fits behind its record. Each comparison stays within the
// free bytes, so no sum of a huge cbLine and the record can wrap round to "fits".
static BOOL RingHasRoom(ULONG cbLine) {
    ULONG cbFree = RingFree();
    return cbFree >= sizeof(RINGREC) && cbLine <= cbFree - sizeof(RINGREC);
}

static void RingPut(ULONG ib, const void* pv, ULONG cb) {
    ULONG ibAt = ib % CB_RING;
    ULONG cbFirst = cb < CB_RING - ibAt ? cb : CB_RING - ibAt;
    memcpy(achRing + ibAt, pv, cbFirst);
    memcpy(achRing, (const char*)pv + cbFirst, cb - cbFirst);
}

static void RingGet(ULONG ib, void* pv, ULONG cb) {
    ULONG ibAt = ib % CB_RING;
    ULONG cbFirst = cb < CB_RING - ibAt ? cb : CB_RING - ibAt;
    memcpy(pv, achRing + ibAt, cbFirst);
    memcpy((char*)pv + cbFirst, achRing, cb - cbFirst);
}

BOOL WriteInterpCommand(int fd, const char* pchLine, ULONG cbLine) {
    BOOL fQueued = FALSE;
    BOOL fWake = FALSE;
    pthread_mutex_lock(&mtxRing);
    if (fTakeLines && fd >= 0 && RingHasRoom(cbLine)) {
        // The writer sleeps only once it has found the ring empty (under the lock); while
        // lines wait it comes back for the next by itself, so only the first needs a wake-up.
        // A paste of many lines then costs one, not one per line.
        fWake = ibTail == ibHead;
        RINGREC rec = {fd, cbLine};
        RingPut(ibTail, &rec, sizeof rec);
        RingPut(ibTail + sizeof rec, pchLine, cbLine);
        ibTail += sizeof rec + cbLine;
        fQueued = TRUE;
    }
    pthread_mutex_unlock(&mtxRing);
    if (fWake) DosPostEventSem(hevLine);
    return fQueued;
}

ULONG QueryCommandsWritten(void) {
    pthread_mutex_lock(&mtxRing);
    ULONG ib = ibHead;
    pthread_mutex_unlock(&mtxRing);
    return ib;
}

// The watching thread: waits for the interpreter's end, which the platform reports and reaps;
// from then on what comes is refused, and the pump says so. It ends with the interpreter (the
// tree kill of DestroyInterp is its wake) and is joined by StopCommandWriter.
static void ThreadWatchInterp(void*) {
    RESULTCODES resc;
    PID pidEnded;
    APIRET rc = DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &resc, &pidEnded, pidInterp);
    pthread_mutex_lock(&mtxRing);
    fTakeLines = FALSE;
    ibHead = ibTail;
    pthread_mutex_unlock(&mtxRing);
    TellEnded(rc == NO_ERROR, &resc);
}

// Writes the line of rec, which starts at ibLine, whole: the pipe takes what fits, and the
// writer waits for room in poll, where a byte in fdsStop also reaches it. The descriptor is
// made non-blocking for that: the write end of the command pipe is the writer's alone. A pipe
// that cannot take the line at all (closed, a bad descriptor) loses it, and so does a stop.
static void WriteLine(const RINGREC& rec, ULONG ibLine) {
    if (rec.fd != fdWriteNonBlocking) {
        int fl = fcntl(rec.fd, F_GETFL);
        if (fl >= 0 && !(fl & O_NONBLOCK)) fcntl(rec.fd, F_SETFL, fl | O_NONBLOCK);
        fdWriteNonBlocking = rec.fd;
    }
    ULONG cbDone = 0;
    while (cbDone < rec.cbLine) {
        struct iovec aiov[2];
        ULONG ibAt = (ibLine + sizeof rec + cbDone) % CB_RING;
        ULONG cbLeft = rec.cbLine - cbDone;
        ULONG cbFirst = cbLeft < CB_RING - ibAt ? cbLeft : CB_RING - ibAt;
        aiov[0] = {achRing + ibAt, cbFirst};
        aiov[1] = {achRing, cbLeft - cbFirst};
        ssize_t cbWritten = writev(rec.fd, aiov, cbLeft > cbFirst ? 2 : 1);
        if (cbWritten > 0) {
            cbDone += (ULONG)cbWritten;
        } else if (cbWritten < 0 && errno == EAGAIN) {
            struct pollfd apfd[2] = {{rec.fd, POLLOUT, 0}, {fdsStop[0], POLLIN, 0}};
            if (poll(apfd, 2, -1) > 0 && (apfd[1].revents & POLLIN)) return;
        } else if (!(cbWritten < 0 && errno == EINTR)) {
            return;
        }
    }
}

// The writer thread: one writer, so lines go out whole and in order however long they are.
// It sleeps on hevLine while the ring is empty. A write that waits for room holds nobody
// else: the watching thread notices the interpreter's end meanwhile. It ends once it finds
// fStopWriter set; StopCommandWriter sets it, wakes it on hevLine and fdsStop, and joins it.
static void ThreadWriteCommands(void*) {
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);  // a closed pipe is EPIPE here, not the end of the console

    for (;;) {
        RINGREC rec = {-1, 0};
        pthread_mutex_lock(&mtxRing);
        if (fStopWriter) {
            pthread_mutex_unlock(&mtxRing);
            return;
        }
        ULONG ibLine = ibHead;
        BOOL fLine = ibTail != ibHead;
        if (fLine) RingGet(ibLine, &rec, sizeof rec);
        pthread_mutex_unlock(&mtxRing);
        if (!fLine) {
            // A line queued (or a stop asked for) after the look above has posted the semaphore,
            // so the wait returns.
            DosWaitEventSem(hevLine, SEM_INDEFINITE_WAIT);
            ULONG cPosts;
            DosResetEventSem(hevLine, &cPosts);
            continue;
        }
        WriteLine(rec, ibLine);
        // Next line, unless the ring was emptied meanwhile (the interpreter ended).
        pthread_mutex_lock(&mtxRing);
        if (ibHead == ibLine && ibTail != ibHead) ibHead += sizeof rec + rec.cbLine;
        pthread_mutex_unlock(&mtxRing);
    }
}

// A self-pipe of the link's: both ends non-blocking, closed in started programs.
static void MakeWakePipe(int afd[2]) {
    if (afd[0] >= 0 || pipe(afd) != 0) return;
    for (int i = 0; i < 2; i++) {
        fcntl(afd[i], F_SETFL, O_NONBLOCK);
        fcntl(afd[i], F_SETFD, FD_CLOEXEC);
    }
}

// Empties the ring and starts the writer and the watching thread; FALSE if they cannot run.
static BOOL StartCommandWriter(void) {
    MakeWakePipe(fdsEnded);
    MakeWakePipe(fdsStop);
    if (hevLine == 0 && DosCreateEventSem(nullptr, &hevLine, 0, FALSE) != NO_ERROR) hevLine = 0;
    if (fdsEnded[0] < 0 || fdsStop[0] < 0 || hevLine == 0) return FALSE;
    pthread_mutex_lock(&mtxEnd);
    char ach[16];
    while (read(fdsEnded[0], ach, sizeof ach) > 0) {
    }  // an end from an earlier start is no news
    fQuietEnd = FALSE;
    pthread_mutex_unlock(&mtxEnd);
    while (read(fdsStop[0], ach, sizeof ach) > 0) {
    }  // nor is an earlier stop
    ULONG cPosts;
    DosResetEventSem(hevLine, &cPosts);
    pthread_mutex_lock(&mtxRing);
    ibHead = ibTail = 0;
    fTakeLines = TRUE;
    fStopWriter = FALSE;
    fdWriteNonBlocking = -1;
    pthread_mutex_unlock(&mtxRing);
    int tid = _beginthread(ThreadWriteCommands, nullptr, 16384, nullptr);
    int tidW = tid == -1 ? -1 : _beginthread(ThreadWatchInterp, nullptr, 65536, nullptr);
    if (tid != -1) tidWriter = (TID)tid;
    if (tidW != -1) tidWatcher = (TID)tidW;
    if (tidW == -1) {
        pthread_mutex_lock(&mtxRing);
        fTakeLines = FALSE;
        pthread_mutex_unlock(&mtxRing);
        return FALSE;
    }
    return TRUE;
}

// Ends the writer (told, woken, joined) and joins the watching thread, which ends with the
// interpreter: the caller has killed its tree first.
static void StopCommandWriter(void) {
    pthread_mutex_lock(&mtxRing);
    fStopWriter = TRUE;
    fTakeLines = FALSE;
    ibHead = ibTail;
    pthread_mutex_unlock(&mtxRing);
    if (tidWriter != 0) {
        DosPostEventSem(hevLine);
        (void)!write(fdsStop[1], "s", 1);
        DosWaitThread(&tidWriter, DCWW_WAIT);
    }
    tidWriter = 0;
    if (tidWatcher != 0) DosWaitThread(&tidWatcher, DCWW_WAIT);
    tidWatcher = 0;
}

// ---------------------------------------------------------------- start and stop

BOOL CreateInterp(HWND hwndOutput, int fdOutput) {
    CHAR szFailName[99];
    RESULTCODES rescResults;

    if (DosCreateEventSem(nullptr, &InterpLink.hevReady, 0, FALSE) != NO_ERROR) return FALSE;
    if (DosExecPgm(szFailName, sizeof szFailName, EXEC_ASYNC, "tclsh\0", nullptr, &rescResults, "tclsh") != NO_ERROR) {
        DosCloseEventSem(InterpLink.hevReady);
        return FALSE;
    }
    pidInterp = rescResults.codeTerminate;

    // A roomy output pipe (1 MiB, the most an unprivileged process may ask for) absorbs the
    // moments the window thread is busy elsewhere: with the default 64 KiB a flooding
    // interpreter soon waits on a full pipe and must be woken for every few lines, which slows
    // it far below its own rate. Not a pipe (or refused): the default stays, nothing else changes.
    fcntl(fdOutput, F_SETPIPE_SZ, 1 << 20);
    InterpLink.hwndOutput = hwndOutput;
    InterpLink.fdOutput = fdOutput;

    if (!StartCommandWriter()) {
        DosKillProcess(DKP_PROCESSTREE, pidInterp);
        StopCommandWriter();
        DosCloseEventSem(InterpLink.hevReady);
        return FALSE;
    }
    int tid = _beginthread(ThreadWriteOutErr, nullptr, 8192, &InterpLink);
    if (tid == -1) {
        DosKillProcess(DKP_PROCESSTREE, pidInterp);
        StopCommandWriter();
        DosCloseEventSem(InterpLink.hevReady);
        return FALSE;
    }
    tidPump = (TID)tid;

    DosWaitEventSem(InterpLink.hevReady, SEM_INDEFINITE_WAIT);
    DosCloseEventSem(InterpLink.hevReady);
    return TRUE;
}

void DestroyInterp(void) {
    // An end the console makes itself is not news to show.
    pthread_mutex_lock(&mtxEnd);
    fQuietEnd = TRUE;
    pthread_mutex_unlock(&mtxEnd);
    if (pidInterp != 0) DosKillProcess(DKP_PROCESSTREE, pidInterp);
    // The ids are forgotten once killed, so a later call cannot hit a thread that took one over.
    if (tidPump != 0) DosKillThread(tidPump);
    tidPump = 0;
    StopCommandWriter();
}
