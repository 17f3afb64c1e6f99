// SPDX-License-Identifier: MIT
// transcript_store.h: the transcript's text: UTF-8 bytes in chunks with a line index, column
// samples for long lines and character-count checkpoints; appending costs what it adds, and what it
// holds is counted in bytes (heldBytes), so a limit bounds memory whatever the line lengths.
#pragma once

#include "transcript_text.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

namespace transcript {

// An array of T in fixed-size chunks. Appending never moves what is held, the slack is at
// most one chunk at each end, and dropping from the front frees whole chunks. Chunks are
// shared with snapshots (chunkAt), which another thread may read: what was written is never
// written again while shared (truncate copies a shared chunk before the end moves into it).
template <typename T, qint64 K>
class ChunkedArray {
public:
    ChunkedArray() = default;
    ChunkedArray(const ChunkedArray&) = delete;
    ChunkedArray& operator=(const ChunkedArray&) = delete;
    ~ChunkedArray() { clear(); }

    qint64 size() const { return n_; }
    T& operator[](qint64 i) {
        const qint64 g = head_ + i;
        return chunks_[g / K].get()[g % K];
    }
    const T& operator[](qint64 i) const {
        const qint64 g = head_ + i;
        return chunks_[g / K].get()[g % K];
    }
    T& back() { return (*this)[n_ - 1]; }

    void push_back(const T& v) {
        // The line index grows by one per line: keep the write position at hand.
        if (tailLeft_ == 0) seekTail();
        *tail_++ = v;
        --tailLeft_;
        ++n_;
    }
    void append(const T* p, qint64 n) {
        while (n > 0) {
            const qint64 g = head_ + n_;
            if (g / K == qint64(chunks_.size())) chunks_.push_back(allocChunk());
            const qint64 off = g % K;
            const qint64 take = std::min(n, K - off);
            std::memcpy(chunks_[g / K].get() + off, p, size_t(take) * sizeof(T));
            p += take;
            n -= take;
            n_ += take;
        }
        tailLeft_ = 0;
    }
    // The contiguous run of elements from i to the end of its chunk (or of the array).
    const T* span(qint64 i, qint64* avail) const {
        const qint64 g = head_ + i;
        *avail = std::min(K - g % K, n_ - i);
        return chunks_[g / K].get() + g % K;
    }
    // The chunk holding element i, shared, and where i is in it.
    std::shared_ptr<const T[]> chunkAt(qint64 i, qint64* offset) const {
        const qint64 g = head_ + i;
        *offset = g % K;
        return chunks_[g / K];
    }
    void copyOut(qint64 i, qint64 n, T* dst) const {
        while (n > 0) {
            qint64 avail;
            const T* p = span(i, &avail);
            const qint64 take = std::min(n, avail);
            std::memcpy(dst, p, size_t(take) * sizeof(T));
            dst += take;
            i += take;
            n -= take;
        }
    }
    void popFront(qint64 n) {
        tailLeft_ = 0;
        head_ += n;
        n_ -= n;
        while (head_ >= K) {
            chunks_.pop_front();
            head_ -= K;
        }
    }
    void truncate(qint64 n) {
        tailLeft_ = 0;
        n_ = n;
        const qint64 need = (head_ + n_ + K - 1) / K;
        while (qint64(chunks_.size()) > need) chunks_.pop_back();
        // The next append writes from n on: a snapshot may still read those bytes.
        const qint64 g = head_ + n_;
        if (g % K != 0 && chunks_.back().use_count() > 1) {
            std::shared_ptr<T[]> own = allocChunk();
            std::memcpy(own.get(), chunks_.back().get(), size_t(g % K) * sizeof(T));
            chunks_.back() = std::move(own);
        }
    }
    void clear() {
        chunks_.clear();
        head_ = n_ = 0;
        tailLeft_ = 0;
    }
    // Bytes allocated, for tests of the memory bound.
    qint64 capacityBytes() const { return qint64(chunks_.size()) * K * qint64(sizeof(T)); }

private:
    void seekTail() {
        const qint64 g = head_ + n_;
        if (g / K == qint64(chunks_.size())) chunks_.push_back(allocChunk());
        tail_ = chunks_[g / K].get() + g % K;
        tailLeft_ = K - g % K;
    }
    static std::shared_ptr<T[]> allocChunk() {
        // malloc, not new[]: untouched pages of a fresh chunk stay out of the resident set.
        void* p = std::malloc(size_t(K) * sizeof(T));
        if (!p) throw std::bad_alloc();
        return std::shared_ptr<T[]>(static_cast<T*>(p), [](T* q) { std::free(q); });
    }

