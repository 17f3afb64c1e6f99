// SPDX-License-Identifier: MIT
// transcript_scroll.cpp: the transcript view's scrolling: metrics, scroll bars, following the
// end, coalesced repaints a frame apart, and the events that move or resize the view.
#include "transcript_p.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QtMath>

#include <algorithm>
#include <limits>

namespace {
constexpr qint64 kBarMax = std::numeric_limits<int>::max() / 2;
constexpr int kFrameMs = 16;

// The scroll bars whose value changes OwnBarMoves keeps from accessibility, and the handler
// that was in place before (none: Qt's platform bridge).
int ownMoves = 0;
const QObject* quietBars[2] = {};
QAccessible::UpdateHandler previousHandler = nullptr;

void passOverOwnBarMoves(QAccessibleEvent* e) {
    if (e->type() == QAccessible::ValueChanged && (e->object() == quietBars[0] || e->object() == quietBars[1])) return;
    // Anything else goes where it would have gone.
    QAccessible::installUpdateHandler(previousHandler);
    QAccessible::updateAccessibility(e);
    QAccessible::installUpdateHandler(passOverOwnBarMoves);
}
}  // namespace

OwnBarMoves::OwnBarMoves(QAbstractScrollArea* area) {
    if (!QAccessible::isActive()) return;  // nobody listens
    counted_ = true;
    if (ownMoves++ > 0) return;  // the outermost of nested moves holds the handler
    quietBars[0] = area->verticalScrollBar();
    quietBars[1] = area->horizontalScrollBar();
    previousHandler = QAccessible::installUpdateHandler(passOverOwnBarMoves);
    installed_ = true;
}

OwnBarMoves::~OwnBarMoves() {
    if (!counted_) return;
    --ownMoves;
    if (!installed_) return;
    QAccessible::installUpdateHandler(previousHandler);
    quietBars[0] = quietBars[1] = nullptr;
}

// ---- scrolling and following

void TranscriptView::Impl::setMetrics() {
    font = q->font();
    const QFontMetricsF fm(font);
    cellW = std::max<qreal>(1, fm.horizontalAdvance(QLatin1Char('M')));
    lineH = std::max(1, qCeil(fm.height()));
    ascent = fm.ascent();
    // ASCII goes out in runs only where its glyphs keep to the cells.
    for (int c = 0; c < 128; ++c)
        asciiFits[c] = c >= 0x20 && c < 0x7F && qAbs(fm.horizontalAdvance(QLatin1Char(char(c))) - cellW) < 0.01;
    shapedOverflow = 0;
    setShapeFonts();
}

int TranscriptView::Impl::visibleRows() const { return std::max(1, q->viewport()->height() / lineH); }

qint64 TranscriptView::Impl::visibleColumns() const {
    return std::max<qint64>(1, qint64((q->viewport()->width() - kMargin) / cellW));
}

qint64 TranscriptView::Impl::noteRows() const { return store.lineBase() > 0 ? 1 : 0; }

QString TranscriptView::Impl::droppedNote() const {
    const qint64 n = store.lineBase();
    if (n <= 0) return QString();
    return n == 1 ? QStringLiteral("1 earlier line was dropped")
                  : QStringLiteral("%1 earlier lines were dropped").arg(QLocale().toString(qlonglong(n)));
}

qint64 TranscriptView::Impl::topLine() const {
    // The scroll bar counts rows: the note, when there is one, is the row above line 0.
    const QScrollBar* vb = q->verticalScrollBar();
    const qint64 v = vb->value() >= vb->maximum() ? vMax : qint64(vb->value()) * vScale;
    return std::clamp<qint64>(v - noteRows(), -noteRows(), store.lineCount() - 1);
}

qint64 TranscriptView::Impl::leftColumn() const {
    const QScrollBar* hb = q->horizontalScrollBar();
    return hb->value() >= hb->maximum() ? hMax : qint64(hb->value()) * hScale;
}

void TranscriptView::Impl::setTopLine(qint64 line) {
    flushMetrics();
    const qint64 row = std::clamp<qint64>(line + noteRows(), 0, vMax);
    q->verticalScrollBar()->setValue(row >= vMax ? q->verticalScrollBar()->maximum() : int(row / vScale));
}

void TranscriptView::Impl::setLeftColumn(qint64 col) {
    flushMetrics();
    col = std::clamp<qint64>(col, 0, hMax);
    q->horizontalScrollBar()->setValue(col >= hMax ? q->horizontalScrollBar()->maximum() : int(col / hScale));
}

