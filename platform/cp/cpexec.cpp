// cpexec.cpp: starting programs (posix_spawnp in a session of their own, on a terminal that ends
// with the console) and waiting for them.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "cpproc.h"
#include "os2.h"

extern char** environ;

// Never destroyed: other threads may still wait for children while the process exits.
std::mutex gChildLock;
std::vector<ChildRecord>& gChildren = *new std::vector<ChildRecord>;

namespace {

pid_t gConsolePgid = 0;

// Orphans of the interpreter's tree come back to the console, so a tree kill can
// still find them once their parent is gone.
void BecomeSubreaperOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        gConsolePgid = getpgrp();
    });
}

APIRET ErrorFromErrno(int err) {
    switch (err) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case ETXTBSY:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case ENOEXEC:
        case ELIBBAD: return ERROR_BAD_FORMAT;
        case E2BIG: return ERROR_BAD_ENVIRONMENT;
        case ENOMEM:
        case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
        default: return ERROR_INVALID_PARAMETER;
    }
}

// A block of NUL-terminated strings ended by an empty one, as pointers into it.
void SplitBlock(PCSZ block, std::vector<char*>& out) {
    for (PCSZ p = block; *p != '\0'; p += strlen(p) + 1) out.push_back(const_cast<char*>(p));
}

void ReportFailedModule(PCHAR pObjname, LONG cbObjname, PCSZ pName) {
    if (pObjname == nullptr || cbObjname <= 0) return;
    size_t n = strnlen(pName, static_cast<size_t>(cbObjname) - 1);
    memcpy(pObjname, pName, n);
    pObjname[n] = '\0';
}

// A terminal that ends with the console: the master of a fresh pseudo-terminal, whose slave
// the child takes as its controlling terminal (its standard handles stay the pipes). The
// console alone holds the master, so however the console ends, SIGKILL included, the kernel
// closes it and hangs the terminal up: the child, leading its own session, gets SIGHUP, and
// when a session leader ends the kernel sends SIGHUP to its foreground process group, which
// holds the child's background jobs and their orphans. That is what the kernel does for us
// on our death without a helper process (PR_SET_PDEATHSIG cannot be set across
// posix_spawn). A consequence, as on any terminal: when the child ends by itself, its jobs
// are hung up too. Reads of the terminal return at once with nothing, so a program that asks
// it for a password sees an end instead of waiting for ever. -1 when there is no pty to be had.
int OpenDeathTerminal(char* pszSlave, size_t cbSlave) {
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios tio;
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, pszSlave, cbSlave) != 0 || tcgetattr(fd, &tio) != 0) {
        close(fd);
        return -1;
    }
    tio.c_lflag &= ~(ICANON | ECHO | ECHONL);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// Spawn settings: a session of its own with the slave pszTerminal as its controlling terminal
