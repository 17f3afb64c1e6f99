// SPDX-License-Identifier: MIT
// fake_tclsh.cpp: a tiny stand-in interpreter for tests, built as `tclsh` in a directory of its own.
//
// Put its directory first on PATH and the console starts it in place of the real shell. It
// reads command lines from standard input (LF or CR LF ended), one at a time, and answers with
// exact bytes, so tests can check what arrives where and in what order. Every byte it receives
// on standard input is appended, raw and at once, to the file named by $FAKE_LOG (when set).
// At start it runs the commands of the file named by $FAKE_INIT (when set), as `source` does.
// At the end of its input it exits with status 0.
//
// Commands (words separated by blanks; empty lines and lines starting with # do nothing):
//   say TEXT...       writes TEXT and LF to standard output
//   err TEXT...       writes TEXT and LF to standard error
//   hex HH HH...      writes the bytes given in hex to standard output (blanks optional: "e282ac")
//   ehex HH HH...     the same to standard error
//   flood N           writes N bytes to standard output in writes of at most 4096 bytes: lines of
//                     64 bytes, "%08u " with the line number from 0, then 54 letters a..z cycling
//                     from the line number, then LF; the last line cut at N. While the pipe is
//                     full it blocks and so reads nothing until all N bytes are written.
//   repeat N HH HH... writes the bytes given in hex N times over, in writes of at most 4096 bytes
//                     ("repeat 1000000 0a": a million empty lines)
//   cat PATH [N]      writes the bytes of the file PATH to standard output, in writes of N bytes
//                     (default 4096); PATH holds no blank
//   mix N             for K from 0 to N-1 writes "out K\n" to standard output, then "err K\n" to
//                     standard error, each in a write of its own
//   sleep MS          sleeps MS milliseconds, reading nothing meanwhile
//   hold PATH         reads nothing until the file PATH exists (the test creates it to go on)
//   exit [CODE]       exits with CODE (default 0)
//   pid               writes "pid P\n" with its own process id
//   spawn KIND        starts a process that only waits to be killed, and writes "spawned KIND P\n"
//                     once it exists: KIND bg (a plain child), setsid (a child in a session of
//                     its own), nohup (a child that ignores hang-ups, as nohup makes it),
//                     orphan (a grandchild whose parent has exited, so it is adopted),
//                     fg (a child it then waits for, reading nothing meanwhile, as a shell waits
//                     for a foreground command). Each is named fake-KIND (its comm in /proc)
//                     and ends by itself after 120 s, so a failed test leaves no lasting debris.
//   source PATH       runs the commands in the file PATH; PATH is one word with the shell's
//                     backslash escapes undone (\n \r \t \xHH \uHHHH, \c for any other c)
// Anything else writes "fake: unknown command: WORD\n" to standard error.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

static int fdLog = -1;

static void WriteAll(int fd, const char* pch, size_t cb) {
    while (cb > 0) {
        ssize_t n = write(fd, pch, cb);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        pch += n;
        cb -= (size_t)n;
    }
}

static void WriteStr(int fd, const std::string& s) { WriteAll(fd, s.data(), s.size()); }

static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

static void WriteHex(int fd, const std::string& arg) {
    std::string bytes;
    int hi = -1;
    for (char c : arg) {
        int v = HexValue(c);
        if (v < 0) continue;  // blanks and separators
        if (hi < 0) {
            hi = v;
        } else {
            bytes.push_back((char)(hi * 16 + v));
            hi = -1;
        }
    }
    WriteStr(fd, bytes);
}

static void Flood(unsigned long long cb) {
    char buf[4096];
    size_t used = 0;
    unsigned long long line = 0;
    while (cb > 0) {
        char rec[64];
        snprintf(rec, sizeof rec, "%08llu ", line % 100000000ULL);
        for (int i = 0; i < 54; i++) rec[9 + i] = (char)('a' + (line + i) % 26);
        rec[63] = '\n';
        size_t take = cb < 64 ? (size_t)cb : 64;
        if (used + take > sizeof buf) {
            WriteAll(1, buf, used);
            used = 0;
        }
        memcpy(buf + used, rec, take);
        used += take;
        cb -= take;
        line++;
    }
    WriteAll(1, buf, used);
}

static void Repeat(const std::string& arg) {
    char* pchEnd = nullptr;
    unsigned long long n = strtoull(arg.c_str(), &pchEnd, 10);
    std::string unit;
    int hi = -1;
    for (const char* p = pchEnd; *p; p++) {
        int v = HexValue(*p);
        if (v < 0) continue;
        if (hi < 0) {
            hi = v;
        } else {
            unit.push_back((char)(hi * 16 + v));
            hi = -1;
        }
    }
    if (unit.empty()) return;
    std::string buf;
    while (buf.size() + unit.size() <= 4096) buf += unit;
    const unsigned long long per = buf.size() / unit.size();
    for (; n >= per; n -= per) WriteAll(1, buf.data(), buf.size());
    WriteAll(1, buf.data(), (size_t)n * unit.size());
}

static void Cat(const std::string& arg) {
    size_t blank = arg.find(' ');
    std::string path = arg.substr(0, blank);
    size_t cbWrite = blank == std::string::npos ? 4096 : strtoul(arg.c_str() + blank + 1, nullptr, 10);
    if (cbWrite == 0) cbWrite = 4096;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        WriteStr(2, "fake: cannot open " + path + ": " + strerror(errno) + "\n");
        return;
    }
    std::string bytes;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    fclose(f);
    for (size_t ib = 0; ib < bytes.size(); ib += cbWrite)
        WriteAll(1, bytes.data() + ib, std::min(cbWrite, bytes.size() - ib));
}

