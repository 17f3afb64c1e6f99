// SPDX-License-Identifier: MIT
// transcript_find.cpp: finding text in the transcript: a line at a time (a long line in
// pieces), a slice of the window thread's time at a time, newest match first, then counted.
#include "transcript_p.h"

#include <QElapsedTimer>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <cstring>

using transcript::Decoded;
using transcript::Store;

namespace {

// A slice stops once it has run this long. Two can come back to back (timers due together run
// in one pass of the event loop), and with the frame's paint they still fit in a frame.
constexpr qint64 kSliceMs = 3;
// A long line is searched in pieces of about this many bytes, so no piece holds a slice up.
constexpr qint64 kPiece = 1 << 16;
// A screen reader hears this much of the match's line at most, around the match.
constexpr qint64 kSpokenBytes = 240;

inline unsigned char foldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool isAscii(const char* p, qint64 n) {
    for (qint64 i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
    return true;
}

}  // namespace

namespace transcript {

// What is searched for, and how: ignoring case unless the text has a capital letter.
struct Needle {
    QString text;
    Qt::CaseSensitivity cs = Qt::CaseInsensitive;
    QByteArray ascii;  // the text as ASCII bytes (folded when case is ignored); empty if it is not ASCII
    // What the text can match in pure ASCII at all: a non-ASCII character whose fold is not
    // ASCII never does.
    bool matchesAscii = false;
    qint64 maxBytes = 0;  // the most bytes a match can take

    void set(const QString& s) {
        text = s;
        cs = std::any_of(s.begin(), s.end(), [](QChar c) { return c.isUpper(); }) ? Qt::CaseSensitive
                                                                                  : Qt::CaseInsensitive;
        const QString forAscii = cs == Qt::CaseSensitive ? s : s.toCaseFolded();
        matchesAscii = std::all_of(forAscii.begin(), forAscii.end(), [](QChar c) { return c.unicode() < 0x80; });
        ascii.clear();
        if (std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() < 0x80; })) {
            ascii = s.toLatin1();
            if (cs == Qt::CaseInsensitive)
                for (char& c : ascii) c = char(foldAscii(static_cast<unsigned char>(c)));
        }
        // Case folding keeps a character within four bytes: four per UTF-16 unit is enough.
        maxBytes = qint64(s.size()) * 4;
    }
};

// Calls onMatch(start, end) for every match that starts in [from, to) of one line, in order,
// reading the line's text up to readEnd; onMatch returns false to stop.
template <typename Fn>
void scanPiece(const Store& store, const Needle& nd, qint64 from, qint64 to, qint64 readEnd, QByteArray& scratch,
               Fn onMatch) {
    if (from >= to || nd.text.isEmpty()) return;
    const qint64 n = readEnd - from;
    qint64 avail = 0;
    const char* p = store.span(from, &avail);
    if (avail < n) {
        scratch.resize(qsizetype(n));
        store.copyOut(from, n, scratch.data());
        p = scratch.constData();
    }
    const bool asciiText = isAscii(p, n);
    if (asciiText && !nd.matchesAscii) return;
    if (asciiText && !nd.ascii.isEmpty()) {
        // Every ASCII character is a character boundary of its own: bytes compare directly.
        const auto* h = reinterpret_cast<const unsigned char*>(p);
        const auto* k = reinterpret_cast<const unsigned char*>(nd.ascii.constData());
        const qint64 m = nd.ascii.size();
        const qint64 last = std::min(to - from, n - m + 1);
        const bool fold = nd.cs == Qt::CaseInsensitive;
        for (qint64 i = 0; i < last; ++i) {
            if ((fold ? foldAscii(h[i]) : h[i]) != k[0]) continue;
            qint64 j = 1;
            while (j < m && (fold ? foldAscii(h[i + j]) : h[i + j]) == k[j]) ++j;
            if (j == m && !onMatch(from + i, from + i + m)) return;
        }
        return;
    }
    // Anything else is compared as text, as the view shows it (an invalid byte is U+FFFD),
    // and a match must begin and end on grapheme boundaries: an "e" does not match the first
    // half of an "e" with a combining accent.
    QString text;
    text.reserve(qsizetype(n));
    std::vector<qint64> unitPos;
    unitPos.reserve(size_t(n) + 1);
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    for (qint64 i = 0; i < n;) {
        const Decoded c = decodeUtf8(u + i, n - i);
        if (c.cp > 0xFFFF) {
            text += QChar(QChar::highSurrogate(c.cp));
            text += QChar(QChar::lowSurrogate(c.cp));
            unitPos.push_back(from + i);
            unitPos.push_back(from + i);
        } else {
            text += QChar(char16_t(c.cp));
            unitPos.push_back(from + i);
        }
        i += c.len;
    }
    unitPos.push_back(readEnd);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    auto atBoundary = [&](qsizetype i) {
        graphemes.setPosition(i);
        return graphemes.isAtBoundary();
    };
    for (qsizetype i = text.indexOf(nd.text, 0, nd.cs); i >= 0; i = text.indexOf(nd.text, i + 1, nd.cs)) {
        const qint64 start = unitPos[size_t(i)];
        if (start >= to) return;
        const qsizetype e = i + nd.text.size();
        if (!atBoundary(i) || !atBoundary(e)) continue;
        if (!onMatch(start, unitPos[size_t(e)])) return;
    }
}

