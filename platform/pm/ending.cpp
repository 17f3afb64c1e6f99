// SPDX-License-Identifier: MIT
// ending.cpp: the clean-up that runs when the program is ended from outside.
#include <atomic>

#include "pmending.h"

namespace {

// Constant-initialised, so a registration from another file's static initialiser may come
// before or after this file's initialisers run.
constinit std::atomic<PFNPMENDING> pfnEnding{nullptr};

}  // namespace

void PmSetEndingHook(PFNPMENDING pfnCleanUp) { pfnEnding.store(pfnCleanUp, std::memory_order_release); }

void PmEndingFromOutside(void) {
    if (PFNPMENDING pfn = pfnEnding.load(std::memory_order_acquire)) pfn();
}
