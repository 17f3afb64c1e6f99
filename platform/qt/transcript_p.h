// transcript_p.h: the transcript view's private state, shared by its painting, input and
// accessibility files.
#pragma once

#include "transcript.h"
#include "transcript_store.h"

#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QPoint>
#include <QTimer>

class QPainter;
class QScrollBar;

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
    qint64 a11yInsertFrom = -1;  // first byte appended since accessibility last heard
    bool selectionDirty = false;
    // Repaints and scroll-bar updates wait for the next frame, so a flood of appends costs
    // one layout per frame, not one per append. Frames are at least kFrameMs apart; a change
    // after a quiet spell, or one the user's own key or click caused, goes out at once.
    QTimer frameTimer;
    QElapsedTimer sinceFrame;
    bool inputSeen = false;  // a key or button went by since the last change
    QTimer autoScrollTimer;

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
    qint64 topLine() const;
    qint64 leftColumn() const;
    void setTopLine(qint64 line);
    void setLeftColumn(qint64 col);
    void updateScrollBars();
    void flushMetrics();
    void scrollToEnd();
    void onFrame();
    void scheduleFrame();
    void changed();
    void flushAccessibleInsert();
    void sendAccessibleRemove(qint64 units);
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
    void sendSelectionEvent();
};

namespace transcript {
bool hasEvenAdvances(const QFont& f);
// Installs the accessibility factory for TranscriptView (once per process).
void installAccessibility();
}  // namespace transcript
