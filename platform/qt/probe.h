// probe.h: the benchmarks' probe in the output view: inert unless VANTREL_PROBE names a file,
// then it reports there when marked text enters the view and is painted, Enter releases, and
// the window thread's event-loop stalls.
#pragma once

#include <QtGlobal>

class TranscriptView;

// The output view was made; the first one made is watched.
void QtProbeAttachView(TranscriptView* view);
// cb bytes at pch were inserted into view (the probe looks for markers in them).
void QtProbeInserted(const TranscriptView* view, const char* pch, qint64 cb);
