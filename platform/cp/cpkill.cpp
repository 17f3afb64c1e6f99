// SPDX-License-Identifier: MIT
// cpkill.cpp: ending a child or its whole process tree: find it through /proc, stop it, kill it, reap it.
//
// The tree of a child C is found among the console's descendants (parent links in
// /proc): C itself while it lives, everything in C's process group (its pid), and the
// orphans the console adopted as child subreaper that it did not start itself (minus
// any in the console's own group, which are the console's own helpers), each with all
// of its descendants. Keeping to the console's descendants means a reused pid of an
// unrelated process is never touched.
//
// What a tree kill cannot reach:
//  - processes the tree had someone else start (a service manager, a daemon asked over
//    a socket, at/cron): they never were our descendants;
//  - processes a descendant hands to another subreaper that is not in the tree;
//  - processes of another user (setuid programs): the kernel refuses the signal;
//  - with several trees alive at once, adopted orphans that went into a session or
//    group of their own can not be told apart, so each tree kill takes all of them.
// A process in an uninterruptible wait stops and dies only when the wait ends; the
// kill waits for it a bounded time and goes on.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "cpexit.h"
#include "cpproc.h"
#include "os2.h"
#include "pmending.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long the kill waits for a stop to take hold, and for the killed to die.
constexpr auto kStopWait = std::chrono::milliseconds(500);
constexpr auto kDeathWait = std::chrono::seconds(5);

}  // namespace

bool ReadProcStat(pid_t pid, ProcInfo& info) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = fopen(path, "re");
    if (!f) return false;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // The command name is in parentheses and may hold anything, ')' included.
    char* p = strrchr(buf, ')');
    if (!p) return false;
    int ppid, pgid, sid;
    char state;
    unsigned long long start;
    if (sscanf(p + 1, " %c %d %d %d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state, &ppid,
               &pgid, &sid, &start) != 5)
        return false;
    info = ProcInfo{pid, ppid, pgid, sid, state, start};
    return true;
}

namespace {

std::vector<ProcInfo> ScanProcesses() {
    std::vector<ProcInfo> procs;
    DIR* dir = opendir("/proc");
    if (!dir) return procs;
    while (dirent* e = readdir(dir)) {
        char* end;
        long pid = strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        ProcInfo info;
        if (ReadProcStat(static_cast<pid_t>(pid), info)) procs.push_back(info);
    }
    closedir(dir);
    return procs;
}

bool IsStarted(pid_t pid) {
    long i = FindChildIndex(pid);
    return i >= 0 && !gChildren[i].reaped;
}

// The members of root's tree now: see the file's opening comment.
std::map<pid_t, ProcInfo> FindTree(const ChildRecord& root) {
    const pid_t self = getpid();
    const pid_t selfPgid = ConsoleProcessGroup();
    std::vector<ProcInfo> procs = ScanProcesses();
    std::map<pid_t, const ProcInfo*> byPid;
    std::multimap<pid_t, pid_t> children;
    for (const ProcInfo& p : procs) {
        byPid[p.pid] = &p;
        children.emplace(p.ppid, p.pid);
    }
    // Descendants of the console, by walking down from it.
    std::set<pid_t> ours;
    std::vector<pid_t> todo{self};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        auto range = children.equal_range(p);
        for (auto it = range.first; it != range.second; ++it)
            if (ours.insert(it->second).second) todo.push_back(it->second);
    }
    // Groups and sessions led by the console's other live children are their trees.
    std::set<pid_t> otherRoots;
    for (const ChildRecord& c : gChildren)
        if (!c.reaped && c.pid != root.pid) otherRoots.insert(c.pid);

    std::vector<pid_t> seeds;
    if (!root.reaped) seeds.push_back(root.pid);
    for (const ProcInfo& p : procs) {
        if (!ours.count(p.pid) || otherRoots.count(p.pid)) continue;
        if (p.pgid == root.pid) {
            seeds.push_back(p.pid);
        } else if (p.ppid == self && !IsStarted(p.pid) && p.pgid != selfPgid && !otherRoots.count(p.pgid) &&
                   !otherRoots.count(p.sid)) {
            seeds.push_back(p.pid);  // an adopted orphan
        }
    }
    std::map<pid_t, ProcInfo> tree;
    todo = seeds;
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        auto found = byPid.find(p);
        if (found == byPid.end() || !tree.emplace(p, *found->second).second) continue;
        auto range = children.equal_range(p);
        for (auto it = range.first; it != range.second; ++it)
            if (!otherRoots.count(it->second)) todo.push_back(it->second);
    }
    tree.erase(self);
    return tree;
}

// A member the kill holds by pidfd: a signal through it reaches that very process,
// never one that took over its pid.
struct Member {
    ProcInfo info;
    int pidfd;
    bool done = false;  // reaped, or gone to whoever else reaps it
};

bool Stopped(char state) { return state == 'T' || state == 't' || state == 'Z' || state == 'X'; }

