// SPDX-License-Identifier: MIT
// run_whole.cpp: the whole-program benchmarks: the built console under a private Xvfb with the
// real tclsh, typed into with xdotool, beside the same Tcl scripts writing into /dev/null, into
// a pipe read by cat and into xterm; prints tables of medians, spreads and ratios.
//
//   run_whole --vantrel=PATH [--runs=N] [--quick] [--only=LIST] [--no-xterm]
//   LIST: comma-separated of flood, longline, arabic, latency, paste, startup, scaling, shapes, actions,
//         rest, resize
//
// bench/README.md explains the method; bench/run is the one command that builds and runs this.
// Its processes and X server (whole_process.h), figures and tables (whole_stats.h) and the
// probe's report (whole_probelog.h) are in headers of their own.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "whole_probelog.h"
#include "whole_process.h"
#include "whole_stats.h"

using namespace whole;

namespace {

// ---------------------------------------------------------------- the scripts

std::string dirWork;  // the run's private directory
const char* const kLine = "the quick brown fox jumps over it";

// Bytes printed by the flood loop for n lines.
int64_t FloodBytes(int64_t n) {
    int64_t total = 0, digits = 1, next = 10;
    for (int64_t i = 0; i < n; ++i) {
        if (i == next) {
            ++digits;
            next *= 10;
        }
        total += 5 + digits + 2 + int64_t(strlen(kLine)) + 1;  // "line " N ": " text "\n"
    }
    return total;
}

// The loop every flood prints, then its end marker.
std::string FloodBody(int64_t lines) {
    return Fmt("for {set i 0} {$i < %lld} {incr i} {puts \"line $i: %s\"}\n", (long long)lines, kLine) +
           "puts \"@@vbench:end@@\"\n";
}

// 10 MB in 200000 lines of 50 bytes, or the same bytes as one line.
constexpr int kLongUnits = 200000;
const char* const kUnit = "the quick brown fox jumps over the lazy dog 012345";  // 50 bytes
std::string LongBody(bool oneLine) {
    if (oneLine)
        return Fmt("puts [string range [string repeat \"%s\" %d] 1 end]\n", kUnit, kLongUnits) +
               "puts \"@@vbench:end@@\"\n";
    return Fmt("for {set i 0} {$i < %d} {incr i} {puts \"%.*s\"}\n", kLongUnits, 49, kUnit) +
           "puts \"@@vbench:end@@\"\n";
}
constexpr int64_t kLongBytes = 50LL * kLongUnits;

// For xterm: run body, then ask the terminal for its attributes. It answers once it has taken
// in everything written before the question, so the answer marks the text as arrived; the
// script writes when it started and when the answer came (microseconds, wall clock).
std::string XtermScript(const std::string& body, const std::string& resultPath) {
    return "set t0 [clock microseconds]\n" + body +
           "flush stdout\n"
           "exec stty raw -echo <@stdin\n"
           "fconfigure stdin -translation binary -buffering none\n"
           "puts -nonewline \"\\033\\[c\"\n"
           "flush stdout\n"
           "set r \"\"\n"
           "while {![string match *c $r]} {append r [read stdin 1]}\n"
           "set t1 [clock microseconds]\n"
           "exec stty -raw echo <@stdin\n"
           "set f [open {" +
           resultPath +
           "} w]\n"
           "puts $f \"$t0 $t1\"\n"
           "close $f\n";
}

// ---------------------------------------------------------------- the console under test

std::string vantrel;
int cConsoles = 0;
// The output view's default scrollback (its text limit), which the console keeps.
constexpr int64_t kScrollback = 64LL << 20;

class Console {
public:
    Console() : id_(++cConsoles), log(dirWork + Fmt("/probe.%d", id_)) {}
    ~Console() { stop(); }

