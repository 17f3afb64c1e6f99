// SPDX-License-Identifier: MIT
// view_append.cpp: appending a flood to the transcript view with its event loop running,
// beside copying the same chunks into a buffer and writing them to /dev/null; prints ratios.
//
//   view_append [MB]   (default 47: the flood of ~47-byte lines; 10 MB for the long line)
#include "transcript.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr qint64 kChunk = 999;  // what the output pump reads at a time

// One period of the flood: 1000 lines of 47 bytes. The stream repeats it.
std::string period(bool lines) {
    std::string s;
    char buf[64];
    for (int i = 0; i < 1000; ++i) {
        std::snprintf(buf, sizeof buf, "%07d the quick brown fox jumps over a lazy dog", i);
        s.append(buf, 46);
        s += lines ? '\n' : ' ';
    }
    return s;
}

// Feeds `total` bytes of the repeated period in chunks of kChunk to f(p, n).
template <typename F>
void stream(const std::string& per, qint64 total, F f) {
    std::string twice = per + per;  // a chunk never has to wrap
    qint64 at = 0;
    for (qint64 done = 0; done < total;) {
        const qint64 n = std::min(kChunk, total - done);
        f(twice.data() + at, n);
        at = (at + n) % qint64(per.size());
        done += n;
    }
}

qint64 statusKb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + std::strlen(key));
    return 0;
}