    std::deque<std::shared_ptr<T[]>> chunks_;
    qint64 head_ = 0;  // elements of the first chunk already dropped
    qint64 n_ = 0;
    T* tail_ = nullptr;  // where push_back writes next, valid while tailLeft_ > 0
    qint64 tailLeft_ = 0;
};

// Where a character starts, with the column it starts at and its width in columns (0 when
// the position is the end of the line's content).
struct ColumnPos {
    qint64 pos;
    qint64 col;
    qint64 width;
};

class Store;

// Bytes of the store as they were when taken, for any thread to read: it shares the store's
// chunks, so appending and trimming meanwhile change nothing in it.
class TextSnapshot {
public:
    qint64 size() const { return n_; }
    // The text as UTF-8, as the view shows it: invalid bytes become U+FFFD.
    QByteArray toUtf8() const;

private:
    friend class Store;
    std::vector<std::shared_ptr<const char[]>> chunks_;
    qint64 first_ = 0;  // where the bytes start in the first chunk
    qint64 n_ = 0;
};

// Reads characters forward from a position up to a limit, across chunk boundaries.
class Reader {
public:
    Reader(const Store& s, qint64 pos, qint64 end) : s_(s), pos_(pos), end_(end) {}
    bool atEnd() const { return pos_ >= end_; }
    qint64 pos() const { return pos_; }
    Decoded next();

private:
    const Store& s_;
    qint64 pos_;
    qint64 end_;
    // The rest of the chunk at pos_, so each character does not look its chunk up again.
    const unsigned char* p_ = nullptr;
    qint64 avail_ = 0;
};

// The text store. Positions ("abs") are absolute: they count every byte ever appended, so
// trimming the front does not move them; base() is the first byte held. Line numbers given
// to the store are held lines (0 = the oldest held line).
class Store {
public:
    static constexpr qint64 kChunk = 1 << 20;           // bytes per text chunk
    static constexpr qint64 kSampleStep = 1024;         // bytes between column samples of a long line
    static constexpr qint64 kCheckpointStep = 1 << 16;  // bytes between character-count checkpoints
    static constexpr qint64 kLinesPerBlock = 256;       // lines per recorded maximum width

    Store();

    qint64 base() const { return base_; }
    qint64 end() const { return end_; }
    qint64 length() const { return end_ - base_; }
    // Counts every change to the text held (appended, overwritten, cut or dropped): equal
    // values mean the same text, also where an overwrite kept base() and end() as they were.
    quint64 generation() const { return generation_; }
    unsigned char byteAt(qint64 abs) const { return static_cast<unsigned char>(text_[abs - base_]); }
    void copyOut(qint64 abs, qint64 n, char* dst) const { text_.copyOut(abs - base_, n, dst); }
    const char* span(qint64 abs, qint64* avail) const { return text_.span(abs - base_, avail); }

    // Appends at the end as a terminal shows output; the line index and column data follow
    // at once. A CR not followed by LF returns to the start of the last line and a BS goes
    // back one character (never past the line's start); what follows overwrites, character
    // by character, and the store holds the line as it then reads (no CR or BS is kept). A
    // character is a grapheme cluster in the cells it takes: a narrow one over a wide one
    // leaves a space in the other half, a wide one covers two narrow ones, a combining mark
    // joins the character before the write position, and a tab moves on to the next tab
    // stop over what is there. CR LF is one line end, also split between two appends.
    // Returns the first position whose text changed: end() as it was, but for an overwrite.
    qint64 append(const char* p, qint64 n);
    // Drops everything from abs on (for edits in the middle, which then append again); a
    // CR or BS before it no longer moves what comes next.
    void truncate(qint64 abs);
    // Drops everything before abs (a line start, or a character boundary inside the first
    // line kept). Returns the number of lines dropped.
    qint64 dropFront(qint64 abs);
    // A character boundary at or shortly after abs (not past upTo) inside its line where
    // dropFront is cheap.
    qint64 cutInsideLine(qint64 abs, qint64 upTo) const;
    // Drops everything; the lines held and `moreDropped` others count as dropped (lineBase).
    void clear(qint64 moreDropped = 0);

    // Lines held (at least 1; the last may be empty).
    qint64 lineCount() const { return lines_.size(); }
    qint64 lineStart(qint64 line) const { return lines_[line]; }
    // End of the line's content, before its CR, LF or CR LF.
    qint64 contentEnd(qint64 line) const;
    // Start of the next line (or the end of the text for the last line).
    qint64 lineEnd(qint64 line) const { return line + 1 < lineCount() ? lines_[line + 1] : end_; }
    // The held line that contains abs (a line end belongs to its line).
    qint64 lineOf(qint64 abs) const;
    // Absolute number of held line 0: how many lines have been dropped from the front.
    qint64 lineBase() const { return lineBase_; }

