// SPDX-License-Identifier: MIT
// waitfor.h: the one way the C++ tests wait for a fact: look until it holds, with a limit.
#pragma once

#include <chrono>
#include <thread>

// Looks at cond until it holds; FALSE once timeout has passed without it (the limit only
// turns a hang into a failure, it is never what a test asserts). Between looks it calls
// between(), which runs whatever has to run meanwhile: the window thread's messages, a reap
// of ended children, or by default a millisecond's sleep.
template <typename Cond, typename Between>
bool PollUntil(Cond&& cond, std::chrono::milliseconds timeout, Between&& between) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        between();
    }
    return true;
}

template <typename Cond>
bool PollUntil(Cond&& cond, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return PollUntil(cond, timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
}
