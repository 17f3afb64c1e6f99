// SPDX-License-Identifier: MIT
// transcript_overwrite.cpp: output as a terminal shows it: a carriage return or a backspace moves
// back in the last line, and what follows overwrites what is there, one character at a time.
#include "transcript_store.h"

#include <QChar>
#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace transcript {

namespace {

// Bytes looked at around a position to find the grapheme cluster there; a longer cluster is
// taken in pieces.
constexpr qint64 kClusterReach = 64;

// Text decoded the store's way (an invalid byte is one U+FFFD), with the byte offset of each
// UTF-16 unit and, last, of the end.
struct Decoded16 {
    QString text;
    std::vector<qint64> at;
};

Decoded16 decodeRange(const char* p, qint64 from, qint64 to) {
    Decoded16 out;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    for (qint64 i = from; i < to;) {
        const Decoded d = decodeUtf8(u + i, to - i);
        if (d.cp > 0xFFFF) {
            out.text.append(QChar(QChar::highSurrogate(d.cp)));
            out.text.append(QChar(QChar::lowSurrogate(d.cp)));
            out.at.push_back(i);
        } else {
            out.text.append(QChar(char16_t(d.cp)));
        }
        out.at.push_back(i);
        i += d.len;
    }
    out.at.push_back(to);
    return out;
}

bool isAscii(unsigned char b) { return b < 0x80; }

// The end of the grapheme cluster that starts at w. Two ASCII characters in a row are always
// two clusters (CR LF, the one exception, is never inside a line).
qint64 nextCluster(const std::string& s, qint64 w) {
    const qint64 n = qint64(s.size());
    if (w >= n) return n;
    if (isAscii(s[size_t(w)]) && (w + 1 == n || isAscii(s[size_t(w) + 1]))) return w + 1;
    // Whole characters up to the reach.
    qint64 to = w;
    while (to < n && to - w < kClusterReach)
        to += decodeUtf8(reinterpret_cast<const unsigned char*>(s.data()) + to, n - to).len;
    const Decoded16 d = decodeRange(s.data(), w, to);
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, d.text);
    const qsizetype u = f.toNextBoundary();
    return u <= 0 ? to : d.at[size_t(u)];
}

// The start of the grapheme cluster that ends at w (a cluster boundary).
qint64 prevCluster(const std::string& s, qint64 w) {
    if (w <= 0) return 0;
    if (isAscii(s[size_t(w) - 1]) && (w == 1 || isAscii(s[size_t(w) - 2]))) return w - 1;
    qint64 from = std::max<qint64>(0, w - kClusterReach);
    from = qint64(Utf8NextCharStart(s.data(), ULONG(w), ULONG(from)));
    const Decoded16 d = decodeRange(s.data(), from, w);
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, d.text);
    f.toEnd();
    const qsizetype u = f.toPreviousBoundary();
    return u < 0 ? from : d.at[size_t(u)];
}

// The ends of the grapheme clusters of p[0, n).
std::vector<qint64> clusterEnds(const char* p, qint64 n) {
    std::vector<qint64> ends;
    if (std::all_of(p, p + n, [](char c) { return isAscii(c); })) {
        for (qint64 i = 1; i <= n; ++i) ends.push_back(i);
        return ends;
    }
    const Decoded16 d = decodeRange(p, 0, n);
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, d.text);
    for (qsizetype u = f.toNextBoundary(); u > 0; u = f.toNextBoundary()) ends.push_back(d.at[size_t(u)]);
    return ends;
}

char32_t firstCodePoint(const char* p, qint64 n) { return decodeUtf8(reinterpret_cast<const unsigned char*>(p), n).cp; }

// Cells a cluster takes, from its first code point, as a terminal counts them.
qint64 cellsOf(char32_t cp) { return isWide(cp) ? 2 : 1; }

// A mark (or a joiner) that starts a cluster of its own here belongs to the character before.
bool joinsPrevious(char32_t cp) {
    if (cp < 0x300) return false;
    const QChar::Category c = QChar::category(cp);
    return c == QChar::Mark_NonSpacing || c == QChar::Mark_SpacingCombining || c == QChar::Mark_Enclosing ||
           cp == 0x200D;
}

