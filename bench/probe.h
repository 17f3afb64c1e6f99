// SPDX-License-Identifier: MIT
// probe.h: the benchmarks' probe in the output view: inert unless VANTREL_PROBE names a file,
// then it reports there when marked text enters the view and is painted, Enter releases, and
// the window thread's event-loop stalls. Only vantrel-probe (probe_main.cpp) carries it.
#pragma once

#include <QtGlobal>

class TranscriptView;

// The output view was made; the first one made is watched.
void QtProbeAttachView(TranscriptView* view);
// cb bytes at pch were inserted into view (the probe looks for markers in them).
void QtProbeInserted(const TranscriptView* view, const char* pch, qint64 cb);
// Puts the probe on the output view of a program about to start: a copy of the driver whose
// window creation attaches it to the first WC_MLE, which it then subclasses to see every
// insert. Call before the first WinInitialize.
void QtProbeUseDriver(void);