    // Starts the console; path: the interpreter's search path ("" keeps ours).
    bool start(const std::string& path = "") {
        EnvMap env{{"VANTREL_PROBE", dirWork + Fmt("/probe.%d", id_)}};
        if (!path.empty()) env["PATH"] = path;
        int fdErr =
            open((dirWork + Fmt("/console.%d.err", id_)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        tExec = MonoUs();
        pid = Spawn({vantrel}, -1, fdErr, fdErr, env, dirWork);
        close(fdErr);
        if (pid < 0) return false;
        return log.waitFor("shown", "", 0, 20000).has_value();
    }

    // Clicks into the input line, so typing goes there.
    bool focusInput() {
        wid.clear();
        for (int i = 0; i < 200 && wid.empty(); ++i) {
            wid = RunCapture({"xdotool", "search", "--onlyvisible", "--name", "^Vantrel/2$"});
            wid = wid.substr(0, wid.find('\n'));
            if (wid.empty()) SleepMs(20);
        }
        if (wid.empty()) return false;
        std::string geo = RunCapture({"xdotool", "getwindowgeometry", "--shell", wid});
        auto field = [&](const char* k) {
            size_t at = geo.find(std::string(k) + "=");
            return at == std::string::npos ? -1 : atoi(geo.c_str() + at + strlen(k) + 1);
        };
        int x = field("X"), y = field("Y"), w = field("WIDTH"), h = field("HEIGHT");
        if (w <= 0 || h <= 0) return false;
        int st = 0;
        RunCapture({"xdotool", "mousemove", std::to_string(x + w / 2), std::to_string(y + h - 7), "click", "1"}, &st);
        return st == 0;
    }

    // Clicks into the middle of the output view, so keys go there.
    bool focusView() {
        std::string wid = RunCapture({"xdotool", "search", "--onlyvisible", "--name", "^Vantrel/2$"});
        wid = wid.substr(0, wid.find('\n'));
        if (wid.empty()) return false;
        std::string geo = RunCapture({"xdotool", "getwindowgeometry", "--shell", wid});
        auto field = [&](const char* k) {
            size_t at = geo.find(std::string(k) + "=");
            return at == std::string::npos ? -1 : atoi(geo.c_str() + at + strlen(k) + 1);
        };
        int x = field("X"), y = field("Y"), w = field("WIDTH"), h = field("HEIGHT");
        if (w <= 0 || h <= 0) return false;
        int st = 0;
        RunCapture({"xdotool", "mousemove", std::to_string(x + w / 2), std::to_string(y + h / 2), "click", "1"}, &st);
        return st == 0;
    }

    void type(const std::string& text) { RunCapture({"xdotool", "type", "--delay", "1", text}); }

    std::string wid;  // the frame window, once focusInput found it

    // Presses and releases Enter; gives the probe's event count before, to look from.
    size_t enter() {
        log.poll();
        size_t from = log.events.size();
        tEnterSpawn = MonoUs();
        RunCapture({"xdotool", "key", "Return"});
        return from;
    }

    // The time the Enter pressed after `from` was released, from the probe's report.
    int64_t keyTime(size_t from, int timeoutMs = 5000) {
        auto k = log.waitFor("key", "", from, timeoutMs);
        return k ? KeyTimeUs(*k) : -1;
    }

    int64_t hwmKb() const { return StatusKb(pid, "VmHWM"); }

    // The longest event-loop gap reported between t0 and t1 (µs on our clock), in ms.
    double longestGapMs(int64_t t0, int64_t t1) {
        log.poll();
        int64_t most = 0;
        for (const Event& e : log.events)
            if (e.kind == "gap" && e.t - e.a >= t0 && e.t <= t1) most = std::max(most, e.a);
        return double(most) / 1000;
    }

    void stop() {
        KillAndReap(pid);
        pid = -1;
    }

    pid_t pid = -1;
    int64_t tExec = 0;
    int64_t tEnterSpawn = 0;

private:
    int id_;

public:
    ProbeLog log;
};

// One flood through the console: started, the script sourced by typing, timed from the Enter's
// release to the paint that shows the end marker.
struct ConsoleRun {
    double secs = -1;
    double gapMs = -1;
    int64_t held = -1;
    int64_t hwmKb = -1;
    int64_t baseKb = -1;
    std::vector<double> echoMs;      // Enter to echo painted, typed during the flood
    std::vector<double> idleEchoMs;  // the same, idle afterwards
    double idleGapMs = -1;
    double cpuSecs = -1;  // the console's CPU time from the Enter to the end on the screen
};

// Types an echo line "# @@vbench:eN@@" and Enter; its release time and the name.
std::pair<size_t, std::string> TypeEcho(Console& c, int n) {
    std::string name = Fmt("e%d", n);
    c.type("# @@vbench:" + name + "@@");
    return {c.enter(), name};
}

// Enter-to-paint of an echo typed as TypeEcho did, in ms.
double EchoMs(Console& c, size_t from, const std::string& name, int timeoutMs) {
    int64_t tKey = c.keyTime(from, timeoutMs);
    auto p = c.log.waitFor("painted", name, from, timeoutMs);
    if (tKey < 0 || !p) return -1;
    return double(p->t - tKey) / 1000;
}

ConsoleRun RunConsole(const std::string& script, int64_t expectBytes, int timeoutMs, bool withEchoes,
                      const std::function<void(Console&)>& after = nullptr) {
    ConsoleRun r;
    Console c;
    if (!c.start() || !c.focusInput()) {
        Problem("the console did not start or could not be typed into");
        return r;
    }
    const std::string cmd = "source " + script;
    c.type(cmd);
    SleepMs(100);  // settled: the base is the console at rest with its window up
    r.baseKb = c.hwmKb();
    const double cpuBefore = CpuSecs(c.pid);
    size_t from = c.enter();
    int64_t tStart = c.keyTime(from);
    if (tStart < 0) {
        Problem("the probe saw no Enter");
        return r;
    }
    int cEcho = 0;
    if (withEchoes) {
        // Echoes typed while the flood runs, until its end arrives.
        int64_t tEnd = MonoUs() + int64_t(timeoutMs) * 1000;
        std::vector<std::pair<size_t, std::string>> typed;
        while (MonoUs() < tEnd && !c.log.waitFor("inserted", "end", from, 0)) {
            typed.push_back(TypeEcho(c, ++cEcho));
            SleepMs(60);
        }
        for (auto& [f, name] : typed) {
            // The last may have come after the end: it is an idle one then.
            auto ins = c.log.waitFor("inserted", name, f, 5000);
            auto end = c.log.waitFor("inserted", "end", from, 0);
            double ms = EchoMs(c, f, name, 5000);
            if (ms < 0) Problem("an echo typed during the flood did not show");
            if (ins && end && ins->t > end->t)
                r.idleEchoMs.push_back(ms);
            else
                r.echoMs.push_back(ms);
        }
    }
    auto end = c.log.waitFor("painted", "end", from, timeoutMs);
    if (!end) {
        Problem("the flood's end did not reach the view in time");
        return r;
    }
    r.secs = double(end->t - tStart) / 1e6;
    const double cpuAfter = CpuSecs(c.pid);
    if (cpuBefore >= 0 && cpuAfter >= 0) r.cpuSecs = cpuAfter - cpuBefore;
    r.held = end->a;
    r.gapMs = c.longestGapMs(tStart, end->t);
    r.hwmKb = c.hwmKb();
    // All of it (the echoed command and its LF, the text, the marker), or (past the scrollback)
    // no more than the scrollback.
    int64_t expect = int64_t(cmd.size()) + 1 + expectBytes + int64_t(strlen("@@vbench:end@@\n"));
    if (!withEchoes && (expect <= kScrollback ? r.held != expect : r.held > kScrollback))
        Problem(Fmt("the view holds %lld bytes of the %lld sent", (long long)r.held, (long long)expect));
    if (withEchoes) {
        // At rest after the flood: the baseline for the figures taken during it.
        for (int i = 0; i < 5; ++i) {
            SleepMs(120);
            auto [f, name] = TypeEcho(c, ++cEcho);
            double ms = EchoMs(c, f, name, 5000);
            if (ms < 0) Problem("an echo typed at rest did not show");
            r.idleEchoMs.push_back(ms);
        }
        int64_t t0 = MonoUs();
        SleepMs(500);
        r.idleGapMs = c.longestGapMs(t0, MonoUs());
    }
    if (after) after(c);
    return r;
}

// Scrolling through what a flood left: the view clicked, Ctrl+Home, then Page Down pressed
// every 25 ms; each page is lines not drawn before.
struct ScrollRun {
    std::vector<double> frameMs;  // each paint of the view meanwhile
    std::vector<double> keyMs;    // Page Down pressed to the end of the next paint
    double gapMs = -1;            // the window thread's longest stall meanwhile
};

constexpr int kScrollPages = 120;

ScrollRun Scroll(Console& c) {
    ScrollRun s;
    if (!c.focusView()) {
        Problem("the output view could not be clicked");
        return s;
    }
    RunCapture({"xdotool", "key", "ctrl+Home"});
    SleepMs(300);
    c.log.poll();
    const size_t from = c.log.events.size();
    const int64_t t0 = MonoUs();
    RunCapture({"xdotool", "key", "--delay", "25", "--repeat", std::to_string(kScrollPages), "Page_Down"});
    SleepMs(300);
    const int64_t t1 = MonoUs();
    c.log.poll();
    const std::vector<Event>& ev = c.log.events;
    int keys = 0;
    for (size_t i = from; i < ev.size(); ++i) {
        if (ev[i].kind == "frame" && ev[i].t >= t0 && ev[i].t <= t1) s.frameMs.push_back(double(ev[i].a) / 1000);
        if (ev[i].kind != "input" || ev[i].name != "key") continue;  // only Page Down is pressed meanwhile
        ++keys;
        const int64_t tKey = KeyTimeUs(ev[i]);
        for (size_t j = i + 1; j < ev.size(); ++j)
            if (ev[j].kind == "frame") {
                s.keyMs.push_back(double(ev[j].t - tKey) / 1000);
                break;
            }
    }
    if (keys < kScrollPages) Problem(Fmt("the probe saw %d of %d Page Down presses", keys, kScrollPages));
    s.gapMs = c.longestGapMs(t0, t1);
    return s;
}

// ---------------------------------------------------------------- the other settings

const std::vector<std::string> argvTclsh = {"tclsh"};
std::string exeSelf;

// --drain: reads standard input, a pipe made as roomy as the console makes its own, in one
// gulp every millisecond. The writer then never waits for room and never has a reader to wake: what
// it still pays over /dev/null is the pipe's own cost per write, the floor for any reader.
int Drain() {
    fcntl(0, F_SETPIPE_SZ, 1 << 20);
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    static char buf[1 << 20];
    for (;;) {
        SleepMs(1);
        for (;;) {
            ssize_t n = read(0, buf, sizeof buf);
            if (n == 0) return 0;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
        }
    }
}

enum class Into { Null, Cat, Drain };

// tclsh sourcing the script with standard output into /dev/null, a pipe read by cat, or a pipe
// drained in gulps. Timed as the console is: from the `source` line given to an interpreter
// already running (it has answered on standard error) to the end of the interpreter and reader.
double RunPlain(const std::string& script, Into into, double* pReaderCpu = nullptr) {
    const bool viaCat = into != Into::Null;
    int fdsIn[2], fdsOut[2] = {-1, -1}, fdsErr[2];
    if (pipe2(fdsIn, O_CLOEXEC) < 0 || pipe2(fdsErr, O_CLOEXEC) < 0) return -1;
    if (viaCat && pipe2(fdsOut, O_CLOEXEC) < 0) return -1;
    pid_t pidCat = into == Into::Cat     ? Spawn({"cat"}, fdsOut[0], -1, -1)
                   : into == Into::Drain ? Spawn({exeSelf, "--drain"}, fdsOut[0], -1, -1)
                                         : -1;
    pid_t pid = Spawn(argvTclsh, fdsIn[0], viaCat ? fdsOut[1] : -1, fdsErr[1]);
    close(fdsIn[0]);
    close(fdsErr[1]);
    if (viaCat) {
        close(fdsOut[0]);
        close(fdsOut[1]);
    }
    const std::string ready = "puts stderr ready\n";
    (void)!write(fdsIn[1], ready.data(), ready.size());
    std::string got;
    char ch;
    while (got.find('\n') == std::string::npos && read(fdsErr[0], &ch, 1) == 1) got += ch;
    close(fdsErr[0]);
    int64_t t0 = MonoUs();
    std::string cmd = "source " + script + "\n";
    (void)!write(fdsIn[1], cmd.data(), cmd.size());
    close(fdsIn[1]);
    int st = WaitExit(pid, 900000);
    int stCat = viaCat ? WaitExit(pidCat, 60000, pReaderCpu) : 0;
    double s = double(MonoUs() - t0) / 1e6;
    if (st != 0 || stCat != 0) {
        Problem(Fmt("tclsh into %s ended with %d, the reader with %d",
                    into == Into::Null  ? "/dev/null"
                    : into == Into::Cat ? "cat"
                                        : "the drain",
                    st, stCat));
        return -1;
    }
    return s;
}

bool fXterm = true;

// xterm -e tclsh on the body; from the script's start to xterm's answer after the text.
double RunXterm(const std::string& body, int timeoutMs) {
    static int n = 0;
    std::string result = dirWork + Fmt("/xterm.%d.out", ++n);
    std::string script = dirWork + Fmt("/xterm.%d.tcl", n);
    WriteFile(script, XtermScript(body, result));
    pid_t pid = Spawn({"xterm", "-geometry", "80x24", "-e", "tclsh", script}, -1, -1, -1);
    if (WaitExit(pid, timeoutMs) < 0) {
        Problem("xterm did not finish in time");
        return -1;
    }
    long long t0 = 0, t1 = 0;
    if (sscanf(ReadFile(result).c_str(), "%lld %lld", &t0, &t1) != 2) {
        Problem("xterm's script left no times");
        return -1;
    }
    return double(t1 - t0) / 1e6;
}

// ---------------------------------------------------------------- the benchmarks

int cRuns = 3;

struct Settings {
    std::vector<double> null, drain, cat, console, xterm;
    std::vector<double> catCpu, consoleCpu;  // CPU time of cat and of the console, each round
};

// The ratio of two settings measured round by round: the median of the rounds' ratios, which
// a slow stretch of the machine shared by both sides of a round does not move.
Stat Ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] > 0 && b[i] > 0) r.push_back(a[i] / b[i]);
    return Summary(r);
}
std::string RatioOf(const Stat& r) { return r.ok() ? Fmt("%.2f×", r.med) : "-"; }
std::string RatioSpread(const Stat& r) { return r.ok() ? Fmt("%.2f–%.2f", r.min, r.max) : "-"; }

// Runs the four settings round by round, so a noisy stretch of the machine hits all alike.
Settings Compare(const std::string& name, const std::string& body, int64_t bytes, bool withCatXterm,
                 std::vector<ConsoleRun>* pRuns, int timeoutMs) {
    std::string script = dirWork + "/" + name + ".tcl";
    WriteFile(script, body);
    Settings s;
    for (int r = 0; r < cRuns; ++r) {
        s.null.push_back(RunPlain(script, Into::Null));
        s.drain.push_back(RunPlain(script, Into::Drain));
        if (withCatXterm) {
            double cpu = -1;
            s.cat.push_back(RunPlain(script, Into::Cat, &cpu));
            s.catCpu.push_back(cpu);
        }
        ConsoleRun cr = RunConsole(script, bytes, timeoutMs, false);
        s.console.push_back(cr.secs);
        s.consoleCpu.push_back(cr.secs > 0 ? cr.cpuSecs : -1);
        if (pRuns) pRuns->push_back(cr);
        if (withCatXterm && fXterm) s.xterm.push_back(RunXterm(body, timeoutMs));
        fprintf(stderr, "  %s run %d/%d: null %.3f s, console %.3f s\n", name.c_str(), r + 1, cRuns, s.null.back(),
                s.console.back());
    }
    return s;
}