// A search in progress and its result.
struct Finder {
    Needle needle;
    enum class Phase { Idle, Locate, Count } phase = Phase::Idle;
    bool older = true;
    qint64 cur = 0;                       // locating: where the next piece ends (older) or starts (newer)
    qint64 bound = 0;                     // locating newer, counting: the end of the text when the step began
    qint64 matchFrom = -1, matchTo = -1;  // the match selected, absolute
    bool failed = false;
    // The count, and the text it counted: where that began, and the store's generation then
    // (the count is stale once the text changed in any way, an overwrite in place included).
    qint64 count = -1, index = -1;
    qint64 countedBase = -1;
    quint64 countedGen = 0;
    qint64 tally = 0, before = 0;
    QTimer timer;
    QByteArray scratch;
};

}  // namespace transcript

using transcript::Finder;

namespace {

// The piece that ends (exclusive) at pos: back to a character start about kPiece before it.
qint64 pieceStartBefore(const Store& s, qint64 pos) {
    if (pos - s.base() <= kPiece) return s.base();
    return s.charStart(pos - kPiece);
}

// The piece that starts at pos and ends no later than end.
qint64 pieceEndAfter(const Store& s, qint64 pos, qint64 end) {
    if (end - pos <= kPiece) return end;
    const qint64 e = s.charStart(pos + kPiece);
    return e > pos ? e : end;
}

}  // namespace

TranscriptView::Impl::~Impl() { delete finderState; }

Finder* TranscriptView::Impl::finder() {
    if (!finderState) {
        finderState = new Finder;
        finderState->timer.setSingleShot(true);
        finderState->timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&finderState->timer, &QTimer::timeout, q, [this] { runFind(); });
    }
    return finderState;
}

void TranscriptView::Impl::runFind() {
    Finder& f = *finder();
    QElapsedTimer slice;
    slice.start();
    bool changed = false;
    while (f.phase != Finder::Phase::Idle) {
        if (slice.elapsed() >= kSliceMs) {
            // The next slice a millisecond later: timers and painting get their turn between.
            f.timer.start(1);
            if (changed) emit q->findStatusChanged();
            return;
        }
        if (f.phase == Finder::Phase::Locate) {
            changed |= locateStep(f);
        } else {
            countStep(f);
        }
    }
    emit q->findStatusChanged();
}

// One piece of the search for the next match; true once the step ended (found or not). The
// text has no line ends, so a piece is any run of bytes: lines do not have to be looked up.
bool TranscriptView::Impl::locateStep(Finder& f) {
    auto finish = [&](qint64 a, qint64 b) {
        f.failed = a < 0;
        if (a >= 0) {
            if (f.count >= 0 && f.countedGen == store.generation() && f.matchFrom >= 0)
                f.index += f.older ? -1 : 1;
            else
                f.count = f.index = -1;
            f.matchFrom = a;
            f.matchTo = b;
            showMatch(a, b);
        }
        // A count still owed (a step can interrupt one) follows the step.
        f.phase = f.count >= 0 || f.matchFrom < store.base() ? Finder::Phase::Idle : Finder::Phase::Count;
        if (f.phase == Finder::Phase::Count) {
            f.cur = f.countedBase = store.base();
            f.bound = store.end();
            f.countedGen = store.generation();
            f.tally = f.before = 0;
        }
        return true;
    };
    qint64 a = -1, b = -1;
    if (f.older) {
        // Lines dropped meanwhile are gone, and so are their matches.
        const qint64 to = std::min(f.cur, store.end());
        if (to <= store.base()) return finish(-1, -1);
        const qint64 from = pieceStartBefore(store, to);
        transcript::scanPiece(store, f.needle, from, to, std::min(store.end(), to + f.needle.maxBytes), f.scratch,
                              [&](qint64 s, qint64 e) {
                                  a = s;
                                  b = e;
                                  return true;  // the last one in the piece is the newest
                              });
        if (a >= 0) return finish(a, b);
        f.cur = from;
        return false;
    }
    const qint64 from = std::max(f.cur, store.base());
    const qint64 end = std::min(f.bound, store.end());
    if (from >= end) return finish(-1, -1);
    const qint64 to = pieceEndAfter(store, from, end);
    transcript::scanPiece(store, f.needle, from, to, std::min(store.end(), to + f.needle.maxBytes), f.scratch,
                          [&](qint64 s, qint64 e) {
                              a = s;
                              b = e;
                              return false;
                          });
    if (a >= 0) return finish(a, b);
    f.cur = to;
    return false;
}