static void SleepMs(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

// The body of a spawned process: wait to be killed, but not for ever.
[[noreturn]] static void WaitToBeKilled(const std::string& kind) {
    prctl(PR_SET_NAME, ("fake-" + kind).c_str());
    alarm(120);
    for (;;) pause();
}

static void Spawn(const std::string& kind) {
    int fds[2];
    if (pipe(fds) < 0) return;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        pid_t self = getpid();
        if (kind == "setsid") setsid();
        if (kind == "nohup") signal(SIGHUP, SIG_IGN);
        if (kind == "orphan") {
            pid_t grand = fork();
            if (grand == 0) {
                self = getpid();
                WriteAll(fds[1], (const char*)&self, sizeof self);
                close(fds[1]);
                WaitToBeKilled(kind);
            }
            _exit(0);
        }
        WriteAll(fds[1], (const char*)&self, sizeof self);
        close(fds[1]);
        WaitToBeKilled(kind);
    }
    close(fds[1]);
    pid_t reported = -1;
    if (pid > 0) {
        ssize_t n;
        while ((n = read(fds[0], &reported, sizeof reported)) < 0 && errno == EINTR) {
        }
        if (n != (ssize_t)sizeof reported) reported = -1;
        if (kind == "orphan") waitpid(pid, nullptr, 0);  // the middle process ends at once
    }
    close(fds[0]);
    WriteStr(1, "spawned " + kind + " " + std::to_string(reported) + "\n");
    if (kind == "fg" && pid > 0) waitpid(pid, nullptr, 0);
}

// Undoes the shell's backslash escapes in one word.
static std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        char c = s[++i];
        if (c == 'n') {
            out.push_back('\n');
        } else if (c == 'r') {
            out.push_back('\r');
        } else if (c == 't') {
            out.push_back('\t');
        } else if (c == 'x' || c == 'u') {
            size_t maxDigits = c == 'x' ? 2 : 4;
            unsigned long v = 0;
            size_t n = 0;
            while (n < maxDigits && i + 1 < s.size() && HexValue(s[i + 1]) >= 0) {
                v = v * 16 + (unsigned long)HexValue(s[++i]);
                n++;
            }
            if (n == 0) {
                out.push_back(c);
            } else if (v < 0x80) {
                out.push_back((char)v);
            } else if (v < 0x800) {
                out.push_back((char)(0xC0 | (v >> 6)));
                out.push_back((char)(0x80 | (v & 0x3F)));
            } else {
                out.push_back((char)(0xE0 | (v >> 12)));
                out.push_back((char)(0x80 | ((v >> 6) & 0x3F)));
                out.push_back((char)(0x80 | (v & 0x3F)));
            }
        } else {
            out.push_back(c);
        }
    }
    return out;
}

static void RunFile(const std::string& path);

static void RunLine(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] == '#') return;
    size_t end = line.find(' ', start);
    std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string rest;
    if (end != std::string::npos) rest = line.substr(end + 1);
    if (word == "say") {
        WriteStr(1, rest + "\n");
    } else if (word == "err") {
        WriteStr(2, rest + "\n");
    } else if (word == "hex") {
        WriteHex(1, rest);
    } else if (word == "ehex") {
        WriteHex(2, rest);
    } else if (word == "flood") {
        Flood(strtoull(rest.c_str(), nullptr, 10));
    } else if (word == "repeat") {
        Repeat(rest);
    } else if (word == "cat") {
        Cat(rest);
    } else if (word == "mix") {
        unsigned long n = strtoul(rest.c_str(), nullptr, 10);
        for (unsigned long k = 0; k < n; k++) {
            WriteStr(1, "out " + std::to_string(k) + "\n");
            WriteStr(2, "err " + std::to_string(k) + "\n");
        }
    } else if (word == "sleep") {
        SleepMs(strtol(rest.c_str(), nullptr, 10));
    } else if (word == "hold") {
        while (access(rest.c_str(), F_OK) != 0) SleepMs(2);
    } else if (word == "exit") {
        _exit(rest.empty() ? 0 : atoi(rest.c_str()));
    } else if (word == "pid") {
        WriteStr(1, "pid " + std::to_string(getpid()) + "\n");
    } else if (word == "spawn") {
        Spawn(rest);
    } else if (word == "source") {
        RunFile(Unescape(rest));
    } else {
        WriteStr(2, "fake: unknown command: " + word + "\n");
    }
}

static void RunFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        WriteStr(2, "fake: cannot open " + path + ": " + strerror(errno) + "\n");
        return;
    }
    std::string line;
    int c;
    while ((c = fgetc(f)) != EOF) {
        line.push_back((char)c);
        if (c == '\n') {
            RunLine(line);
            line.clear();
        }
    }
    fclose(f);
    if (!line.empty()) RunLine(line);
}

int main() {
    signal(SIGPIPE, SIG_IGN);
    if (const char* pszLog = getenv("FAKE_LOG")) fdLog = open(pszLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (const char* pszInit = getenv("FAKE_INIT")) RunFile(pszInit);

    std::string pending;
    char buf[4096];
    for (;;) {
        ssize_t n = read(0, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (fdLog >= 0) WriteAll(fdLog, buf, (size_t)n);
        pending.append(buf, (size_t)n);
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl + 1);
            pending.erase(0, nl + 1);
            RunLine(line);
        }
    }
    if (!pending.empty()) RunLine(pending);
    return 0;
}
