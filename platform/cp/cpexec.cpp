// SPDX-License-Identifier: MIT
// cpexec.cpp: starting programs (posix_spawn in a session of their own, without a terminal) and
// waiting for them.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case ETXTBSY:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case ENOEXEC:
    case ELIBBAD:
        return ERROR_BAD_FORMAT;
    case E2BIG:
        return ERROR_BAD_ENVIRONMENT;
    case ENOMEM:
    case EAGAIN:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_INVALID_PARAMETER;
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

// Spawn settings: a session of its own without a controlling terminal (a program that opens
// /dev/tty fails at once, and no signal meant for the console's terminal or group reaches it),
// default signal handling and an empty signal mask (the console may block or ignore signals),
// and only descriptors 0, 1 and 2, each of them blocking.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    int rc = 0;
    int afdReopened[3] = {-1, -1, -1};

    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        // A new session is a new process group too, led by the child.
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
        if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
        for (int fd = 0; fd <= 2 && rc == 0; ++fd) {
            int flags = fcntl(fd, F_GETFD);
            int fdFrom = Blocking(fd);
            if (fdFrom != fd) {
                rc = posix_spawn_file_actions_adddup2(&actions, fdFrom, fd);
            } else if (flags >= 0 && (flags & FD_CLOEXEC)) {
                // A standard descriptor marked close-on-exec would be lost in the child; a
                // dup2 onto itself clears the mark there.
                rc = posix_spawn_file_actions_adddup2(&actions, fd, fd);
            }
        }
        // Every other descriptor goes, close-on-exec or not: a leaked pipe end or display
        // connection would keep pipes open and hand the child the console's connections.
        if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    ~SpawnSetup() {
        for (int fd : afdReopened)
            if (fd >= 0) close(fd);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

private:
    // The console may make a standard pipe of its own non-blocking, so that it never waits on
    // it; a child that shares that open file description would see EAGAIN where it expects to
    // wait. It gets a description of its own on the same pipe, blocking. Other kinds of file
    // stay as they are (reopening a file would lose its offset).
    int Blocking(int fd) {
        int fl = fcntl(fd, F_GETFL);
        struct stat st;
        if (fl < 0 || !(fl & O_NONBLOCK) || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return fd;
        char szPath[32];
        snprintf(szPath, sizeof szPath, "/proc/self/fd/%d", fd);
        int fdOwn = open(szPath, (fl & O_ACCMODE) | O_CLOEXEC);
        if (fdOwn < 0) return fd;
        afdReopened[fd] = fdOwn;
        return fdOwn;
    }
};

// Where a program named without a slash is found. PATH as set; empty or unset, the system's
// default path, never the current directory (which an empty PATH means to a bare execvp).
// nullptr: look it up on PATH; else the full name found in the default path, or "" for none.
const char* LookUpWithoutPath(const char* pszName, std::string& strFound) {
    const char* pszPath = getenv("PATH");
    if (strchr(pszName, '/') != nullptr || (pszPath != nullptr && *pszPath != '\0')) return nullptr;
    size_t cch = confstr(_CS_PATH, nullptr, 0);
    std::string strDefault(cch > 0 ? cch : 1, '\0');
    if (cch > 0) confstr(_CS_PATH, strDefault.data(), cch);
    strDefault.resize(strlen(strDefault.c_str()));
    strFound.clear();
    for (size_t ib = 0; ib <= strDefault.size();) {
        size_t ibEnd = strDefault.find(':', ib);
        if (ibEnd == std::string::npos) ibEnd = strDefault.size();
        std::string strDir = strDefault.substr(ib, ibEnd - ib);
        ib = ibEnd + 1;
        if (strDir.empty() || strDir[0] != '/') continue;
        std::string strCandidate = strDir + "/" + pszName;
        struct stat st;
        if (stat(strCandidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(strCandidate.c_str(), X_OK) == 0) {
            strFound = strCandidate;
            break;
        }
    }
    return strFound.c_str();
}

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
    case SIGFPE:
        pres->codeTerminate = TC_TRAP;
        break;
    case SIGKILL:
    case SIGTERM:
    case SIGINT:
    case SIGHUP:
    case SIGQUIT:
        pres->codeTerminate = TC_KILLPROCESS;
        break;
    default:
        pres->codeTerminate = TC_EXCEPTION;
        break;
    }
    pres->codeResult = static_cast<ULONG>(sig);
}

