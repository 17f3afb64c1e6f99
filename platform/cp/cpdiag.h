// SPDX-License-Identifier: MIT
// cpdiag.h: what the control program layer tells about its own state, for tests and
// diagnostics; the program's own code uses only os2.h.
#pragma once

#include "os2.h"

// Threads waiting on the event semaphore now, or -1 for a bad handle.
LONG CpQueryEventSemWaiters(HEV hev);