void BenchFlood() {
    const int64_t lines = 1000000, bytes = FloodBytes(lines);
    printf("## Flood: %lld lines, %.1f MB, %d run(s)\n\n", (long long)lines, double(bytes) / 1e6, cRuns);
    std::vector<ConsoleRun> runs;
    Settings s = Compare("flood", FloodBody(lines), bytes, true, &runs, 300000);
    auto row = [&](const char* what, const std::vector<double>& a) {
        Stat t = Summary(a), r = Ratios(a, s.null), f = Ratios(a, s.drain);
        return std::vector<std::string>{what, Secs(t), SpreadS(t), RatioOf(r), RatioSpread(r), RatioOf(f)};
    };
    std::vector<std::vector<std::string>> rows = {
        row("/dev/null (the limit)", s.null),
        row("pipe drained every 1 ms (pipe floor)", s.drain),
        row("pipe read by cat", s.cat),
        row("vantrel view", s.console),
    };
    if (fXterm) rows.push_back(row("xterm -e tclsh", s.xterm));
    Table({"tclsh writing into", "time (median)", "min–max", "× /dev/null", "min–max", "× pipe floor"}, rows);
    Stat rv = Ratios(s.console, s.null), rf = Ratios(s.console, s.drain);
    if (rv.ok())
        Verdict("flood", rv.med <= 1.15,
                Fmt("%.2f× /dev/null (target ≤ 1.15×); %.2f× the pipe floor", rv.med, rf.ok() ? rf.med : -1.0));

    // CPU: the console's from the Enter to the end on the screen, against cat's reading the same
    // pipe (the pipe reader's floor), per MB of the flood.
    const double mb = double(bytes) / 1e6;
    auto perMb = [mb](const std::vector<double>& v) {
        std::vector<double> out;
        for (double x : v) out.push_back(x >= 0 ? x / mb * 1000 : -1);  // ms
        return Summary(out);
    };
    Stat cc = perMb(s.consoleCpu), ct = perMb(s.catCpu), rc = Ratios(s.consoleCpu, s.catCpu);
    printf("### CPU per MB of the flood\n\n");
    Table({"reading the pipe", "CPU per MB (median)", "min–max", "× cat"},
          {{"pipe read by cat (the reader's floor)", Ms(ct), SpreadMs(ct), "1.00×"},
           {"vantrel (Enter to the end shown)", Ms(cc), SpreadMs(cc), RatioOf(rc)}});
    if (rc.ok())
        Verdict("flood CPU", rc.med <= 1.2,
                Fmt("%.1f ms per MB, %.2f× cat's %.1f ms (target ≤ 1.2×)", cc.med, rc.med, ct.med));

    // Memory after the flood, against the text the view holds.
    std::vector<double> held, hwm, base, perByte;
    for (const ConsoleRun& r : runs) {
        if (r.secs < 0) continue;
        held.push_back(double(r.held));
        hwm.push_back(double(r.hwmKb) * 1024);
        base.push_back(double(r.baseKb) * 1024);
        perByte.push_back(double(r.hwmKb - r.baseKb) * 1024 / double(r.held));
    }
    Stat h = Summary(held), m = Summary(hwm), b = Summary(base), p = Summary(perByte);
    printf("### Memory after the flood\n\n");
    Table({"text held", "peak resident (VmHWM)", "at rest before (base)", "(peak − base) ÷ held", "min–max"},
          {{Mb(h.med), Mb(m.med), Mb(b.med), p.ok() ? Fmt("%.2f×", p.med) : "-",
            p.ok() ? Fmt("%.2f–%.2f", p.min, p.max) : "-"}});
    if (p.ok())
        Verdict("memory", p.med <= 1.5,
                Fmt("%.2f× the text held above a %.0f MB base (target ≤ 1.5×)", p.med, b.med / 1e6));
}

void BenchLongLine() {
    printf("## Long line: %.0f MB as one line against the same bytes in %d lines, %d run(s)\n\n",
           double(kLongBytes) / 1e6, kLongUnits, cRuns);
    Settings lines = Compare("lines10", LongBody(false), kLongBytes, true, nullptr, 300000);
    Settings one = Compare("line10", LongBody(true), kLongBytes, true, nullptr, 300000);
    auto row = [&](const char* what, const std::vector<double>& l, const std::vector<double>& o,
                   const std::vector<double>& nullL, const std::vector<double>& nullO) {
        Stat sl = Summary(l), so = Summary(o), rl = Ratios(l, nullL), ro = Ratios(o, nullO);
        return std::vector<std::string>{what, Secs(sl), RatioOf(rl), Secs(so), SpreadS(so), RatioOf(ro), Ratio(so, sl)};
    };
    std::vector<std::vector<std::string>> rows = {
        row("/dev/null", lines.null, one.null, lines.null, one.null),
        row("pipe floor", lines.drain, one.drain, lines.null, one.null),
        row("pipe read by cat", lines.cat, one.cat, lines.null, one.null),
        row("vantrel view", lines.console, one.console, lines.null, one.null),
    };
    if (fXterm) rows.push_back(row("xterm -e tclsh", lines.xterm, one.xterm, lines.null, one.null));
    Table({"tclsh writing into", "in lines", "× /dev/null", "one line", "one line min–max", "× /dev/null",
           "one line ÷ in lines"},
          rows);
    Stat sl = Summary(lines.console), so = Summary(one.console);
    if (sl.ok() && so.ok())
        Verdict("long line", so.med / sl.med <= 1.2, Ratio(so, sl) + " of the same bytes in lines (target ≤ 1.2×)");
}

// 47-byte lines "line NNNNNN: WORD quick brown fox jumps!", WORD an Arabic word (10 bytes of
// UTF-8) or 10 bytes of ASCII; written as UTF-8 whatever the locale.
constexpr int64_t kShapedLines = 1000000;
std::string ShapedBody(bool arabic) {
    const char* word = arabic ? "\\u0645\\u0631\\u062D\\u0628\\u0627" : "marhaba-10";
    return Fmt("fconfigure stdout -encoding utf-8\n"
               "for {set i 0} {$i < %lld} {incr i} {puts \"line [format %%06d $i]: %s quick brown fox jumps!\"}\n",
               (long long)kShapedLines, word) +
           "puts \"@@vbench:end@@\"\n";
}

void BenchArabic() {
    const int64_t bytes = 47 * kShapedLines;
    printf(
        "## Laid-out lines: a flood of %lld lines of 47 bytes, each with an Arabic word or with ASCII in its place, "
        "%.1f MB, then %d pages scrolled; %d run(s)\n\n",
        (long long)kShapedLines, double(bytes) / 1e6, kScrollPages, cRuns);
    struct Side {
        std::string script;
        std::vector<double> null, console, cpu, floodGap, floodPaint, floodFrames, frame, frameMax, key, keyMax,
            scrollGap;
    } sides[2];
    for (int k = 0; k < 2; ++k) {
        sides[k].script = dirWork + (k ? "/arabic47.tcl" : "/plain47.tcl");
        WriteFile(sides[k].script, ShapedBody(k == 1));
    }
    for (int r = 0; r < cRuns; ++r) {
        for (Side& s : sides) {
            s.null.push_back(RunPlain(s.script, Into::Null));
            ScrollRun sr;
            double cpu = -1, paintS = 0;
            int frames = 0;
            ConsoleRun cr = RunConsole(s.script, bytes, 300000, false, [&](Console& c) {
                cpu = CpuSecs(c.pid);  // the flood's, before the scroll
                c.log.poll();
                for (const Event& e : c.log.events)
                    if (e.kind == "frame") paintS += double(e.a) / 1e6, ++frames;
                sr = Scroll(c);
            });
            s.cpu.push_back(cr.secs > 0 ? cpu : -1);
            s.floodPaint.push_back(frames > 0 ? paintS : -1);
            s.floodFrames.push_back(frames);
            s.console.push_back(cr.secs);
            s.floodGap.push_back(cr.gapMs);
            Stat f = Summary(sr.frameMs), kk = Summary(sr.keyMs);
            s.frame.push_back(f.med);
            s.frameMax.push_back(f.max);
            s.key.push_back(kk.med);
            s.keyMax.push_back(kk.max);
            s.scrollGap.push_back(sr.gapMs);
            fprintf(stderr, "  %s run %d/%d: null %.3f s, console %.3f s, frame %.2f ms (max %.2f), stall %.1f ms\n",
                    &s.script[dirWork.size() + 1], r + 1, cRuns, s.null.back(), s.console.back(), f.med, f.max,
                    sr.gapMs);
        }
    }
    auto row = [](const char* what, const Side& s) {
        Stat t = Summary(s.console), r = Ratios(s.console, s.null), g = Summary(s.floodGap), c = Summary(s.cpu),
             p = Summary(s.floodPaint), f = Summary(s.floodFrames);
        return std::vector<std::string>{what,
                                        Secs(Summary(s.null)),
                                        Secs(t),
                                        SpreadS(t),
                                        RatioOf(r),
                                        Secs(c),
                                        p.ok() ? Fmt("%.3f s in %.0f", p.med, f.med) : "-",
                                        GapMs(g)};
    };
    // The console's CPU time (start-up included) moves less with the machine's load than its wall time.
    Table({"lines holding", "/dev/null", "vantrel view", "min–max", "× /dev/null", "vantrel CPU", "painting, paints",
           "longest stall"},
          {row("ASCII only", sides[0]), row("an Arabic word", sides[1])});
    Stat ratio = Ratios(sides[1].console, sides[0].console);
    printf(
        "The Arabic flood takes %s the time of the ASCII one, and %s its CPU time (medians of the rounds' ratios).\n\n",
        RatioOf(ratio).c_str(), RatioOf(Ratios(sides[1].cpu, sides[0].cpu)).c_str());
    auto srow = [](const char* what, const Side& s) {
        Stat f = Summary(s.frame), fm = Summary(s.frameMax), k = Summary(s.key), km = Summary(s.keyMax),
             g = Summary(s.scrollGap);
        return std::vector<std::string>{
            what,    f.ok() ? Fmt("%.2f ms", f.med) : "-", fm.ok() ? Fmt("%.2f ms", fm.med) : "-", Ms(k), Ms(km),
            GapMs(g)};
    };
    Table({"scrolling through lines holding", "frame (median)", "longest frame", "Page Down → painted (median)",
           "worst", "longest stall"},
          {srow("ASCII only", sides[0]), srow("an Arabic word", sides[1])});
    Stat ga = Summary(sides[1].floodGap), gs = Summary(sides[1].scrollGap), fm = Summary(sides[1].frameMax);
    if (ratio.ok())
        Verdict("laid-out flood", ratio.med <= 1.15,
                RatioOf(ratio) + " the time of the same bytes in ASCII (target ≤ 1.15×)");
    if (ga.ok() && gs.ok())
        Verdict(
            "laid-out stall", std::max(ga.max, gs.max) <= 20,
            Fmt("longest %.1f ms in the Arabic flood, %.1f ms scrolling through it (target ≤ 20 ms)", ga.max, gs.max));
    if (fm.ok())
        Verdict("laid-out frame", fm.max <= 16.7,
                Fmt("longest paint %.2f ms scrolling Arabic lines (target ≤ 16.7 ms)", fm.max));
}