double seconds(QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

struct Run {
    double secs;
    int paints;
    qint64 held;
};

// Appends the stream into a shown view, running the event loop after every chunk as the
// window thread does between the pump's sends.
Run flood(const std::string& per, qint64 total, TranscriptView** keep = nullptr) {
    auto* v = new TranscriptView;
    v->resize(800, 600);
    v->show();
    QCoreApplication::processEvents();
    PaintCounter pc;
    v->viewport()->installEventFilter(&pc);
    QElapsedTimer t;
    t.start();
    stream(per, total, [&](const char* p, qint64 n) {
        v->append(p, n);
        QCoreApplication::processEvents();
    });
    const double s = seconds(t);
    v->viewport()->removeEventFilter(&pc);
    Run r{s, pc.paints, v->length()};
    if (keep)
        *keep = v;
    else
        delete v;
    return r;
}

// Time of one full repaint of the viewport, averaged.
double paintTime(TranscriptView* v, int times) {
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < times; ++i) v->viewport()->repaint();
    return seconds(t) / times;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 total = (argc > 1 ? std::atoll(argv[1]) : 47) * 1000 * 1000;
    const std::string lines = period(true), oneLine = period(false);

    // Warm up fonts and the backing store, then take the base resident size.
    delete new TranscriptView;
    flood(lines, 100000);
    const qint64 baseKb = statusKb("VmHWM:");

    // 1. The flood of lines, with the event loop.
    const Run view = flood(lines, total);
    const qint64 peakKb = statusKb("VmHWM:");

    // 2. The same bytes, appended without the event loop (the store alone).
    double storeOnly;
    {
        TranscriptView v;
        QElapsedTimer t;
        t.start();
        stream(lines, total, [&](const char* p, qint64 n) { v.append(p, n); });
        storeOnly = seconds(t);
    }

    // 3. Baselines: the event loop alone, memcpy into a preallocated buffer, /dev/null.
    double loopS;
    {
        TranscriptView v;
        v.resize(800, 600);
        v.show();
        QElapsedTimer t;
        t.start();
        qint64 sum = 0;
        stream(lines, total, [&](const char* p, qint64 n) {
            sum += p[n - 1];
            QCoreApplication::processEvents();
        });
        loopS = seconds(t);
        if (sum == 42) std::puts("");
    }
    // memcpy into a preallocated buffer, write to /dev/null.
    std::vector<char> buf(static_cast<size_t>(total));
    std::memset(buf.data(), 0, buf.size());
    QElapsedTimer t;
    t.start();
    qint64 at = 0;
    stream(lines, total, [&](const char* p, qint64 n) {
        std::memcpy(buf.data() + at, p, size_t(n));
        at += n;
    });
    const double memcpyS = seconds(t);
    const int fd = ::open("/dev/null", O_WRONLY);
    t.restart();
    stream(lines, total, [&](const char* p, qint64 n) {
        if (::write(fd, p, size_t(n)) != n) std::abort();
    });
    const double devnullS = seconds(t);
    ::close(fd);

    // 4. 10 MB as one line against the same bytes in lines; then painting inside it.
    const qint64 ten = 10 * 1000 * 1000;
    // Short runs on a shared machine: alternate the two, five times each, keep the best.
    TranscriptView* inLines = nullptr;
    TranscriptView* longLine = nullptr;
    Run tenLines = flood(lines, ten, &inLines);
    Run tenOne = flood(oneLine, ten, &longLine);
    for (int i = 0; i < 4; ++i) {
        const Run a = flood(lines, ten), b = flood(oneLine, ten);
        if (a.secs < tenLines.secs) tenLines = a;
        if (b.secs < tenOne.secs) tenOne = b;
    }
    QCoreApplication::processEvents();
    longLine->horizontalScrollBar()->setValue(longLine->horizontalScrollBar()->maximum() / 2);
    const double paintMid = paintTime(longLine, 50);
    longLine->horizontalScrollBar()->setValue(longLine->horizontalScrollBar()->maximum());
    const double paintEnd = paintTime(longLine, 50);
    const double paintLines = paintTime(inLines, 50);
    const qint64 longLines = longLine->lineCount();
    // A page of text that is not ASCII: Cyrillic (narrow) and CJK (wide) lines.
    double paintWide;
    {
        TranscriptView v;
        v.resize(800, 600);
        v.show();
        std::string page;
        for (int i = 0; i < 100; ++i) {
            for (int k = 0; k < 30; ++k) page += i % 2 ? "\xd0\x9f\xd1\x80\xd0\xb8 " : "\xe4\xb8\xad\xe6\x96\x87";
            page += '\n';
        }
        v.append(page.data(), qint64(page.size()));
        paintWide = paintTime(&v, 20);
    }
    delete inLines;
    delete longLine;

    // 5. Past the scrollback limit: 100 MB into the default 64 MiB, as lines and as one line;
    // the slowest single append is the longest the window thread would stall on a trim.
    auto overLimit = [](const std::string& per) {
        TranscriptView v;
        QElapsedTimer t, one;
        double worst = 0;
        t.start();
        stream(per, 100 * 1000 * 1000, [&](const char* p, qint64 n) {
            one.start();
            v.append(p, n);
            worst = std::max(worst, seconds(one));
        });
        return std::make_pair(seconds(t), worst);
    };
    const auto [overLinesS, overLinesWorst] = overLimit(lines);
    const auto [overOneS, overOneWorst] = overLimit(oneLine);

    // 6. Scrolling across a line of a million combining marks after one letter (a single
    // grapheme of 2 MB), against a line of a million letters: a page to the right at a time,
    // each page columns never drawn before, timed paint by paint.
    auto scrollAcross = [](const std::string& unit) {
        std::string line = "e";
        for (int i = 0; i < 1000000; ++i) line += unit;
        line += '\n';
        TranscriptView v;
        v.resize(800, 600);
        v.show();
        v.append(line.data(), qint64(line.size()));
        QCoreApplication::processEvents();
        v.viewport()->repaint();
        QScrollBar* hb = v.horizontalScrollBar();
        std::vector<double> ms;
        for (int k = 0; k < 200; ++k) {
            hb->setValue(hb->value() + hb->pageStep());
            QElapsedTimer t;
            t.start();
            v.viewport()->repaint();
            ms.push_back(seconds(t) * 1e3);
        }
        std::sort(ms.begin(), ms.end());
        return std::make_pair(ms[ms.size() / 2], ms.back());
    };
    const auto [marksMed, marksMax] = scrollAcross("\xcc\x81");  // U+0301
    const auto [lettersMed, lettersMax] = scrollAcross("e");

    const double mb = double(total) / 1e6;
    std::printf("view_append: %.0f MB of 47-byte lines in %lld-byte chunks, event loop after each chunk\n", mb,
                (long long)kChunk);
    std::printf("  memcpy into buffer   %8.3f s\n", memcpyS);
    std::printf("  write to /dev/null   %8.3f s\n", devnullS);
    std::printf("  store only           %8.3f s   %6.2fx memcpy  %6.2fx /dev/null\n", storeOnly, storeOnly / memcpyS,
                storeOnly / devnullS);
    std::printf("  event loop alone     %8.3f s\n", loopS);
    std::printf(
        "  view + event loop    %8.3f s   %6.2fx memcpy  %6.2fx /dev/null  %6.2fx event loop alone   %d paints\n",
        view.secs, view.secs / memcpyS, view.secs / devnullS, view.secs / loopS, view.paints);
    const double heldMb = double(view.held) / 1048576.0;
    const double grownMb = double(peakKb - baseKb) / 1024.0;
    std::printf(
        "  resident: base %.1f MiB, peak %.1f MiB, grown %.1f MiB for %.1f MiB held: %.3fx text (target <= 1.5)\n",
        double(baseKb) / 1024.0, double(peakKb) / 1024.0, grownMb, heldMb, grownMb / heldMb);
    std::printf("10 MB: one line (%lld line) vs the same bytes in lines, best of 5\n", (long long)longLines);
    std::printf("  in lines             %8.3f s   %d paints\n", tenLines.secs, tenLines.paints);
    std::printf("  one line             %8.3f s   %d paints   %.3fx in lines (target <= 1.2)\n", tenOne.secs,
                tenOne.paints, tenOne.secs / tenLines.secs);
    std::printf(
        "  repaint: a page of lines %.3f ms, long line at its middle %.3f ms (%.2fx), at its end %.3f ms (%.2fx)\n",
        paintLines * 1e3, paintMid * 1e3, paintMid / paintLines, paintEnd * 1e3, paintEnd / paintLines);
    std::printf("  repaint: a page of Cyrillic and CJK %.3f ms (%.2fx a page of ASCII lines)\n", paintWide * 1e3,
                paintWide / paintLines);
    std::printf("A line of a million combining marks, scrolled a page at a time (200 pages)\n");
    std::printf("  a million letters    paint %.3f ms median, %.3f ms worst\n", lettersMed, lettersMax);
    std::printf("  a million marks      paint %.3f ms median, %.3f ms worst   %.2fx the letters\n", marksMed, marksMax,
                marksMed / lettersMed);
    std::printf("100 MB into the 64 MiB limit (trimming), store only\n");
    std::printf("  in lines             %8.3f s   slowest append %.2f ms\n", overLinesS, overLinesWorst * 1e3);
    std::printf("  one line             %8.3f s   slowest append %.2f ms   %.3fx in lines\n", overOneS,
                overOneWorst * 1e3, overOneS / overLinesS);
    return 0;
}
