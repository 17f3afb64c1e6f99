// SPDX-License-Identifier: MIT
// cpstart.cpp: what the platform sets up while the program is loaded, before main and before any
// thread: the standard descriptors and SIGPIPE, the descriptor limit, and the guard that ends the
// started programs' sessions when the console ends without ending them itself (killed outright,
// a crash).
//
// A launcher may start the program with descriptors 0, 1 or 2 closed. The first descriptors the
// program opened would then take their numbers (the guard's lifeline, the display connection),
// and the start-up's redirection of 0, 1 and 2 to the interpreter's pipes would close them
// under it. Each closed one is opened on /dev/null first, before anything else runs.
//
// Started programs run in sessions of their own without a controlling terminal, so a program
// that opens /dev/tty fails at once, as it must without a terminal, instead of writing into or
// waiting on a terminal nobody serves. Nothing in the kernel then ends them with the console;
// the guard does. It is forked here, while the process has one thread, and forked twice, so it
// is no child of the console (the console's children are the programs it started, which the
// waits and the tree kill account for). It holds one end of a lifeline socket whose other end
// only the console holds; the console names each session it starts and each whose tree it has
// killed. When the lifeline reads end of file the console is gone, however it went: the guard
// kills every process still in a named session and exits. What moved into a session of its own
// is out of its reach; on every other way out the console's own tree kill reaches that too.
//
// A session's number is the pid of its leader, which the system hands out again once nothing
// is left in the session. So the guard watches each leader through a pidfd; once the leader has
// ended it looks for what is left of the session (then, and on a slow timer while some is
// left) and forgets the session when nothing is. A leader's pid that belongs to a process with
// another start time means the session emptied and the number went to someone else: that
// session is forgotten as well, and never signalled.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "cpexit.h"
#include "cpproc.h"