// (or, with none, a process group of its own), default signal handling and an empty signal
// mask (the console may block or ignore signals), and only descriptors 0, 1 and 2.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    int rc = 0;

    explicit SpawnSetup(const char* pszTerminal) {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        // A new session is a new process group too, led by the child as before.
        short flGroup = pszTerminal ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
        rc = posix_spawnattr_setflags(&attr, flGroup | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (rc == 0 && !pszTerminal) rc = posix_spawnattr_setpgroup(&attr, 0);
        if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
        if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
        // A standard descriptor marked close-on-exec would be lost in the child; a
        // dup2 onto itself clears the mark there.
        for (int fd = 0; fd <= 2 && rc == 0; ++fd) {
            int flags = fcntl(fd, F_GETFD);
            if (flags >= 0 && (flags & FD_CLOEXEC)) rc = posix_spawn_file_actions_adddup2(&actions, fd, fd);
        }
        // The session leader's first open of a terminal makes it the controlling one; the
        // descriptor then goes with the others.
        if (rc == 0 && pszTerminal) rc = posix_spawn_file_actions_addopen(&actions, 3, pszTerminal, O_RDWR, 0);
        // Every other descriptor goes, close-on-exec or not: a leaked pipe end or display
        // connection would keep pipes open and hand the child the console's connections.
        if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void FillResult(PRESULTCODES pres, int status) {
    if (pres == nullptr) return;
    if (WIFEXITED(status)) {
        pres->codeTerminate = TC_EXIT;
        pres->codeResult = static_cast<ULONG>(WEXITSTATUS(status));
        return;
    }
    int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    switch (sig) {
        case SIGSEGV:
        case SIGBUS:
        case SIGILL:
        case SIGFPE: pres->codeTerminate = TC_TRAP; break;
        case SIGKILL:
        case SIGTERM:
        case SIGINT:
        case SIGHUP:
        case SIGQUIT: pres->codeTerminate = TC_KILLPROCESS; break;
        default: pres->codeTerminate = TC_EXCEPTION; break;
    }
    pres->codeResult = static_cast<ULONG>(sig);
}

// A duplicate of each pidfd the wait blocks on, closed on return and on cancellation.
class WaitSet {
public:
    ~WaitSet() {
        for (pollfd& p : fds_) close(p.fd);
    }
    void Add(int pidfd) {
        int fd = fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) fds_.push_back(pollfd{fd, POLLIN, 0});
    }
    // Blocks until one of the children ends, or for timeoutMs (-1: no limit).
    void Wait(int timeoutMs) {
        if (fds_.empty() && timeoutMs < 0) timeoutMs = 10;  // no pidfd to watch: look again soon
        poll(fds_.data(), fds_.size(), timeoutMs);
    }

private:
    std::vector<pollfd> fds_;
};

APIRET WaitChild(ULONG action, ULONG option, PRESULTCODES pres, PPID ppid, pid_t pid) {
    for (;;) {
        WaitSet waitSet;
        bool treeStillThere = false;
        {
            std::lock_guard<std::mutex> lock(gChildLock);
            std::vector<size_t> candidates;
            if (pid != 0) {
                long i = FindChildIndex(pid);
                if (i < 0) return ERROR_INVALID_PROCID;
                if (gChildren[i].collected) return ERROR_WAIT_NO_CHILDREN;
                candidates.push_back(static_cast<size_t>(i));
            } else {
                for (size_t i = 0; i < gChildren.size(); ++i)
                    if (!gChildren[i].collected) candidates.push_back(i);
                if (candidates.empty()) return ERROR_WAIT_NO_CHILDREN;
            }
            if (action == DCWA_PROCESSTREE) ReapEndedOrphans();
            for (size_t i : candidates) {
                ChildRecord& child = gChildren[i];
                if (!ReapChildIfEnded(child)) {
                    waitSet.Add(child.pidfd);
                    continue;
                }
                if (action == DCWA_PROCESSTREE && TreeHasMembers(child)) {
                    treeStillThere = true;
                    continue;
                }
                child.collected = true;
                FillResult(pres, child.status);
                if (ppid != nullptr) *ppid = static_cast<PID>(child.pid);
                return NO_ERROR;
            }
        }
        if (option == DCWW_NOWAIT) return ERROR_CHILD_NOT_COMPLETE;
        // The rest of a tree is not made of our children, so its end gives no pidfd
        // to wait on: look again a little later.
        waitSet.Wait(treeStillThere ? 20 : -1);
        pthread_testcancel();
    }
}

}  // namespace

long FindChildIndex(pid_t pid) {
    for (size_t i = gChildren.size(); i-- > 0;)
        if (gChildren[i].pid == pid) return static_cast<long>(i);
    return -1;
}

void MarkChildReaped(ChildRecord& child, int status) {
    child.reaped = true;
    child.status = status;
    if (child.pidfd >= 0) close(child.pidfd);
    child.pidfd = -1;
    // Its session leader gone, the terminal has nobody left to hang up.
    if (child.fdTerminal >= 0) close(child.fdTerminal);
    child.fdTerminal = -1;
}