// The view's column at byte `to` of a line (tab stops are counted in those columns).
qint64 columnAt(const std::string& s, qint64 to) {
    qint64 col = 0;
    const auto* u = reinterpret_cast<const unsigned char*>(s.data());
    for (qint64 i = 0; i < to;) {
        const Decoded d = decodeUtf8(u + i, qint64(s.size()) - i);
        col += columnsOf(d.cp, col);
        i += d.len;
    }
    return col;
}

// Bytes at the end of p[0, n) that begin a character whose rest is still to come.
qint64 unfinishedTail(const char* p, qint64 n) { return n - qint64(Utf8WholeLength(p, ULONG(n))); }

// Writes the characters of p[0, n) over the line from *w on; *first is lowered to the first
// byte changed.
void overwriteRun(std::string& line, qint64* w, const char* p, qint64 n, qint64* first) {
    qint64 c0 = 0;
    for (const qint64 c1 : clusterEnds(p, n)) {
        const char* c = p + c0;
        const qint64 len = c1 - c0;
        c0 = c1;
        const char32_t cp = firstCodePoint(c, len);
        const qint64 size = qint64(line.size());
        if (*w >= size) {
            *first = std::min(*first, *w);
            line.append(c, size_t(len));
            *w = qint64(line.size());
            continue;
        }
        if (cp == '\t') {
            // A tab moves on to the next stop over what is there; past the end it is written.
            qint64 col = columnAt(line, *w);
            const qint64 stop = (col / kTabWidth + 1) * kTabWidth;
            while (*w < size && col < stop) {
                const qint64 e = nextCluster(line, *w);
                qint64 after = col;
                for (qint64 i = *w; i < e;) {
                    const Decoded d = decodeUtf8(reinterpret_cast<const unsigned char*>(line.data()) + i, size - i);
                    after += columnsOf(d.cp, after);
                    i += d.len;
                }
                if (after > stop) break;
                col = after;
                *w = e;
            }
            if (*w >= size && col < stop) {
                *first = std::min(*first, *w);
                line.push_back('\t');
                *w = qint64(line.size());
            }
            continue;
        }
        if (joinsPrevious(cp)) {
            *first = std::min(*first, *w);
            line.insert(size_t(*w), c, size_t(len));
            *w += len;
            continue;
        }
        // The cells it takes, covered by the clusters there; half a wide one left is blank.
        const qint64 cells = cellsOf(cp);
        qint64 covered = 0, e = *w;
        while (covered < cells && e < size) {
            const char32_t old = firstCodePoint(line.data() + e, size - e);
            if (old == '\t') {
                const qint64 tabCols = kTabWidth - columnAt(line, e) % kTabWidth;
                if (tabCols > cells - covered) break;  // the tab stays and still reaches its stop
                covered += tabCols;
            } else {
                covered += cellsOf(old);
            }
            e = nextCluster(line, e);
        }
        std::string put(c, size_t(len));
        if (covered > cells) put.append(size_t(covered - cells), ' ');
        line.replace(size_t(*w), size_t(e - *w), put);
        *first = std::min(*first, *w);
        *w += len;
    }
}

// Bytes from the start that go on the end as they are: up to the first CR not followed by LF
// in these bytes (one at the very end may be the first half of a CR LF), or BS.
qint64 plainPrefix(const char* p, qint64 n) {
    qint64 i = 0;
    for (;;) {
        const auto* cr = static_cast<const char*>(std::memchr(p + i, '\r', size_t(n - i)));
        const qint64 j = cr ? cr - p : n;
        if (const auto* bs = static_cast<const char*>(std::memchr(p + i, '\b', size_t(j - i)))) return bs - p;
        if (j >= n - 1 || p[j + 1] != '\n') return j;
        i = j + 2;
    }
}

}  // namespace

qint64 Store::append(const char* p, qint64 n) {
    qint64 changed = end_;
    if (n <= 0) return changed;
    ++generation_;
    std::string joined;
    if (heldLen_ > 0) {
        joined.assign(held_, size_t(heldLen_));
        joined.append(p, size_t(n));
        heldLen_ = 0;
        p = joined.data();
        n = qint64(joined.size());
    }
    while (n > 0) {
        if (write_ >= end_ && !crPending_) {
            // Output that only adds goes on the end without a look at the line.
            const qint64 k = plainPrefix(p, n);
            appendStored(p, k);
            write_ = end_;
            p += k;
            n -= k;
            if (n == 0) break;
        }
        const qint64 k = editLastLine(p, n, &changed);
        p += k;
        n -= k;
    }
    return changed;
}