// A duplicate of each pidfd the wait blocks on, closed on return and on cancellation.
class WaitSet {
public:
    ~WaitSet() {
        // close is a cancellation point, and a destructor may not be left by the unwind a
        // kill of the waiting thread starts there: the closes go first.
        int iOldState;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &iOldState);
        for (pollfd& p : fds_) close(p.fd);
        pthread_setcancelstate(iOldState, nullptr);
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
APIRET DosExecPgm(PCHAR pObjname, LONG cbObjname, ULONG execFlag, PCSZ pArg, PCSZ pEnv, PRESULTCODES pRes, PCSZ pName) {
    if (pName == nullptr || *pName == '\0' || pRes == nullptr) return ERROR_INVALID_PARAMETER;
    if (execFlag != EXEC_SYNC && execFlag != EXEC_ASYNC && execFlag != EXEC_ASYNCRESULT) return ERROR_INVALID_PARAMETER;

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
    std::string strFound;
    const char* pszFound = LookUpWithoutPath(pName, strFound);
    if (pszFound != nullptr && *pszFound == '\0') {
        ReportFailedModule(pObjname, cbObjname, pName);
        return ERROR_FILE_NOT_FOUND;
    }
    SpawnSetup setup;
    if (setup.rc != 0) return ErrorFromErrno(setup.rc);

    std::unique_lock<std::mutex> lock(gChildLock);
    pid_t pid = 0;
    // glibc reports a failed exec here, and has then already reaped the child.
    std::vector<std::string> astrUserEnv;
    std::vector<char*> apszUserEnv;
    char* const* ppszEnv = pEnv != nullptr ? envp.data() : UserEnvironment(astrUserEnv, apszUserEnv);
    ChildLimitsBegin();
    int rc = pszFound != nullptr ? posix_spawn(&pid, pszFound, &setup.actions, &setup.attr, argv.data(), ppszEnv)
                                 : posix_spawnp(&pid, pName, &setup.actions, &setup.attr, argv.data(), ppszEnv);
    ChildLimitsEnd();
    if (rc != 0) {
        ReportFailedModule(pObjname, cbObjname, pName);
        return ErrorFromErrno(rc);
    }
    int pidfd = PidfdOpen(pid);
    if (pidfd < 0) {
        // Without a pidfd the child could not be waited for safely: take it back.
        int err = errno;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return err == EMFILE || err == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ErrorFromErrno(err);
    }
    ProcInfo info;
    if (ReadProcStat(pid, info)) GuardWatchSession(pid, info.start);
    gChildren.push_back(ChildRecord{pid, pidfd, false, false, 0});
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

APIRET DosQueryProcessDir(PID pid, PCHAR pszDir, ULONG cbDir) {
    if (!pszDir || cbDir == 0) return ERROR_INVALID_PARAMETER;
    pszDir[0] = '\0';
    if (pid == 0 || pid > static_cast<PID>(INT_MAX)) return ERROR_INVALID_PROCID;
    // Under the lock nothing reaps the child, so the pid is still its own while we read.
    std::lock_guard<std::mutex> lock(gChildLock);
    long i = FindChildIndex(static_cast<pid_t>(pid));
    if (i < 0 || ReapChildIfEnded(gChildren[static_cast<size_t>(i)])) return ERROR_INVALID_PROCID;
    char szLink[64];
    snprintf(szLink, sizeof szLink, "/proc/%lu/cwd", static_cast<unsigned long>(pid));
    char szPath[PATH_MAX];
    ssize_t cch = readlink(szLink, szPath, sizeof szPath - 1);
    if (cch <= 0 || szPath[0] != '/') return ERROR_PATH_NOT_FOUND;
    szPath[cch] = '\0';
    // A directory removed under the process reads as "... (deleted)": the name must still
    // lead to the directory the process is in.
    struct stat stCwd, stPath;
    if (stat(szLink, &stCwd) != 0 || stat(szPath, &stPath) != 0 || !S_ISDIR(stPath.st_mode) ||
        stCwd.st_dev != stPath.st_dev || stCwd.st_ino != stPath.st_ino)
        return ERROR_PATH_NOT_FOUND;
    if (static_cast<ULONG>(cch) >= cbDir) return ERROR_BUFFER_OVERFLOW;
    memcpy(pszDir, szPath, static_cast<size_t>(cch) + 1);
    return NO_ERROR;
}
