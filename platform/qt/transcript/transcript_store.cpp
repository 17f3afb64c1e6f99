// SPDX-License-Identifier: MIT
// transcript_store.cpp: the transcript's text store: appending, the line index, column samples,
// character-count checkpoints, trimming the front and cutting the end for edits in the middle.
#include "transcript_store.h"

#include <QString>
#include <unicode/uchar.h>

#include <algorithm>

namespace transcript {

namespace {

// Bytes that end a run of one-byte, one-column characters: tab, LF, CR and every byte of a
// multi-byte sequence.
inline bool isSpecial(unsigned char b) { return b >= 0x80 || b == '\t' || b == '\n' || b == '\r'; }

// Length of the run of plain bytes at p (at most n). Eight bytes at a time: a byte is
// special when its top bit is set or it equals 9, 10 or 13.
inline qint64 plainRun(const unsigned char* p, qint64 n) {
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    constexpr quint64 kHigh = 0x8080808080808080ULL;
    auto hasByte = [](quint64 w, unsigned char c) {
        const quint64 x = w ^ (kOnes * c);
        return (x - kOnes) & ~x & kHigh;
    };
    qint64 i = 0;
    while (i + 8 <= n) {
        quint64 w;
        std::memcpy(&w, p + i, 8);
        if ((w & kHigh) | hasByte(w, '\t') | hasByte(w, '\n') | hasByte(w, '\r')) break;
        i += 8;
    }
    while (i < n && !isSpecial(p[i])) ++i;
    return i;
}

}  // namespace

// East Asian Wide and Fullwidth take two cells, as in a terminal.
bool isWide(char32_t cp) {
    if (cp < 0x1100) return false;
    const int width = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_EAST_ASIAN_WIDTH);
    return width == U_EA_WIDE || width == U_EA_FULLWIDTH;
}

Decoded Reader::next() {
    if (avail_ <= 0) {
        p_ = reinterpret_cast<const unsigned char*>(s_.span(pos_, &avail_));
        avail_ = std::min(avail_, end_ - pos_);
    }
    const unsigned char* p = p_;
    if (p[0] < 0x80) {
        ++pos_;
        ++p_;
        --avail_;
        return {p[0], 1};
    }
    Decoded d;
    if (avail_ >= 4 || pos_ + avail_ == end_) {
        d = decodeUtf8(p, avail_);
    } else {
        // The character may run into the next chunk.
        unsigned char tmp[4];
        const qint64 n = std::min<qint64>(4, end_ - pos_);
        s_.copyOut(pos_, n, reinterpret_cast<char*>(tmp));
        d = decodeUtf8(tmp, n);
    }
    pos_ += d.len;
    p_ += d.len;
    avail_ -= d.len;  // below zero when the character ran into the next chunk: looked up again
    return d;
}

Store::Store() {
    lines_.push_back(0);
    checkpoints_.push_back({0, 0});
}

void Store::clear(qint64 moreDropped) {
    ++generation_;
    unitsMemo_ = {-1, 0};
    // The last line has not ended: what comes next may go on with it.
    const qint64 held = lineCount() - 1;
    text_.clear();
    lines_.clear();
    lines_.push_back(end_);
    base_ = end_;
    lineBase_ += held + moreDropped;
    scanned_ = end_;
    pendLen_ = 0;
    lastCR_ = false;
    col_ = 0;
    baseUnits_ = units_ = 0;
    nextSample_ = end_ + kSampleStep;
    nextCheckpoint_ = (end_ / kCheckpointStep + 1) * kCheckpointStep;
    nextEvent_ = std::min(nextSample_, nextCheckpoint_);
    blockMax_.clear();
    blockBase_ = 0;
    runningMax_ = 0;
    samples_.clear();
    checkpoints_.clear();
    checkpoints_.push_back({end_, 0});
    write_ = end_;
    crPending_ = false;
    heldLen_ = 0;
}

void Store::appendStored(const char* p, qint64 n) {
    if (n <= 0) return;
    text_.append(p, n);
    end_ += n;
    feed(reinterpret_cast<const unsigned char*>(p), n);
}

// Column samples and character-count checkpoints are due at a character start.
inline void Store::markPoints() {
    if (scanned_ < nextEvent_) return;
    if (scanned_ >= nextSample_) {
        samples_.push_back({scanned_, col_});
        const qint64 start = lines_.back();
        nextSample_ = start + ((scanned_ - start) / kSampleStep + 1) * kSampleStep;
    }
    if (scanned_ >= nextCheckpoint_) {
        checkpoints_.push_back({scanned_, units_});
        nextCheckpoint_ = (scanned_ / kCheckpointStep + 1) * kCheckpointStep;
    }
    nextEvent_ = std::min(nextSample_, nextCheckpoint_);
}