qint64 Store::editLastLine(const char* p, qint64 n, qint64* changed) {
    // The line is copied out only once something in it is to change; it goes back in from
    // its first changed byte on.
    const qint64 start = lines_.back();
    std::string line;
    bool loaded = false;
    qint64 oldSize = 0;  // of the line when copied out
    qint64 first = 0;    // bytes of the copy before this keep their text
    auto size = [&] { return loaded ? qint64(line.size()) : end_ - start; };
    auto load = [&] {
        if (loaded) return;
        oldSize = first = end_ - start;
        line.resize(size_t(oldSize));
        copyOut(start, oldSize, line.data());
        loaded = true;
    };
    qint64 w = std::clamp(write_, start, end_) - start;
    const char* lineEnd = nullptr;
    qint64 i = 0;
    while (i < n) {
        const char b = p[i];
        if (crPending_) {
            crPending_ = false;
            if (b == '\n') {
                lineEnd = "\r\n";
                ++i;
                break;
            }
        }
        if (b == '\r') {
            crPending_ = true;
            w = 0;
            ++i;
            continue;
        }
        if (b == '\n') {
            lineEnd = "\n";
            ++i;
            break;
        }
        if (b == '\b') {
            if (w > 0) {
                load();
                w = prevCluster(line, w);
            }
            ++i;
            continue;
        }
        qint64 j = i;
        while (j < n && p[j] != '\r' && p[j] != '\n' && p[j] != '\b') ++j;
        if (w < size()) {
            // A character cut off at the end waits for its rest, to overwrite whole.
            const qint64 hold = j == n ? unfinishedTail(p + i, j - i) : 0;
            std::memcpy(held_, p + j - hold, size_t(hold));
            heldLen_ = hold;
            load();
            overwriteRun(line, &w, p + i, j - i - hold, &first);
        } else if (loaded) {
            line.append(p + i, size_t(j - i));
            w = qint64(line.size());
        } else {
            appendStored(p + i, j - i);
            w = end_ - start;
        }
        i = j;
    }
    if (loaded) {
        if (first >= oldSize) {
            appendStored(line.data() + oldSize, qint64(line.size()) - oldSize);
        } else {
            // From a character start the scanner has passed (not inside one left unfinished).
            const qint64 from = std::min(first, scanned_ - start);
            *changed = std::min(*changed, start + from);
            rewriteTail(start + from, line.data() + from, qint64(line.size()) - from);
        }
    }
    if (lineEnd) {
        appendStored(lineEnd, qint64(std::strlen(lineEnd)));
        write_ = end_;
    } else {
        write_ = start + w;
    }
    return i;
}

void Store::rewriteTail(qint64 from, const char* p, qint64 n) {
    // Everything before `from` stays as it is, with its samples and checkpoints; the
    // scanner picks up there. The last line has not ended, so no block width counts it yet.
    const qint64 line = lineCount() - 1;
    const qint64 start = lines_[line];
    const qint64 col = columnOf(line, from);
    const qint64 units = baseUnits_ + unitsBefore(from);
    unitsMemo_ = {-1, 0};
    text_.truncate(from - base_);
    end_ = from;
    while (!samples_.empty() && samples_.back().pos >= from) samples_.pop_back();
    while (checkpoints_.size() > 1 && checkpoints_.back().pos > from) checkpoints_.pop_back();
    scanned_ = from;
    pendLen_ = 0;
    lastCR_ = false;
    col_ = col;
    units_ = units;
    const bool sampled = !samples_.empty() && samples_.back().pos >= start;
    nextSample_ = start + (sampled ? (samples_.back().pos - start) / kSampleStep + 1 : 1) * kSampleStep;
    nextCheckpoint_ = (checkpoints_.back().pos / kCheckpointStep + 1) * kCheckpointStep;
    nextEvent_ = std::min(nextSample_, nextCheckpoint_);
    appendStored(p, n);
}

}  // namespace transcript