void BenchLatency() {
    const int64_t lines = 1000000, bytes = FloodBytes(lines);
    printf("## Latency: Enter to echo, and the window thread's longest stall, during the %.0f MB flood; %d run(s)\n\n",
           double(bytes) / 1e6, cRuns);
    std::string script = dirWork + "/flood.tcl";
    WriteFile(script, FloodBody(lines));
    std::vector<double> echo, idleEcho, gap, idleGap;
    for (int r = 0; r < cRuns; ++r) {
        ConsoleRun cr = RunConsole(script, bytes, 300000, true);
        echo.insert(echo.end(), cr.echoMs.begin(), cr.echoMs.end());
        idleEcho.insert(idleEcho.end(), cr.idleEchoMs.begin(), cr.idleEchoMs.end());
        gap.push_back(cr.gapMs);
        idleGap.push_back(cr.idleGapMs);
        fprintf(stderr, "  latency run %d/%d: %zu echoes, longest stall %.1f ms\n", r + 1, cRuns, cr.echoMs.size(),
                cr.gapMs);
    }
    Stat e = Summary(echo), ie = Summary(idleEcho), g = Summary(gap), ig = Summary(idleGap);
    Table(
        {"", "median", "min–max", "samples", "target"},
        {{"Enter → echo painted, at rest", Ms(ie), SpreadMs(ie), std::to_string(ie.n), ""},
         {"Enter → echo painted, during the flood", Ms(e), SpreadMs(e), std::to_string(e.n), "≤ 16.7 ms at the worst"},
         {"longest event-loop gap, at rest (0.5 s)", GapMs(ig), GapSpread(ig), std::to_string(ig.n), ""},
         {"longest event-loop gap, during the flood", GapMs(g), GapSpread(g), std::to_string(g.n), "≤ 20 ms"}});
    if (e.ok()) Verdict("echo", e.max <= 16.7, Fmt("worst %.1f ms during the flood (target ≤ 16.7 ms)", e.max));
    if (g.ok()) Verdict("stall", g.max <= 20, Fmt("longest %.1f ms during the flood (target ≤ 20 ms)", g.max));
}

// A paste (Tcl comments: the shell prints nothing for them) into the input line of an idle
// console, the last line a marker: the window thread's longest stall from the paste key to the
// marker's echo on the screen, against the longest in half a second at rest; the time it took,
// against tclsh sourcing the same lines into /dev/null; and the console's CPU time per line
// pasted, against xterm's pasting the same text into tclsh reading its terminal (each line
// echoed there too, by the terminal). 163,934 lines of 61 bytes (10 MB, whose transfer from the
// clipboard's owner alone takes Qt tens of milliseconds) and 100,000 of 10 bytes (1 MB).
struct PasteShape {
    int lines, cbLine;
};
constexpr PasteShape kPastes[] = {{163934, 61}, {100000, 10}};

// xterm -e tclsh reading the pasted lines as typed: xterm's CPU time from the paste key (Shift+Insert
// pastes the primary selection, which xclip holds) until tclsh has read the marker; -1 if not.
double XtermPasteCpu(const std::string& file) {
    static int n = 0;
    std::string done = dirWork + Fmt("/xpaste.%d.done", ++n), script = dirWork + Fmt("/xpaste.%d.tcl", n);
    WriteFile(script, "while {[gets stdin line] >= 0} {if {[string match {*@@vbench:pasted@@*} $line]} {close [open {" +
                          done + "} w]; break}}\nvwait forever\n");
    pid_t pid = Spawn({"xterm", "-geometry", "80x24", "-e", "tclsh", script}, -1, -1, -1);
    std::string wid;
    for (int i = 0; i < 250 && wid.empty(); ++i) {
        wid = RunCapture({"xdotool", "search", "--onlyvisible", "--class", "xterm"});
        wid = wid.substr(0, wid.find('\n'));
        if (wid.empty()) SleepMs(20);
    }
    pid_t pidClip = Spawn({"xclip", "-quiet", "-selection", "primary", "-i", file}, -1, -1, -1);
    SleepMs(500);
    double cpu = -1;
    if (!wid.empty()) {
        // No window manager: the keyboard follows the pointer.
        RunCapture({"xdotool", "mousemove", "--window", wid, "20", "20"});
        const double before = CpuSecs(pid);
        RunCapture({"xdotool", "key", "shift+Insert"});
        int64_t end = MonoUs() + 300000000;
        while (access(done.c_str(), F_OK) != 0 && MonoUs() < end) SleepMs(5);
        if (access(done.c_str(), F_OK) == 0) cpu = CpuSecs(pid) - before;
    }
    if (cpu < 0) Problem("xterm did not take the paste in time");
    KillAndReap(pidClip);
    KillAndReap(pid);
    return cpu;
}

void BenchPaste() {
    printf("## Paste: into the input line of an idle console; %d run(s)\n\n", cRuns);
    std::vector<std::vector<std::string>> rows, cpuRows;
    double gapWorst = -1;
    for (const PasteShape& shape : kPastes) {
        const int cbLine = shape.cbLine;
        std::string text;
        for (int i = 0; i < shape.lines - 1; ++i) {
            std::string line = Fmt("#%06d ", i);
            line.resize(size_t(cbLine - 1), 'p');
            text += line + "\n";
        }
        text += "# @@vbench:pasted@@\n";
        std::string file = dirWork + Fmt("/paste%d.txt", cbLine);
        WriteFile(file, text);
        std::vector<double> gap, idleGap, secs, plain, cpu, xcpu;
        for (int r = 0; r < cRuns; ++r) {
            plain.push_back(RunPlain(file, Into::Null));
            {
                Console c;
                if (!c.start() || !c.focusInput()) {
                    Problem("the console did not start or could not be typed into");
                    continue;
                }
                // xclip owns the clipboard until it is killed, and hands the text to the console.
                pid_t pidClip = Spawn({"xclip", "-quiet", "-selection", "clipboard", "-i", file}, -1, -1, -1);
                SleepMs(300);
                int64_t t0 = MonoUs();
                SleepMs(500);
                idleGap.push_back(c.longestGapMs(t0, MonoUs()));
                c.log.poll();
                size_t from = c.log.events.size();
                const double cpuBefore = CpuSecs(c.pid);
                int64_t tKey = MonoUs();
                RunCapture({"xdotool", "key", "shift+Insert"});
                auto end = c.log.waitFor("painted", "pasted", from, 120000);
                const double cpuAfter = CpuSecs(c.pid);
                KillAndReap(pidClip);
                if (!end) {
                    Problem("the paste's last line did not reach the view in time");
                    continue;
                }
                secs.push_back(double(end->t - tKey) / 1e6);
                gap.push_back(c.longestGapMs(tKey, end->t));
                cpu.push_back(cpuBefore >= 0 && cpuAfter >= 0 ? cpuAfter - cpuBefore : -1);
                // Every line was echoed: the view holds the whole paste (the shell prints nothing).
                if (end->a != int64_t(text.size()))
                    Problem(Fmt("the view holds %lld bytes of the %zu pasted", (long long)end->a, text.size()));
            }
            if (fXterm) xcpu.push_back(XtermPasteCpu(file));
            fprintf(stderr,
                    "  paste of %d-byte lines, run %d/%d: %.2f s, longest stall %.1f ms, CPU %.2f s (xterm %.2f s)\n",
                    cbLine, r + 1, cRuns, secs.empty() ? -1 : secs.back(), gap.empty() ? -1 : gap.back(),
                    cpu.empty() ? -1 : cpu.back(), xcpu.empty() ? -1 : xcpu.back());
        }
        Stat g = Summary(gap), ig = Summary(idleGap), sp = Summary(secs), p = Summary(plain);
        if (g.ok()) gapWorst = std::max(gapWorst, g.max);
        const std::string what = Fmt("%d × %d bytes (%.1f MB)", shape.lines, cbLine, double(text.size()) / 1e6);
        rows.push_back({what, GapMs(ig), GapMs(g), GapSpread(g), Secs(sp), SpreadS(sp), Secs(p), Ratio(sp, p)});
        auto perLine = [&](const std::vector<double>& v) {
            std::vector<double> out;
            for (double x : v) out.push_back(x >= 0 ? x / shape.lines * 1e6 : -1);  // µs
            return Summary(out);
        };
        Stat pc = perLine(cpu), px = perLine(xcpu), rc = Ratios(cpu, xcpu);
        cpuRows.push_back({what, pc.ok() ? Fmt("%.2f µs", pc.med) : "-", Secs(Summary(cpu)),
                           px.ok() ? Fmt("%.2f µs", px.med) : "-", Secs(Summary(xcpu)), RatioOf(rc)});
        if (rc.ok())
            Verdict(Fmt("paste CPU, %d-byte lines", cbLine), rc.med <= 1.0,
                    Fmt("%.2f× xterm's CPU per line pasted (target ≤ 1×)", rc.med));
    }
    Table({"paste", "longest gap at rest (0.5 s)", "longest gap, pasting", "min–max", "paste key → last echo painted",
           "min–max", "tclsh sourcing them", "× tclsh"},
          rows);
    printf("### CPU per line pasted, the paste key to the last line taken in\n\n");
    Table({"paste", "vantrel per line", "vantrel CPU", "xterm per line", "xterm CPU", "× xterm"}, cpuRows);
    if (gapWorst >= 0)
        Verdict("paste stall", gapWorst <= 17,
                Fmt("longest %.1f ms during a paste (target ≤ 17 ms, one frame)", gapWorst));
}