// One piece of the count of every match held, and of those up to the selected one.
void TranscriptView::Impl::countStep(Finder& f) {
    if (f.countedBase != store.base()) {
        // The front was trimmed under the count: start again on what is held now.
        f.cur = f.countedBase = store.base();
        f.bound = store.end();
        f.countedGen = store.generation();
        f.tally = f.before = 0;
    }
    const qint64 end = std::min(f.bound, store.end());
    if (f.cur < end) {
        const qint64 to = pieceEndAfter(store, f.cur, end);
        transcript::scanPiece(store, f.needle, f.cur, to, std::min(store.end(), to + f.needle.maxBytes), f.scratch,
                              [&](qint64 s, qint64) {
                                  ++f.tally;
                                  if (s <= f.matchFrom) ++f.before;
                                  return true;
                              });
        f.cur = to;
        return;
    }
    f.count = f.tally;
    f.index = f.matchFrom >= store.base() ? f.before : -1;
    f.phase = Finder::Phase::Idle;
}

void TranscriptView::Impl::showMatch(qint64 a, qint64 b) {
    following = false;
    setSelectionAbs(a, b);
    ensureVisible(b);
    ensureVisible(a);
    q->viewport()->update();
}

void TranscriptView::find(const QString& text) {
    Finder& f = *d->finder();
    f.timer.stop();
    // A match never takes a line end: the text is one line.
    QString oneLine = text;
    oneLine.remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    f.needle.set(oneLine);
    f.matchFrom = f.matchTo = -1;
    f.count = f.index = -1;
    f.failed = false;
    if (oneLine.isEmpty()) {
        f.phase = Finder::Phase::Idle;
        emit findStatusChanged();
        return;
    }
    f.older = true;
    f.cur = d->store.end();
    f.phase = Finder::Phase::Locate;
    // The first slice too runs from the event loop: the key that started it gets drawn first.
    f.timer.start(0);
}

void TranscriptView::findNext(bool older) {
    Finder& f = *d->finder();
    if (f.needle.text.isEmpty()) return;
    f.timer.stop();
    // Counting waits: the step's own result comes first, and the count follows it.
    f.older = older;
    f.failed = false;
    if (f.matchFrom < d->store.base()) {
        // No match yet, or it was dropped: older ones are gone too, newer ones start at the top.
        f.cur = older ? (f.matchFrom < 0 ? d->store.end() : d->store.base()) : d->store.base();
    } else {
        f.cur = older ? f.matchFrom : d->nextChar(f.matchFrom);
    }
    f.bound = d->store.end();
    f.phase = Finder::Phase::Locate;
    // The first slice too runs from the event loop: the key that started it gets drawn first.
    f.timer.start(0);
}

void TranscriptView::stopFind() {
    if (!d->finderState) return;
    d->finderState->timer.stop();
    d->finderState->phase = Finder::Phase::Idle;
}

TranscriptView::FindStatus TranscriptView::findStatus() const {
    FindStatus st;
    const Finder* f = d->finderState;
    if (!f) return st;
    st.searching = f->phase != Finder::Phase::Idle;
    st.failed = f->failed;
    const qint64 base = d->store.base();
    st.found = f->matchFrom >= base && f->matchTo <= d->store.end();
    if (st.found) {
        st.matchFrom = f->matchFrom - base;
        st.matchTo = f->matchTo - base;
    }
    if (f->phase == Finder::Phase::Idle && f->count >= 0) {
        st.count = f->count;
        st.index = st.found ? f->index : -1;
    }
    return st;
}

QString TranscriptView::findMatchLine() const {
    const Finder* f = d->finderState;
    if (!f || f->matchFrom < d->store.base() || f->matchTo > d->store.end()) return QString();
    const qint64 line = d->store.lineOf(f->matchFrom);
    qint64 a = d->store.lineStart(line), b = d->store.contentEnd(line);
    // A long line is heard around the match.
    if (b - a > kSpokenBytes) {
        a = std::max(a, d->store.charStart(f->matchFrom - kSpokenBytes / 2));
        b = std::min(b, d->store.charStart(std::max(f->matchTo, a + kSpokenBytes)));
    }
    return d->store.toQString(a, b);
}
