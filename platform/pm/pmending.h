// SPDX-License-Identifier: MIT
// pmending.h: the program ended from outside (a signal, the display lost). What every such
// way out must clean up is registered here; the driver that sees one reports it here.
#pragma once

typedef void (*PFNPMENDING)(void);

// Registers the clean-up every way out runs; one, a later one replaces it. cp registers the
// kill of every started program's tree while the program loads. Any thread.
void PmSetEndingHook(PFNPMENDING pfnCleanUp);
// The driver's report that the program is being ended from outside, before it ends the
// process: runs the registered clean-up on the calling thread and returns once it is done.
void PmEndingFromOutside(void);