void Store::advanceRun(qint64 n) {
    while (n > 0) {
        markPoints();
        const qint64 step = std::min(n, nextEvent_ - scanned_);
        col_ += step;
        units_ += step;
        scanned_ += step;
        n -= step;
    }
    lastCR_ = false;
}

void Store::feedOne(Decoded c) {
    markPoints();
    col_ += columnsOf(c.cp, col_);
    ++units_;
    scanned_ += c.len;
    lastCR_ = false;
}

void Store::endLine(qint64 nextStart) {
    noteWidth(lineBase_ + lines_.size() - 1, col_);
    lines_.push_back(nextStart);
    col_ = 0;
    nextSample_ = nextStart + kSampleStep;
    nextEvent_ = std::min(nextSample_, nextCheckpoint_);
}

void Store::noteWidth(qint64 absLine, qint64 cols) {
    // Lines end in order, so the block is the last one or a new one after it. Most lines
    // are no wider than the widest so far and cost one comparison.
    const qint64 b = absLine / kLinesPerBlock;
    if (blockMax_.empty()) blockBase_ = b;
    if (blockBase_ + qint64(blockMax_.size()) <= b) {
        do blockMax_.push_back(0);
        while (blockBase_ + qint64(blockMax_.size()) <= b);
    } else if (cols <= blockMax_.back()) {
        return;
    }
    if (cols > blockMax_.back()) {
        blockMax_.back() = cols;
        runningMax_ = std::max(runningMax_, cols);
    }
}

void Store::recomputeMax() {
    runningMax_ = 0;
    for (qint64 m : blockMax_) runningMax_ = std::max(runningMax_, m);
}

void Store::feed(const unsigned char* p, qint64 n) {
    // First finish a character left unfinished at the end of the previous bytes.
    while (pendLen_ > 0 && n > 0) {
        unsigned char tmp[8];
        std::memcpy(tmp, pend_, size_t(pendLen_));
        const qint64 extra = std::min<qint64>(n, 4);
        std::memcpy(tmp + pendLen_, p, size_t(extra));
        bool partial = false;
        const Decoded c = decodeUtf8(tmp, pendLen_ + extra, &partial);
        if (partial) {
            std::memcpy(pend_ + pendLen_, p, size_t(n));
            pendLen_ += n;
            return;
        }
        feedOne(c);
        if (c.len >= pendLen_) {
            p += c.len - pendLen_;
            n -= c.len - pendLen_;
            pendLen_ = 0;
        } else {
            std::memmove(pend_, pend_ + c.len, size_t(pendLen_ - c.len));
            pendLen_ -= c.len;
        }
    }
    qint64 i = 0;
    while (i < n) {
        const qint64 run = plainRun(p + i, n - i);
        if (run > 0) {
            advanceRun(run);
            i += run;
            if (i == n) break;
        }
        const unsigned char b = p[i];
        if (b == '\n') {
            markPoints();
            if (lastCR_) {
                // CR LF, perhaps split between two appends: one line end.
                lines_.back() = scanned_ + 1;
                nextSample_ = scanned_ + 1 + kSampleStep;
            } else {
                endLine(scanned_ + 1);
            }
            lastCR_ = false;
            ++units_;
            ++scanned_;
            ++i;
        } else if (b == '\r') {
            markPoints();
            endLine(scanned_ + 1);
            lastCR_ = true;
            ++units_;
            ++scanned_;
            ++i;
        } else {
            bool partial = false;
            const Decoded c = decodeUtf8(p + i, n - i, &partial);
            if (partial) {
                pendLen_ = n - i;
                std::memcpy(pend_, p + i, size_t(pendLen_));
                break;
            }
            feedOne(c);
            i += c.len;
        }
    }
}