    // The widest line in columns; after a trim a dropped line's width may linger until its
    // block of lines goes too (it only makes the horizontal range a little wider).
    qint64 maxColumns() const { return std::max(runningMax_, col_ + pendLen_); }
    // The character of the line that covers column col, or the content end when the line is
    // shorter; O(sample step) whatever the column.
    ColumnPos seekColumn(qint64 line, qint64 col) const;
    // Column at which the character at abs (a character start in the line) begins.
    qint64 columnOf(qint64 line, qint64 abs) const;

    // Accessibility's offsets: "units" are characters (code points, as AT-SPI counts them;
    // an invalid or unfinished byte is one U+FFFD, CR LF two).
    // Characters before abs, counted from the first byte held.
    qint64 unitsBefore(qint64 abs) const;
    // Characters held.
    qint64 unitCount() const { return units_ + pendLen_ - baseUnits_; }
    // The character start at or before the given character offset.
    qint64 posOfUnits(qint64 units) const;

    // The start of the character that contains abs (CR LF counts as one character).
    qint64 charStart(qint64 abs) const;
    // Decodes [from, to) for display or copying: invalid bytes as U+FFFD.
    QString toQString(qint64 from, qint64 to) const;
    // [from, to) for another thread to read; costs one reference per MiB.
    TextSnapshot snapshot(qint64 from, qint64 to) const;

    // What the scrollback limit counts: the text, one index entry per line, the column
    // samples, the character-count checkpoints and the widths of blocks of lines.
    qint64 heldBytes() const;
    // heldBytes() as it would be after dropFront(abs) (never less).
    qint64 heldBytesFrom(qint64 abs) const;
    // The first position p at or after base() with heldBytesFrom(p) <= budget; end() when
    // even that is over budget (the empty last line still costs its entry).
    qint64 firstPosWithin(qint64 budget) const;
    // Bytes each held line costs besides its text.
    static constexpr qint64 kLineCost = qint64(sizeof(qint64));

    // Memory the store has allocated, for tests of the bound.
    qint64 allocatedBytes() const;

private:
    struct Sample {
        qint64 pos;
        qint64 col;
    };
    struct Checkpoint {
        qint64 pos;
        qint64 units;
    };
    using Samples = std::deque<Sample>;

    void appendStored(const char* p, qint64 n);
    qint64 editLastLine(const char* p, qint64 n, qint64* changed);
    void rewriteTail(qint64 from, const char* p, qint64 n);
    void feed(const unsigned char* p, qint64 n);
    void feedOne(Decoded c);
    void markPoints();
    void advanceRun(qint64 n);
    void endLine(qint64 nextStart);
    void noteWidth(qint64 absLine, qint64 cols);
    void recomputeMax();
    void rescanFrom(qint64 line);
    bool shiftFirstLine(qint64 abs);
    // The column samples of a held line, in order of position.
    Samples::const_iterator samplesFrom(qint64 abs) const;
    void samplesOf(qint64 line, Samples::const_iterator* first, Samples::const_iterator* last) const;

    ChunkedArray<char, kChunk> text_;
    ChunkedArray<qint64, (1 << 16)> lines_;  // absolute start of every held line
    qint64 base_ = 0;
    qint64 end_ = 0;
    qint64 lineBase_ = 0;
    quint64 generation_ = 0;

    // The scanner's state at scanned_ (= end_ - pendLen_).
    qint64 scanned_ = 0;
    unsigned char pend_[4] = {};
    qint64 pendLen_ = 0;  // bytes of an unfinished character at the very end
    bool lastCR_ = false;
    qint64 col_ = 0;    // column reached in the last line
    qint64 units_ = 0;  // absolute characters before scanned_
    qint64 baseUnits_ = 0;
    qint64 nextSample_ = kSampleStep;
    qint64 nextCheckpoint_ = kCheckpointStep;
    qint64 nextEvent_ = kSampleStep;  // the nearer of the two above

    // Where the next character goes: end_, unless a CR or BS moved back into the last line.
    qint64 write_ = 0;
    bool crPending_ = false;  // the last byte was a CR: a LF makes it a line end, else a return
    char held_[4] = {};       // a character begun while overwriting, until its last byte comes
    qint64 heldLen_ = 0;

    std::deque<qint64> blockMax_;  // widest line of each block of kLinesPerBlock lines
    qint64 blockBase_ = 0;         // absolute block number of blockMax_[0]
    qint64 runningMax_ = 0;
    Samples samples_;                         // of every long line, in order of position
    std::deque<Checkpoint> checkpoints_;      // front is at or before base_
    mutable Checkpoint unitsMemo_ = {-1, 0};  // the last position unitsBefore counted to
};

}  // namespace transcript