bool Exited(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

void Pause() {
    timespec ts{0, 1000000};  // 1 ms
    nanosleep(&ts, nullptr);
}

// Opens a pidfd for a process seen in the scan, if it still is that process.
int HoldProcess(const ProcInfo& info) {
    int pidfd = PidfdOpen(info.pid);
    if (pidfd < 0) return -1;
    ProcInfo now;
    if (!ReadProcStat(info.pid, now) || now.start != info.start) {
        close(pidfd);
        return -1;
    }
    return pidfd;
}

// Scans the tree, takes hold of the members not held yet and sends each the signal;
// the pids of the new ones.
std::vector<pid_t> SignalNewMembers(const ChildRecord& root, std::map<pid_t, Member>& members, int sig) {
    std::vector<pid_t> fresh;
    for (auto& [pid, info] : FindTree(root)) {
        auto it = members.find(pid);
        if (it != members.end() && it->second.info.start == info.start) continue;
        if (it != members.end()) {
            // The member we held ended and its pid was taken by a newer one.
            close(it->second.pidfd);
            members.erase(it);
        }
        int pidfd = HoldProcess(info);
        if (pidfd < 0) continue;
        PidfdSendSignal(pidfd, sig);
        members.emplace(pid, Member{info, pidfd});
        fresh.push_back(pid);
    }
    return fresh;
}

// Stops every member, again and again until a scan finds no new one, so that nothing
// forks away while the tree is being killed. A stop takes hold when the process next
// runs; a fork that a stop interrupts is not completed.
void StopTree(const ChildRecord& root, std::map<pid_t, Member>& members) {
    for (;;) {
        std::vector<pid_t> fresh = SignalNewMembers(root, members, SIGSTOP);
        if (fresh.empty()) return;
        auto end = Clock::now() + kStopWait;
        for (pid_t pid : fresh) {
            ProcInfo now;
            while (ReadProcStat(pid, now) && now.start == members[pid].info.start && !Stopped(now.state) &&
                   Clock::now() < end)
                Pause();
        }
    }
}

// Kills every member, then looks again until no new one appears. The stop is not
// airtight: when a member's end leaves a process group with stopped members and no
// parent in the session, the kernel continues that group (SIGHUP, SIGCONT), and a
// continued process may fork before its SIGKILL lands. A process with SIGKILL pending
// forks no more, so the rounds end.
void KillMembers(const ChildRecord& root, std::map<pid_t, Member>& members) {
    for (auto& [pid, m] : members) PidfdSendSignal(m.pidfd, SIGKILL);
    while (!SignalNewMembers(root, members, SIGKILL).empty()) {
    }
}

// Reaps what are the console's children; the others' parents reap them, or, killed
// themselves, hand them to the console. Waits a bounded time for the slow ones.
void ReapTree(std::map<pid_t, Member>& members) {
    const pid_t self = getpid();
    auto end = Clock::now() + kDeathWait;
    for (;;) {
        bool pending = false;
        for (auto& [pid, m] : members) {
            if (m.done) continue;
            if (!Exited(m.pidfd)) {
                pending = true;
                continue;
            }
            long i = FindChildIndex(pid);
            if (i >= 0 && !gChildren[i].reaped) {
                m.done = ReapChildIfEnded(gChildren[i]);
                if (!m.done) pending = true;
                continue;
            }
            ProcInfo now;
            if (!ReadProcStat(pid, now) || now.start != m.info.start) {
                m.done = true;  // reaped by its own parent
            } else if (now.ppid == self) {
                m.done = waitpid(pid, nullptr, WNOHANG) == pid;
                if (!m.done) pending = true;
            } else {
                pending = true;  // a zombie whose parent is still on its way out
            }
        }
        if (!pending || Clock::now() > end) break;
        Pause();
    }
    for (auto& [pid, m] : members) close(m.pidfd);
}

APIRET KillTree(ChildRecord& root) {
    std::map<pid_t, Member> members;
    StopTree(root, members);
    KillMembers(root, members);
    ReapTree(members);
    GuardForgetSession(root.pid);
    return NO_ERROR;
}

APIRET KillOne(ChildRecord& child) {
    PidfdSendSignal(child.pidfd, SIGKILL);
    pollfd p{child.pidfd, POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kDeathWait).count()));
    ReapChildIfEnded(child);
    return NO_ERROR;
}

}  // namespace

bool TreeHasMembers(const ChildRecord& root) { return !FindTree(root).empty(); }

void ReapEndedOrphans() {
    const pid_t self = getpid();
    const pid_t selfPgid = ConsoleProcessGroup();
    for (const ProcInfo& p : ScanProcesses())
        if (p.ppid == self && p.state == 'Z' && p.pgid != selfPgid && !IsStarted(p.pid))
            waitpid(p.pid, nullptr, WNOHANG);
}

void CpKillAllTrees(void) {
    std::lock_guard<std::mutex> lock(gChildLock);
    std::set<pid_t> roots;
    for (const ChildRecord& child : gChildren) roots.insert(child.pid);
    for (pid_t pid : roots) KillTree(gChildren[static_cast<size_t>(FindChildIndex(pid))]);
}

namespace {

// Every way out from outside (a signal, the display lost) leaves what a confirmed exit
// leaves: the window manager runs this when its driver reports one. Registered while the
// program loads, as this file comes with every program that can start one.
void EndFromOutside(void) {
    CpKillAllTrees();
    CpJoinEndedThreads();
}

const bool fEndingHookSet = (PmSetEndingHook(EndFromOutside), true);

}  // namespace

// Only children DosExecPgm started can be named: the pid of anything else, including
// pid 0, -1 and the console's own, is ERROR_INVALID_PROCID and nothing is signalled.
// A tree whose root has ended and been reaped is still killed: its orphans live on.
APIRET DosKillProcess(ULONG action, PID pid) {
    if (action != DKP_PROCESSTREE && action != DKP_PROCESS) return ERROR_INVALID_PARAMETER;
    if (pid == 0 || pid > static_cast<PID>(INT_MAX)) return ERROR_INVALID_PROCID;
    std::lock_guard<std::mutex> lock(gChildLock);
    long i = FindChildIndex(static_cast<pid_t>(pid));
    if (i < 0) return ERROR_INVALID_PROCID;
    ChildRecord& child = gChildren[i];
    if (action == DKP_PROCESSTREE) return KillTree(child);
    if (ReapChildIfEnded(child)) return ERROR_INVALID_PROCID;
    return KillOne(child);
}