void Store::rescanFrom(qint64 line) {
    const qint64 start = lines_[line];
    lines_.truncate(line + 1);
    while (!samples_.empty() && samples_.back().pos >= start) samples_.pop_back();
    const qint64 blk = (lineBase_ + line) / kLinesPerBlock;
    while (!blockMax_.empty() && blockBase_ + qint64(blockMax_.size()) > blk) blockMax_.pop_back();
    recomputeMax();
    while (checkpoints_.size() > 1 && checkpoints_.back().pos > start) checkpoints_.pop_back();
    units_ = baseUnits_ + unitsBefore(start);
    scanned_ = start;
    pendLen_ = 0;
    col_ = 0;
    lastCR_ = start > base_ && byteAt(start - 1) == '\r';
    nextSample_ = start + kSampleStep;
    nextCheckpoint_ = (start / kCheckpointStep + 1) * kCheckpointStep;
    nextEvent_ = std::min(nextSample_, nextCheckpoint_);
    for (qint64 pos = start; pos < end_;) {
        qint64 avail;
        const char* p = span(pos, &avail);
        feed(reinterpret_cast<const unsigned char*>(p), avail);
        pos += avail;
    }
}

void Store::truncate(qint64 abs) {
    unitsMemo_ = {-1, 0};
    abs = std::max(abs, base_);
    if (abs >= end_) return;
    ++generation_;
    const qint64 line = lineOf(abs);
    text_.truncate(abs - base_);
    end_ = abs;
    // Rescan from the first line of its block, so the block's widest line is exact again.
    const qint64 first = std::max<qint64>(0, (lineBase_ + line) / kLinesPerBlock * kLinesPerBlock - lineBase_);
    rescanFrom(first);
    write_ = end_;
    crPending_ = false;
    heldLen_ = 0;
}

qint64 Store::dropFront(qint64 abs) {
    abs = std::clamp(abs, base_, end_);
    if (abs == base_) return 0;
    ++generation_;
    const qint64 line = lineOf(abs);
    const bool inside = lines_[line] != abs;
    const qint64 units = baseUnits_ + unitsBefore(abs);
    text_.popFront(abs - base_);
    base_ = abs;
    lines_.popFront(line);
    lineBase_ += line;
    if (inside) lines_[0] = abs;
    while (!samples_.empty() && samples_.front().pos < abs) samples_.pop_front();
    while (!checkpoints_.empty() && checkpoints_.front().pos <= abs) checkpoints_.pop_front();
    checkpoints_.push_front({abs, units});
    baseUnits_ = units;
    while (!blockMax_.empty() && blockBase_ < lineBase_ / kLinesPerBlock) {
        blockMax_.pop_front();
        ++blockBase_;
    }
    if (inside && !shiftFirstLine(abs))
        rescanFrom(0);  // the first line lost its head: its columns start afresh
    else
        recomputeMax();
    write_ = std::max(write_, base_);  // a return goes to the start of what is kept
    return line;
}

bool Store::shiftFirstLine(qint64 abs) {
    // At a column sample on a tab stop the rest of the line keeps its tab stops, so its
    // columns just move left: no need to decode the line again.
    // The samples before abs are gone already; the first is the one at abs, if any.
    if (samples_.empty() || samples_.front().pos != abs || samples_.front().col % kTabWidth != 0) return false;
    const qint64 shift = samples_.front().col;
    samples_.pop_front();
    const qint64 end = lineEnd(0);
    for (Sample& x : samples_) {
        if (x.pos >= end) break;
        x.col -= shift;
    }
    if (lineCount() == 1) col_ -= shift;
    return true;
}

qint64 Store::cutInsideLine(qint64 abs, qint64 upTo) const {
    abs = charStart(abs);
    Samples::const_iterator at, last;
    samplesOf(lineOf(abs), &at, &last);
    at = std::max(at, samplesFrom(abs));
    // A few KiB later at most: a sample on a tab stop lets the trim skip decoding the line.
    for (int k = 0; k < 8 && at < last && at->pos <= upTo; ++k, ++at)
        if (at->col % kTabWidth == 0) return at->pos;
    return abs;
}

qint64 Store::contentEnd(qint64 line) const {
    if (line + 1 >= lineCount()) return end_;
    const qint64 e = lines_[line + 1];
    if (byteAt(e - 1) == '\n' && e - 2 >= lines_[line] && byteAt(e - 2) == '\r') return e - 2;
    return e - 1;
}

qint64 Store::lineOf(qint64 abs) const {
    qint64 lo = 0, hi = lineCount() - 1;
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo + 1) / 2;
        if (lines_[mid] <= abs)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

Store::Samples::const_iterator Store::samplesFrom(qint64 abs) const {
    return std::lower_bound(samples_.begin(), samples_.end(), abs, [](const Sample& x, qint64 p) { return x.pos < p; });
}

void Store::samplesOf(qint64 line, Samples::const_iterator* first, Samples::const_iterator* last) const {
    if (samples_.empty() || samples_.back().pos < lines_[line]) {
        *first = *last = samples_.end();
        return;
    }
    *first = samplesFrom(lines_[line]);
    *last = line + 1 < lineCount() ? samplesFrom(lines_[line + 1]) : samples_.end();
}