namespace {

struct GuardRecord {
    int32_t op;
    int32_t sid;
    uint64_t start;
};
enum : int32_t { kWatch = 1, kForget = 2 };

struct Session {
    pid_t sid;
    unsigned long long start;  // the leader's; members started no earlier
    int pidfd;                 // the leader's while it runs; -1 once it has ended
};

constexpr int kMaxSessions = 256;
constexpr auto kKillWait = std::chrono::seconds(5);
// How often what is left of a session whose leader ended is looked for: slow, since the number
// is handed out again only after the system has gone round all the others.
constexpr int kLeftoverLookMs = 1000;

rlimit rlStarted{};    // the descriptor limit the process was started with
bool fRaised = false;  // the soft limit was raised from it, to rlRaised
rlim_t rlRaised = 0;
int fdLifeline = -1;  // the console's end; -1 without a guard

// The leader's pid now names a process other than the leader (started at another time). The
// number is free again only once nothing is left in the leader's session, so that session is
// over, and whatever now carries its number is someone else's.
bool LeaderPidReused(const Session& session) {
    ProcInfo info;
    return ReadProcStat(session.sid, info) && info.start != session.start;
}

// Calls f for every process that has not ended (zombies left out); FALSE when /proc cannot
// be read, so nothing was looked at.
template <typename F>
bool ForEachLiveProcess(F f) {
    DIR* dir = opendir("/proc");
    if (!dir) return false;
    while (dirent* e = readdir(dir)) {
        char* pszEnd;
        long pid = strtol(e->d_name, &pszEnd, 10);
        ProcInfo info;
        if (*pszEnd != '\0' || pid <= 0 || !ReadProcStat(static_cast<pid_t>(pid), info)) continue;
        if (info.state != 'Z' && info.state != 'X') f(info);
    }
    closedir(dir);
    return true;
}

// Whether the sessions whose leaders ended still have a process, all in one look at /proc;
// fLeft[i] for aSessions[i].
void FindLeftovers(const Session* aSessions, int cSessions, bool* fLeft) {
    bool fAny = false;
    for (int i = 0; i < cSessions; ++i) {
        fLeft[i] = false;
        fAny = fAny || aSessions[i].pidfd < 0;
    }
    if (!fAny) return;  // every leader runs: nothing to look for
    bool fLooked = ForEachLiveProcess([&](const ProcInfo& info) {
        for (int i = 0; i < cSessions; ++i)
            if (aSessions[i].pidfd < 0 && info.sid == aSessions[i].sid && info.start >= aSessions[i].start)
                fLeft[i] = true;
    });
    // No look possible: keep them all rather than forget a live one.
    if (!fLooked)
        for (int i = 0; i < cSessions; ++i) fLeft[i] = true;
}

// Drops the sessions that are over: the leader ended and nothing is left, or its number went to
// another process. TRUE while some session's leader has ended but something of it is left,
// which the slow timer then looks at again.
bool DropEndedSessions(Session* aSessions, int& cSessions) {
    static bool fLeft[kMaxSessions];
    FindLeftovers(aSessions, cSessions, fLeft);
    int cKept = 0;
    bool fLeaderless = false;
    for (int i = 0; i < cSessions; ++i) {
        Session& s = aSessions[i];
        bool fOver = s.pidfd < 0 && (!fLeft[i] || LeaderPidReused(s));
        if (fOver) continue;
        fLeaderless = fLeaderless || s.pidfd < 0;
        aSessions[cKept++] = s;
    }
    cSessions = cKept;
    return fLeaderless;
}

// A pidfd of the leader, only when the pid is still the leader's (it may have ended and the
// number gone elsewhere before the record arrived); -1 otherwise.
int OpenLeader(pid_t sid, unsigned long long start) {
    int pidfd = PidfdOpen(sid);
    ProcInfo info;
    if (pidfd >= 0 && (!ReadProcStat(sid, info) || info.start != start || info.state == 'Z' || info.state == 'X')) {
        close(pidfd);
        pidfd = -1;
    }
    return pidfd;
}

void CloseLeader(Session& session) {
    if (session.pidfd >= 0) close(session.pidfd);
    session.pidfd = -1;
}

// Kills every process in one of the sessions, again until a look finds none left, so what a
// member forks before its end is found too. A process in an uninterruptible wait dies when the
// wait ends; the guard waits a bounded time for it.
void KillSessions(Session* aSessions, int cSessions) {
    // A session whose number went to another process is not the console's any more.
    int cKept = 0;
    for (int i = 0; i < cSessions; ++i)
        if (!LeaderPidReused(aSessions[i])) aSessions[cKept++] = aSessions[i];
    cSessions = cKept;
    if (cSessions == 0) return;
    auto end = std::chrono::steady_clock::now() + kKillWait;
    for (;;) {
        int cLeft = 0;
        ForEachLiveProcess([&](const ProcInfo& info) {
            for (int i = 0; i < cSessions; ++i) {
                if (info.sid != aSessions[i].sid || info.start < aSessions[i].start) continue;
                // Through a pidfd of the process just seen, so a reused pid is never hit.
                int pidfd = PidfdOpen(info.pid);
                ProcInfo now;
                if (pidfd >= 0 && ReadProcStat(info.pid, now) && now.start == info.start)
                    PidfdSendSignal(pidfd, SIGKILL);
                if (pidfd >= 0) close(pidfd);
                ++cLeft;
                break;
            }
        });
        if (cLeft == 0 || std::chrono::steady_clock::now() > end) return;
        timespec ts{0, 2000000};
        nanosleep(&ts, nullptr);
    }
}

[[noreturn]] void RunGuard(int fdLife) {
    // Out of the console's session and group: no terminal's hang-up or Ctrl+C, and no signal
    // to the console's group, ends the guard before the console.
    setsid();
    if (chdir("/") != 0) {
    }
    signal(SIGPIPE, SIG_IGN);
    int fdNull = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        if (fdNull >= 0) dup2(fdNull, fd);
    // Nothing else of the console's stays open here (its standard error, a terminal, a pipe a
    // test runner waits on).
    dup2(fdLife, 3);
    close_range(4, ~0U, 0);
    char szName[16];
    snprintf(szName, sizeof szName, "%.9s-guard", program_invocation_short_name);
    prctl(PR_SET_NAME, szName, 0, 0, 0);

    static Session aSessions[kMaxSessions];
    static pollfd aPoll[kMaxSessions + 1];
    static int aiPolled[kMaxSessions + 1];  // the session of each polled leader
    int cSessions = 0;
    bool fLeaderless = false;  // a session's leader ended and something of it is left
    for (;;) {
        aPoll[0] = pollfd{3, POLLIN, 0};
        int cPoll = 1;
        for (int i = 0; i < cSessions; ++i)
            if (aSessions[i].pidfd >= 0) {
                aiPolled[cPoll] = i;
                aPoll[cPoll++] = pollfd{aSessions[i].pidfd, POLLIN, 0};
            }
        int cReady = poll(aPoll, static_cast<nfds_t>(cPoll), fLeaderless ? kLeftoverLookMs : -1);
        if (cReady < 0 && errno != EINTR) break;  // cannot wait: act as if the console were gone
        // A leader's pidfd reads once it has ended.
        for (int j = 1; j < cPoll && cReady > 0; ++j)
            if (aPoll[j].revents != 0) CloseLeader(aSessions[aiPolled[j]]);
        if (cReady > 0 && aPoll[0].revents != 0) {
            GuardRecord rec;
            ssize_t cb = read(3, &rec, sizeof rec);
            if (cb < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (cb != static_cast<ssize_t>(sizeof rec)) break;  // end of file: the console is gone
            if (rec.op == kWatch) {
                if (cSessions == kMaxSessions) {
                    CloseLeader(aSessions[0]);
                    memmove(aSessions, aSessions + 1, sizeof aSessions[0] * (kMaxSessions - 1));
                    --cSessions;
                }
                aSessions[cSessions++] = Session{rec.sid, rec.start, OpenLeader(rec.sid, rec.start)};
            } else if (rec.op == kForget) {
                int cKept = 0;
                for (int i = 0; i < cSessions; ++i) {
                    if (aSessions[i].sid == rec.sid)
                        CloseLeader(aSessions[i]);
                    else
                        aSessions[cKept++] = aSessions[i];
                }
                cSessions = cKept;
            }
        }
        fLeaderless = DropEndedSessions(aSessions, cSessions);
    }
    KillSessions(aSessions, cSessions);
    _exit(0);
}

void StartGuard() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return;
    pid_t pidMiddle = fork();
    if (pidMiddle < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pidMiddle == 0) {
        close(fds[1]);
        if (fork() == 0) RunGuard(fds[0]);
        _exit(0);
    }
    close(fds[0]);
    while (waitpid(pidMiddle, nullptr, 0) < 0 && errno == EINTR) {
    }
    fdLifeline = fds[1];
}

// The soft limit goes up to the hard one: the toolkit, the display connection, the pipes and
// the pidfds need a few dozen, and a low soft limit (ulimit -n) otherwise ends the program half
// way, in a library that aborts or waits for ever. Too few even then: a plain message and 255.
void RaiseDescriptorLimit() {
    if (getrlimit(RLIMIT_NOFILE, &rlStarted) != 0) return;
    rlimit rl = rlStarted;
    if (rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0) {
            // An unlimited hard limit is more than the kernel allows one process.
            unsigned long long cbOpen = 0;
            if (FILE* f = fopen("/proc/sys/fs/nr_open", "re")) {
                if (fscanf(f, "%llu", &cbOpen) != 1) cbOpen = 0;
                fclose(f);
            }
            rl.rlim_cur = cbOpen > rlStarted.rlim_cur && cbOpen < rl.rlim_max ? cbOpen : rlStarted.rlim_cur;
            setrlimit(RLIMIT_NOFILE, &rl);
        }
        getrlimit(RLIMIT_NOFILE, &rl);
        fRaised = rl.rlim_cur > rlStarted.rlim_cur;
        rlRaised = rl.rlim_cur;
    }
    if (rl.rlim_cur < CP_MIN_DESCRIPTORS) {
        dprintf(2, "%s: %llu open files allowed (ulimit -n) are too few to run; %d are needed\n",
                program_invocation_short_name, static_cast<unsigned long long>(rl.rlim_cur), CP_MIN_DESCRIPTORS);
        _exit(255);
    }
}

