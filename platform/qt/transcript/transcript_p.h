// SPDX-License-Identifier: MIT
// transcript_p.h: the transcript view's private state, shared by its painting, input and
// accessibility files.
#pragma once

#include "transcript.h"
#include "transcript_store.h"

#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QPoint>
#include <QTextLayout>
#include <QTimer>

#include <map>
#include <memory>
#include <tuple>
#include <vector>

class QPainter;
class QScrollBar;

namespace transcript {
struct Finder;

// A stretch of one line drawn through text layout: the whole line, or, in a long line, the
// part around what is visible. Positions are store positions.
struct Shaped {
    qint64 from = 0, to = 0;  // bytes laid out
    qint64 colFrom = 0;       // the column `from` starts at
    qint64 lineCols = 0;      // columns of the whole line (a long right-to-left line is mirrored)
    bool rtl = false;         // the line's paragraph direction
    bool whole = false;       // [from, to) is the line's whole content
    bool plain = false;       // nothing in it needs shaping: drawn in cells, no layout
    QTextLayout layout;
    std::vector<qint64> unitPos;  // the store position of each UTF-16 unit, then `to`
    qreal width = 0;
    quint64 used = 0;
    qint64 units() const { return qint64(unitPos.size()) - 1; }
    int unitOf(qint64 abs) const;
    qint64 posOf(int unit) const;
};
}  // namespace transcript

struct TranscriptView::Impl {
    explicit Impl(TranscriptView* view) : q(view) {}

    TranscriptView* q;
    transcript::Store store;

    // Selection ends, as absolute store positions (they survive trimming of the front).
    qint64 anchor = 0;
    qint64 cursor = 0;
    qint64 limit = TranscriptView::kDefaultTextLimit;
    bool readOnly = true;

    // Following: the user has not scrolled away from the end. While the mouse selects,
    // the view holds still whatever arrives.
    bool following = true;
    bool mouseSelecting = false;
    enum class Unit { Char, Word, Line } selectUnit = Unit::Char;
    qint64 unitFrom = 0, unitTo = 0;  // where a drag began: the character, word or line first clicked
    QPoint mousePos;
    QElapsedTimer sinceDoubleClick;
    QPoint doubleClickPos;

    // Scroll bars moved by the view itself, not by the user.
    bool adjusting = false;
    bool metricsDirty = true;
    bool textChangedPending = false;
    // Accessibility hears of changes one text event at a time, at most one per kA11yGapMs
    // (kA11yAsideGapMs without the focus): a screen reader that asks back about each one stays
    // on time.
    qint64 a11yInsertFrom = -1;  // first byte appended or overwritten since accessibility last heard
    qint64 a11yRemoved = 0;      // characters it knew of that the front lost since
    qint64 a11yUnits = 0;        // characters of the text accessibility has heard of
    // What the next frame repaints: from the line holding this position down, or all.
    qint64 repaintFrom = -1;
    bool repaintAll = true;
    qint64 paintedTop = -1, paintedLeft = -1, paintedBase = -1;  // where the last frame stood
    bool selectionDirty = false;
    qint64 sentSelFrom = 0, sentSelTo = 0;  // the selection it last heard of (equal: none)
    QTimer a11yTimer;
    QElapsedTimer sinceA11y;
    static constexpr int kA11yGapMs = 20;                // while the view has the focus
    static constexpr int kA11yAsideGapMs = 250;          // while another control has it
    static constexpr qint64 kA11yInsertBytes = 1 << 20;  // the most one insert event carries
    // Repaints and scroll-bar updates wait for the next frame, so a flood of appends costs
    // one layout per frame, not one per append. Frames are at least kFrameMs apart; a change
    // after a quiet spell, or one the user's own key or click caused, goes out at once.
    QTimer frameTimer;
    QElapsedTimer sinceFrame;
    bool inputSeen = false;  // a key or button went by since the last change
    QTimer autoScrollTimer;

    // Output spoken while another control of the window has the focus (transcript_access.cpp).
    qint64 spokenTo = 0;  // the output before this was spoken, or is not to be
    qint64 heardTo = 0;   // the end of the text when the last frame looked
    QTimer answerTimer;
    QElapsedTimer sinceAnswer;     // since something was last said
    QElapsedTimer sinceOutput;     // since output last arrived
    QElapsedTimer burstAge;        // since the output not yet said began
    QObject* answer = nullptr;     // carries the notification's accessible interface
    QObject* answerBar = nullptr;  // and the status bar's it sits in
    bool speaksAnswers() const;
    void scheduleAnswer();
    void speakAnswer();
    void say(const QString& text);

    QFont font;
    qreal cellW = 8;
    int lineH = 16;
    qreal ascent = 12;
    static constexpr qreal kMargin = 2;

    // Scroll-bar values are held lines and columns, divided by a scale only when a count
    // would not fit QScrollBar's int.
    qint64 vMax = 0, hMax = 0;
    qint64 vScale = 1, hScale = 1;