ColumnPos Store::seekColumn(qint64 line, qint64 col) const {
    const qint64 end = contentEnd(line);
    qint64 pos = lines_[line], c = 0;
    Samples::const_iterator first, last;
    samplesOf(line, &first, &last);
    if (first != last && col > 0) {
        auto it = std::upper_bound(first, last, col, [](qint64 v, const Sample& x) { return v < x.col; });
        if (it != first) {
            --it;
            pos = it->pos;
            c = it->col;
        }
    }
    Reader r(*this, pos, end);
    while (!r.atEnd()) {
        const qint64 at = r.pos();
        const Decoded d = r.next();
        const qint64 w = columnsOf(d.cp, c);
        if (c + w > col) return {at, c, w};
        c += w;
    }
    return {end, c, 0};
}

qint64 Store::columnOf(qint64 line, qint64 abs) const {
    qint64 pos = lines_[line], c = 0;
    Samples::const_iterator first, last;
    samplesOf(line, &first, &last);
    if (first != last) {
        auto it = std::upper_bound(first, last, abs, [](qint64 v, const Sample& x) { return v < x.pos; });
        if (it != first) {
            --it;
            pos = it->pos;
            c = it->col;
        }
    }
    Reader r(*this, pos, std::min(abs, contentEnd(line)));
    while (!r.atEnd()) c += columnsOf(r.next().cp, c);
    return c;
}

qint64 Store::unitsBefore(qint64 abs) const {
    abs = std::clamp(abs, base_, end_);
    if (abs == end_) return unitCount();  // the caret of a following view: asked after every append
    auto it = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), abs,
                               [](qint64 v, const Checkpoint& x) { return v < x.pos; });
    --it;  // the front checkpoint is at or before base_
    qint64 pos = it->pos, units = it->units;
    // Each frame asks for where the text appended since the last one starts: on from the
    // last answer rather than from the checkpoint, up to 64 KiB back.
    if (unitsMemo_.pos >= pos && unitsMemo_.pos <= abs) {
        pos = unitsMemo_.pos;
        units = unitsMemo_.units;
    }
    Reader r(*this, pos, end_);
    while (r.pos() < abs && !r.atEnd()) {
        r.next();
        ++units;
    }
    if (r.pos() <= scanned_)  // not inside a character still to be finished
        unitsMemo_ = {r.pos(), units};
    return units - baseUnits_;
}

qint64 Store::posOfUnits(qint64 units) const {
    const qint64 target = baseUnits_ + std::max<qint64>(0, units);
    auto it = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), target,
                               [](qint64 v, const Checkpoint& x) { return v < x.units; });
    --it;
    qint64 u = it->units;
    Reader r(*this, std::max(it->pos, base_), end_);
    while (!r.atEnd()) {
        const qint64 at = r.pos();
        r.next();
        if (u + 1 > target) return at;
        ++u;
    }
    return end_;
}

qint64 Store::charStart(qint64 abs) const {
    abs = std::clamp(abs, base_, end_);
    if (abs == base_ || abs == end_) return abs;
    if (byteAt(abs) == '\n' && byteAt(abs - 1) == '\r') return abs - 1;
    if ((byteAt(abs) & 0xC0) != 0x80) return abs;  // only a continuation byte can be inside one
    // The bytes a character holding abs can start at and run to, asked of the one rule.
    const qint64 from = std::max(base_, abs - 3), to = std::min(end_, abs + 3);
    char tmp[6];
    copyOut(from, to - from, tmp);
    return from + qint64(Utf8CharStart(tmp, ULONG(to - from), ULONG(abs - from)));
}

QString Store::toQString(qint64 from, qint64 to) const {
    from = std::clamp(from, base_, end_);
    to = std::clamp(to, from, end_);
    QString out;
    out.reserve(qsizetype(to - from));
    qint64 pos = from;
    while (pos < to) {
        // Runs of ASCII straight from the chunk.
        qint64 avail;
        const char* p = span(pos, &avail);
        avail = std::min(avail, to - pos);
        qint64 k = 0;
        while (k < avail && static_cast<unsigned char>(p[k]) < 0x80) ++k;
        if (k > 0) {
            out.append(QLatin1StringView(p, qsizetype(k)));
            pos += k;
            continue;
        }
        Reader r(*this, pos, to);
        const Decoded d = r.next();
        if (d.cp > 0xFFFF) {
            out.append(QChar(QChar::highSurrogate(d.cp)));
            out.append(QChar(QChar::lowSurrogate(d.cp)));
        } else {
            out.append(QChar(char16_t(d.cp)));
        }
        pos = r.pos();
    }
    return out;
}