// Ahead of every other constructor of the program (the default ones run after all with a
// priority), so nothing opens a descriptor before the standard ones are there. A reader of the
// console's output that went away (a closed pipe on standard error) is an error on that write,
// never the end of the console; every started program gets the default action back.
__attribute__((constructor(101))) void OpenStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int fdNull = open("/dev/null", O_RDWR);
        if (fdNull >= 0 && fdNull != fd) {
            dup2(fdNull, fd);
            close(fdNull);
        }
    }
    signal(SIGPIPE, SIG_IGN);
}

const bool fStarted = (RaiseDescriptorLimit(), StartGuard(), true);

void SendToGuard(int32_t op, pid_t sid, unsigned long long start) {
    if (fdLifeline < 0) return;
    GuardRecord rec{op, static_cast<int32_t>(sid), start};
    // Never waits, and a guard that is gone is no reason for a SIGPIPE.
    while (send(fdLifeline, &rec, sizeof rec, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
    }
}

}  // namespace

void GuardWatchSession(pid_t sid, unsigned long long start) { SendToGuard(kWatch, sid, start); }

void GuardForgetSession(pid_t sid) { SendToGuard(kForget, sid, 0); }

void ChildLimitsBegin(void) {
    // A program that keeps select()'s limit in mind expects the usual soft limit; the console's
    // own need is no reason to change what its children get. A child takes its limits from the
    // console as it is made, so the console's soft limit goes back for that moment: descriptors
    // already open stay open, and the console's own few new ones are numbered far below it.
    if (fRaised && fStarted) setrlimit(RLIMIT_NOFILE, &rlStarted);
}

void ChildLimitsEnd(void) {
    if (!fRaised || !fStarted) return;
    rlimit rl = rlStarted;
    rl.rlim_cur = rlRaised;
    setrlimit(RLIMIT_NOFILE, &rl);
}