bool ReapChildIfEnded(ChildRecord& child) {
    if (child.reaped) return true;
    int status = 0;
    pid_t r = waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) {
        MarkChildReaped(child, status);
        return true;
    }
    if (r < 0 && errno == ECHILD) {
        // Someone else reaped it (SIGCHLD ignored, or a waitpid(-1) elsewhere): its
        // status is lost, and so is our claim on the pid. Report it as killed.
        MarkChildReaped(child, SIGKILL);
        return true;
    }
    return false;
}

pid_t ConsoleProcessGroup() {
    BecomeSubreaperOnce();
    return gConsolePgid;
}

// pArg: the program name, a NUL, each argument followed by a NUL, and a final NUL.
// pEnv: "NAME=value" strings each followed by a NUL, and a final NUL; nullptr: ours.
// pName: the program; without a slash it is looked up on PATH. No shell is involved.
APIRET DosExecPgm(PCHAR pObjname, LONG cbObjname, ULONG execFlag, PCSZ pArg, PCSZ pEnv,
                  PRESULTCODES pRes, PCSZ pName) {
    if (pName == nullptr || *pName == '\0' || pRes == nullptr) return ERROR_INVALID_PARAMETER;
    if (execFlag != EXEC_SYNC && execFlag != EXEC_ASYNC && execFlag != EXEC_ASYNCRESULT)
        return ERROR_INVALID_PARAMETER;

    std::vector<char*> argv;
    if (pArg != nullptr && *pArg != '\0') {
        argv.push_back(const_cast<char*>(pArg));
        SplitBlock(pArg + strlen(pArg) + 1, argv);
    } else {
        argv.push_back(const_cast<char*>(pName));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (pEnv != nullptr) {
        SplitBlock(pEnv, envp);
        envp.push_back(nullptr);
    }

    BecomeSubreaperOnce();
    char szTerminal[64];
    int fdTerminal = OpenDeathTerminal(szTerminal, sizeof szTerminal);
    SpawnSetup setup(fdTerminal >= 0 ? szTerminal : nullptr);
    if (setup.rc != 0) {
        if (fdTerminal >= 0) close(fdTerminal);
        return ErrorFromErrno(setup.rc);
    }

    std::unique_lock<std::mutex> lock(gChildLock);
    pid_t pid = 0;
    // glibc reports a failed exec here, and has then already reaped the child.
    int rc = posix_spawnp(&pid, pName, &setup.actions, &setup.attr, argv.data(),
                          pEnv != nullptr ? envp.data() : environ);
    if (rc != 0) {
        if (fdTerminal >= 0) close(fdTerminal);
        ReportFailedModule(pObjname, cbObjname, pName);
        return ErrorFromErrno(rc);
    }
    int pidfd = PidfdOpen(pid);
    if (pidfd < 0) {
        // Without a pidfd the child could not be waited for safely: take it back.
        int err = errno;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        if (fdTerminal >= 0) close(fdTerminal);
        return err == EMFILE || err == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ErrorFromErrno(err);
    }
    gChildren.push_back(ChildRecord{pid, pidfd, false, false, 0, fdTerminal});
    pRes->codeTerminate = static_cast<ULONG>(pid);
    pRes->codeResult = 0;
    if (execFlag != EXEC_SYNC) return NO_ERROR;

    lock.unlock();
    APIRET waitRc = WaitChild(DCWA_PROCESS, DCWW_WAIT, pRes, nullptr, pid);
    return waitRc == NO_ERROR ? NO_ERROR : waitRc;
}

// Only children DosExecPgm started are waited for; the console's other children
// (and the orphans it adopts) are not reported here.
APIRET DosWaitChild(ULONG action, ULONG option, PRESULTCODES pres, PPID ppid, PID pid) {
    if (action != DCWA_PROCESS && action != DCWA_PROCESSTREE) return ERROR_INVALID_PARAMETER;
    if (option != DCWW_WAIT && option != DCWW_NOWAIT) return ERROR_INVALID_PARAMETER;
    if (pid > static_cast<PID>(INT_MAX)) return ERROR_INVALID_PROCID;
    return WaitChild(action, option, pres, ppid, static_cast<pid_t>(pid));
}