static void setBar(QScrollBar* bar, qint64 maxUnits, qint64 page, qint64* scale) {
    *scale = maxUnits > kBarMax ? maxUnits / kBarMax + 1 : 1;
    bar->setRange(0, int(maxUnits / *scale));
    bar->setPageStep(int(std::max<qint64>(1, page / *scale)));
    bar->setSingleStep(1);
}

void TranscriptView::Impl::updateScrollBars() {
    const bool was = adjusting;
    adjusting = true;
    const int rows = visibleRows();
    vMax = std::max<qint64>(0, store.lineCount() + noteRows() - rows);
    setBar(q->verticalScrollBar(), vMax, rows, &vScale);
    const qint64 cols = visibleColumns();
    // One more column than the widest line, for the caret after its end, and what a laid-out
    // line needed beyond its columns.
    hMax = std::max<qint64>(0, store.maxColumns() + shapedOverflow + 1 - cols);
    setBar(q->horizontalScrollBar(), hMax, cols, &hScale);
    adjusting = was;
    metricsDirty = false;
}

void TranscriptView::Impl::flushMetrics() {
    if (metricsDirty) updateScrollBars();
}

void TranscriptView::Impl::scrollToEnd() {
    const bool was = adjusting;
    adjusting = true;
    q->verticalScrollBar()->setValue(q->verticalScrollBar()->maximum());
    adjusting = was;
}

void TranscriptView::setFirstVisible(qint64 offset) {
    const qint64 abs = d->clampPos(offset);
    const qint64 line = d->store.lineOf(abs);
    // Already following the end from column 0 (the usual case for an echo): the next frame
    // shows it, and the scroll range need not be worked out before then.
    if (abs == d->store.end() && abs == d->store.lineStart(line) && d->following && !d->mouseSelecting &&
        horizontalScrollBar()->value() == 0)
        return;
    d->flushMetrics();
    d->adjusting = true;
    d->setTopLine(line);
    d->setLeftColumn(d->store.columnOf(line, abs));
    d->adjusting = false;
    d->following = d->topLine() + d->noteRows() >= d->vMax;
    viewport()->update();
}

void TranscriptView::Impl::scheduleFrame() {
    if (inputSeen) {
        inputSeen = false;
        frameTimer.start(0);
        return;
    }
    if (frameTimer.isActive()) return;
    const qint64 since = sinceFrame.isValid() ? sinceFrame.elapsed() : kFrameMs;
    frameTimer.start(int(std::clamp<qint64>(kFrameMs - since, 0, kFrameMs)));
}

void TranscriptView::Impl::onFrame() {
    sinceFrame.start();
    {
        const OwnBarMoves quiet(q);
        flushMetrics();
        if (following && !mouseSelecting) scrollToEnd();
    }
    // Where the view stands as it did, only what changed is drawn again: an overwritten
    // progress line costs its own row.
    const qint64 top = topLine(), left = leftColumn();
    if (!repaintAll && repaintFrom >= 0 && top == paintedTop && left == paintedLeft &&
        store.lineBase() == paintedBase) {
        const qint64 row = store.lineOf(std::max(repaintFrom, store.base())) - top;
        if (row < visibleRows() + 1) {
            const int y = int(std::max<qint64>(0, row) * lineH);
            q->viewport()->update(QRect(0, y, q->viewport()->width(), q->viewport()->height() - y));
        }
    } else {
        q->viewport()->update();
    }
    repaintAll = false;
    repaintFrom = -1;
    paintedTop = top;
    paintedLeft = left;
    paintedBase = store.lineBase();
    if (textChangedPending) {
        textChangedPending = false;
        emit q->textChanged();
    }
    flushAccessible();
    scheduleAnswer();
}

void TranscriptView::scrollContentsBy(int dx, int dy) {
    Q_UNUSED(dx);
    viewport()->update();
    if (dy != 0 && !d->adjusting) d->following = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void TranscriptView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    const OwnBarMoves quiet(this);
    d->updateScrollBars();
    if (d->following && !d->mouseSelecting) d->scrollToEnd();
}

void TranscriptView::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        d->cellFit.clear();
        d->setMetrics();
        const OwnBarMoves quiet(this);
        d->updateScrollBars();
        viewport()->update();
    }
}

void TranscriptView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

void TranscriptView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}