void BenchStartup() {
    const int cStarts = std::max(cRuns, 5);
    printf("## Start-up: from exec to the window shown and to the interpreter's first line shown; %d run(s)\n\n",
           cStarts);
    // The interpreter the console finds on PATH: the real tclsh on a script that prints a
    // marker at once, then reads its standard input as the console's interpreter does.
    std::string dirFake = dirWork + "/startpath";
    mkdir(dirFake.c_str(), 0755);
    std::string tclsh = RunCapture({"sh", "-c", "command -v tclsh"});
    tclsh = tclsh.substr(0, tclsh.find('\n'));
    WriteFile(dirFake + "/tclsh",
              "#!" + tclsh + "\nputs \"@@vbench:hello@@\"\nflush stdout\nwhile {[gets stdin line] >= 0} {}\n", 0755);
    std::string path = dirFake + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    std::vector<double> shown, answered, xterm;
    for (int r = 0; r < cStarts; ++r) {
        {
            Console c;
            if (!c.start(path)) {
                Problem("the console did not start");
                continue;
            }
            auto s = c.log.waitFor("shown", "", 0, 20000);
            auto p = c.log.waitFor("painted", "hello", 0, 20000);
            if (s) shown.push_back(double(s->t - c.tExec) / 1e6);
            if (p)
                answered.push_back(double(p->t - c.tExec) / 1e6);
            else
                Problem("the first line did not show");
        }
        if (fXterm) {
            std::string result = dirWork + Fmt("/xstart.%d.out", r);
            std::string script = dirWork + Fmt("/xstart.%d.tcl", r);
            WriteFile(script, XtermScript("puts \"@@vbench:hello@@\"\n", result));
            int64_t t0 = RealUs();
            pid_t pid = Spawn({"xterm", "-geometry", "80x24", "-e", "tclsh", script}, -1, -1, -1);
            if (WaitExit(pid, 20000) < 0) Problem("xterm did not start");
            long long s0 = 0, s1 = 0;
            if (sscanf(ReadFile(result).c_str(), "%lld %lld", &s0, &s1) == 2) xterm.push_back(double(s1 - t0) / 1e6);
        }
    }
    Stat s = Summary(shown), a = Summary(answered), x = Summary(xterm);
    std::vector<std::vector<std::string>> rows = {
        {"vantrel: window shown", Secs(s), SpreadS(s), Ratio(s, x)},
        {"vantrel: first line shown", Secs(a), SpreadS(a), Ratio(a, x)},
    };
    if (fXterm) rows.push_back({"xterm -e tclsh: first line taken in", Secs(x), SpreadS(x), "1.00×"});
    Table({"from exec to", "median", "min–max", "× xterm"}, rows);
    if (a.ok() && x.ok()) Verdict("start-up", a.med <= x.med, Fmt("%.3f s against xterm's %.3f s", a.med, x.med));
}

void BenchScaling() {
    printf("## Scaling: floods of 5, 50 and 500 MB; %d run(s)\n\n", cRuns);
    std::vector<std::vector<std::string>> rows;
    std::vector<double> perMb;
    for (int64_t mb : {5, 50, 500}) {
        // Lines average 46.9 bytes at these counts.
        const int64_t lines = mb * 1000000 / 47;
        const int64_t bytes = FloodBytes(lines);
        std::vector<ConsoleRun> runs;
        Settings s = Compare(Fmt("flood%lld", (long long)mb), FloodBody(lines), bytes, false, &runs,
                             int(std::max<int64_t>(60, mb)) * 2000);
        Stat n = Summary(s.null), v = Summary(s.console), r = Ratios(s.console, s.null), f = Ratios(s.console, s.drain);
        std::vector<double> held, hwm, perByte, gaps;
        for (const ConsoleRun& r : runs) {
            if (r.secs < 0) continue;
            gaps.push_back(r.gapMs);
            held.push_back(double(r.held));
            hwm.push_back(double(r.hwmKb) * 1024);
            perByte.push_back(double(r.hwmKb - r.baseKb) * 1024 / double(r.held));
        }
        Stat h = Summary(held), m = Summary(hwm), p = Summary(perByte), g = Summary(gaps);
        if (mb == 500 && p.ok())
            Verdict("memory at 500 MB", p.med <= 1.5 && h.med <= double(kScrollback),
                    Fmt("%.1f MB held (scrollback %.1f MB), peak %.2f× the text held above the base", h.med / 1e6,
                        double(kScrollback) / 1e6, p.med));
        if (v.ok()) perMb.push_back(v.med / (double(bytes) / 1e6));
        rows.push_back({Mb(double(bytes)), Secs(n), Secs(v), SpreadS(v), RatioOf(r), RatioOf(f),
                        v.ok() ? Fmt("%.1f ms", v.med / (double(bytes) / 1e6) * 1000) : "-", Mb(h.med), Mb(m.med),
                        g.ok() ? Fmt("%.1f ms", g.max) : "-"});
    }
    Table({"flood", "/dev/null", "vantrel view", "min–max", "× /dev/null", "× pipe floor", "vantrel per MB",
           "text held", "peak resident", "longest stall"},
          rows);
    if (perMb.size() == 3)
        Verdict("scaling", perMb[2] <= perMb[1] * 1.25,
                Fmt("%.1f ms per MB at 500 MB against %.1f at 50 MB", perMb[2] * 1000, perMb[1] * 1000));
}

// ---------------------------------------------------------------- at rest and resized

