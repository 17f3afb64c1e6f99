// SPDX-License-Identifier: MIT
// whole_stats.h: run_whole's figures: medians with their spread, ratios, Markdown tables, and
// the targets met or missed.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

namespace whole {

struct Stat {
    double med = -1, min = -1, max = -1;
    int n = 0;
    bool ok() const { return n > 0; }
};

inline Stat Summary(std::vector<double> a) {
    Stat s;
    a.erase(std::remove_if(a.begin(), a.end(), [](double v) { return v < 0; }), a.end());
    if (a.empty()) return s;
    std::sort(a.begin(), a.end());
    s.n = int(a.size());
    s.min = a.front();
    s.max = a.back();
    s.med = a.size() % 2 ? a[a.size() / 2] : (a[a.size() / 2 - 1] + a[a.size() / 2]) / 2;
    return s;
}

inline std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string Fmt(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

inline std::string Secs(const Stat& s) { return s.ok() ? Fmt("%.3f s", s.med) : "-"; }
inline std::string SpreadS(const Stat& s) { return s.ok() ? Fmt("%.3f–%.3f", s.min, s.max) : "-"; }
inline std::string Ms(const Stat& s) { return s.ok() ? Fmt("%.1f ms", s.med) : "-"; }
// Gaps under 2 ms are not reported by the probe: 0 means none that long.
inline std::string GapMs(const Stat& s) { return !s.ok() ? "-" : s.med < 2 ? "< 2 ms" : Fmt("%.1f ms", s.med); }
inline std::string GapSpread(const Stat& s) {
    if (!s.ok()) return "-";
    if (s.max < 2) return "< 2";
    return (s.min < 2 ? std::string("< 2") : Fmt("%.1f", s.min)) + Fmt("–%.1f", s.max);
}
inline std::string SpreadMs(const Stat& s) { return s.ok() ? Fmt("%.1f–%.1f", s.min, s.max) : "-"; }
inline std::string Ratio(const Stat& a, const Stat& b) {
    return a.ok() && b.ok() && b.med > 0 ? Fmt("%.2f×", a.med / b.med) : "-";
}
inline std::string Mb(double bytes) { return bytes >= 0 ? Fmt("%.1f MB", bytes / 1e6) : "-"; }

// Prints a Markdown table (so it pastes into the README as it stands).
inline void Table(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> w(head.size());
    auto width = [](const std::string& s) {
        size_t n = 0;
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n;
    };
    for (size_t i = 0; i < head.size(); ++i) w[i] = width(head[i]);
    for (const auto& r : rows)
        for (size_t i = 0; i < r.size() && i < w.size(); ++i) w[i] = std::max(w[i], width(r[i]));
    auto line = [&](const std::vector<std::string>& r) {
        std::string out = "|";
        for (size_t i = 0; i < w.size(); ++i) {
            std::string c = i < r.size() ? r[i] : "";
            out += " " + c + std::string(w[i] - width(c), ' ') + " |";
        }
        printf("%s\n", out.c_str());
    };
    line(head);
    std::string sep = "|";
    for (size_t i = 0; i < w.size(); ++i) sep += std::string(w[i] + 2, '-') + "|";
    printf("%s\n", sep.c_str());
    for (const auto& r : rows) line(r);
    printf("\n");
    fflush(stdout);
}

// Targets met or not, collected for the summary at the end.
inline std::vector<std::string> verdicts;
inline bool fFailed = false;  // a run went wrong (timeout, incomplete output): the figures are not sound

inline void Verdict(const std::string& what, bool met, const std::string& detail) {
    verdicts.push_back(Fmt("%-6s %s: %s", met ? "met" : "MISSED", what.c_str(), detail.c_str()));
}

inline void Problem(const std::string& what) {
    fprintf(stderr, "run_whole: %s\n", what.c_str());
    fFailed = true;
}

}  // namespace whole
