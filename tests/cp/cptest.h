// SPDX-License-Identifier: MIT
// cptest.h: helpers for the cp tests: waiting on a condition, temporary directories,
// argument blocks, and what /proc says about a process.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../waitfor.h"
#include "os2.h"

namespace cptest {

using Clock = std::chrono::steady_clock;

// Waits for a condition with a generous limit, instead of sleeping a fixed time.
template <typename F>
bool WaitFor(F cond, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return PollUntil(cond, limit);
}

// A block of NUL-terminated strings ended by an empty one, as DosExecPgm takes them.
inline std::string Block(std::initializer_list<std::string> items) {
    std::string b;
    for (const std::string& s : items) {
        b += s;
        b += '\0';
    }
    b += '\0';
    return b;
}

// A private temporary directory, removed with what is in it.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/vantrel-cp-XXXXXX";
        path_ = mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempDir() {
        if (!path_.empty()) (void)!system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::vector<pid_t> ReadPids(const std::string& path) {
    std::vector<pid_t> pids;
    std::istringstream in(ReadFile(path));
    long pid;
    while (in >> pid) pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

struct Proc {
    bool exists = false;
    char state = '?';
    pid_t ppid = 0, pgid = 0, sid = 0;
    unsigned long long start = 0;
    std::string comm;
};

inline Proc ReadProc(pid_t pid) {
    Proc p;
    std::string s = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t open = s.find('('), close = s.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return p;
    p.comm = s.substr(open + 1, close - open - 1);
    if (sscanf(s.c_str() + close + 1, " %c %d %d %d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
               &p.state, &p.ppid, &p.pgid, &p.sid, &p.start) == 5)
        p.exists = true;
    return p;
}

// The same process as before: it exists with the same start time (a zombie counts).
inline bool StillThere(pid_t pid, unsigned long long start) {
    Proc p = ReadProc(pid);
    return p.exists && p.start == start;
}

// Every process in /proc, zombies included, with what its stat says.
inline std::vector<std::pair<pid_t, Proc>> Processes() {
    std::vector<std::pair<pid_t, Proc>> procs;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            char* end;
            long pid = strtol(e->d_name, &end, 10);
            if (*end != '\0' || pid <= 0) continue;
            Proc p = ReadProc(static_cast<pid_t>(pid));
            if (p.exists) procs.emplace_back(static_cast<pid_t>(pid), p);
        }
        closedir(d);
    }
    return procs;
}

// Every process below the given one (by /proc parent links), zombies included.
inline std::vector<pid_t> Descendants(pid_t root) {
    std::vector<std::pair<pid_t, Proc>> procs = Processes();
    std::vector<pid_t> out{root};
    for (size_t i = 0; i < out.size(); ++i)
        for (auto& [pid, p] : procs)
            if (p.ppid == out[i]) out.push_back(pid);
    out.erase(out.begin());
    return out;
}

// The descriptors a process has open, by number.
inline std::vector<int> OpenFds(pid_t pid) {
    std::vector<int> fds;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') fds.push_back(atoi(e->d_name));
        closedir(d);
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

// Starts a program through DosExecPgm with EXEC_ASYNC; its pid, or 0 on failure.
inline pid_t Start(const std::string& program, std::initializer_list<std::string> args, const char* env = nullptr,
                   APIRET* rcOut = nullptr) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::string block;
    for (const std::string& s : all) {
        block += s;
        block += '\0';
    }
    block += '\0';
    char failed[99] = {};
    RESULTCODES res{};
    APIRET rc = DosExecPgm(failed, sizeof failed, EXEC_ASYNC, block.c_str(), env, &res, program.c_str());
    if (rcOut) *rcOut = rc;
    return rc == NO_ERROR ? static_cast<pid_t>(res.codeTerminate) : 0;
}

// Runs a shell line through DosExecPgm; its pid, or 0 on failure.
inline pid_t StartShell(const std::string& line) { return Start("sh", {"-c", line}); }

}  // namespace cptest