// Context switches of every thread of pid so far (voluntary and not), by thread name.
std::map<std::string, int64_t> ContextSwitches(pid_t pid) {
    std::map<std::string, int64_t> by;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::string list = RunCapture({"ls", dir});
    std::istringstream tids(list);
    std::string tid;
    while (tids >> tid) {
        std::string name = ReadFile(dir + "/" + tid + "/comm");
        name = name.substr(0, name.find('\n'));
        std::ifstream f(dir + "/" + tid + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                by[name] += atoll(line.c_str() + line.find(':') + 1);
    }
    return by;
}

// What woke in 10 s, 12 s after pid started at tStart (our clock): the total and the threads
// that woke, "name n".
std::pair<int64_t, std::string> WakeupsAtRest(pid_t pid, int64_t tStart) {
    int64_t wait = tStart + 12000000 - MonoUs();
    if (wait > 0) SleepMs(int(wait / 1000));
    auto before = ContextSwitches(pid);
    SleepMs(10000);
    auto after = ContextSwitches(pid);
    int64_t total = 0;
    std::string who;
    for (auto& [name, n] : after) {
        int64_t d = n - (before.count(name) ? before[name] : 0);
        if (d <= 0) continue;
        total += d;
        who += (who.empty() ? "" : ", ") + name + Fmt(" %lld", (long long)d);
    }
    return {total, who};
}

// Idle after start, the input line focused (the console) or the shell waiting (xterm): the
// context switches of all threads in 10 s, from 12 s after the start. The console runs without
// the probe, whose 1 ms timer is the benchmark's own.
void BenchRest() {
    printf("## At rest: context switches in 10 s, 12 s after the start, over all threads; %d run(s)\n\n", cRuns);
    std::vector<double> ours, theirs;
    std::string whoOurs, whoTheirs;
    for (int r = 0; r < cRuns; ++r) {
        {
            Console c;
            int64_t t0 = MonoUs();
            c.pid = Spawn({vantrel}, -1, -1, -1, {}, dirWork);
            if (c.pid < 0 || !c.focusInput()) {
                Problem("the console did not start or could not be clicked");
                continue;
            }
            auto [n, who] = WakeupsAtRest(c.pid, t0);
            ours.push_back(double(n));
            whoOurs = who;
        }
        if (fXterm) {
            int64_t t0 = MonoUs();
            pid_t pid = Spawn({"xterm", "-geometry", "80x24", "-e", "tclsh"}, -1, -1, -1);
            auto [n, who] = WakeupsAtRest(pid, t0);
            theirs.push_back(double(n));
            whoTheirs = who;
            KillAndReap(pid);
        }
        fprintf(stderr, "  rest run %d/%d: vantrel %.0f (%s), xterm %.0f\n", r + 1, cRuns,
                ours.empty() ? -1 : ours.back(), whoOurs.c_str(), theirs.empty() ? -1 : theirs.back());
    }
    Stat o = Summary(ours), x = Summary(theirs);
    auto cell = [](const Stat& s) { return s.ok() ? Fmt("%.0f", s.med) : "-"; };
    auto spread = [](const Stat& s) { return s.ok() ? Fmt("%.0f–%.0f", s.min, s.max) : "-"; };
    std::vector<std::vector<std::string>> rows = {
        {"vantrel, input line focused", cell(o), spread(o), whoOurs.empty() ? "none" : whoOurs}};
    if (fXterm) rows.push_back({"xterm -e tclsh", cell(x), spread(x), whoTheirs.empty() ? "none" : whoTheirs});
    Table({"at rest", "context switches in 10 s (median)", "min–max", "threads that woke (last run)"}, rows);
    if (o.ok()) Verdict("at rest", o.max <= 5, Fmt("at most %.0f context switches in 10 s (target ≤ 5)", o.max));
}

// Resizes between 800×600 and 1000×750, each timed from the request to the last drawing the X
// server sees (bench/damage_resize), the console against xterm, with 10 lines shown and with a
// full scrollback. The console is left at rest first, so its cursor has stopped blinking and
// everything drawn is the resize's.
std::string damageResize;

std::pair<std::vector<double>, std::vector<double>> TimeResizes(const std::string& wid) {
    RunCapture({"xdotool", "windowsize", wid, "800", "600"});
    std::string out = RunCapture({damageResize, wid, "800", "600", "1000", "750", "3"});
    std::vector<double> grow, shrink;
    std::istringstream ls(out);
    std::string kind;
    long long us;
    while (ls >> kind >> us) (kind == "grow" ? grow : shrink).push_back(us < 0 ? -1 : double(us) / 1000);
    if (grow.size() != 3 || shrink.size() != 3) Problem("damage_resize did not time every resize");
    return {grow, shrink};
}

void BenchResize() {
    printf(
        "## Resize: 800×600 ↔ 1000×750, to the last drawing the X server sees (DAMAGE); %d run(s), 3 grows and "
        "3 shrinks each\n\n",
        cRuns);
    struct Side {
        std::vector<double> grow, shrink;
    } sides[2][2];  // [full scrollback][xterm]
    const int64_t fullLines = 1500000, xtermFull = 1000000;
    std::string script10 = dirWork + "/ten.tcl", scriptFull = dirWork + "/full.tcl";
    WriteFile(script10, FloodBody(10));
    WriteFile(scriptFull, FloodBody(fullLines));
    for (int r = 0; r < cRuns; ++r)
        for (int full = 0; full < 2; ++full) {
            {
                Console c;
                if (!c.start() || !c.focusInput()) {
                    Problem("the console did not start or could not be typed into");
                    continue;
                }
                RunCapture({"xdotool", "windowsize", c.wid, "800", "600"});
                c.type("source " + (full ? scriptFull : script10));
                size_t from = c.enter();
                int64_t tKey = MonoUs();
                if (!c.log.waitFor("painted", "end", from, 300000)) {
                    Problem("the transcript did not show");
                    continue;
                }
                int64_t wait = tKey + 10500000 - MonoUs();  // the cursor's rest after the last key
                if (wait > 0) SleepMs(int(wait / 1000));
                auto [g, s] = TimeResizes(c.wid);
                sides[full][0].grow.insert(sides[full][0].grow.end(), g.begin(), g.end());
                sides[full][0].shrink.insert(sides[full][0].shrink.end(), s.begin(), s.end());
            }
            if (fXterm) {
                std::string result = dirWork + Fmt("/xresize.%d.%d.out", r, full);
                std::string script = dirWork + Fmt("/xresize.%d.%d.tcl", r, full);
                WriteFile(script, XtermScript(FloodBody(full ? xtermFull : 10), result) + "vwait forever\n");
                std::vector<std::string> argv = {"xterm", "-geometry", "80x24"};
                if (full) argv.insert(argv.end(), {"-sl", "1000000"});
                argv.insert(argv.end(), {"-e", "tclsh", script});
                pid_t pid = Spawn(argv, -1, -1, -1);
                int64_t end = MonoUs() + 600000000;
                while (ReadFile(result).empty() && MonoUs() < end) SleepMs(20);
                std::string wid = RunCapture({"xdotool", "search", "--onlyvisible", "--class", "xterm"});
                wid = wid.substr(0, wid.find('\n'));
                if (wid.empty() || ReadFile(result).empty()) {
                    Problem("xterm did not show its lines");
                } else {
                    auto [g, s] = TimeResizes(wid);
                    sides[full][1].grow.insert(sides[full][1].grow.end(), g.begin(), g.end());
                    sides[full][1].shrink.insert(sides[full][1].shrink.end(), s.begin(), s.end());
                }
                KillAndReap(pid);
            }
            fprintf(stderr, "  resize run %d/%d, %s: vantrel grow %.1f ms, shrink %.1f ms\n", r + 1, cRuns,
                    full ? "full scrollback" : "10 lines", Summary(sides[full][0].grow).med,
                    Summary(sides[full][0].shrink).med);
        }
    std::vector<std::vector<std::string>> rows;
    bool met = true;
    for (int full = 0; full < 2; ++full) {
        Stat g = Summary(sides[full][0].grow), s = Summary(sides[full][0].shrink), xg = Summary(sides[full][1].grow),
             xs = Summary(sides[full][1].shrink);
        const char* what = full ? "full scrollback (vantrel 64 MiB, xterm -sl 1000000 with 1 M lines)" : "10 lines";
        rows.push_back({what, Ms(g), SpreadMs(g), Ms(xg), Ratio(g, xg), Ms(s), SpreadMs(s), Ms(xs), Ratio(s, xs)});
        if (g.ok() && xg.ok() && s.ok() && xs.ok()) met = met && g.med <= xg.med && s.med <= xs.med;
    }
    Table({"shown", "vantrel grow", "min–max", "xterm grow", "× xterm", "vantrel shrink", "min–max", "xterm shrink",
           "× xterm"},
          rows);
    if (fXterm) Verdict("resize", met, "medians of grows and of shrinks no slower than xterm's, at 10 lines and full");
}

// ---------------------------------------------------------------- the transcript at its limit

// Memory after floods of every shape, against the scrollback limit: the limit counts what the
// view keeps per line, so empty lines may not cost more than long ones.
void BenchMemoryShapes() {
    printf("## Memory at the limit: floods of every shape; %d run(s)\n\n", cRuns);
    struct Shape {
        const char* name;
        std::string body;
        int64_t bytes;
    };
    const int64_t lines47 = 500000000 / 47;
    const std::vector<Shape> shapes = {
        {"100 M empty lines",
         "for {set i 0} {$i < 100} {incr i} {puts -nonewline [string repeat \"\\n\" 1000000]}\nputs "
         "\"@@vbench:end@@\"\n",
         100000000},
        {"100 M CR-only lines",
         "for {set i 0} {$i < 100} {incr i} {puts -nonewline [string repeat \"\\r\" 1000000]}\nputs "
         "\"@@vbench:end@@\"\n",
         100000000},
        {"500 MB of 47-byte lines", FloodBody(lines47), FloodBytes(lines47)},
    };
    std::vector<std::vector<std::string>> rows;
    int k = 0;
    for (const Shape& sh : shapes) {
        std::string script = dirWork + Fmt("/shape%d.tcl", ++k);
        WriteFile(script, sh.body);
        std::vector<double> ratio, held, secs;
        for (int r = 0; r < cRuns; ++r) {
            ConsoleRun cr = RunConsole(script, sh.bytes, 600000, false);
            if (cr.secs < 0) continue;
            ratio.push_back(double(cr.hwmKb - cr.baseKb) * 1024 / double(kScrollback));
            held.push_back(double(cr.held));
            secs.push_back(cr.secs);
            fprintf(stderr, "  %s run %d/%d: %.3f s, peak %lld kB over a base of %lld kB\n", sh.name, r + 1, cRuns,
                    cr.secs, (long long)cr.hwmKb, (long long)cr.baseKb);
        }
        Stat p = Summary(ratio), h = Summary(held), t = Summary(secs);
        rows.push_back({sh.name, Secs(t), Mb(h.med), p.ok() ? Fmt("%.2f", p.med) : "-",
                        p.ok() ? Fmt("%.2f–%.2f", p.min, p.max) : "-"});
        if (p.ok())
            Verdict(std::string("memory, ") + sh.name, p.max <= 1.5,
                    Fmt("(peak − base) ÷ limit %.2f (target ≤ 1.5)", p.max));
    }
    Table({"flood", "time", "text held", "(peak − base) ÷ limit", "min–max"}, rows);
}

// What a user does with a full transcript, on three shapes of it: for every input event of an
// action, the time from the X server's stamp to the first paint of the view that began after
// the window had it (the frame that shows the result), the worst of them; and the longest
// window-thread gap from the action's first input to that frame.
struct ActionFigure {
    double frameMs = -1;  // -1: no frame came (nothing to show)
    double gapMs = -1;
};

class ActionRunner {
public:
    explicit ActionRunner(Console& c) : c_(c) {}

    bool geometry() {
        c_.log.poll();
        for (auto it = c_.log.events.rbegin(); it != c_.log.events.rend(); ++it)
            if (it->kind == "geometry" && it->geo.size() == 8) {
                g_ = it->geo;
                return true;
            }
        return false;
    }
    int vx() const { return g_[0]; }
    int vy() const { return g_[1]; }
    int vw() const { return g_[2]; }
    int vh() const { return g_[3]; }
    int bx() const { return g_[4] + g_[6] / 2; }
    int by() const { return g_[5]; }
    int bh() const { return g_[7]; }

    // Runs xdotool with args, then takes the figures for the input it made.
    ActionFigure run(const std::vector<std::string>& args, int settleMs = 400) {
        c_.log.poll();
        size_t from = c_.log.events.size();
        int64_t t0 = MonoUs();
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunCapture(argv);
        SleepMs(settleMs);
        return figures(from, t0);
    }

    // The figures for input seen from event `from` on; with no input event (a resize, a map),
    // from t0 (our clock, before the command) to the first paint after it.
    ActionFigure figures(size_t from, int64_t t0) {
        c_.log.poll();
        const auto& ev = c_.log.events;
        ActionFigure f;
        int64_t first = -1, last = -1;
        double worst = -1;
        bool anyInput = false;
        // An input's frame is the first paint after it and before the next input: an input
        // that changes nothing in the view (a press on the scroll bar's thumb) has none.
        for (size_t i = from; i < ev.size(); ++i) {
            if (ev[i].kind != "input") continue;
            anyInput = true;
            int64_t tIn = KeyTimeUs(ev[i]);
            if (first < 0) first = tIn;
            for (size_t j = i + 1; j < ev.size() && ev[j].kind != "input"; ++j)
                if (ev[j].kind == "paint") {
                    worst = std::max(worst, double(ev[j].t - tIn) / 1000);
                    last = std::max(last, ev[j].t);
                    break;
                }
        }
        if (!anyInput) {
            // From when the window learnt of it (its new size, its exposure), else from the
            // command's start.
            first = t0;
            size_t k = from;
            for (; k < ev.size(); ++k)
                if (ev[k].kind == "resize" || ev[k].kind == "expose") {
                    first = ev[k].t;
                    break;
                }
            for (size_t j = k < ev.size() ? k : from; j < ev.size(); ++j)
                if (ev[j].kind == "paint") {
                    worst = double(ev[j].t - first) / 1000;
                    last = ev[j].t;
                    break;
                }
        }
        f.frameMs = worst;
        if (first >= 0) f.gapMs = c_.longestGapMs(first, last >= 0 ? last + 100000 : MonoUs());
        return f;
    }

    // A drag with the first button from (x0, y0) to (x1, y1) in steps, 20 ms apart.
    std::vector<std::string> drag(int x0, int y0, int x1, int y1, int steps) {
        std::vector<std::string> a = {"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1"};
        for (int i = 1; i <= steps; ++i) {
            a.insert(a.end(), {"sleep", "0.02", "mousemove", std::to_string(x0 + (x1 - x0) * i / steps),
                               std::to_string(y0 + (y1 - y0) * i / steps)});
        }
        a.insert(a.end(), {"sleep", "0.02", "mouseup", "1"});
        return a;
    }

private:
    Console& c_;
    std::vector<int> g_;
};

void BenchActions() {
    printf("## Actions on a full transcript (64 MiB scrollback); %d run(s)\n\n", cRuns);
    printf(
        "Each cell: the worst time from an input event to the frame that shows its result, then the\n"
        "longest window-thread gap meanwhile (ms; \"none\": nothing to show, so no frame).\n\n");
    struct Shape {
        const char* name;
        std::string body;
        std::string output;  // what the script prints
    };
    std::vector<Shape> shapes;
    {
        const int64_t n = 1500000;
        std::string out;
        out.reserve(size_t(FloodBytes(n)) + 32);
        for (int64_t i = 0; i < n; ++i) out += Fmt("line %lld: %s\n", (long long)i, kLine);
        shapes.push_back({"47-byte lines", FloodBody(n), out + "@@vbench:end@@\n"});
    }
    shapes.push_back({"empty lines", "puts -nonewline [string repeat \"\\n\" 10000000]\nputs \"@@vbench:end@@\"\n",
                      std::string(10000000, '\n') + "@@vbench:end@@\n"});
    {
        const int64_t n = 900000;
        std::string out;
        for (int i = 0; i < 1000000; ++i) out += "0123456789";
        out += "\n";
        for (int64_t i = 0; i < n; ++i) out += Fmt("line %lld: %s\n", (long long)i, kLine);
        shapes.push_back({"a 10 MB line, then 47-byte lines",
                          "puts [string repeat 0123456789 1000000]\n" +
                              Fmt("for {set i 0} {$i < %lld} {incr i} {puts \"line $i: %s\"}\n", (long long)n, kLine) +
                              "puts \"@@vbench:end@@\"\n",
                          out + "@@vbench:end@@\n"});
    }
    const std::vector<std::string> names = {"click",
                                            "Ctrl+Home",
                                            "PageDown",
                                            "PageUp",
                                            "Ctrl+End",
                                            "wheel (3 notches)",
                                            "scroll-bar drag, top to bottom",
                                            "drag-select",
                                            "Shift+click: all",
                                            "Ctrl+Ins",
                                            "resize",
                                            "uncover (unmapped, mapped again)",
                                            "at rest, 0.5 s (no input)"};
    // results[action][shape]: frame and gap samples
    std::vector<std::vector<std::vector<ActionFigure>>> res(names.size(),
                                                            std::vector<std::vector<ActionFigure>>(shapes.size()));
    std::vector<std::vector<double>> copySecs(shapes.size()), copyGap(shapes.size()), copyMb(shapes.size());
    double worstFrame = 0, worstGap = 0, worstCopyGap = 0, worstFindGap = 0;
    // Finding: text found nowhere (one scan of it all), then text on every line (found at once,
    // then counted: another scan); the time from the last key to the probe's "done", and the
    // longest gap of the window thread meanwhile.
    const std::vector<std::string> findNames = {"text found nowhere: the whole scan",
                                                "text on every line: found, then counted"};
    std::vector<std::vector<std::vector<double>>> findSecs(findNames.size(),
                                                           std::vector<std::vector<double>>(shapes.size())),
        findGap = findSecs;
    for (int r = 0; r < cRuns; ++r)
        for (size_t s = 0; s < shapes.size(); ++s) {
            const Shape& sh = shapes[s];
            std::string script = dirWork + Fmt("/full%zu.tcl", s);
            WriteFile(script, sh.body);
            Console c;
            if (!c.start() || !c.focusInput()) {
                Problem("the console did not start or could not be typed into");
                continue;
            }
            c.type("source " + script);
            size_t from = c.enter();
            auto end = c.log.waitFor("painted", "end", from, 300000);
            if (!end) {
                Problem("the full transcript did not show");
                continue;
            }
            const int64_t held = end->a;
            SleepMs(500);
            ActionRunner a(c);
            if (!a.geometry()) {
                Problem("the probe gave no geometry");
                continue;
            }
            const int cx = a.vx() + a.vw() / 2, cy = a.vy() + a.vh() / 2;
            auto put = [&](size_t i, ActionFigure f) {
                res[i][s].push_back(f);
                worstFrame = std::max(worstFrame, f.frameMs);
                worstGap = std::max(worstGap, f.gapMs);
            };
            put(0, a.run({"mousemove", std::to_string(cx), std::to_string(cy), "click", "1"}));
            put(1, a.run({"key", "ctrl+Home"}));
            put(2, a.run({"key", "Next"}));
            put(3, a.run({"key", "Prior"}));
            put(4, a.run({"key", "ctrl+End"}));
            a.run({"mousemove", std::to_string(cx), std::to_string(cy)}, 100);
            put(5, a.run({"click", "--repeat", "3", "--delay", "30", "4"}));
            a.run({"key", "ctrl+Home"});
            // The thumb is at the top, below the arrow.
            put(6, a.run(a.drag(a.bx(), a.by() + 20, a.bx(), a.by() + a.bh() - 20, 20)));
            a.run({"key", "ctrl+Home"});
            put(7, a.run(a.drag(a.vx() + 30, a.vy() + 5, a.vx() + a.vw() - 30, a.vy() + a.vh() - 5, 20)));
            // The whole transcript: a click at its first character, the view brought to the end
            // with the scroll bar (Ctrl+End would take the caret along), then a Shift+click
            // below the end.
            a.run({"key", "ctrl+Home"});
            a.run({"mousemove", std::to_string(a.vx() + 1), std::to_string(a.vy() + 2), "click", "1"});
            a.run(a.drag(a.bx(), a.by() + 20, a.bx(), a.by() + a.bh() + 50, 4));
            put(8, a.run({"mousemove", std::to_string(a.vx() + 1), std::to_string(a.vy() + a.vh() - 2), "keydown",
                          "shift", "click", "1", "keyup", "shift"}));
            put(9, a.run({"key", "ctrl+Insert"}));
            // Served to another program: the time xclip takes, and the longest gap meanwhile.
            int64_t t0 = MonoUs();
            std::string got = RunCapture({"xclip", "-o", "-selection", "clipboard"}, nullptr);
            int64_t t1 = MonoUs();
            copySecs[s].push_back(double(t1 - t0) / 1e6);
            double g = c.longestGapMs(t0, t1);
            copyGap[s].push_back(g);
            copyMb[s].push_back(double(got.size()));
            worstCopyGap = std::max(worstCopyGap, g);
            const std::string all = "source " + script;  // the echo, then what the script printed
            bool exact = int64_t(got.size()) == held && held > 0 &&
                         (got.size() <= sh.output.size()
                              ? sh.output.compare(sh.output.size() - got.size(), got.size(), got) == 0
                              : got.compare(got.size() - sh.output.size(), sh.output.size(), sh.output) == 0 &&
                                    got.rfind(all, 0) == 0);
            if (!exact)
                Problem(
                    Fmt("%s: the clipboard gave %zu bytes, not the %lld shown", sh.name, got.size(), (long long)held));
            // Ctrl+F, then the text typed (each key starts the search again, from the end), then
            // the field emptied and the other text typed.
            a.run({"key", "ctrl+f"}, 100);
            const std::string findText[] = {"zqxj", "line"};
            for (size_t k = 0; k < findNames.size(); ++k) {
                c.log.poll();
                const size_t fromEv = c.log.events.size();
                const int64_t t0 = MonoUs();
                if (k > 0) RunCapture({"xdotool", "key", "ctrl+a"});
                RunCapture({"xdotool", "type", "--delay", "30", findText[k]});
                // The last key's press, then the first "done" after it.
                auto lastKey = [&]() -> std::optional<Event> {
                    c.log.poll();
                    std::optional<Event> last;
                    for (size_t i = fromEv; i < c.log.events.size(); ++i)
                        if (c.log.events[i].kind == "input" && c.log.events[i].name == "key") last = c.log.events[i];
                    return last;
                };
                SleepMs(100);
                std::optional<Event> key = lastKey();
                std::optional<Event> done;
                if (key) {
                    size_t after = fromEv;
                    while (after < c.log.events.size() && c.log.events[after].t <= key->t) ++after;
                    // Text that is found is done once counted too; text found nowhere, at once.
                    const int64_t tEnd = MonoUs() + 60000000;
                    while (!done && MonoUs() < tEnd) {
                        c.log.poll();
                        for (size_t i = after; i < c.log.events.size() && !done; ++i) {
                            const Event& e = c.log.events[i];
                            if (e.kind == "find" && (e.name == "none" || (e.name == "found" && e.a >= 0))) done = e;
                        }
                        if (!done) SleepMs(2);
                    }
                }
                if (!key || !done) {
                    Problem(Fmt("%s: finding \"%s\" gave no end", sh.name, findText[k].c_str()));
                    continue;
                }
                findSecs[k][s].push_back(double(done->t - KeyTimeUs(*key)) / 1e6);
                const double g = c.longestGapMs(t0, done->t + 100000);
                findGap[k][s].push_back(g);
                worstFindGap = std::max(worstFindGap, g);
            }
            a.run({"key", "Escape"}, 100);
            // Resized larger and back, then unmapped and mapped again.
            const std::string wid = c.wid;
            put(10, a.run({"windowsize", wid, "900", "700"}));
            a.run({"windowsize", wid, "640", "480"});
            a.run({"windowunmap", "--sync", wid}, 300);
            put(11, a.run({"windowmap", "--sync", wid}));
            // The machine's own noise: the longest gap with nothing to do.
            SleepMs(300);
            int64_t r0 = MonoUs();
            SleepMs(500);
            res[12][s].push_back({-1, c.longestGapMs(r0, MonoUs())});
            fprintf(stderr, "  actions on %s, run %d/%d: copy %.3f s, %zu bytes\n", sh.name, r + 1, cRuns,
                    copySecs[s].back(), got.size());
        }
    auto cell = [](const std::vector<ActionFigure>& v) {
        std::vector<double> fr, ga;
        bool none = false;
        for (const ActionFigure& f : v) {
            if (f.frameMs < 0)
                none = true;
            else
                fr.push_back(f.frameMs);
            ga.push_back(std::max(0.0, f.gapMs));
        }
        Stat a = Summary(fr), b = Summary(ga);
        std::string sf = a.ok() ? Fmt("%.1f", a.max) : none ? "none" : "-";
        return sf + " / " + (b.ok() ? (b.max < 2 ? std::string("< 2") : Fmt("%.1f", b.max)) : "-");
    };
    std::vector<std::string> head = {"action"};
    for (const Shape& sh : shapes) head.push_back(sh.name);
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < names.size(); ++i) {
        std::vector<std::string> row = {names[i]};
        for (size_t s = 0; s < shapes.size(); ++s) row.push_back(cell(res[i][s]));
        rows.push_back(row);
    }
    Table(head, rows);
    printf("### Copying the whole transcript: `xclip -o` reading the clipboard\n\n");
    std::vector<std::vector<std::string>> crow;
    for (size_t s = 0; s < shapes.size(); ++s) {
        Stat t = Summary(copySecs[s]), g = Summary(copyGap[s]), m = Summary(copyMb[s]);
        crow.push_back({shapes[s].name, Mb(m.med), Secs(t), SpreadS(t), GapMs(Stat{g.max, g.max, g.max, g.n})});
    }
    Table({"full transcript", "bytes", "xclip -o (median)", "min–max", "longest gap meanwhile"}, crow);
    printf("### Finding in the full transcript: Ctrl+F and typed text\n\n");
    std::vector<std::vector<std::string>> frow;
    for (size_t k = 0; k < findNames.size(); ++k)
        for (size_t s = 0; s < shapes.size(); ++s) {
            Stat t = Summary(findSecs[k][s]), g = Summary(findGap[k][s]);
            frow.push_back({findNames[k], shapes[s].name, Secs(t), SpreadS(t), GapMs(Stat{g.max, g.max, g.max, g.n})});
        }
    Table({"finding", "full transcript", "last key → done (median)", "min–max", "longest stall"}, frow);
    Verdict("find", worstFindGap <= 16.7,
            Fmt("longest stall of the window thread while finding %.1f ms (target ≤ 16.7 ms)", worstFindGap));
    Verdict("actions", worstFrame <= 16.7 && worstGap <= 16.7,
            Fmt("worst input → frame %.1f ms, longest gap %.1f ms (target ≤ 16.7 ms)", worstFrame, worstGap));
    Verdict("copy", worstCopyGap <= 50,
            Fmt("longest gap while serving the clipboard %.1f ms (target ≤ 50 ms)", worstCopyGap));
}