TextSnapshot Store::snapshot(qint64 from, qint64 to) const {
    from = std::clamp(from, base_, end_);
    to = std::clamp(to, from, end_);
    TextSnapshot snap;
    snap.n_ = to - from;
    for (qint64 pos = from; pos < to;) {
        qint64 off;
        snap.chunks_.push_back(text_.chunkAt(pos - base_, &off));
        if (pos == from) snap.first_ = off;
        pos += kChunk - off;
    }
    return snap;
}

QByteArray TextSnapshot::toUtf8() const {
    QByteArray out(qsizetype(n_), Qt::Uninitialized);
    char* dst = out.data();
    qint64 off = first_, left = n_;
    for (const auto& c : chunks_) {
        const qint64 take = std::min(left, Store::kChunk - off);
        std::memcpy(dst, c.get() + off, size_t(take));
        dst += take;
        left -= take;
        off = 0;
    }
    // Valid UTF-8 stays as it is; from the first invalid byte on, it is copied again with
    // U+FFFD for each byte that starts no character.
    const auto* p = reinterpret_cast<const unsigned char*>(out.constData());
    const qint64 n = n_;
    qint64 i = 0;
    bool partial = false;
    while (i < n) {
        while (i + 8 <= n) {  // ASCII, eight bytes at a time
            quint64 w;
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const Decoded d = decodeUtf8(p + i, n - i, &partial);
        if (d.cp == kReplacement && d.len == 1) break;
        i += d.len;
    }
    if (i >= n) return out;
    QByteArray fixed;
    fixed.reserve(qsizetype(n + n / 8));
    fixed.append(out.constData(), qsizetype(i));
    while (i < n) {
        const Decoded d = decodeUtf8(p + i, n - i, &partial);
        if (d.cp == kReplacement && d.len == 1)
            fixed.append("\xEF\xBF\xBD", 3);
        else
            fixed.append(reinterpret_cast<const char*>(p + i), d.len);
        i += d.len;
    }
    return fixed;
}

qint64 Store::heldBytes() const {
    return length() + kLineCost * lineCount() + qint64(sizeof(Sample)) * qint64(samples_.size()) +
           qint64(sizeof(Checkpoint)) * qint64(checkpoints_.size()) + qint64(sizeof(qint64)) * qint64(blockMax_.size());
}

qint64 Store::heldBytesFrom(qint64 abs) const {
    abs = std::clamp(abs, base_, end_);
    if (abs == base_) return heldBytes();
    const qint64 line = lineOf(abs);
    // Cut inside a line, the line may be decoded again: its samples start afresh, one more
    // at most.
    const qint64 samples = qint64(samples_.end() - samplesFrom(abs)) + (lines_[line] != abs ? 1 : 0);
    auto cp = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), abs,
                               [](qint64 v, const Checkpoint& x) { return v < x.pos; });
    const qint64 checkpoints = qint64(checkpoints_.end() - cp) + 1;  // and one at the new front
    const qint64 blocks =
        std::max<qint64>(0, blockBase_ + qint64(blockMax_.size()) - (lineBase_ + line) / kLinesPerBlock);
    return (end_ - abs) + kLineCost * (lineCount() - line) + qint64(sizeof(Sample)) * samples +
           qint64(sizeof(Checkpoint)) * checkpoints + qint64(sizeof(qint64)) * blocks;
}

qint64 Store::firstPosWithin(qint64 budget) const {
    if (heldBytes() <= budget) return base_;
    // What stays shrinks as the cut moves on: the first position within the budget, by halves.
    qint64 lo = base_, hi = end_;  // heldBytesFrom(lo) > budget; hi is the answer if nothing earlier is
    while (hi - lo > 1) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (heldBytesFrom(mid) <= budget)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

qint64 Store::allocatedBytes() const {
    // A std::deque allocates 512-byte blocks.
    auto dequeBytes = [](qint64 n, qint64 size) { return (n * size / 512 + 2) * 512; };
    return text_.capacityBytes() + lines_.capacityBytes() + dequeBytes(qint64(blockMax_.size()), sizeof(qint64)) +
           dequeBytes(qint64(checkpoints_.size()), sizeof(Checkpoint)) +
           dequeBytes(qint64(samples_.size()), sizeof(Sample));
}

}  // namespace transcript
