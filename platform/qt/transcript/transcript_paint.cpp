// SPDX-License-Identifier: MIT
// transcript_paint.cpp: the transcript view's drawing of the visible lines: cells for plain
// text, laid-out runs for lines that need shaping, the selection and the caret.
#include "transcript_p.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QtMath>

#include <algorithm>
#include <limits>

using transcript::ColumnPos;
using transcript::Decoded;
using transcript::Reader;

// ---- painting

void TranscriptView::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    const QRect area = e->rect();
    const QPalette& pal = palette();
    p.fillRect(area, pal.base());
    p.setFont(d->font);
    const auto& s = d->store;
    const qint64 top = d->topLine(), left = d->leftColumn();
    const qint64 cols = d->visibleColumns() + 2;
    const qint64 selA = std::min(d->anchor, d->cursor), selB = std::max(d->anchor, d->cursor);
    const int firstRow = std::max(0, area.top() / d->lineH), lastRow = area.bottom() / d->lineH;
    int row = firstRow;
    if (top + row < 0 && row <= lastRow) {
        // The note on dropped lines: only while the view is scrolled to the very top.
        QFont f = d->font;
        f.setItalic(true);
        p.setFont(f);
        p.setPen(pal.color(QPalette::PlaceholderText));
        p.drawText(QPointF(d->kMargin, row * d->lineH + d->ascent), d->droppedNote());
        p.setFont(d->font);
        ++row;
    }
    for (; row <= lastRow && top + row < s.lineCount(); ++row)
        d->paintLine(p, top + row, row * d->lineH, left, cols, selA, selB);

    if (hasFocus()) {
        const qint64 line = s.lineOf(d->cursor);
        const qint64 row = line - top;
        if (row >= 0 && row <= lastRow) {
            const qreal x = d->caretX(line, d->cursor);
            if (x >= 0 && x < viewport()->width())
                p.fillRect(QRectF(std::floor(x), row * d->lineH, 1, d->lineH), pal.text());
        }
        p.setPen(QPen(pal.highlight(), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(viewport()->rect().adjusted(0, 0, -1, -1));
    }
    // A laid-out line wider than its columns widens the scroll range with the next frame.
    if (d->metricsDirty) d->scheduleFrame();
}

bool TranscriptView::Impl::fitsCells(char32_t g, qint64 w) const {
    // Only scripts drawn without contextual shaping (up to Armenian, and the wide East Asian
    // ones), no combining marks, and a glyph as wide as its cells in the font used.
    if (!(g < 0x0590 || transcript::isWide(g))) return false;
    if (const auto it = cellFit.constFind(g); it != cellFit.constEnd()) return *it;
    const QChar::Category cat = QChar::category(g);
    bool fit = cat != QChar::Mark_NonSpacing && cat != QChar::Mark_SpacingCombining && cat != QChar::Mark_Enclosing;
    if (fit) fit = qAbs(QFontMetricsF(font).horizontalAdvance(QString::fromUcs4(&g, 1)) - qreal(w) * cellW) < 0.01;
    cellFit.insert(g, fit);
    return fit;
}

void TranscriptView::Impl::paintLine(QPainter& p, qint64 line, int y, qint64 left, qint64 cols, qint64 selA,
                                     qint64 selB) const {
    if (const transcript::Shaped* sh = shapedLine(line)) {
        paintShaped(p, *sh, line, y, left, selA, selB);
        return;
    }
    const QPalette& pal = q->palette();
    const qint64 end = store.contentEnd(line);
    const ColumnPos start = store.seekColumn(line, left);
    Reader r(store, start.pos, end);
    qint64 col = start.col;
    const qint64 stop = left + cols;
    const qreal base = y + ascent;

    // Characters whose glyphs fill exactly their cells go out in runs; anything else is
    // drawn in its own cell so a glyph from a fallback font cannot push the columns after it.
    QString run;
    qint64 runCol = 0;
    bool runSel = false;
    auto flush = [&] {
        if (run.isEmpty()) return;
        p.setPen(runSel ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
        p.drawText(QPointF(xOf(runCol, left), base), run);
        run.clear();
    };
    while (!r.atEnd() && col < stop) {
        const qint64 at = r.pos();
        const Decoded c = r.next();
        const qint64 w = transcript::columnsOf(c.cp, col);
        const bool sel = at >= selA && at < selB;
        const char32_t g = transcript::glyphOf(c.cp);
        const bool plain = g < 0x80 ? asciiFits[g] : g >= 0xA0 && fitsCells(g, w);
        if (!plain || sel != runSel) flush();
        if (sel) p.fillRect(QRectF(xOf(col, left), y, qreal(w) * cellW, lineH), pal.highlight());
        if (plain) {
            if (run.isEmpty()) {
                runCol = col;
                runSel = sel;
            }
            if (g > 0xFFFF) {
                run.append(QChar(QChar::highSurrogate(g)));
                run.append(QChar(QChar::lowSurrogate(g)));
            } else {
                run.append(QChar(char16_t(g)));
            }
        } else if (g != 0) {
            p.setPen(sel ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
            p.drawText(QPointF(xOf(col, left), base), QString::fromUcs4(&g, 1));
        }
        col += w;
    }
    flush();
    // A selected line end shows as one highlighted cell after the text.
    if (r.atEnd() && col < stop && end < store.lineEnd(line) && selA <= end && selB > end)
        p.fillRect(QRectF(xOf(col, left), y, cellW, lineH), pal.highlight());
}