std::string TempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vantrel-bench.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : "";
}

void Usage(const char* argv0) {
    fprintf(stderr,
            "usage: %s --vantrel=PATH [--runs=N] [--quick] "
            "[--only=flood,longline,arabic,latency,paste,startup,scaling,shapes,actions,rest,resize] "
            "[--no-xterm] [--keep]\n",
            argv0);
}

}  // namespace

int main(int argc, char** argv) {
    std::set<std::string> only;
    bool fKeep = false;
    if (argc == 2 && strcmp(argv[1], "--drain") == 0) return Drain();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--vantrel=", 0) == 0)
            vantrel = a.substr(10);
        else if (a.rfind("--runs=", 0) == 0)
            cRuns = std::max(1, atoi(a.c_str() + 7));
        else if (a == "--quick")
            cRuns = 1;
        else if (a == "--no-xterm")
            fXterm = false;
        else if (a == "--keep")
            fKeep = true;
        else if (a.rfind("--only=", 0) == 0) {
            std::stringstream ss(a.substr(7));
            std::string item;
            while (std::getline(ss, item, ',')) only.insert(item);
        } else {
            Usage(argv[0]);
            return 2;
        }
    }
    if (vantrel.empty() || access(vantrel.c_str(), X_OK) != 0) {
        Usage(argv[0]);
        return 2;
    }
    char* self = realpath("/proc/self/exe", nullptr);
    exeSelf = self ? self : argv[0];
    damageResize = exeSelf.substr(0, exeSelf.rfind('/') + 1) + "damage_resize";
    free(self);
    char* real = realpath(vantrel.c_str(), nullptr);
    vantrel = real;
    free(real);
    if (fXterm && !OnPath("xterm")) {
        fprintf(stderr, "run_whole: no xterm on PATH; its rows are left out\n");
        fXterm = false;
    }
    dirWork = TempDir();
    if (dirWork.empty()) return 1;
    signal(SIGPIPE, SIG_IGN);
    // Children see only the private server; Qt's runtime directory is ours too.
    std::string dirRuntime = dirWork + "/runtime";
    mkdir(dirRuntime.c_str(), 0700);
    envBase = {{"XDG_RUNTIME_DIR", dirRuntime}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    if (!StartXvfb(dirWork)) {
        fprintf(stderr, "run_whole: Xvfb did not start\n");
        return 1;
    }

    std::string cpu = RunCapture({"sh", "-c", "grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-"});
    cpu.erase(0, cpu.find_first_not_of(' '));
    cpu = cpu.substr(0, cpu.find('\n'));
    std::string date = RunCapture({"date", "+%Y-%m-%d %H:%M"});
    date = date.substr(0, date.find('\n'));
    printf("# Whole-program benchmarks, %s\n\n", date.c_str());
    printf("Machine: %ld CPUs (nproc), %s; %s; private Xvfb %s; %d run(s) each, medians with min–max.\n\n",
           sysconf(_SC_NPROCESSORS_ONLN), cpu.c_str(), vantrel.c_str(), envBase["DISPLAY"].c_str(), cRuns);
    fflush(stdout);

    auto want = [&](const char* s) { return only.empty() || only.count(s); };
    if (want("flood")) BenchFlood();
    if (want("longline")) BenchLongLine();
    if (want("arabic")) BenchArabic();
    if (want("latency")) BenchLatency();
    if (want("paste")) BenchPaste();
    if (want("startup")) BenchStartup();
    if (want("scaling")) BenchScaling();
    if (want("shapes")) BenchMemoryShapes();
    if (want("actions")) BenchActions();
    if (want("rest")) BenchRest();
    if (want("resize")) BenchResize();

    printf("## Targets\n\n");
    for (const std::string& v : verdicts) printf("    %s\n", v.c_str());
    if (fFailed) printf("\nSome runs went wrong (see standard error): the figures above are not sound.\n");

    KillAndReap(pidXvfb);
    if (!fKeep)
        RunCapture({"rm", "-rf", dirWork});
    else
        fprintf(stderr, "run_whole: kept %s\n", dirWork.c_str());
    return fFailed ? 1 : 0;
}