    void setMetrics();
    int visibleRows() const;
    qint64 visibleColumns() const;
    // The line at the top row; -1 when that row is the note on dropped lines.
    qint64 topLine() const;
    qint64 noteRows() const;
    // "N earlier lines were dropped" once the limit has dropped any; drawn, never stored.
    QString droppedNote() const;
    qint64 leftColumn() const;
    void setTopLine(qint64 line);
    void setLeftColumn(qint64 col);
    void updateScrollBars();
    void flushMetrics();
    void scrollToEnd();
    void onFrame();
    void scheduleFrame();
    void changed(qint64 from = -1);
    // The next text event, if one is due: what the front lost, the selection, the appended text.
    void flushAccessible();
    bool flushAccessibleInsert();
    bool sendAccessibleRemove();
    // To AT-SPI clients, lengths in characters (transcript_access.cpp); a removal by its range.
    void tellRemoved(qint64 offset, qint64 units);
    void tellInserted(qint64 offset, qint64 units, const QString& text);
    // Before the front of the store up to cut is dropped: counts what a reader knew of it.
    void noteFrontDropped(qint64 cut);
    qreal xOf(qint64 col, qint64 left) const { return kMargin + qreal(col - left) * cellW; }

    // Text changes.
    void appendBytes(const char* p, qint64 n);
    void replace(qint64 from, qint64 to, const char* p, qint64 n);
    void enforceLimit(qint64 insertStart);
    qint64 clampPos(qint64 heldOffset) const;

    // Painting.
    mutable QHash<char32_t, bool> cellFit;
    bool asciiFits[128] = {};
    bool fitsCells(char32_t g, qint64 w) const;
    void paintLine(QPainter& p, qint64 line, int y, qint64 left, qint64 cols, qint64 selA, qint64 selB) const;

    // Lines with right-to-left, joining or combining text, or emoji: laid out with their
    // fallback and colour fonts, the layouts of what is on screen kept for the next frames.
    QFont shapeFont, emojiFont;
    bool haveEmojiFont = false;
    struct DirScan {
        qint64 scanned;  // where the search for the first strong character goes on
        int isolates;    // isolate depth there
        int dir;         // 0: none found yet, 1: left to right, 2: right to left
    };
    mutable QHash<qint64, DirScan> dirScans;  // by line start
    mutable std::map<std::tuple<qint64, qint64, bool>, std::unique_ptr<transcript::Shaped>> shapes;
    mutable quint64 shapeClock = 0;
    mutable qint64 shapedUnits = 0;
    mutable qint64 shapedOverflow = 0;  // columns a laid-out line reached past its own width
    void setShapeFonts();
    void forgetShapes();
    // Layouts of text at or after abs, which an overwrite changed.
    void forgetShapesFrom(qint64 abs);
    bool lineIsRtl(qint64 line) const;
    // The layout that draws the line at the current scroll position; nullptr when the line
    // is drawn in cells.
    const transcript::Shaped* shapedLine(qint64 line) const;
    qreal originX(const transcript::Shaped& sh, qint64 left) const;
    void paintShaped(QPainter& p, const transcript::Shaped& sh, qint64 line, int y, qint64 left, qint64 selA,
                     qint64 selB) const;
    // Where the caret before abs stands, and the span of the character at abs, in viewport x.
    qreal caretX(qint64 line, qint64 abs) const;
    void charSpan(qint64 line, qint64 abs, qreal* x0, qreal* x1) const;
    // The column the character at abs shows in (mirrored in a long right-to-left line).
    qint64 visualColumn(qint64 line, qint64 abs) const;

    // Selection and movement.
    qint64 hitTest(QPointF pt) const;
    qint64 nextChar(qint64 abs) const;
    qint64 prevChar(qint64 abs) const;
    void wordAt(qint64 abs, qint64* from, qint64* to) const;
    void lineAt(qint64 abs, qint64* from, qint64* to) const;
    void setSelectionAbs(qint64 a, qint64 c);
    void extendMouseSelection(qint64 pos);
    void ensureVisible(qint64 abs);
    void autoScroll();
    void notifySelection();
    bool sendSelectionEvent();
    // Where a review key (Qt::Key_*) takes the caret; -1 for another key.
    qint64 caretTarget(int key, bool ctrl) const;
    void sendCaretEvent();

    // Finding (transcript_find.cpp): made at the first search.
    transcript::Finder* finderState = nullptr;  // owned; deleted with the view
    transcript::Finder* finder();
    void runFind();
    bool locateStep(transcript::Finder& f);
    void countStep(transcript::Finder& f);
    void showMatch(qint64 a, qint64 b);
    ~Impl();
};

// While alive, the view's own moves of its scroll bars (following the output, keeping the text
// in place over a trim, a resize) tell accessibility nothing: only the user's scrolling does.
class OwnBarMoves {
public:
    explicit OwnBarMoves(QAbstractScrollArea* area);
    ~OwnBarMoves();
    OwnBarMoves(const OwnBarMoves&) = delete;
    OwnBarMoves& operator=(const OwnBarMoves&) = delete;

private:
    bool counted_ = false;
    bool installed_ = false;
};

class QMimeData;
class QScrollBar;

namespace transcript {
// TRUE for characters that cells cannot show: right-to-left and joining scripts, combining
// marks, joiners, bidirectional controls, variation selectors and emoji.
bool needsShaping(char32_t cp);
// The text [from, to) of the store for the clipboard: taken now, converted and served without
// holding up the window thread.
QMimeData* clipboardData(const Store& store, qint64 from, qint64 to);
// Installs the accessibility factory for TranscriptView (once per process).
void installAccessibility();
// Has the style draw bar in pieces small enough that no fill wakes Qt's thread pool.
void drawBarsInBands(QScrollBar* bar);
}  // namespace transcript
