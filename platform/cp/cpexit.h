// SPDX-License-Identifier: MIT
// cpexit.h: the clean-up for the ways the program is ended from outside (a signal, a lost
// display), which must leave behind what a confirmed exit leaves. Internal to platform/.
#pragma once

// Kills the process tree of every program DosExecPgm started, as DosKillProcess with
// DKP_PROCESSTREE does for one, and returns once they are gone (or after its bounded wait).
// The window manager's ending hook: a driver reaches it through PmEndingFromOutside.
void CpKillAllTrees(void);

// Joins the threads that ended by themselves and has every later one detach itself: the
// program ends right after (by exit or _exit), and nobody would join them any more.
void CpJoinEndedThreads(void);

// The smallest descriptor limit the program can run with: below it the start-up ends at once
// with a message on standard error and status 255, before anything could fail half-way.
#define CP_MIN_DESCRIPTORS 64
