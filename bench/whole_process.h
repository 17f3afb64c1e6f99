// SPDX-License-Identifier: MIT
// whole_process.h: run_whole's processes and clocks: children started with chosen handles
// and environment, waited for with a limit, what /proc says of them, and the private X server.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace whole {

inline int64_t MonoUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

inline int64_t RealUs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

inline void SleepMs(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

// The environment children get: ours with these set (an empty value removes the name).
using EnvMap = std::map<std::string, std::string>;
inline EnvMap envBase;

inline std::vector<std::string> EnvList(const EnvMap& extra) {
    EnvMap all;
    for (char** e = environ; *e; ++e) {
        const char* eq = strchr(*e, '=');
        if (eq) all[std::string(*e, size_t(eq - *e))] = eq + 1;
    }
    for (const EnvMap* m : {static_cast<const EnvMap*>(&envBase), &extra})
        for (const auto& [k, v] : *m) {
            if (v.empty())
                all.erase(k);
            else
                all[k] = v;
        }
    std::vector<std::string> out;
    for (const auto& [k, v] : all) out.push_back(k + "=" + v);
    return out;
}

// Starts argv (PATH lookup) with the given standard handles (-1: /dev/null) and environment.
inline pid_t Spawn(const std::vector<std::string>& argv, int fdIn, int fdOut, int fdErr, const EnvMap& env = {},
                   const std::string& cwd = "") {
    int fdNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fdIn >= 0 ? fdIn : fdNull, 0);
    posix_spawn_file_actions_adddup2(&fa, fdOut >= 0 ? fdOut : fdNull, 1);
    posix_spawn_file_actions_adddup2(&fa, fdErr >= 0 ? fdErr : fdNull, 2);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> av;
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    std::vector<std::string> envs = EnvList(env);
    std::vector<char*> ev;
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, av[0], &fa, &attr, av.data(), ev.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(fdNull);
    return pid;
}

// Waits for pid; kills it after timeoutMs. The exit status, or -1 when it had to be killed.
// pCpu, if given, gets the CPU time (user and system) the child used, in seconds.
inline int WaitExit(pid_t pid, int timeoutMs, double* pCpu = nullptr) {
    if (pid <= 0) return -1;
    int64_t end = MonoUs() + int64_t(timeoutMs) * 1000;
    for (;;) {
        int st = 0;
        struct rusage ru {};
        pid_t r = wait4(pid, &st, WNOHANG, &ru);
        if (r == pid && pCpu)
            *pCpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                    double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (r < 0 && errno != EINTR) return -1;
        if (MonoUs() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        SleepMs(1);
    }
}

inline void KillAndReap(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (WaitExit(pid, 5000) < 0) kill(pid, SIGKILL);
}

// Runs argv to its end and gives what it printed on standard output.
inline std::string RunCapture(const std::vector<std::string>& argv, int* pStatus = nullptr, const EnvMap& env = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) return "";
    pid_t pid = Spawn(argv, -1, fds[1], -1, env);
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int st = WaitExit(pid, 30000);
    if (pStatus) *pStatus = st;
    return out;
}

inline bool WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    return f.good() && chmod(path.c_str(), mode) == 0;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A field of /proc/PID/status in kB, or -1.
inline int64_t StatusKb(pid_t pid, const char* key) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t len = strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, len, key) == 0 && line.size() > len && line[len] == ':')
            return atoll(line.c_str() + len + 1);
    return -1;
}

// CPU time a process has used (user and system), in seconds; -1 when it cannot be read.
inline double CpuSecs(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t at = stat.rfind(')');
    if (at == std::string::npos) return -1;
    std::istringstream ls(stat.substr(at + 2));
    std::string field;
    long long utime = -1, stime = -1;
    for (int i = 3; i <= 15 && ls >> field; ++i) {  // fields 14 and 15: utime, stime
        if (i == 14) utime = atoll(field.c_str());
        if (i == 15) stime = atoll(field.c_str());
    }
    return utime < 0 || stime < 0 ? -1 : double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

inline bool OnPath(const char* prog) {
    int st = 0;
    RunCapture({"sh", "-c", std::string("command -v ") + prog}, &st);
    return st == 0;
}

// ---- the X server

inline pid_t pidXvfb = -1;

inline bool StartXvfb(const std::string& dirLog) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) return false;
    // The display number comes back on fd 3 of the server.
    int fdLog = open((dirLog + "/xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int fdNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&fa, fdNull, 0);
    posix_spawn_file_actions_adddup2(&fa, fdLog, 1);
    posix_spawn_file_actions_adddup2(&fa, fdLog, 2);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addclosefrom_np(&fa, 4);
    const char* argv[] = {"Xvfb",        "-displayfd", "3",   "-screen",  "0",
                          "1024x768x24", "-nolisten",  "tcp", "-noreset", nullptr};
    if (posix_spawnp(&pidXvfb, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pidXvfb = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fdNull);
    close(fdLog);
    close(fds[1]);
    std::string num;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
    close(fds[0]);
    if (pidXvfb < 0 || num.empty()) return false;
    envBase["DISPLAY"] = ":" + num;
    return true;
}

}  // namespace whole
