// SPDX-License-Identifier: MIT
// cpproc.h: the children DosExecPgm started, shared by the start, wait and kill calls.
// Internal to platform/cp.
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "os2.h"

// glibc 2.36 declares its pidfd wrappers without C linkage for C++; call the kernel.
inline int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
inline int PidfdSendSignal(int pidfd, int sig) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// One child started by DosExecPgm. Records stay after the child is reaped, so a pid
// that was ours once is never mistaken for a newer process that reuses the number.
struct ChildRecord {
    pid_t pid;
    int pidfd;       // open while the child is not reaped, else -1
    bool reaped;     // cp took its exit status; the pid may belong to someone else now
    bool collected;  // DosWaitChild has reported its end
    int status;      // the wait status, once reaped
};

// Held for every look at or change to the records, and around every reap of one of
// them: only cp reaps its children, so an unreaped record's pid is still the child's.
extern std::mutex gChildLock;
extern std::vector<ChildRecord>& gChildren;

// The latest record for pid, or -1; gChildLock held.
long FindChildIndex(pid_t pid);
// Reaps the child if it has ended; TRUE when the record is reaped (now or before).
// gChildLock held.
bool ReapChildIfEnded(ChildRecord& child);
// Marks the record reaped with the given wait status and lets go of its pidfd.
void MarkChildReaped(ChildRecord& child, int status);
// The console's process group, taken before any child starts.
pid_t ConsoleProcessGroup();

// TRUE while any process of the tree rooted at the record's child is there, running,
// stopped or not yet reaped; gChildLock held; cpkill.cpp.
bool TreeHasMembers(const ChildRecord& root);
// Reaps the console's adopted orphans that have ended; gChildLock held; cpkill.cpp.
void ReapEndedOrphans();

// What /proc/PID/stat says of a process; cpkill.cpp.
struct ProcInfo {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgid = 0;
    pid_t sid = 0;
    char state = '?';
    unsigned long long start = 0;  // start time since boot, with the pid its identity
};
bool ReadProcStat(pid_t pid, ProcInfo& info);

// cpstart.cpp: the guard that ends the started programs' sessions when the console ends without
// doing it itself. Watch: a started child leads session sid, begun at start; Forget: its tree
// was killed. Both do nothing without a guard, and never block.
void GuardWatchSession(pid_t sid, unsigned long long start);
void GuardForgetSession(pid_t sid);
// Around the start of a child, which then gets the descriptor limit the console was started with
// (the console raises its own); gChildLock held; cpstart.cpp.
void ChildLimitsBegin(void);
void ChildLimitsEnd(void);

// The environment a program started with the console's own gets: the console's, with the user's
// values back for what the console set for itself alone (cpenv.h). The strings live in
// astrKeep and apsz; cpenv.cpp.
char* const* UserEnvironment(std::vector<std::string>& astrKeep, std::vector<char*>& apsz);
