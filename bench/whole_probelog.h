// SPDX-License-Identifier: MIT
// whole_probelog.h: run_whole's reading of the probe's report file (bench/probe.cpp): its events
// as they come, and the X server's key times on our clock.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "whole_process.h"

namespace whole {

struct Event {
    std::string kind, name;
    int64_t t = 0;         // µs, CLOCK_MONOTONIC
    int64_t a = 0;         // key, input: the X server's time in ms; inserted/painted: bytes held; gap, frame: µs;
                           // find (searching, found, none): the matches counted (-1: not yet)
    std::vector<int> geo;  // geometry: viewport x y w h, scroll bar x y w h
};

class ProbeLog {
public:
    explicit ProbeLog(std::string path) : path_(std::move(path)) {}

    void poll() {
        int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        char buf[65536];
        ssize_t n;
        while ((n = pread(fd, buf, sizeof buf, off_)) > 0) {
            off_ += n;
            partial_.append(buf, size_t(n));
        }
        close(fd);
        size_t nl;
        while ((nl = partial_.find('\n')) != std::string::npos) {
            std::istringstream ls(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
            Event e;
            ls >> e.kind;
            if (e.kind == "inserted" || e.kind == "painted" || e.kind == "find")
                ls >> e.name >> e.t >> e.a;
            else if (e.kind == "key")
                ls >> e.a >> e.t;
            else if (e.kind == "input")
                ls >> e.name >> e.a >> e.t;
            else if (e.kind == "geometry") {
                ls >> e.t;
                int v;
                while (ls >> v) e.geo.push_back(v);
            } else if (e.kind == "gap" || e.kind == "frame")
                ls >> e.t >> e.a;
            else
                ls >> e.t;
            events.push_back(e);
        }
    }

    // The first event of kind (and name) from index `from` on, waiting up to timeoutMs. A copy:
    // later polls may move the list.
    std::optional<Event> waitFor(const std::string& kind, const std::string& name, size_t from, int timeoutMs) {
        int64_t end = MonoUs() + int64_t(timeoutMs) * 1000;
        for (;;) {
            poll();
            for (size_t i = from; i < events.size(); ++i)
                if (events[i].kind == kind && (name.empty() || events[i].name == name)) return events[i];
            if (MonoUs() > end) return std::nullopt;
            SleepMs(2);
        }
    }

    std::vector<Event> events;

private:
    std::string path_;
    off_t off_ = 0;
    std::string partial_;
};

// The X server stamps input with CLOCK_MONOTONIC in ms (32 bits): a key's time in µs on our
// clock, taken from the X stamp when it is close to when Qt had the event, else Qt's own time.
inline int64_t KeyTimeUs(const Event& k) {
    const uint32_t nowMs = uint32_t(uint64_t(k.t / 1000));
    const uint32_t lag = nowMs - uint32_t(k.a);  // modulo 2^32
    if (lag < 10000) return k.t / 1000 * 1000 - int64_t(lag) * 1000;
    return k.t;
}

}  // namespace whole
